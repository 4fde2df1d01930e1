// The program fit-lm as the front-end runs it: a job directory with the
// registration of a toy external model program, fit-lm under tests/mpirun.sh
// with 1 and 3 processes, then the result file, the chi-square log and the
// job directory afterwards. Observed data are the toy model itself at made-up
// true parameters, so the fit must find them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/jobs/fit_run.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/toy_job.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr int kJob = 7;

// A job of a toy model and the options it runs with.
struct ToyFit {
  fx::ToyModel model;
  fx::ToyJobOptions options;
};

// The Levenberg-Marquardt variant `version` (1 trust-region, 2
// damping-factor); exact data let the chi-square reach its limit.
ToyFit toy_fit(fx::ToyModel model, int version = 1) {
  ToyFit t{std::move(model), {}};
  t.options.jobid = kJob;
  t.options.chi2limit = 1e-16;
  t.options.algorithmsettings = fx::lm_settings(version, 1e-10);
  return t;
}

ToyFit line_job(int version = 1) { return toy_fit(fx::linear_model(), version); }
ToyFit gaussian_job(int version = 1) { return toy_fit(fx::gaussian_model(), version); }

struct FitRun : fx::JobRun {
  std::vector<std::string> left_dirs;  // directories left in the job directory
};

// final_slash: VELORTempDirectory ends in "/" (as the front-end writes it) or
// names the root without it.
FitRun fit(ToyFit t, int processes, bool final_slash = true) {
  fx::TempRoot root;
  t.options.processes = processes;
  const fx::ToyJob job = fx::write_toy_job(root.path(), t.model, t.options);
  FitRun r;
  static_cast<fx::JobRun&>(r) =
      fx::run_job(FIT_LM, processes, root, job.dir, job.arguments, "fit__LM.log", final_slash);
  const fs::path dir = job.dir;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory()) r.left_dirs.push_back(e.path().filename().string());
  // Nothing of the run lands beside the job directory.
  for (const auto& e : fs::directory_iterator(root.path()))
    if (e.path() != dir && e.path().filename() != "start_toy.sh")
      r.left_dirs.push_back(e.path().filename().string());
  return r;
}

std::string describe(const FitRun& r) {
  return "exit " + std::to_string(r.run.exit_status) + " signal " + std::to_string(r.run.signal) +
         "\nstdout:\n" + r.run.out + "\nstderr:\n" + r.run.err + "\nresult:\n" + r.result;
}

// The result file: the status, then set 1 (one value per parameter), ...
struct Result {
  int status = -1;
  std::vector<double> values;
};

Result read_result(const std::string& text, int np) {
  Result r;
  std::istringstream in(text);
  in >> r.status;
  for (int p = 0; p < np; ++p) {
    std::string v;
    in >> v;
    // Three-digit exponents may stand without the "E" (1.0+100); not here.
    r.values.push_back(std::stod(v));
  }
  return r;
}

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

struct Case {
  const char* title;
  ToyFit job;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

std::vector<Case> exact_fits() {
  return {{"LineTrustRegion", line_job()},
          {"LineDampingFactor", line_job(2)},
          {"GaussianTrustRegion", gaussian_job()},
          {"GaussianDampingFactor", gaussian_job(2)}};
}

class ExactFit : public ::testing::TestWithParam<Case> {};

TEST_P(ExactFit, FindsTheTruthWithTheSameFilesForOneAndThreeProcesses) {
  const Case& c = GetParam();
  const FitRun one = fit(c.job, 1);
  ASSERT_EQ(one.run.exit_status, 0) << describe(one);
  const std::vector<fx::ToyParameter>& params = c.job.model.params;
  const Result r = read_result(one.result, static_cast<int>(params.size()));
  EXPECT_EQ(r.status, 0);
  for (size_t p = 0; p < params.size(); ++p) EXPECT_NEAR(r.values[p], params[p].truth, 1e-6) << params[p].name;
  EXPECT_FALSE(one.chi2log.empty());
  EXPECT_TRUE(one.left_dirs.empty()) << one.left_dirs.front();

  const FitRun three = fit(c.job, 3);
  ASSERT_EQ(three.run.exit_status, 0) << describe(three);
  EXPECT_TRUE(fx::same_results(one, three));
  EXPECT_TRUE(three.left_dirs.empty()) << three.left_dirs.front();
}

INSTANTIATE_TEST_SUITE_P(FitLm, ExactFit, ::testing::ValuesIn(exact_fits()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.title); });

// The job directory is the same whether or not VELORTempDirectory ends in
// "/": the registration is found, runs happen in and are removed from the job
// directory, and the result files are the same.
TEST(FitLm, RootWithoutFinalSlashGivesTheSameResultFiles) {
  const ToyFit t = line_job(2);
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    const FitRun with = fit(t, n);
    const FitRun without = fit(t, n, false);
    ASSERT_EQ(with.run.exit_status, 0) << describe(with);
    ASSERT_EQ(without.run.exit_status, 0) << describe(without);
    EXPECT_EQ(without.result, with.result);
    EXPECT_EQ(without.chi2log, with.chi2log);
    EXPECT_FALSE(without.chi2log.empty());
    EXPECT_TRUE(without.left_dirs.empty()) << without.left_dirs.front();
  }
}

// Observations of 1e55 against a model of order 1: every chi-square lies
// beyond 1e100, so the chi-square log holds three-digit exponents without
// their letter. The program reads its own log back (the cache of computed
// sets, the sort at the end) and still ends with a result.
TEST(FitLm, ChiSquareBeyond1e100IsReadBackFromItsOwnLog) {
  ToyFit t = line_job();
  t.model.truth = [](double) { return 1e55; };
  t.options.maxiterations = 3;
  t.options.sortchi2flag = 1;
  const FitRun r = fit(t, 2);
  ASSERT_EQ(r.run.exit_status, 0) << describe(r);
  ASSERT_TRUE(r.result_exists) << describe(r);
  EXPECT_EQ(read_result(r.result, 2).status, 0);
  EXPECT_FALSE(has(r.run.out + r.run.err, "no valid parameter set")) << describe(r);
  // The sorted log: header, then rows whose chi-square has three exponent digits.
  EXPECT_TRUE(has(r.chi2log, "Nr.:")) << r.chi2log;
  EXPECT_TRUE(has(r.chi2log, "+11")) << r.chi2log;
}

TEST(FitLm, ModelThatExitsNonZeroIsAWarningAndTheFitGoesOn) {
  ToyFit t = line_job(2);
  t.options.extra_toy_args = "exit=3";
  const FitRun r = fit(t, 3);
  ASSERT_EQ(r.run.exit_status, 0) << describe(r);
  EXPECT_TRUE(has(r.run.err, "ended with exit status 3")) << r.run.err;
  const Result res = read_result(r.result, 2);
  EXPECT_EQ(res.status, 0);
  EXPECT_NEAR(res.values[0], 2.5, 1e-6);
  EXPECT_TRUE(r.left_dirs.empty());
}

TEST(FitLm, ModelWithoutOutputGivesTheEmptyFileNoticeAndAResult) {
  ToyFit t = line_job();
  t.options.extra_toy_args = "nooutput=1";
  const FitRun r = fit(t, 3);
  // A notice per run; every model value is the value for empty output (0),
  // so nothing moves the parameters from their start values.
  EXPECT_EQ(r.run.exit_status, 0) << describe(r);
  EXPECT_TRUE(has(r.run.out, "is empty.")) << describe(r);
  ASSERT_TRUE(r.result_exists) << describe(r);
  const Result res = read_result(r.result, 2);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.values, (std::vector<double>{1.0, 0.0}));
  EXPECT_TRUE(r.left_dirs.empty());
}

TEST(FitLm, DebugFlagKeepsTheRunDirectoryAndEndsNonZero) {
  for (int n : {1, 3}) {
    ToyFit t = line_job();
    t.options.debug = true;
    const FitRun r = fit(t, n);
    EXPECT_NE(r.run.exit_status, 0) << describe(r);
    EXPECT_TRUE(has(r.run.err, "run directory is kept")) << describe(r);
    EXPECT_FALSE(r.left_dirs.empty()) << describe(r);
    if (r.result_exists) {
      EXPECT_NE(read_result(r.result, 2).status, 0);
    }
  }
}

TEST(FitLm, ProcessCountOtherThanTheJobsIsAnErrorNotAHang) {
  fx::TempRoot root;
  ToyFit t = line_job();
  t.options.processes = 3;
  const fx::ToyJob job = fx::write_toy_job(root.path(), t.model, t.options);
  const auto run = fx::run_mpi(2, FIT_LM, job.arguments, {{"VELORTempDirectory", root.env_value()}});
  EXPECT_NE(run.exit_status, 0);
  EXPECT_TRUE(has(run.out + run.err, "asks for 3 processes")) << run.out << run.err;
  EXPECT_FALSE(fs::exists(job.dir / kResultFile));
}

}  // namespace
}  // namespace velor
