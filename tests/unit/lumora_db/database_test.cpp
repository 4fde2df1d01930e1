// Database access: counting and reading rows per molecule name, bound values,
// read-only opening and the failures reported with SQLite's message.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <filesystem>

#include "lumora/setup/database.h"
#include "model_state.h"
#include "specdb/specdb.h"

namespace velor {
namespace {

using specdb::Cell;
using testing::Capture;
using testing::scratch_dir;

// This name carries both quote kinds, a semicolon and SQL comment text. Counting its one row shows
// that names are bound to the "?" placeholder rather than pasted into the statement.
const std::string kQuoted = "O'Brien\"; DROP TABLE transitions; --";

std::string build_db() {
  // The database is built once per process. Later calls return the same path, so every test shares
  // it and none may change it.
  static const std::string path = (scratch_dir("database") / "edge.db").string();
  static bool built = false;
  if (built) return path;
  specdb::Database db(path);
  db.add_rotor(specdb::standard_rotor("CO"));
  // The stored intensity -3.0 and lower energy 2.0 are checked after conversion in
  // TransitionRowsInStatementOrderAcrossNames.
  db.add_transition_row({kQuoted, 1000.0, -3.0, 1e-5, 0.1, 2.0, 5LL, "J=2", "J=1"});
  // NULL cells everywhere but name and frequency.
  db.add_transition_row({std::string("NULLMOL"), 2000.0, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}});
  // The texts are 80 and 70 characters long, more than the 59 characters kept on reading.
  db.add_transition_row({std::string("LONGQN"), 3000.0, 0.0, 1.0, 0.0, 1.0, 3LL, std::string(80, 'u'),
                         std::string(70, 'l')});
  std::vector<double> q(110, 2.0);
  // The 50-character name is longer than the 40-character name slot filled by readpartfunc_.
  db.add_partition_function(std::string(50, 'X'), q);
  db.add_partition_function("FLAT", q);
  built = true;
  return path;
}

// dbfile always points at the shared database, and tests replace it when they need another file.
SqlQuery query(const std::string& head, std::vector<std::string> names, const std::string& column = "T_Name") {
  SqlQuery q;
  q.head = head;
  q.dbfile = build_db();
  q.column = column;
  q.names = std::move(names);
  return q;
}

TEST(Database, ComposedStatement) {
  // The column test `= ?` is wrapped in a WHERE clause, and the tail follows after one space; an
  // empty tail adds nothing.
  EXPECT_EQ(compose_statement("SELECT count(*) FROM t", "T_Name", ""), "SELECT count(*) FROM t WHERE (T_Name = ?)");
  EXPECT_EQ(compose_statement("SELECT x FROM t", "N", "ORDER by x"), "SELECT x FROM t WHERE (N = ?) ORDER by x");
}

TEST(Database, CountSumsOverNamesAndRows) {
  struct Case {
    std::vector<std::string> names;
    long long expected;
  } cases[] = {
      {{"CO"}, 40},
      {{"nothing"}, 0},
      {{"CO", "nothing", "CO"}, 80},
      {{kQuoted}, 1},  // quotes and SQL words are compared literally
      {{"co"}, 0},     // case matters
  };
  for (const auto& c : cases) {
    // count starts at -1, so a call that never writes it fails the check.
    long long count = -1;
    const DbStatus st = numentr_sqlite3_(query("SELECT count(*) FROM transitions", c.names), count);
    EXPECT_TRUE(st.ok()) << st.message;
    // Counts are summed per name, so a repeated name counts twice: CO, nothing, CO gives 40 + 0 +
    // 40 = 80.
    EXPECT_EQ(count, c.expected) << c.names[0];
  }
}

TEST(Database, TailValuesAreBound) {
  SqlQuery q = query("SELECT count(*) FROM transitions", {"CO"});
  q.tail = "AND (T_Frequency >= ? AND T_Frequency <= ?)";
  q.tail_values = {100000.0, 240000.0};
  long long count = 0;
  ASSERT_TRUE(numentr_sqlite3_(q, count).ok());
  EXPECT_EQ(count, 2);
  q.tail_values = {100000.0};  // a placeholder without its value is refused
  const DbStatus st = numentr_sqlite3_(q, count);
  EXPECT_EQ(st.status, 1);
  // The name plus the two placeholders in the tail make 3 expected values, but only 2 were given.
  EXPECT_NE(st.message.find("expects 3 values"), std::string::npos) << st.message;
}

TEST(Database, TransitionRowsInStatementOrderAcrossNames) {
  TransitionRows rows;
  rows.resize(4);
  SqlQuery q = query(
      "SELECT T_Name, T_Frequency, T_Uncertainty, T_Intensity, T_EinsteinA, T_EnergyLower, "
      "T_UpperStateDegeneracy, T_UpperStateQuantumNumbers, T_LowerStateQuantumNumbers FROM transitions",
      {kQuoted, "NULLMOL", "LONGQN", "CO"});
  q.tail = "ORDER by T_Frequency";
  ASSERT_TRUE(radtrans_(q, rows).ok());
  EXPECT_EQ(rows.name[0], kQuoted);
  EXPECT_EQ(rows.frequency[0], 1000.0);
  // The stored -3.0 is read back as 10^-3, and the lower energy of 2.0 is multiplied by the factor
  // shown.
  EXPECT_DOUBLE_EQ(rows.intensity[0], 1e-3);
  EXPECT_DOUBLE_EQ(rows.elow[0], 2.0 * 1.438769);
  EXPECT_EQ(rows.gup[0], 5);
  EXPECT_EQ(rows.qntext1[0], "J=2");
  EXPECT_EQ(rows.qntext2[0], "J=1");
  // NULL numbers read as 0 (so the intensity is 10^0), NULL texts as empty.
  EXPECT_EQ(rows.name[1], "NULLMOL");
  EXPECT_EQ(rows.intensity[1], 1.0);
  EXPECT_EQ(rows.einsteina[1], 0.0);
  EXPECT_EQ(rows.gup[1], 0);
  EXPECT_EQ(rows.qntext1[1], "");
  // Quantum-number texts keep 59 characters.
  EXPECT_EQ(rows.qntext1[2], std::string(59, 'u'));
  EXPECT_EQ(rows.qntext2[2], std::string(59, 'l'));
  // The fourth slot takes the first CO row; the other 39 are read and dropped.
  EXPECT_EQ(rows.name[3], "CO");
  EXPECT_NEAR(rows.frequency[3], 115271.2, 0.1);
}

TEST(Database, PartitionFunctionRows) {
  std::string head = "SELECT PF_Name";
  for (const auto& c : specdb::grid_column_names()) head += ", " + c;
  head += " FROM partitionfunctions";
  Array<double, 2> values(110, 3);
  std::vector<std::string> names(3);
  // values has one row per grid temperature and one column per name.
  ASSERT_TRUE(readpartfunc_(query(head, {"FLAT", std::string(50, 'X'), "none"}, "PF_Name"), values, names).ok());
  EXPECT_EQ(names[0], "FLAT");
  EXPECT_EQ(names[1], std::string(40, 'X'));  // cut to its slot
  // "none" has no row, so its name stays empty and its column stays 0.
  EXPECT_EQ(names[2], "");
  EXPECT_EQ(values(1, 1), 2.0);
  EXPECT_EQ(values(110, 2), 2.0);
  EXPECT_EQ(values(1, 3), 0.0);
}

TEST(Database, FailuresCarryTheMessage) {
  const auto dir = scratch_dir("database_failures");
  const std::string missing = (dir / "missing.db").string();
  const std::string notdb = (dir / "text.db").string();
  // The file holds only text, so SQLite refuses it as a database instead of opening it.
  testing::write_file(notdb, "this is not a database, only some text that is long enough to have a header\n");
  struct Case {
    std::string file, head, expected;
  } cases[] = {
      {missing, "SELECT count(*) FROM transitions", "database not found: " + missing},
      {notdb, "SELECT count(*) FROM transitions", "not a database"},
      {build_db(), "SELECT count(*) FROM nosuchtable", "no such table"},
      {build_db(), "SELECT count(nosuchcolumn) FROM transitions", "no such column"},
  };
  for (const auto& c : cases) {
    Capture cap;
    SqlQuery q = query(c.head, {"CO"});
    q.dbfile = c.file;
    // count starts at 7 to show that every failure sets it to 0.
    long long count = 7;
    const DbStatus st = numentr_sqlite3_(q, count);
    EXPECT_EQ(st.status, 1) << c.head;
    EXPECT_NE(st.message.find(c.expected), std::string::npos) << st.message;
    EXPECT_EQ(count, 0);
  }
  // Opening is read-only: a missing database is never created.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(Database, MissingFileWritesTheConnectLines) {
  Capture cap;
  TransitionRows rows;
  rows.resize(1);
  SqlQuery q = query("SELECT * FROM transitions", {"CO"});
  q.dbfile = "/nonexistent/x.db";
  EXPECT_EQ(radtrans_(q, rows).status, 1);
  EXPECT_EQ(cap.err(),
            "\n\nsubroutine radtrans_sqlite3: Failed to connect to database: Error: database not found: "
            "/nonexistent/x.db\n\nqueryString = \n");
}

TEST(Database, BusyDatabaseIsReportedAfterTheTimeout) {
  const std::string path = build_db();
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // The writer holds an exclusive lock, so the reader meets a busy database.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const int saved = database_busy_timeout_ms();
  set_database_busy_timeout_ms(0);
  long long count = 0;
  const DbStatus st = numentr_sqlite3_(query("SELECT count(*) FROM transitions", {"CO"}), count);
  // The timeout is restored, and the lock is released, before the checks, so later tests are not
  // affected even if a check fails.
  set_database_busy_timeout_ms(saved);
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(st.status, 1);
  EXPECT_NE(st.message.find("busy"), std::string::npos) << st.message;
}

TEST(Database, NulToBlank) {
  struct Case {
    std::string in, out;
  } cases[] = {{"abc", "abc"}, {std::string("a\0b", 3), "a b"}, {std::string(4, '\0'), "    "}, {"", ""}};
  // Each NUL byte is replaced in place by a space, the length is kept, and an empty string stays
  // empty.
  for (auto c : cases) {
    nul_to_blank(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

}  // namespace
}  // namespace velor
