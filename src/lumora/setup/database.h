// Access to the SQLite spectroscopic database.
//
// Three small functions stand between the line model's set-up and the
// database: one counts rows, one reads partition-function rows, one reads
// transition rows. Each opens the database read-only, runs one SELECT per
// molecule name and closes it again. The statement is composed from a head
// (ending with the table name), the condition on the molecule name and a tail
// with further conditions and ordering. Every value that reaches a statement
// (the molecule name, and the numbers of the tail) is a bound parameter; only
// table and column names, which come from the set-up's constants, are part of
// the statement text.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "support/array.h"

namespace velor {

// A value bound to a '?' placeholder of a statement tail.
using SqlValue = std::variant<long long, double, std::string>;

struct SqlQuery {
  std::string head;                 // e.g. "SELECT count(*) FROM transitions"
  std::string tail;                 // may be empty
  std::vector<SqlValue> tail_values;  // bound to the tail's placeholders, in order
  std::string dbfile;               // path of the database file
  std::string column;               // table column that holds molecule names
  std::vector<std::string> names;   // one statement per name, in this order
};

// Outcome of one database call: status 0 success, 1 failure; `message` holds
// SQLite's text (or ours, e.g. for a missing file) after a failure.
struct DbStatus {
  int status = 0;
  std::string message;
  bool ok() const { return status == 0; }
};

// Slot lengths of the texts the readers return.
inline constexpr size_t kPartFuncNameSlot = 40;
inline constexpr size_t kTransitionTextSlot = 60;
inline constexpr size_t kQuantumNumberChars = 59;
// Factor turning an energy in cm^-1 into kelvin.
inline constexpr double kWavenumberToKelvin = 1.438769;

// Rows of the transition reader; the caller sizes them (resize) and keeps what
// a row with fewer columns does not overwrite.
struct TransitionRows {
  std::vector<std::string> name;     // result column 0, up to 60 characters
  std::vector<double> frequency;     // column 1
  std::vector<double> frequencyerror;  // column 2
  std::vector<double> intensity;     // 10 ** column 3
  std::vector<double> einsteina;     // column 4
  std::vector<double> elow;          // column 5 * 1.438769
  std::vector<int> gup;              // column 6
  std::vector<std::string> qntext1;  // column 7, up to 59 characters
  std::vector<std::string> qntext2;  // column 8, up to 59 characters

  // Sizes every output to `capacity` rows, numbers 0 and texts empty.
  void resize(size_t capacity);
  size_t capacity() const { return frequency.size(); }
};

// The statement as it runs: head, the name condition and, if any, the tail.
std::string compose_statement(const std::string& head, const std::string& column,
                              const std::string& tail);

// Waiting for a database that another process holds locked is bounded by this
// time; after it the call fails with a "database is busy" message.
void set_database_busy_timeout_ms(int ms);
int database_busy_timeout_ms();

// Sum over all names and rows of the integer in result column 0.
DbStatus numentr_sqlite3_(const SqlQuery& query, long long& count);

// Partition-function rows: values(k, r) = result column k for k = 1 ..
// min(columns - 1, values.extent(1)); outnames[r - 1] = column 0 (at most 40
// characters). Rows are stored consecutively over all names; rows beyond the
// capacity (values.extent(2), which outnames must match) are read and dropped.
DbStatus readpartfunc_(const SqlQuery& query, Array<double, 2>& values,
                       std::vector<std::string>& outnames);

// Transition rows, stored consecutively over all names up to rows.capacity().
DbStatus radtrans_(const SqlQuery& query, TransitionRows& rows);

// The system's text routine `strlen`: every NUL character becomes a blank,
// nothing else changes.
void nul_to_blank(std::string& text);

}  // namespace velor
