// The batch entry through the in-process layer: chi-square per vector, the
// limit test, the best-sites table and the chi-square log.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "model/fake_layer.h"
#include "model/layer_kit.h"
#include "model_fixture.h"
#include "support/memory_limit.h"

namespace velor {
namespace {

using testing::batch;
using testing::build_job;
using testing::Capture;
using testing::free_flags;
using testing::JobSpec;
using testing::values_row;

// Straight line m = a1 + a2 x through three observed points.
JobSpec line_job() {
  JobSpec s;
  s.x = {1.0, 2.0, 3.0};
  s.y = {3.0, 5.0, 7.5};
  s.e = {0.5, 0.0, 1.0};
  s.params = {{"offset", 1.0, true, -10.0, 10.0, "(F10.4)"},
              {"slope", 2.0, true, 0.0, 5.0, "(F10.4)"}};
  return s;
}

FakeModel line_model() {
  FakeModel m;
  m.values = [](const Array<double, 1>& a, Array<double, 3>& v) {
    for (int p = 1; p <= variables.lengthexpdata(1); ++p)
      v(1, p, 1) = a(1) + a(2) * variables.expdatax(1, p, 1);
  };
  return m;
}

// Chi-square fixed per vector through the first free value, for the table.
FakeModel chi2_is_first_value() {
  FakeModel m = line_model();
  m.chi2 = [](const Array<double, 1>& a) { return a(1); };
  return m;
}

struct BatchFixture : ::testing::Test {
  Capture capture;
  std::vector<double> run(const std::vector<std::vector<double>>& rows) {
    Array<int, 1> ia = free_flags();
    Array<double, 1> a = values_row();
    Array<double, 2> b = batch(rows);
    Array<double, 1> chi2(static_cast<int>(rows.size()));
    modelcalcchifunctiongeneral(variables.parameternumber, ia, a, static_cast<int>(rows.size()),
                                variables.numberfreeparameter, 1, variables.maxexplength, 1, b,
                                chi2);
    last_a = a;
    return std::vector<double>(chi2.storage().begin(), chi2.storage().end());
  }
  Array<double, 1> last_a;
};

TEST_F(BatchFixture, ChiSquareAgainstTheDataAndTheLimitTest) {
  build_job(line_job());
  FakeLayer& layer = install_fake_layer(line_model());
  modelinit();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto chi2 = run({{1.0, 2.0}, {0.5, 5.0}, {0.5, 5.0 + 1e-9}, {nan, 1.0}, {-10.0, 0.0}});
  // w = 4, 1 (error 0), 1: (0)^2*4 + 0 + (0.5)^2 = 0.25
  EXPECT_DOUBLE_EQ(chi2[0], 0.25);
  // on the upper limit: evaluated
  EXPECT_DOUBLE_EQ(chi2[1], 4 * 2.5 * 2.5 + 5.5 * 5.5 + 8.0 * 8.0);
  // just above it, and a value that is not a number: not evaluated
  EXPECT_EQ(chi2[2], 1e99);
  EXPECT_EQ(chi2[3], 1e99);
  EXPECT_DOUBLE_EQ(chi2[4], 4 * 13.0 * 13.0 + 15.0 * 15.0 + 17.5 * 17.5);
  EXPECT_EQ(layer.evaluations(), 3);
}

TEST_F(BatchFixture, EmptyBatchEvaluatesAndLogsNothing) {
  build_job(line_job());
  variables.writechi2flag = 1;
  FakeLayer& layer = install_fake_layer(line_model());
  modelinit();
  Array<int, 1> ia = free_flags();
  Array<double, 1> a = values_row();
  Array<double, 2> b(0, 2);
  Array<double, 1> chi2(0);
  modelcalcchifunctiongeneral(2, ia, a, 0, 2, 1, 3, 1, b, chi2);
  EXPECT_EQ(layer.evaluations(), 0);
  EXPECT_EQ(layer.batches(), 1);
  EXPECT_EQ(variables.numberlineschi2, 0);
  EXPECT_EQ(variables.bestsitesparamset(1, 1), 1e99);
}

// The rows of the best-sites table after each batch: chi-square first.
struct SitesCase {
  const char* what;
  int q;
  std::vector<std::vector<double>> rows;  // vectors in one batch: {chi2, second value}
  std::vector<std::vector<double>> sites;  // expected table rows {chi2, v1, v2}
};

TEST_F(BatchFixture, BestSitesInsertionRule) {
  const double big = 1e99;
  const std::vector<SitesCase> cases{
      {"one vector pushes the filled rows down", 3, {{5.0, 1.0}}, {{5, 5, 1}, {big, 0, 0}, {big, 0, 0}}},
      {"ascending order", 3, {{7.0, 1.0}, {5.0, 1.0}, {6.0, 1.0}, {9.0, 1.0}},
       {{5, 5, 1}, {6, 6, 1}, {7, 7, 1}}},
      {"same chi-square, same display: entered once", 3, {{5.0, 1.0}, {5.0, 1.00001}},
       {{5, 5, 1}, {big, 0, 0}, {big, 0, 0}}},
      {"same chi-square, other display: entered below", 3, {{5.0, 1.0}, {5.0, 1.5}},
       {{5, 5, 1}, {5, 5, 1.5}, {big, 0, 0}}},
      {"one row: replaced by a smaller one", 1, {{7.0, 1.0}, {5.0, 2.0}, {5.0, 3.0}}, {{5, 5, 2}}},
      {"outside the limits never enters a table of 1e99", 2, {{5.0, 9.0}}, {{big, 0, 0}, {big, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobSpec s = line_job();
    s.qualitylimit = c.q;
    build_job(s);
    install_fake_layer(chi2_is_first_value());
    modelinit();
    run(c.rows);
    for (int r = 1; r <= c.q; ++r) {
      EXPECT_EQ(variables.bestsitesparamset(r, 1), c.sites[r - 1][0]) << "row " << r;
      if (c.sites[r - 1][0] < big) {
        EXPECT_EQ(variables.bestsitesparamset(r, 2), c.sites[r - 1][1]) << "row " << r;
        EXPECT_EQ(variables.bestsitesparamset(r, 3), c.sites[r - 1][2]) << "row " << r;
      }
    }
  }
}

// Observations in other units than the model give chi-squares beyond the
// 1e99 of an empty row; they are results and fill the table in order, while a
// vector outside its limits still never enters.
TEST_F(BatchFixture, ChiSquaresBeyond1e99FillTheTable) {
  JobSpec s = line_job();
  s.qualitylimit = 3;
  build_job(s);
  FakeModel m = line_model();
  m.chi2 = [](const Array<double, 1>& a) { return 1e100 * a(1); };
  install_fake_layer(m);
  modelinit();
  run({{5.0, 1.0}, {3.0, 1.0}, {1.0, 9.0}});
  const double expected[3][3] = {{3e100, 3, 1}, {5e100, 5, 1}, {1e99, 0, 0}};
  for (int r = 1; r <= 3; ++r)
    for (int k = 1; k <= (r < 3 ? 3 : 1); ++k)
      EXPECT_DOUBLE_EQ(variables.bestsitesparamset(r, k), expected[r - 1][k - 1]) << r << " " << k;
  EXPECT_TRUE(site_filled_chi2(variables.bestsitesparamset(2, 1)));
  EXPECT_FALSE(site_filled_chi2(variables.bestsitesparamset(3, 1)));
  // A better one still pushes them down.
  run({{2.0, 1.0}});
  EXPECT_DOUBLE_EQ(variables.bestsitesparamset(1, 1), 2e100);
  EXPECT_DOUBLE_EQ(variables.bestsitesparamset(3, 1), 5e100);
}

TEST_F(BatchFixture, NotANumberChiSquareNeverEnters) {
  build_job(line_job());
  FakeModel m = line_model();
  m.chi2 = [](const Array<double, 1>&) { return std::numeric_limits<double>::quiet_NaN(); };
  install_fake_layer(m);
  modelinit();
  run({{1.0, 2.0}});
  EXPECT_EQ(variables.bestsitesparamset(1, 1), 1e99);
  // No vector entered: modelfunction(1, ...) stays zero.
  EXPECT_EQ(variables.modelfunction(1, 1, 1, 1), 0.0);
}

TEST_F(BatchFixture, SiteRowsCarryModelValuesAndPerPointRule) {
  struct RuleCase {
    int detchi2;
    std::vector<double> expected;  // per-point values at a = (1, 2): m = 3, 5, 7
  };
  // y = 3, 5, 7.5 with e = 0.5, 0, 1
  const std::vector<RuleCase> cases{
      {1, {0.0, 0.0, 0.25}},
      {2, {0.0, 0.0, 7.5 * 7.5 - 49.0}},
      {-2, {0.0, 0.0, 7.5 * 7.5 - 49.0}},
      {3, {0.0, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detchi2);
    JobSpec s = line_job();
    s.detchi2 = c.detchi2;
    s.y = {3.0, 5.0, 7.5};
    build_job(s);
    install_fake_layer(line_model());
    modelinit();
    // Second vector is worse and enters row 2; row 1 keeps the first.
    run({{1.0, 2.0}, {1.0, 2.5}});
    for (int p = 1; p <= 3; ++p) {
      EXPECT_DOUBLE_EQ(variables.bestsitesmodelvalues(1, 1, p, 1), 1.0 + 2.0 * p);
      EXPECT_DOUBLE_EQ(variables.bestsiteschi2values(1, 1, p, 1), c.expected[p - 1]) << p;
      // modelfunction(1) holds the last vector that entered.
      EXPECT_DOUBLE_EQ(variables.modelfunction(1, 1, 1, p), 1.0 + 2.5 * p);
    }
  }
  // A negative per-point value with rule 2 where the model exceeds the data.
  JobSpec s = line_job();
  s.detchi2 = 2;
  build_job(s);
  install_fake_layer(line_model());
  modelinit();
  run({{2.0, 2.0}});
  EXPECT_DOUBLE_EQ(variables.bestsiteschi2values(1, 1, 1, 1), 4.0 * (9.0 - 16.0));
}

std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(BatchFixture, ChiSquareLogLinePerVector) {
  JobSpec s = line_job();
  s.params = {{"count", 1.0, true, -1e6, 1e6, "(I5)"},
              {"fixed", 0.0, false, 0.0, 1.0, "(F6.2)"},
              {"width", 1.0, true, -1e6, 1e6, "(F6.2)"}};
  build_job(s);
  variables.writechi2flag = 1;
  const auto path = std::filesystem::path(::testing::TempDir()) / "batch_entry.chi2";
  ASSERT_TRUE(functioncalling.chi2log.open(path));
  FakeModel m = line_model();
  m.chi2 = [](const Array<double, 1>& a) { return a(1) < 100 ? 2.5 : -0.125; };
  install_fake_layer(m);
  modelinit();
  run({{12.9, 1.0}, {-3.7, 1.0e5}, {123456.0, 0.5}, {2.0, 2e6}});
  functioncalling.chi2log.flush();
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "    2.500000000000000E+00  12  1.00");
  EXPECT_EQ(lines[1], "    2.500000000000000E+00  -3  100000.00000000000");
  EXPECT_EQ(lines[2], "   -1.250000000000000E-01  123456  0.50");
  EXPECT_EQ(lines[3], "    1.000000000000000E+99  2  2000000.0000000000");
  EXPECT_EQ(variables.numberlineschi2, 4);
  // The free entries of `a` hold the last vector, the fixed one is untouched.
  EXPECT_EQ(last_a(1), 2.0);
  EXPECT_EQ(last_a(2), 0.0);
  EXPECT_EQ(last_a(3), 2e6);
}

TEST_F(BatchFixture, WithoutTheLogFlagNothingIsWrittenAndAKeepsItsValues) {
  build_job(line_job());
  install_fake_layer(line_model());
  modelinit();
  run({{0.5, 0.5}});
  EXPECT_EQ(variables.numberlineschi2, 0);
  EXPECT_EQ(last_a(1), 1.0);
  EXPECT_EQ(last_a(2), 2.0);
}

TEST_F(BatchFixture, BatchArraysFollowTheBatchShape) {
  build_job(line_job());
  install_fake_layer(line_model());
  modelinit();
  run({{1.0, 2.0}, {1.0, 2.0}});
  const double* first = model.GlobalParamVectorSet.data();
  run({{1.0, 3.0}, {1.0, 2.0}});
  EXPECT_EQ(model.GlobalParamVectorSet.data(), first);  // same shape: reused
  run({{1.0, 2.0}, {1.0, 2.0}, {0.0, 1.0}});
  EXPECT_EQ(model.GlobalParamVectorSet.extent(1), 3u);
  EXPECT_EQ(model.LocalChi2ValueVector.extent(1), 3u);
  EXPECT_EQ(model.totalnumparamvectors, 3);
}

// A batch that no machine can hold ends the run with the layer's allocation
// block and the sentence naming the batch, before anything is allocated; the
// arrays of an earlier batch are released first.
TEST_F(BatchFixture, BatchBeyondTheMemoryIsRefusedBeforeAnything) {
  const int nvec = 2000000000;
  const MemoryRequest need = batch_request(nvec, 2);
  const MemoryLimit& limit = process_memory_limit();
  if (need.fits(limit.bytes)) GTEST_SKIP() << "this machine could hold the batch";
  build_job(line_job());
  install_fake_layer(line_model());
  modelinit();
  run({{1.0, 2.0}});
  Array<int, 1> ia = free_flags();
  Array<double, 1> a = values_row();
  const Array<double, 2> b = batch({{1.0, 2.0}});
  Array<double, 1> chi2;
  capture.log.str("");
  capture.out.str("");
  EXPECT_THROW(modelcalcchifunction(2, nvec, b, false, variables.parameternumber, a, ia, 1, 1,
                                    variables.maxexplength, 1, chi2),
               FatalError);
  const std::string text =
      " \nError in subroutine ModelCalcChiFunction:\n"
      "  Can not allocate variables GlobalParamVectorSet and LocalChi2ValueVector for thread =     0.\n"
      "  A batch of 2000000000 parameter vectors asks for " + memory_text(need.bytes()) +
      " of memory (GlobalParamVectorSet and LocalChi2ValueVector of 2 free values each), more than the " +
      memory_text(limit.bytes) + " this process may use (" + limit.source + ").\n"
      "  Please close all other programs and restart the program!\n \nalloc_status =    1\n \n";
  EXPECT_EQ(capture.log.str(), text + "Program aborted!\n");
  EXPECT_EQ(capture.out.str(), text);
  EXPECT_FALSE(model.GlobalParamVectorSet.allocated());
  EXPECT_FALSE(model.LocalChi2ValueVector.allocated());
  EXPECT_FALSE(chi2.allocated());
}

}  // namespace
}  // namespace velor
