/*
 * Runs read-only SELECTs against a SQLite file for the three readers numentr_sqlite3_,
 * readpartfunc_ and radtrans_. Each call goes through run_per_name: Connection opens the file
 * once, then for every name a Statement is prepared from compose_statement. bind_all puts the name
 * into placeholder 1 and the tail values after it, and each result row goes to the reader's
 * callback. Connection and Statement release their SQLite handles in their destructors, so every
 * early return closes them. g_busy_timeout_ms is shared state, read both when connecting and when
 * wording a busy failure.
 */
#include "lumora/setup/database.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/messages.h"

namespace velor {

namespace {

// Default wait for a locked database; set_database_busy_timeout_ms clamps negative values to 0.
int g_busy_timeout_ms = 10000;

// Which of the three functions runs: their open-failure lines differ.
enum class Caller { Count, PartFunc, RadTrans };

const char* caller_tag(Caller c) {
  switch (c) {
    case Caller::Count: return "numentr_sqlite3";
    case Caller::PartFunc: return "readpartfunc_sqlite3";
    case Caller::RadTrans: return "radtrans_sqlite3";
  }
  // Reached only for a value outside the enum.
  return "";
}

class Connection {
 public:
  ~Connection() {
    if (db_) sqlite3_close(db_);
  }
  // Opens read-only: a missing file is reported, never created.
  DbStatus open(const std::string& path, Caller caller) {
    std::error_code ec;
    DbStatus st;
    // The existence check reports a missing file with its path, apart from a file that SQLite
    // cannot open.
    if (!std::filesystem::exists(path, ec)) {
      st = {1, "database not found: " + path};
    } else if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // A failed open can still leave a handle holding the error text; the destructor releases it.
      st = {1, db_ ? sqlite3_errmsg(db_) : "out of memory"};
      st.message += " (database " + path + ")";
    } else {
      // Set before any statement runs, so every step waits up to the timeout on a lock.
      sqlite3_busy_timeout(db_, g_busy_timeout_ms);
      return st;
    }
    err_stream() << "\n\nsubroutine " << caller_tag(caller)
                 << ": Failed to connect to database: Error: " << st.message << "\n\nqueryString = \n"
                 << std::flush;
    return st;
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  ~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
  }
  sqlite3_stmt* get() const { return stmt_; }
  // Address of the handle for sqlite3_prepare_v2 to fill; the destructor finalizes whatever is
  // left there.
  sqlite3_stmt** out() { return &stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

DbStatus failure(sqlite3* db, int rc, const std::string& sql) {
  std::string msg = sqlite3_errmsg(db);
  // Busy and locked results carry the timeout in the message, which tells a lock apart from a
  // broken query.
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    msg = "database is busy (gave up after " + std::to_string(g_busy_timeout_ms) + " ms): " + msg;
  return {1, msg + " [" + sql + "]"};
}

DbStatus bind_all(sqlite3* db, sqlite3_stmt* stmt, const std::string& name,
                  const std::vector<SqlValue>& values, const std::string& sql) {
  // Placeholder 1 is the name condition that compose_statement puts before the tail, so tail
  // values start at index 2. Example: a tail with one '?' and one value expects 2; a mismatch is
  // reported before anything is bound.
  const int expected = 1 + static_cast<int>(values.size());
  if (sqlite3_bind_parameter_count(stmt) != expected)
    return {1, "statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                   " values, " + std::to_string(expected) + " given [" + sql + "]"};
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text. The loop below stops at the first
  // bind that fails.
  int rc = sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  for (size_t i = 0; rc == SQLITE_OK && i < values.size(); ++i) {
    const int idx = static_cast<int>(i) + 2;
    const SqlValue& v = values[i];
    if (auto p = std::get_if<long long>(&v)) {
      rc = sqlite3_bind_int64(stmt, idx, *p);
    } else if (auto d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, idx, *d);
    } else {
      const std::string& s = std::get<std::string>(v);
      rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
  }
  if (rc != SQLITE_OK) return failure(db, rc, sql);
  return {};
}

// Runs the statement once per name and hands every row to `on_row`.
DbStatus run_per_name(const SqlQuery& q, Caller caller,
                      const std::function<void(sqlite3_stmt*, int)>& on_row) {
  Connection conn;
  DbStatus st = conn.open(q.dbfile, caller);
  if (!st.ok()) return st;
  // The statement is composed once, then re-prepared for every name and finalized when stmt leaves
  // scope at the end of each pass.
  const std::string sql = compose_statement(q.head, q.column, q.tail);
  for (const std::string& name : q.names) {
    Statement stmt;
    int rc = sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, stmt.out(), nullptr);
    if (rc != SQLITE_OK) return failure(conn.get(), rc, sql);
    st = bind_all(conn.get(), stmt.get(), name, q.tail_values, sql);
    if (!st.ok()) return st;
    const int ncol = sqlite3_column_count(stmt.get());
    // Busy waits are bounded by the connection's busy timeout: a busy
    // result after it is a failure, never an endless retry.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) on_row(stmt.get(), ncol);
    // Any result other than done, including busy after the timeout, ends the call. Rows already
    // handed to on_row for earlier names stay stored.
    if (rc != SQLITE_DONE) return failure(conn.get(), rc, sql);
  }
  return {};
}

// Column text copied up to `limit` characters (a NULL value is empty).
std::string column_text(sqlite3_stmt* stmt, int col, size_t limit) {
  const unsigned char* t = sqlite3_column_text(stmt, col);
  if (!t) return {};
  const char* c = reinterpret_cast<const char*>(t);
  // strnlen stops at the slot length or the first NUL. A 70-character name therefore keeps 60
  // characters in radtrans_ and 40 in readpartfunc_.
  return std::string(c, strnlen(c, limit));
}

}  // namespace

void TransitionRows::resize(size_t capacity) {
  name.assign(capacity, std::string());
  frequency.assign(capacity, 0.0);
  frequencyerror.assign(capacity, 0.0);
  intensity.assign(capacity, 0.0);
  einsteina.assign(capacity, 0.0);
  elow.assign(capacity, 0.0);
  gup.assign(capacity, 0);
  qntext1.assign(capacity, std::string());
  qntext2.assign(capacity, std::string());
}

std::string compose_statement(const std::string& head, const std::string& column,
                              const std::string& tail) {
  // Example: head "SELECT count(*) FROM transitions", column "molecule" and an empty tail give
  // "SELECT count(*) FROM transitions WHERE (molecule = ?)".
  std::string sql = head + " WHERE (" + column + " = ?)";
  if (!tail.empty()) sql += " " + tail;
  return sql;
}

void set_database_busy_timeout_ms(int ms) { g_busy_timeout_ms = ms < 0 ? 0 : ms; }
int database_busy_timeout_ms() { return g_busy_timeout_ms; }

DbStatus numentr_sqlite3_(const SqlQuery& query, long long& count) {
  // count is reset first and still receives the partial sum when a later name fails.
  count = 0;
  long long sum = 0;
  DbStatus st = run_per_name(query, Caller::Count, [&](sqlite3_stmt* stmt, int) {
    sum += sqlite3_column_int64(stmt, 0);
  });
  count = sum;
  return st;
}

DbStatus readpartfunc_(const SqlQuery& query, Array<double, 2>& values,
                       std::vector<std::string>& outnames) {
  const long ncolvals = static_cast<long>(values.extent(1));
  // row counts across all names, so once it passes the capacity, further rows are stepped through
  // and dropped.
  const long capacity = static_cast<long>(std::min(values.extent(2), outnames.size()));
  long row = 0;
  return run_per_name(query, Caller::PartFunc, [&](sqlite3_stmt* stmt, int ncol) {
    ++row;
    if (row > capacity) return;
    if (ncol > 0) outnames[row - 1] = column_text(stmt, 0, kPartFuncNameSlot);
    // Column k lands in values(k, row) with 1-based k and row. For example, 4 result columns with
    // extent(1) = 2 fill k = 1 and 2 only.
    for (long k = 1; k < ncol && k <= ncolvals; ++k)
      values(k, row) = sqlite3_column_double(stmt, static_cast<int>(k));
  });
}

DbStatus radtrans_(const SqlQuery& query, TransitionRows& rows) {
  const size_t capacity = rows.capacity();
  size_t row = 0;
  return run_per_name(query, Caller::RadTrans, [&](sqlite3_stmt* stmt, int ncol) {
    // The row index advances before the capacity check, so rows past the capacity are still read
    // and discarded.
    const size_t i = row++;
    if (i >= capacity) return;
    if (ncol > 0) rows.name[i] = column_text(stmt, 0, kTransitionTextSlot);
    if (ncol > 1) rows.frequency[i] = sqlite3_column_double(stmt, 1);
    if (ncol > 2) rows.frequencyerror[i] = sqlite3_column_double(stmt, 2);
    // Column 3 is stored as a power of ten, and column 5 is scaled by kWavenumberToKelvin.
    if (ncol > 3) rows.intensity[i] = std::pow(10.0, sqlite3_column_double(stmt, 3));
    if (ncol > 4) rows.einsteina[i] = sqlite3_column_double(stmt, 4);
    if (ncol > 5) rows.elow[i] = sqlite3_column_double(stmt, 5) * kWavenumberToKelvin;
    if (ncol > 6) rows.gup[i] = sqlite3_column_int(stmt, 6);
    if (ncol > 7) rows.qntext1[i] = column_text(stmt, 7, kQuantumNumberChars);
    if (ncol > 8) rows.qntext2[i] = column_text(stmt, 8, kQuantumNumberChars);
  });
}

void nul_to_blank(std::string& text) {
  for (char& c : text)
    if (c == '\0') c = ' ';
}

}  // namespace velor
