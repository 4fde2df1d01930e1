// The search loop: hive sizes, the stall rule on the patch half-widths.
#include "algorithms/bees/callbees.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "algorithms/bees/beevariables.h"
#include "bees_job.h"
#include "framework/functioncalling.h"
#include "framework/random.h"
#include "framework/variables.h"

namespace velor::beestest {
namespace {

TEST(BeesHiveSize, FormulaAndRequest) {
  struct Case {
    int q, nfit, requested, bees;
  };
  // The hive holds nfit x (11 q^2 + 5 q) bees, 16 for q = 1, nfit = 1; a request counts only above
  // that, so 100 still gives 162, 163 gives 163 and -40 gives 16.
  for (const Case& c : std::vector<Case>{{1, 1, 0, 16},
                                         {2, 3, 0, 162},  // 3 x (44 + 10)
                                         {2, 3, 100, 162},
                                         {2, 3, 163, 163},
                                         {1, 1, -40, 16},
                                         {1, 2, INT_MAX, INT_MAX}}) {
    SCOPED_TRACE(::testing::Message() << c.q << " " << c.nfit << " " << c.requested);
    EXPECT_EQ(number_of_bees(c.q, c.nfit, c.requested), c.bees);
  }
  // At nfit 1, q = 13972 just fits an int; at 13973, 11 q^2 alone is 2147692019, past INT_MAX, so
  // hive_size gives no value.
  EXPECT_EQ(hive_size(13972, 1), 2147454484);  // 11 x 13972^2 + 5 x 13972
  EXPECT_FALSE(hive_size(13973, 1).has_value());
  EXPECT_FALSE(hive_size(1, 200000000).has_value());  // 16 x 2e8
  EXPECT_FALSE(hive_size(INT_MAX, INT_MAX).has_value());
}

using Stall = BeesJob;
using Search = BeesJob;

TEST_F(Stall, ConstantChiSquareScalesThePatchesEveryTenStalledIterations) {
  // A constant chi-square never improves, so each iteration after the first is a stall; each ten
  // stalls scale the half-widths by 0.8 x nfit, 0.8 for one free parameter, 2.4 for three.
  chi2 = [](const Array<double, 1>&) { return 5.0; };
  struct Case {
    const char* what;
    int nfit;
    double lower, upper;
    int iterations;
    double range;
  };
  // Iteration 1 sets the reference; iterations 2..11 are the first ten stalls.
  for (const Case& c : std::vector<Case>{{"nfit 1, ten iterations", 1, -10, 10, 10, 1.0},
                                         {"nfit 1, eleven iterations", 1, -10, 10, 11, 0.8},
                                         {"nfit 1, twenty", 1, -10, 10, 20, 0.8},
                                         {"nfit 1, twenty-one", 1, -10, 10, 21, 0.8 * 0.8},
                                         {"nfit 3 widens", 3, -10, 10, 11, 2.4},
                                         {"nfit 3 widens past the box", 3, 0, 2, 11, 2.4},
                                         {"nfit 3, three scalings", 3, 0, 2, 31, 2.4 * 2.4 * 2.4}}) {
    SCOPED_TRACE(c.what);
    beevariables.reset();
    std::array<Param, 3> params;
    // Each free parameter starts at its lower limit; on the box [0, 2] the 2.4 half-width shows no
    // clipping to the box.
    for (int p = 0; p < c.nfit; ++p) params[static_cast<size_t>(p)] = {true, c.lower, c.lower, c.upper};
    JobArgs job = make(1, 1, params);
    prepare(job);
    BeeVariables& B = beevariables;
    B.maxbeesiter = c.iterations;
    B.max_func_counter = 10;
    B.chilim = 0.0;
    callbees(0, c.nfit, 1, job.finalparameterset, 1, "", "", "");
    for (int p = 1; p <= c.nfit; ++p) EXPECT_DOUBLE_EQ(B.hiverange(p), c.range) << p;
  }
}

TEST_F(Search, SeedDrawIsDiscardedAndNoIterationReportsTheInitialHive) {
  // chi-square = x on [0, 100]; the first draw only seeds the generator.
  JobArgs job = make(1, 1, {{{true, 0, 0, 100}, {}, {false, 4, 0, 5}}});
  prepare(job);
  std::vector<double> deviates{0.001};
  // After the seed draw, the 16 bees of q = 1, nfit = 1 draw 0.51..0.66 and land at x = 51..66 on
  // [0, 100]; with chi-square = x the best is 51.
  for (int k = 1; k <= 16; ++k) deviates.push_back(0.5 + 0.01 * k);
  BeeVariables& B = beevariables;
  B.maxbeesiter = 0;
  B.chilim = 0.0;
  // Filling with -1 shows what the run writes: the best x in column 1, the job's values of the
  // fixed y and z.
  job.finalparameterset.fill(-1.0);
  {
    ScriptedDeviates script(deviates);
    callbees(0, 1, 1, job.finalparameterset, 1, "", "", "");
    EXPECT_EQ(script.used(), deviates.size());
  }
  EXPECT_EQ(functioncalling.idum, 1);
  EXPECT_EQ(variables.qualitylimit, 1);
  EXPECT_DOUBLE_EQ(job.finalparameterset(1, 1), 51.0);  // the best of the initial hive
  EXPECT_EQ(job.finalparameterset(1, 2), 0.0);
  EXPECT_EQ(job.finalparameterset(1, 3), 4.0);  // fixed entries keep their values
}

TEST(BeesPatches, StallScalingFollowsTheFactorAndStaysFinite) {
  BeeVariables& B = beevariables;
  B.reset();
  B.hiverange.allocate(3);
  const double half[] = {1.0, 5.0, 5e299};
  for (int p = 1; p <= 3; ++p) B.hiverange(p) = half[p - 1];
  scale_hiverange(3, 2.4);  // 0.8 x 3 free parameters: the patches widen, past the box
  EXPECT_EQ(B.hiverange(1), 2.4);
  EXPECT_EQ(B.hiverange(2), 12.0);
  // 5e299 x 2.4 = 1.2e300 is above the cap, so it is held at kWidestHalfWidth.
  EXPECT_EQ(B.hiverange(3), kWidestHalfWidth);
  scale_hiverange(3, 0.8);  // one free parameter: they shrink
  EXPECT_DOUBLE_EQ(B.hiverange(1), 1.92);
  EXPECT_DOUBLE_EQ(B.hiverange(2), 9.6);
  // The capped value times 0.8 is 0.8e300, so the cap is 1e300.
  EXPECT_DOUBLE_EQ(B.hiverange(3), 0.8e300);
  // A stall that lasts the whole run: some 800 scalings would overflow.
  for (int k = 0; k < 1000; ++k) scale_hiverange(3, 2.4);
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(B.hiverange(p), kWidestHalfWidth) << p;
    // The capped patch spans 2e300, within the double range, so a draw across it stays finite.
    const double draw = randomwithlimits(-B.hiverange(p), B.hiverange(p));
    EXPECT_TRUE(std::isfinite(draw)) << p;
  }
  // Without a fixture, this test clears the shared bee state itself so later tests start empty.
  B.reset();
}

}  // namespace
}  // namespace velor::beestest
