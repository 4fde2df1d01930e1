// Resampling of model output onto the observed points, through the output
// reader: a model file whose x values miss the observed ones is carried over.
#include "framework/resampling.h"

#include <gtest/gtest.h>

#include "ext_test_support.h"

using namespace velor;
using namespace velor::test;
using velor::fixtures::OutputRegistration;

namespace {

// Each test gets its own TempJob, made after Captured::SetUp and released before
// Captured::TearDown, which is the reverse of the setup order.
class Resampling : public Captured {
 protected:
  void SetUp() override {
    Captured::SetUp();
    job = std::make_unique<TempJob>();
  }
  void TearDown() override {
    job.reset();
    Captured::TearDown();
  }
  // Observation `obs`, model `model` (x, value per line), settings `reg`:
  // the model values at the observed points.
  std::vector<double> resample(const Points& obs, const std::vector<std::pair<double, double>>& model,
                               OutputRegistration reg) {
    set_observations({obs});
    reg.output_file_name = "model.out";
    // The empty-output value is filled in only when the caller left it unset, so a registration
    // that sets its own keeps it; the -7 is what ModelBelowTheObservationWarnsAndUsesTheEmptyValue
    // expects.
    if (reg.value_empty_output_file == std::nullopt) reg.value_empty_output_file = -7.0;
    register_outputs({reg}, job->job_dir());
    write_output_file(*job, "model.out", columns(model));
    read_run_output();
    // The values are read back for observation set 1, the only set passed to set_observations
    // above.
    return model_values(1);
  }
  std::unique_ptr<TempJob> job;
};

void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
  // The sizes are checked with ASSERT so that the loop below never indexes past the end of either
  // vector; failing points are reported counting from 1.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "point " << i + 1;
}

// Builds n points with x = lo + step*k and value v0 + dv*k; for example, line_model(3.5, 1, 5, 35,
// 10) gives (3.5, 35), (4.5, 45) up to (7.5, 75), and a negative step lists x from high to low.
std::vector<std::pair<double, double>> line_model(double lo, double step, int n, double v0, double dv) {
  std::vector<std::pair<double, double>> m;
  for (int k = 0; k < n; ++k) m.push_back({lo + step * k, v0 + dv * k});
  return m;
}

struct Case {
  const char* what;
  Points obs;
  std::vector<std::pair<double, double>> model;
  const char* interpolation;
  std::vector<double> want;
};

class ResamplingCases : public Resampling, public ::testing::WithParamInterface<Case> {};

TEST_P(ResamplingCases, ValuesAtTheObservedPoints) {
  const Case& c = GetParam();
  OutputRegistration reg;
  // The method name goes through unchanged, so the table's spelling is what the reader sees.
  reg.interpolation_method = c.interpolation;
  expect_values(resample(c.obs, c.model, reg), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResamplingCases,
    ::testing::Values(
        // Leading extension 1, 2, 3; x = 4 lies halfway: the first expanded point wins.
        Case{"worked example", grid(1, 1, 10), line_model(3.5, 1, 5, 35, 10), "nearest-neighbor",
             {35, 35, 35, 35, 45, 55, 65, 75, 75, 75}},
        Case{"model listed from high to low", grid(1, 1, 10), line_model(7.5, -1, 5, 75, -10),
             "nearest-neighbor", {35, 35, 35, 35, 45, 55, 65, 75, 75, 75}},
        Case{"linear between 10 at 1 and 20 at 2", {{1.0}, {1.25}, {1.75}, {2.0}}, {{1.0, 10}, {2.0, 20}},
             "linear", {10, 12.5, 17.5, 20}},
        Case{"linear on falling negative x", {{-1.0}, {-1.25}, {-1.75}, {-2.0}}, {{-1.0, 10}, {-2.0, 20}},
             "linear", {10, 12.5, 17.5, 20}},
        Case{"linear across zero", {{-1.0}, {-0.5}, {0.5}, {1.0}}, {{-1.0, 0}, {1.0, 20}}, "linear",
             {0, 5, 15, 20}},
        Case{"model entirely above the observation", grid(1, 1, 5), line_model(10, 1, 3, 100, 10),
             "nearest-neighbor", {100, 100, 100, 100, 100}},
        Case{"coinciding point wins with linear", {{1.0}, {2.0}, {3.0}}, {{1.0, 1}, {1.5, 3}, {2.0, 5}, {3.0, 7}},
             "linear", {1, 5, 7}}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in test names, so every other character
      // becomes '_'; "worked example" becomes "worked_example".
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(Resampling, ModelBelowTheObservationWarnsAndUsesTheEmptyValue) {
  OutputRegistration reg;
  // The model covers x = 1..3 and the observation x = 10..14, so no observed point is covered and
  // every point takes the -7 set by resample.
  expect_values(resample(grid(10, 1, 5), line_model(1, 1, 3, 1, 1), reg), {-7, -7, -7, -7, -7});
  EXPECT_NE(log.str().find("The model function does not cover the experimental data."), std::string::npos);
  EXPECT_NE(out.str().find("Number of current Output File  =    1"), std::string::npos);
}

TEST_F(Resampling, ModelPointsOutsideEveryRangeAreLeftOut) {
  set_observations({grid(1, 1, 6)});
  Variables& v = variables;
  // Range 1 spans x = 1..2 and range 2 spans x = 5..6; the model point at 3.5 lies in neither.
  v.maxnumberranges = 2;
  v.numberranges(1) = 2;
  v.minrange.allocate(1, 2, 1);
  v.maxrange.allocate(1, 2, 1);
  v.minrange(1, 1, 1) = 1;
  v.maxrange(1, 1, 1) = 2;
  v.minrange(1, 2, 1) = 5;
  v.maxrange(1, 2, 1) = 6;
  OutputRegistration reg;
  reg.output_file_name = "model.out";
  register_outputs({reg}, job->job_dir());
  write_output_file(*job, "model.out", columns({{1, 10}, {2, 20}, {3.5, 999}, {5, 50}, {6, 60}}));
  read_run_output();
  // The 999 at x = 3.5 shows up nowhere: x = 3 takes 20 from x = 2 (distance 1, against 2 to x =
  // 5), and x = 4 takes 50 from x = 5.
  expect_values(model_values(1), {10, 20, 20, 50, 50, 60});
}

TEST_F(Resampling, NormalisationKeepsTheModelIntegral) {
  OutputRegistration reg;
  reg.normalization_flag = "y";
  // A constant model: both integrals are 20, nothing changes.
  expect_values(resample(grid(0, 1, 11), line_model(0, 0.5, 21, 2, 0), reg), std::vector<double>(11, 2.0));
  // x^2 at 0, 0.5, ..., 2 (trapezoid 2.75) taken at 0, 1, 2 (trapezoid 3): scaled by 2.75 / 3.
  std::vector<std::pair<double, double>> square;
  for (int k = 0; k <= 4; ++k) square.push_back({0.5 * k, 0.25 * k * k});
  // The model at the observed x = 0, 1, 2 is 0, 1, 4, and each value is multiplied by 2.75 / 3.
  expect_values(resample(grid(0, 1, 3), square, reg), {0, 2.75 / 3, 4 * 2.75 / 3});
  // All values 0: the integral is 0 and nothing is rescaled.
  expect_values(resample(grid(0, 1, 3), line_model(0, 0.5, 5, 0, 0), reg), {0, 0, 0});
}

TEST_F(Resampling, AllDataInOneFileCannotBeResampled) {
  set_observations({grid(1, 1, 3), grid(10, 1, 2)});
  OutputRegistration reg;
  reg.output_file_name = "model.out";
  reg.all_in_one_output_file = "yes";
  reg.value_empty_output_file = 4.5;
  register_outputs({reg}, job->job_dir());
  write_output_file(*job, "model.out", columns({{1, 1}, {2, 2}, {3.5, 3}, {10, 4}, {11, 5}}));
  read_run_output();
  // With all sets in one file, every point of both observation sets gets the empty value 4.5,
  // whatever the model lists.
  expect_values(model_values(1), {4.5, 4.5, 4.5});
  expect_values(model_values(2), {4.5, 4.5});
  EXPECT_NE(log.str().find("in one big output file, interpolation is not possible!"), std::string::npos);
  EXPECT_NE(out.str().find("and set all model function values to "), std::string::npos);
}

struct IntegralCase {
  const char* what;
  int ncols;
  std::vector<std::vector<double>> x;  // per point its columns
  std::vector<double> y;
  double want;
};

TEST(MultidimensionalIntegration, Table) {
  // In the trapezoid case, (0+2)/2*1 + (2+2)/2*2 = 1 + 4. In the two-column case, column 1 rises
  // by 1 and column 2 falls by 1 with y = 1 throughout, so +1 and -1 cancel to 0.
  const std::vector<IntegralCase> cases{
      {"no columns", 0, {{0}, {1}}, {1, 1}, 0},
      {"one point", 1, {{0}}, {5}, 0},
      {"trapezoid", 1, {{0}, {1}, {3}}, {0, 2, 2}, 1 + 4},
      {"falling x gives the absolute value", 1, {{3}, {1}, {0}}, {2, 2, 0}, 5},
      {"columns add with their signs", 2, {{0, 1}, {1, 0}}, {1, 1}, 0},
  };
  for (const IntegralCase& c : cases) {
    const int n = static_cast<int>(c.y.size());
    // At least one column is allocated, so the "no columns" case still gets a valid array.
    Array<double, 2> x(n, std::max(c.ncols, 1));
    Array<double, 1> y(n);
    for (int i = 1; i <= n; ++i) {
      y(i) = c.y[i - 1];
      // The arrays are 1-based, which is why the vectors are indexed with i - 1 and k - 1.
      for (int k = 1; k <= c.ncols; ++k) x(i, k) = c.x[i - 1][k - 1];
    }
    // r starts at -1, a value no case expects, so a result the call never writes still fails the
    // check.
    double r = -1;
    multidimensionalintegration(r, c.ncols, n, x, y);
    EXPECT_DOUBLE_EQ(r, c.want) << c.what;
  }
}

TEST_F(Resampling, UnknownMethodsAreRejectedWhenTheRegistrationIsRead) {
  struct Bad {
    const char* key;
    const char* value;
  };
  for (const Bad& b : {Bad{"ResamplingMethod", "cubic"}, Bad{"InterpolationMethod", "spline"},
                       Bad{"InterpolationMethod", "Linear"}}) {
    variables.numberoutputfiles = 1;
    // These are the smallest settings that let registrationmask read the single file
    // Registration_Output_1.txt.
    variables.maxinputlines = variables.maxparameter = 1;
    write_file(job->job_dir() / "Registration_Output_1.txt",
               std::string("OutputFileName = model.out|\n") + b.key + " = " + b.value + "|\nend\n");
    int status = -1;
    try {
      registrationmask(status);
      // This is reached only if registrationmask returns instead of throwing FatalError.
      ADD_FAILURE() << b.value << " was accepted";
    } catch (const FatalError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(b.value), std::string::npos) << what;
      // The error must name both the offending value and the registration file it came from.
      EXPECT_NE(what.find("Registration_Output_1.txt"), std::string::npos) << what;
    }
  }
  EXPECT_TRUE(is_known_interpolation_method("  linear"));
  EXPECT_TRUE(is_known_resampling_method("simple"));
}

}  // namespace
