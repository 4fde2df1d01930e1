// The program fit-lm as the front-end runs it: a job directory with the
// registration of a toy external model program, fit-lm under tests/mpirun.sh
// with 1 and 3 processes, then the result file, the chi-square log and the
// job directory afterwards. Observed data are the toy model itself at made-up
// true parameters, so the fit must find them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr int kJob = 7;

struct Param {
  std::string name;  // the name the toy model reads
  double start, truth, lower, upper;
  bool free = true;
};

struct ToyJob {
  std::string toy_args;                   // model=..., plus failure switches
  std::vector<Param> params;
  std::vector<double> x;                  // observed x
  std::function<double(double)> model;    // the truth
  int version = 1;                        // 1 trust-region, 2 damping-factor
  bool debug = false;
};

ToyJob line_job() {
  ToyJob t;
  t.toy_args = "model=linear";
  t.params = {{"a", 1.0, 2.5, -10.0, 10.0}, {"b", 0.0, -1.25, -10.0, 10.0}};
  for (int j = 1; j <= 8; ++j) t.x.push_back(0.5 * j);
  t.model = [](double x) { return 2.5 * x - 1.25; };
  return t;
}

ToyJob gaussian_job() {
  ToyJob t;
  t.toy_args = "model=gaussian";
  t.params = {{"amp", 2.6, 3.0, 0.1, 10.0},
              {"center", 9.7, 10.25, 5.0, 15.0},
              {"width", 1.9, 1.75, 0.2, 5.0},
              {"b", 0.0, 0.0, -1.0, 1.0, false}};
  for (int j = 0; j <= 40; ++j) t.x.push_back(5.0 + 0.25 * j);
  t.model = [](double x) { return 3.0 * std::exp(-0.5 * std::pow((x - 10.25) / 1.75, 2)); };
  return t;
}

struct FitRun {
  fx::ProgramRun run;
  std::string result;    // the result file
  std::string chi2log;   // the sorted chi-square log
  std::vector<std::string> left_dirs;  // directories left in the job directory
  bool result_exists = false;
};

JobArgs job_args(const ToyJob& t, const fs::path& root, int processes) {
  const int np = static_cast<int>(t.params.size());
  const int nl = static_cast<int>(t.x.size());
  JobArgs job = fx::make_job({1, nl, 1, 1, 1, np, 1, kJob});
  fx::fill_observations(job);
  for (int j = 1; j <= nl; ++j) {
    const double x = t.x[j - 1];
    job.expdataxorg(1, j, 1) = x;
    job.expdatayorg(1, j, 1) = t.model(x);
    job.expdataerrororg(1, j, 1) = j % 4 == 0 ? 0.0 : 0.5;  // an error of 0 weighs 1
  }
  job.minrangeorg(1, 1, 1) = t.x.front();
  job.maxrangeorg(1, 1, 1) = t.x.back();
  for (int p = 1; p <= np; ++p) {
    const Param& q = t.params[p - 1];
    fx::set_parameter(job, p, q.name + "[[1]]", "nUMnUMnUMnUM", q.start, q.free ? 1 : 0, q.lower, q.upper);
  }
  job.numberinputfiles = 1;
  job.numberoutputfiles = 1;
  job.maxinputlines = np;
  job.maxparameter = 1;
  job.maxiterations = 100;
  job.parallelizationflag = processes;
  job.sortchi2flag = 1;
  job.chi2limit = 1e-16;
  job.algorithmsettings(2) = t.version;
  job.algorithmsettings(3) = 1e-10;
  const fs::path dir = root / ("job_" + std::to_string(kJob));
  job.fitlog = (dir / "fit.log").string();
  job.pathstartscriptorg = (root / "start_toy.sh").string();
  job.execommandstartscriptorg = "exec sh start_toy.sh";
  job.currentpathorg = root.string();
  return job;
}

void write_registration(const ToyJob& t, const fs::path& dir) {
  fx::InputRegistration in;
  in.fit_function_in = "model.in";
  in.input_data_path = "xdata.dat";
  in.debug = t.debug;
  int line = 0;
  for (const Param& q : t.params)
    in.parameters.push_back({line++, 0, q.name, "ES25.15", q.name + " = ", "", "true"});
  fx::write_input_registration(dir, 1, in);
  fx::OutputRegistration out;
  out.output_file_name = "model.out";
  fx::write_output_registration(dir, 1, out);
}

// final_slash: VELORTempDirectory ends in "/" (as the front-end writes it) or
// names the root without it.
FitRun fit(const ToyJob& t, int processes, bool final_slash = true) {
  fx::TempRoot root;
  const JobArgs job = job_args(t, root.path(), processes);
  const fs::path dir = fx::write_job_files(root.path(), job);
  write_registration(t, dir);
  fx::write_text_file(root.path() / "start_toy.sh",
                      "#!/bin/sh\nexec '" VELOR_TOY_MODEL "' " + t.toy_args + "\n");
  FitRun r;
  r.run = fx::run_mpi(processes, FIT_LM, fx::command_line(job),
                      {{"VELORTempDirectory", final_slash ? root.env_value() : root.path().string()}});
  r.result_exists = fs::exists(dir / kResultFile);
  if (r.result_exists) r.result = fx::read_text_file(dir / kResultFile);
  if (fs::exists(dir / "fit__LM.log.chi2")) r.chi2log = fx::read_text_file(dir / "fit__LM.log.chi2");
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
  ToyJob job;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

std::vector<Case> exact_fits() {
  ToyJob line2 = line_job();
  line2.version = 2;
  ToyJob gauss2 = gaussian_job();
  gauss2.version = 2;
  return {{"LineTrustRegion", line_job()},
          {"LineDampingFactor", line2},
          {"GaussianTrustRegion", gaussian_job()},
          {"GaussianDampingFactor", gauss2}};
}

class ExactFit : public ::testing::TestWithParam<Case> {};

TEST_P(ExactFit, FindsTheTruthWithTheSameFilesForOneAndThreeProcesses) {
  const Case& c = GetParam();
  const FitRun one = fit(c.job, 1);
  ASSERT_EQ(one.run.exit_status, 0) << describe(one);
  const Result r = read_result(one.result, static_cast<int>(c.job.params.size()));
  EXPECT_EQ(r.status, 0);
  for (size_t p = 0; p < c.job.params.size(); ++p)
    EXPECT_NEAR(r.values[p], c.job.params[p].truth, 1e-6) << c.job.params[p].name;
  EXPECT_FALSE(one.chi2log.empty());
  EXPECT_TRUE(one.left_dirs.empty()) << one.left_dirs.front();

  const FitRun three = fit(c.job, 3);
  ASSERT_EQ(three.run.exit_status, 0) << describe(three);
  EXPECT_EQ(three.result, one.result);
  EXPECT_EQ(three.chi2log, one.chi2log);
  EXPECT_TRUE(three.left_dirs.empty()) << three.left_dirs.front();
}

INSTANTIATE_TEST_SUITE_P(FitLm, ExactFit, ::testing::ValuesIn(exact_fits()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.title); });

// The job directory is the same whether or not VELORTempDirectory ends in
// "/": the registration is found, runs happen in and are removed from the job
// directory, and the result files are the same.
TEST(FitLm, RootWithoutFinalSlashGivesTheSameResultFiles) {
  ToyJob t = line_job();
  t.version = 2;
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

TEST(FitLm, ModelThatExitsNonZeroIsAWarningAndTheFitGoesOn) {
  ToyJob t = line_job();
  t.version = 2;
  t.toy_args += " exit=3";
  const FitRun r = fit(t, 3);
  ASSERT_EQ(r.run.exit_status, 0) << describe(r);
  EXPECT_TRUE(has(r.run.err, "ended with exit status 3")) << r.run.err;
  const Result res = read_result(r.result, 2);
  EXPECT_EQ(res.status, 0);
  EXPECT_NEAR(res.values[0], 2.5, 1e-6);
  EXPECT_TRUE(r.left_dirs.empty());
}

TEST(FitLm, ModelWithoutOutputGivesTheEmptyFileNoticeAndAResult) {
  ToyJob t = line_job();
  t.toy_args += " nooutput=1";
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
    ToyJob t = line_job();
    t.debug = true;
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
  const ToyJob t = line_job();
  const JobArgs job = job_args(t, root.path(), 3);
  const fs::path dir = fx::write_job_files(root.path(), job);
  write_registration(t, dir);
  const auto run = fx::run_mpi(2, FIT_LM, fx::command_line(job),
                               {{"VELORTempDirectory", root.env_value()}});
  EXPECT_NE(run.exit_status, 0);
  EXPECT_TRUE(has(run.out + run.err, "asks for 3 processes")) << run.out << run.err;
  EXPECT_FALSE(fs::exists(dir / kResultFile));
}

}  // namespace
}  // namespace velor
