// The set-up entry over a whole job: reader, partition functions and
// transitions from the generated database, summaries and warnings.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "model_state.h"
#include "specdb/specdb.h"
#include "support/messages.h"

namespace velor {
namespace {

using testing::Capture;

// The speed of light in km/s, used to turn velocities into frequency factors.
constexpr double kC = 299792.458;

TEST(LumoraInitVar, LoadsTheJobsMolecularData) {
  const std::string db = testing::write_setup_database(testing::scratch_dir("setup") / "job.db");
  testing::install_setup_job(db);
  variables.printflag = 1;
  lumoracore.parallelizationmethod = "MPI";
  Capture cap;
  lumorainitvar();
  const auto& lc = lumoracore;
  EXPECT_EQ(lc.dbname, db);
  ASSERT_EQ(lc.totalnumberofmolecules, 3);
  ASSERT_EQ(lc.totalnumberoffrequencyranges, 2);

  // CO's window widens for its free offset (up to +10 km/s towards lower
  // frequencies): 100-120 GHz holds CO 1-0, 200-240 GHz CO 2-1.
  const double lo1 = 0.9 * (1 - 10 / kC) * 100000;
  EXPECT_NEAR(lc.moleculardata(lc.moleculardataindices(1, 1, 1), 1), 115271.2, 0.1);
  EXPECT_NEAR(lc.moleculardata(lc.moleculardataindices(2, 1, 1), 1), 230538.0, 0.2);
  EXPECT_GT(lc.moleculardata(lc.moleculardataindices(1, 1, 1), 1), lo1);
  for (int r = 1; r <= 2; ++r)
    for (int m = 1; m <= 3; ++m) {
      // NOPF's only line lies at 110000 MHz, so it has nothing in range 2. Every other pair holds
      // exactly one line.
      EXPECT_EQ(lc.numentriesranges(r, m), r == 2 && m == 3 ? 0 : 1) << r << " " << m;
      if (lc.numentriesranges(r, m) == 0) {
        // A pair without lines gets index 0.
        EXPECT_EQ(lc.moleculardataindices(r, m, 1), 0);
      }
    }
  // Partition functions in molecule order; NOPF has none (Q = 1).
  const auto q = specdb::partition_function_grid(specdb::standard_rotor("13CO"));
  EXPECT_DOUBLE_EQ(lc.lgq(91, 2), std::log10(q[90]));
  EXPECT_EQ(lc.lgq(91, 3), 0.0);

  const std::string out = cap.out();
  EXPECT_NE(out.find("Reading partition functions for all molecules from SQLite3 database .. done!"),
            std::string::npos);
  EXPECT_NE(out.find("Number of transitions for each frequency range and molecule:"), std::string::npos);
  const std::string warning =
      " \n  Warning in subroutine LUMORAInitVar:\n"
      "    The SQLite3 table partitionfunctions holds no partition function for molecule \"NOPF\",\n";
  EXPECT_NE(cap.err().find(warning), std::string::npos) << cap.err();
  EXPECT_NE(cap.log().find(warning), std::string::npos);
  // CO has a partition function, so no warning names it.
  EXPECT_EQ(cap.err().find("\"CO\""), std::string::npos);
}

TEST(LumoraInitVar, LoaderFailureStopsTheRun) {
  testing::install_setup_job((testing::scratch_dir("setup_missing") / "none.db").string());
  Capture cap;
  // Capture makes the fatal stop throw FatalError. FAIL is reached only if lumorainitvar returns
  // normally.
  try {
    lumorainitvar();
    FAIL() << "the set-up went on without a database";
  } catch (const FatalError&) {
  }
  EXPECT_NE(cap.err().find("There are no entries in the SQLite3 database partitionfunctions!"), std::string::npos);
  // The loader's own message comes first, followed by the general abort message.
  EXPECT_NE(cap.err().find("Program aborted! Please restart the program!"), std::string::npos);
}

}  // namespace
}  // namespace velor
