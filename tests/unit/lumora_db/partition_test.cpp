// Partition-function loader: molecule order, duplicates, zeros, negative
// entries, missing rows and the summary.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/partition_functions.h"
#include "model_state.h"
#include "specdb/specdb.h"
#include "support/format.h"
#include "support/messages.h"

namespace velor {
namespace {

using specdb::Cell;
using testing::Capture;
using testing::MiniModel;
using testing::scratch_dir;

// 110 values, one for each temperature of the grid that partition_function_grid produces.
std::vector<double> constant(double q) { return std::vector<double>(110, q); }

std::string db_path() {
  // The static lambda builds the database only once per process, and every later call returns the
  // same path.
  static const std::string path = [] {
    const std::string p = (scratch_dir("partition") / "pf.db").string();
    specdb::Database db(p);
    db.add_rotor(specdb::standard_rotor("CO"));
    db.add_rotor(specdb::standard_rotor("13CO"));
    // Two DUP rows with different values show which row the loader keeps.
    db.add_partition_function("DUP", constant(3.0));
    db.add_partition_function("DUP", constant(5.0));
    auto zeros = constant(2.0);
    // The zeros sit at the first, the fifth and the last column of the table.
    zeros[0] = zeros[4] = zeros[109] = 0.0;
    db.add_partition_function("ZERO", zeros);
    // rrl-x gets the same table as ZERO, but ZeroEntriesBecomeOne expects no warning for it.
    db.add_partition_function("rrl-x", zeros);
    auto negative = constant(2.0);
    negative[2] = -1.0;
    negative[4] = -0.5;
    db.add_partition_function("NEG", negative);
    // The row is built cell by cell, starting with the name. Two NULL cells come first, then 108
    // cells of 4.0.
    std::vector<Cell> nulls{std::string("NULLQ")};
    for (int t = 0; t < 110; ++t) {
      if (t < 2)
        nulls.emplace_back();  // NULL
      else
        nulls.emplace_back(4.0);
    }
    db.add_partition_function_row(nulls);
    return p;
  }();
  return path;
}

// status starts at -1, so a loader that never sets it fails every check against 0 or 1.
int load(const std::vector<std::string>& molecules, const std::string& db = db_path()) {
  MiniModel m;
  m.db = db;
  m.molecules = molecules;
  m.install();
  int status = -1;
  getpartitionfunction(status);
  return status;
}

TEST(PartitionFunctions, MoleculeOrderDuplicatesAndMissingRows) {
  Capture cap;
  ASSERT_EQ(load({"13CO", "CO", "missing", "DUP", "DUP"}), 0);
  const auto& lc = lumoracore;
  // Rows: 13CO, CO, none, DUP twice, DUP twice again.
  ASSERT_EQ(lc.numbermoleculepartfunc, 6);
  const char* read_order[] = {"13CO", "CO", "DUP", "DUP", "DUP", "DUP"};
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(lc.molnamepartfunc(k), read_order[k - 1]);
  const auto q13 = specdb::partition_function_grid(specdb::standard_rotor("13CO"));
  const auto q12 = specdb::partition_function_grid(specdb::standard_rotor("CO"));
  for (int t = 1; t <= 110; ++t) {
    EXPECT_DOUBLE_EQ(lc.lgq(t, 1), std::log10(q13[t - 1]));
    EXPECT_DOUBLE_EQ(lc.lgq(t, 2), std::log10(q12[t - 1]));
    EXPECT_EQ(lc.lgq(t, 3), 0.0);  // no row: Q = 1, without a message
    EXPECT_DOUBLE_EQ(lc.lgq(t, 4), std::log10(3.0));  // the first of two rows
    EXPECT_DOUBLE_EQ(lc.lgq(t, 5), std::log10(3.0));
    EXPECT_EQ(lc.lgq(t, 6), 0.0);
  }
  EXPECT_EQ(cap.err(), "");
  // Index 3 is "missing", which has no row. Index 4 is a DUP.
  EXPECT_FALSE(has_partition_function(3));
  EXPECT_TRUE(has_partition_function(4));
}

std::string zero_warning(const std::string& name, int n) {
  return " \n \n  Error in subroutine qinterp!\n"
         "    The are some entries in the parittion function table " +
         name + "for molecule, which are not defined or zero!\n \n \n" +
         "    Number of entries which are identical to zero = " + fmt_i(n, 10) + "\n \n" +
         "    Set values at these positions to 1!\n \n";
}

TEST(PartitionFunctions, ZeroEntriesBecomeOne) {
  struct Case {
    const char* molecule;
    int zeros;
    bool warned;
  } cases[] = {{"ZERO", 3, true}, {"NULLQ", 2, true}, {"rrl-x", 3, false}};
  for (const auto& c : cases) {
    Capture cap;
    ASSERT_EQ(load({c.molecule}), 0) << c.molecule;
    EXPECT_EQ(cap.err(), c.warned ? zero_warning(c.molecule, c.zeros) : "") << c.molecule;
    // The log receives exactly the text written to standard error.
    EXPECT_EQ(cap.log(), cap.err());
    // The first temperature was 0 or NULL in every case and becomes Q = 1, so log10 is 0. The
    // third temperature keeps a positive value (2 or 4), so its log10 is above 0.
    EXPECT_EQ(lumoracore.lgq(1, 1), 0.0);
    EXPECT_GT(lumoracore.lgq(3, 1), 0.0);
  }
}

TEST(PartitionFunctions, NegativeEntriesAreAnError) {
  Capture cap;
  // Any negative entry makes the status 1, and the message lists every offending column.
  EXPECT_EQ(load({"CO", "NEG"}), 1);
  EXPECT_NE(cap.err().find("The partition function of molecule \"NEG\" is negative in column(s):\n"
                           "     PF_1_230, PF_1_413\n"),
            std::string::npos)
      << cap.err();
}

TEST(PartitionFunctions, NoEntries) {
  const std::string missing = (scratch_dir("partition_missing") / "none.db").string();
  struct Case {
    std::vector<std::string> molecules;
    std::string db;
    const char* extra;
  } cases[] = {{{}, db_path(), ""}, {{"CO"}, missing, "database not found"}};
  for (const auto& c : cases) {
    Capture cap;
    EXPECT_EQ(load(c.molecules, c.db), 1);
    const std::string err = cap.err();
    EXPECT_NE(err.find(" \n \n   Error in subroutine GetPartitionFunction!\n"
                       "   There are no entries in the SQLite3 database partitionfunctions!\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("   Please correct the name of the database and restart the program!\n"), std::string::npos);
    EXPECT_NE(err.find(c.extra), std::string::npos);
  }
}

TEST(PartitionFunctions, Summary) {
  struct Case {
    std::vector<std::string> molecules;
    std::string tail;
  } cases[] = {
      {{"CO"}, std::string(16, ' ') + "Molecule in database: CO\n"},
      {{"CO", "13CO", "missing"},
       std::string(16, ' ') + "First Molecule in database: CO\n" + std::string(16, ' ') +
           "Last Molecule in database:  \n"},
  };
  for (const auto& c : cases) {
    MiniModel m;
    m.db = db_path();
    m.molecules = c.molecules;
    m.install();
    // printflag is set after install because install resets variables. Capture starts afterwards
    // so that only the loader's output is compared.
    variables.printflag = 1;
    Capture cap;
    int status = -1;
    getpartitionfunction(status);
    ASSERT_EQ(status, 0);
    // A single molecule gets one "Molecule in database" line, while several get First and Last
    // lines. With "missing" last, the expected Last name is empty.
    EXPECT_EQ(cap.out(), std::string(14, ' ') +
                             "Reading partition functions for all molecules from SQLite3 database .. done!\n \n" +
                             std::string(16, ' ') + "Number of entries = " +
                             fmt_i(static_cast<long long>(c.molecules.size()), 10) + "\n" + c.tail + " \n \n");
  }
}

}  // namespace
}  // namespace velor
