// The external-program layer on one process: its per-point chi-square forms,
// the limit test, best sites with the layer's own per-point values, model
// values for the Levenberg-Marquardt path, the cache of computed sets, the
// end of a run with a kept run directory, set-up and teardown.
//
// The model program is replaced by a function that writes a line a1 + a2 x
// into the output slot, so every run is counted and cheap; the real program
// runs in the end-to-end tests.
#include "model/external/external_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "../model/model_fixture.h"
#include "model/layer_kit.h"

namespace velor {
namespace {

using testing::batch;
using testing::build_job;
using testing::Capture;
using testing::free_flags;
using testing::JobSpec;
using testing::values_row;

// Line m = offset + slope x through three observed points.
JobSpec line_job(int detchi2 = 1, int qualitylimit = 3) {
  JobSpec s;
  s.x = {1.0, 2.0, 3.0};
  s.y = {3.0, 5.0, 7.5};
  s.e = {0.5, 0.0, 1.0};
  s.params = {{"offset", 1.0, true, -10.0, 10.0, "(F10.4)"},
              {"fixed", 4.0, false, 0.0, 0.0, "(F10.4)"},
              {"slope", 2.0, true, 0.0, 5.0, "(F10.4)"}};
  s.detchi2 = detchi2;
  s.qualitylimit = qualitylimit;
  return s;
}

// The stand-in for the model program: the line, with the full parameter
// vectors it was run with.
struct LineRuns {
  std::vector<std::vector<double>> seen;
  int status = 0;
  ExternalLayer::RunFn fn() {
    return [this](int& st, int ma, std::span<const double> a, int, int, int, int) {
      seen.emplace_back(a.begin(), a.begin() + ma);
      auto& slot = variables.atoncefunction;
      slot.fill(0.0);
      for (int p = 1; p <= variables.lengthexpdata(1); ++p)
        slot(0, 1, 1, p) = a[0] + a[2] * variables.expdatax(1, p, 1);
      st = status;
    };
  }
};

struct ExternalFixture : ::testing::Test {
  Capture capture;
  LineRuns runs;
  ExternalLayer* layer = nullptr;

  void start(const JobSpec& spec) {
    build_job(spec);
    auto l = std::make_unique<ExternalLayer>(runs.fn());
    layer = l.get();
    install_model_layer(std::move(l));
    modelinit();
  }
  std::vector<double> general(const std::vector<std::vector<double>>& rows) {
    Array<int, 1> ia = free_flags();
    Array<double, 1> a = values_row();
    Array<double, 2> b = batch(rows);
    Array<double, 1> chi2(static_cast<int>(rows.size()));
    modelcalcchifunctiongeneral(variables.parameternumber, ia, a, static_cast<int>(rows.size()),
                                variables.numberfreeparameter, 1, variables.maxexplength, 1, b,
                                chi2);
    return std::vector<double>(chi2.storage().begin(), chi2.storage().end());
  }
  // The batch with model values kept, as the Levenberg-Marquardt entry asks.
  std::vector<double> with_values(const std::vector<std::vector<double>>& rows) {
    Array<int, 1> ia = free_flags();
    Array<double, 1> a = values_row();
    Array<double, 2> b = batch(rows);
    Array<double, 1> chi2(static_cast<int>(rows.size()));
    modelcalcchifunction(variables.numberfreeparameter, static_cast<int>(rows.size()), b, true,
                         variables.parameternumber, a, ia, 1, 1, variables.maxexplength, 1, chi2);
    return std::vector<double>(chi2.storage().begin(), chi2.storage().end());
  }
  // Fills the cache of computed sets (slice 1) with lines {chi2, free values}.
  void cache(const std::vector<std::vector<double>>& lines) {
    Variables& V = variables;
    const int nfit = V.numberfreeparameter;
    V.usecalculationreduction = 1;
    V.currentnumberlinescalcreduction = static_cast<int>(lines.size());
    V.calculatedparametersets.allocate(1, static_cast<int>(lines.size()), nfit + 1);
    for (int l = 1; l <= static_cast<int>(lines.size()); ++l)
      for (int c = 1; c <= nfit + 1; ++c) V.calculatedparametersets(1, l, c) = lines[l - 1][c - 1];
  }
};

// Chi-square of the line (offset, slope) against the job's three points by
// the layer's rule 1: w = 4, 1 (error 0), 1.
double line_chi2(double offset, double slope) {
  const double r1 = 3.0 - (offset + slope), r2 = 5.0 - (offset + 2 * slope),
               r3 = 7.5 - (offset + 3 * slope);
  return r1 * r1 * 4.0 + r2 * r2 + r3 * r3;
}

TEST(ExternalPointChi2, RuleWeightAndForm) {
  struct Case {
    double y, e, m;
    int rule;
    double want;
  } cases[] = {
      {3.0, 0.5, 2.0, 1, 4.0},                 // (y - m)^2 / e^2
      {3.0, 0.5, 2.0, -1, 4.0},                // the sign of the rule does not count
      {3.0, 0.0, 1.0, 1, 4.0},                 // an error of 0 weighs 1
      {3.0, 2.0, 1.0, 2, 64.0 / 4.0},          // (y^2 - m^2)^2 / e^2
      {1.0, 1.0, 3.0, -2, 64.0},               // squared: never negative
      {3.0, 0.5, 2.0, 0, 0.0},                 // any other rule: nothing
      {3.0, 0.5, 2.0, 3, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(external_point_chi2(c.y, c.e, c.m, c.rule), c.want)
        << "y " << c.y << " e " << c.e << " m " << c.m << " rule " << c.rule;
}

TEST_F(ExternalFixture, SetUpAllocatesTheOutputSlotAndMarksModelValuesAsKept) {
  JobSpec s = line_job();
  build_job(s);
  variables.printflag = 1;
  install_model_layer(std::make_unique<ExternalLayer>(runs.fn()));
  modelinit();
  EXPECT_EQ(capture.out.str(), "         Initialize MPI environment .. done!\n");
  const auto& slot = variables.atoncefunction;
  ASSERT_TRUE(slot.allocated());
  EXPECT_EQ(slot.lbound(1), 0);
  EXPECT_EQ(slot.ubound(1), 0);
  EXPECT_EQ(slot.extent(4), 3u);
  EXPECT_EQ(variables.dontstoremodelfuncvaluesflag, 0);
  EXPECT_EQ(variables.parallezitionmethod, 2);
  EXPECT_EQ(variables.totalnumberofthreads, 1);
  EXPECT_EQ(functioncalling.numberofusedthreads, 1);
  EXPECT_EQ(model.parallelizationmethod, "MPI");
}

TEST_F(ExternalFixture, ProcessCountOtherThanTheRunIsAnError) {
  build_job(line_job());
  variables.parallelizationflag = 3;
  install_model_layer(std::make_unique<ExternalLayer>(runs.fn()));
  try {
    modelinit();
    FAIL() << "no error";
  } catch (const FatalError& e) {
    EXPECT_NE(e.code(), 0);
  }
  EXPECT_NE(capture.out.str().find("The job asks for 3 processes, but the run has 1 MPI processes."),
            std::string::npos)
      << capture.out.str();
}

TEST_F(ExternalFixture, ChiSquareLimitsAndRuns) {
  start(line_job());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto chi2 = general({{1.0, 2.0}, {-10.0, 5.0}, {1.0, 5.0 + 1e-9}, {nan, 1.0}, {0.5, 2.5}});
  EXPECT_DOUBLE_EQ(chi2[0], line_chi2(1.0, 2.0));
  EXPECT_DOUBLE_EQ(chi2[1], line_chi2(-10.0, 5.0));  // both on a limit: run
  EXPECT_EQ(chi2[2], 1e99);                           // beyond a limit: not run
  EXPECT_EQ(chi2[3], 1e99);
  EXPECT_DOUBLE_EQ(chi2[4], line_chi2(0.5, 2.5));
  ASSERT_EQ(runs.seen.size(), 3u);
  // The program gets the full vector: the fixed value between the free ones.
  EXPECT_EQ(runs.seen[0], (std::vector<double>{1.0, 4.0, 2.0}));
  EXPECT_EQ(runs.seen[2], (std::vector<double>{0.5, 4.0, 2.5}));
}

TEST_F(ExternalFixture, ChiSquareRules) {
  struct Case {
    int rule;
    double want;
  } cases[] = {{1, line_chi2(1.0, 1.0)},
               {-2, (9.0 - 4.0) * (9.0 - 4.0) * 4.0 + (25.0 - 9.0) * (25.0 - 9.0) +
                        (56.25 - 16.0) * (56.25 - 16.0)},
               {5, 0.0}};
  for (const Case& c : cases) {
    start(line_job(c.rule));
    EXPECT_DOUBLE_EQ(general({{1.0, 1.0}})[0], c.want) << "rule " << c.rule;
    // The site keeps the model values even when the rule gives nothing.
    EXPECT_DOUBLE_EQ(variables.bestsitesmodelvalues(1, 1, 3, 1), 4.0) << "rule " << c.rule;
  }
}

TEST_F(ExternalFixture, BestSitesKeepTheLayersPerPointValues) {
  start(line_job(2, 2));
  general({{1.0, 1.0}, {0.0, 2.0}});
  const Variables& V = variables;
  // (0, 2): m = 2, 4, 6 is the better vector and takes site 1.
  EXPECT_EQ(V.bestsitesparamset(1, 2), 0.0);
  EXPECT_EQ(V.bestsitesparamset(1, 3), 2.0);
  EXPECT_EQ(V.bestsitesparamset(2, 2), 1.0);
  const double want1[] = {(9.0 - 4.0) * (9.0 - 4.0) * 4.0, (25.0 - 16.0) * (25.0 - 16.0),
                          (56.25 - 36.0) * (56.25 - 36.0)};
  double sum = 0.0;
  for (int p = 1; p <= 3; ++p) {
    EXPECT_DOUBLE_EQ(V.bestsiteschi2values(1, 1, p, 1), want1[p - 1]) << "point " << p;
    EXPECT_DOUBLE_EQ(V.bestsitesmodelvalues(1, 1, p, 1), 2.0 * p) << "point " << p;
    EXPECT_DOUBLE_EQ(V.bestsitesmodelvalues(2, 1, p, 1), 1.0 + p) << "point " << p;
    sum += want1[p - 1];
  }
  EXPECT_DOUBLE_EQ(V.bestsitesparamset(1, 1), sum);
  // The batch path leaves no model values behind.
  for (double v : V.modelfunction.storage()) EXPECT_EQ(v, 0.0);
}

TEST_F(ExternalFixture, SameVectorTwiceEntersOnce) {
  start(line_job(1, 3));
  general({{1.0, 2.0}, {1.0, 2.0}});
  general({{1.0, 2.0}});
  EXPECT_DOUBLE_EQ(variables.bestsitesparamset(1, 1), line_chi2(1.0, 2.0));
  EXPECT_EQ(variables.bestsitesparamset(2, 1), 1e99);
}

TEST_F(ExternalFixture, ModelValuesOfEveryVectorWhenAsked) {
  start(line_job());
  const auto chi2 = with_values({{1.0, 2.0}, {0.0, 6.0}, {0.5, 1.0}});
  const Variables& V = variables;
  EXPECT_DOUBLE_EQ(chi2[0], line_chi2(1.0, 2.0));
  EXPECT_EQ(chi2[1], 1e99);
  for (int p = 1; p <= 3; ++p) {
    EXPECT_DOUBLE_EQ(V.modelfunction(1, 1, 1, p), 1.0 + 2.0 * p);
    EXPECT_EQ(V.modelfunction(2, 1, 1, p), 0.0);  // out of limits: zeros
    EXPECT_DOUBLE_EQ(V.modelfunction(3, 1, 1, p), 0.5 + p);
  }
  // The best sites stay as the driver left them.
  EXPECT_EQ(V.bestsitesparamset(1, 1), 1e99);
  // The next evaluation starts from cleared model values.
  with_values({{0.0, 6.0}});
  for (double v : V.modelfunction.storage()) EXPECT_EQ(v, 0.0);
}

TEST_F(ExternalFixture, LevenbergMarquardtEntryGetsTheRunsModelValues) {
  start(line_job());
  variables.gradientflag = 0;
  Array<double, 1> a = values_row();
  Array<int, 1> ia = free_flags();
  Array<double, 1> trial(2);
  trial(1) = 1.0;
  trial(2) = 2.0;
  Array<double, 3> values(1, 3, 1), chi2(1, 3, 1);
  Array<double, 2> alpha(3, 3);
  Array<double, 1> beta(2);
  modelcalcchifunctionlm(3, a, ia, 2, trial, 1, 1, 3, 1, values, chi2, alpha, beta);
  for (int p = 1; p <= 3; ++p) EXPECT_DOUBLE_EQ(values(1, p, 1), 1.0 + 2.0 * p);
  EXPECT_DOUBLE_EQ(variables.chisqvalues(0), line_chi2(1.0, 2.0));
}

// The cache of computed sets: which vectors take a cached chi-square instead
// of a run.
TEST_F(ExternalFixture, CacheStandsInOnlyWhereNoModelValuesAreNeeded) {
  start(line_job(1, 1));
  general({{1.0, 2.0}});  // site 1 now holds this vector's chi-square
  const double best = line_chi2(1.0, 2.0);
  runs.seen.clear();
  cache({{777.0, 0.5, 2.5},           // worse than the site: stands in for a run
         {0.125, 0.25, 1.5},          // better than the site: must be run
         {555.0, 0.0, 4.0},           // first of two equal lines ...
         {666.0, 0.0, 4.0},           // ... the last one counts
         {1.0, -10.0, 6.0}});         // a vector outside its limits: never cached
  const auto chi2 = general({{0.5, 2.5}, {0.25, 1.5}, {0.0, 4.0}, {-10.0, 6.0}});
  EXPECT_EQ(chi2[0], 777.0);
  EXPECT_DOUBLE_EQ(chi2[1], line_chi2(0.25, 1.5));
  EXPECT_EQ(chi2[2], 666.0);
  EXPECT_EQ(chi2[3], 1e99);
  ASSERT_EQ(runs.seen.size(), 1u);
  EXPECT_EQ(runs.seen[0], (std::vector<double>{0.25, 4.0, 1.5}));
  // The site still holds the vector of the first batch with its model values.
  EXPECT_DOUBLE_EQ(variables.bestsitesparamset(1, 1), best);
  for (int p = 1; p <= 3; ++p)
    EXPECT_DOUBLE_EQ(variables.bestsitesmodelvalues(1, 1, p, 1), 1.0 + 2.0 * p);
}

TEST_F(ExternalFixture, CacheIsNotReadWhenModelValuesAreKeptOrItIsOff) {
  start(line_job(1, 1));
  cache({{777.0, 0.5, 2.5}});
  EXPECT_DOUBLE_EQ(with_values({{0.5, 2.5}})[0], line_chi2(0.5, 2.5));
  for (int p = 1; p <= 3; ++p) EXPECT_DOUBLE_EQ(variables.modelfunction(1, 1, 1, p), 0.5 + 2.5 * p);
  variables.usecalculationreduction = 0;
  EXPECT_DOUBLE_EQ(general({{0.5, 2.5}})[0], line_chi2(0.5, 2.5));
  variables.usecalculationreduction = 1;
  variables.currentnumberlinescalcreduction = 0;
  EXPECT_DOUBLE_EQ(general({{0.5, 2.5}})[0], line_chi2(0.5, 2.5));
  EXPECT_EQ(runs.seen.size(), 3u);
}

TEST_F(ExternalFixture, CacheComparesFormattedValues) {
  start(line_job(1, 0));  // no sites: nothing needs model values
  cache({{42.0, 0.50004, 2.5}});
  const auto chi2 = general({{0.5, 2.5}, {0.5001, 2.5}});
  EXPECT_EQ(chi2[0], 42.0);  // (F10.4) shows 0.5000 for both
  EXPECT_DOUBLE_EQ(chi2[1], line_chi2(0.5001, 2.5));
  EXPECT_EQ(runs.seen.size(), 1u);
}

TEST_F(ExternalFixture, KeptRunDirectoryEndsTheRun) {
  start(line_job());
  runs.status = 1;
  try {
    general({{1.0, 2.0}});
    FAIL() << "the run went on";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code(), 1);
  }
}

TEST_F(ExternalFixture, BatchOfOtherSizesThanTheJobIsRejected) {
  start(line_job());
  Array<int, 1> ia = free_flags();
  Array<double, 1> a = values_row();
  Array<double, 2> b = batch({{1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}});
  Array<double, 1> chi2(4);
  // Wrong point count, and more model-value rows than the driver allocated.
  EXPECT_THROW(modelcalcchifunction(2, 1, b, false, 3, a, ia, 1, 1, 7, 1, chi2), FatalError);
  EXPECT_THROW(modelcalcchifunction(2, 4, b, true, 3, a, ia, 1, 1, 3, 1, chi2), FatalError);
  EXPECT_NE(capture.log.str().find("Error in subroutine ModelCalcChiFunction:"), std::string::npos);
  EXPECT_TRUE(runs.seen.empty());
}

TEST_F(ExternalFixture, EmptyBatchRunsNothing) {
  start(line_job());
  EXPECT_TRUE(general({}).empty());
  EXPECT_TRUE(runs.seen.empty());
}

TEST_F(ExternalFixture, TeardownReleasesOnlyWhatIsAllocated) {
  start(line_job());
  int status = 7;
  modelparamfree(status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(variables.paramset.allocated());
  EXPECT_FALSE(variables.atoncefunction.allocated());
  EXPECT_FALSE(functioncalling.parameterformat.allocated());
  status = 7;
  modelparamfree(status);  // nothing left: no error, status as it was
  EXPECT_EQ(status, 7);
  EXPECT_EQ(capture.err.str(), "");
}

}  // namespace
}  // namespace velor
