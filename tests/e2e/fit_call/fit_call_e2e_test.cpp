// The call-mode programs as the front-end runs them: the front-end leaves the
// sets to evaluate (and, on request, gradientflag.dat) in the job directory,
// runs the program under tests/mpirun.sh and reads chi2Values.dat,
// covariance-matrix.dat, the per-set logs and the result file back.
// fit-call runs the toy external model y = a x + b (c fixed at 0) of the
// shared toy job; fit-call-mpi the line model on the noise-free example job
// of fit-lm-mpi.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/result_reader.h"
#include "fixtures/jobs/toy_job.h"
#include "lm_example_job.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr int kJob = 11;
constexpr int kParameters = 3;  // a, b free; c fixed at 0

struct Set {
  double a, b, c;
};
// A worse set first, a set outside the limits of a, a repeat of the true set.
const std::vector<Set> kSets = {{2.0, -1.0, 0.0}, {2.5, -1.25, 0.0}, {12.0, 0.0, 0.0}, {2.5, -1.25, 0.0}};

// The observed points of the toy job: x = 0.5 j, y = 2.5 x - 1.25, error 0.5
// except every fourth point, whose error 0 weighs 1.
const fx::ToyModel kModel = fx::linear_model();
int points() { return static_cast<int>(kModel.x.size()); }
double weight(int j) { return j % 4 == 0 ? 1.0 : 4.0; }

double chi2_of(double a, double b) {
  double s = 0.0;
  for (int j = 1; j <= points(); ++j) {
    const double x = kModel.x[j - 1], r = kModel.truth(x) - (a * x + b);
    s += weight(j) * r * r;
  }
  return s;
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (std::string t; in >> t;) v.push_back(std::stod(t));
  return v;
}

std::string sets_text(const std::vector<Set>& sets) {
  std::ostringstream o;
  o.precision(17);
  for (const Set& s : sets) o << s.a << ", " << s.b << "\n " << s.c << "\n";
  return o.str();
}

// Everything a run leaves that the front-end reads.
struct CallRun {
  fx::ProgramRun run;
  JobArgs job;
  fs::path dir;
  std::map<std::string, std::string> files;  // the job directory's files by name

  std::string describe() const {
    return "exit " + std::to_string(run.exit_status) + " signal " + std::to_string(run.signal) + "\nstdout:\n" +
           run.out + "\nstderr:\n" + run.err;
  }
  const std::string& file(const std::string& name) const {
    static const std::string none = "<missing>";
    const auto it = files.find(name);
    return it == files.end() ? none : it->second;
  }
  const std::string& result() const { return file(kResultFile); }
  fx::ResultFile result_file() const { return fx::read_result_file(dir / kResultFile, job); }
};

void collect(CallRun& r) {
  for (const auto& e : fs::directory_iterator(r.dir))
    if (e.is_regular_file()) r.files[e.path().filename().string()] = fx::read_text_file(e.path());
}

// ------------------------------------------------------------ the toy job

struct ToyCall {
  int processes = 1;
  std::vector<Set> sets = kSets;
  std::string parameters = "-";  // new-parameters.dat; "-": the sets, "": none
  std::string gradient;          // gradientflag.dat; empty: none
  int best_values = -1;          // values in the front-end's best-value files (plot switch 0); -1: no plot
  int maxiterations = 3;
  bool registration = true;
  std::string full_device;  // a job file made a link to a device that takes no data
  fx::EnvChanges env;
};

// Writes the job and the front-end's files under `root`.
fx::ToyJob write_call_job(const fs::path& root, const ToyCall& c) {
  fx::ToyJobOptions o;
  o.jobid = kJob;
  o.processes = c.processes;
  o.qualitylimit = static_cast<int>(c.sets.size());
  o.maxiterations = c.maxiterations;
  o.plotiteration = c.best_values >= 0 ? 0 : 1;
  const fx::ToyJob job = fx::write_linear_job(root, o);
  if (!c.registration) fs::remove(job.dir / "Registration_Input_1.txt");
  if (c.parameters != "")
    fx::write_text_file(job.dir / "new-parameters.dat", c.parameters == "-" ? sets_text(c.sets) : c.parameters);
  if (!c.gradient.empty()) fx::write_text_file(job.dir / "gradientflag.dat", c.gradient);
  if (!c.full_device.empty()) fs::create_symlink("/dev/full", job.dir / c.full_device);
  for (int i = 1; c.best_values >= 0 && i <= static_cast<int>(c.sets.size()); ++i) {
    std::string text;
    for (int j = 0; j < c.best_values; ++j) text += "77.5\n";
    const std::string pair = "_call__" + std::to_string(i) + "__1.dat";
    fx::write_text_file(job.dir / ("best_model_function_values" + pair), text);
    fx::write_text_file(job.dir / ("best_chi2_values" + pair), text);
  }
  return job;
}

CallRun run_toy(const fx::TempRoot& root, const ToyCall& c) {
  const fx::ToyJob job = write_call_job(root.path(), c);
  fx::EnvChanges env = c.env;
  env.push_back({"VELORTempDirectory", root.env_value()});
  CallRun r;
  r.job = job.job;
  r.dir = job.dir;
  r.run = fx::run_mpi(c.processes, FIT_CALL, job.arguments, env);
  collect(r);
  return r;
}

void expect_set(const fx::ResultSet& s, double a, double b) {
  ASSERT_EQ(s.parameters.size(), 3u);
  EXPECT_EQ(s.parameters[0], a);
  EXPECT_EQ(s.parameters[1], b);
  EXPECT_EQ(s.parameters[2], 0.0);
  for (int j = 1; j <= points(); ++j) {
    const double x = kModel.x[j - 1], m = a * x + b, d = kModel.truth(x) - m;
    EXPECT_NEAR(s.model(1, j, 1), m, 1e-12);
    EXPECT_NEAR(s.chi2(1, j, 1), weight(j) * d * d, 1e-12);
  }
}

void expect_zero_set(const fx::ResultSet& s) {
  for (double v : s.parameters) EXPECT_EQ(v, 0.0);
  for (int j = 1; j <= points(); ++j) {
    EXPECT_EQ(s.model(1, j, 1), 0.0);
    EXPECT_EQ(s.chi2(1, j, 1), 0.0);
  }
}

void expect_chi2_values(const CallRun& r) {
  const std::vector<double> chi2 = numbers(r.file("chi2Values.dat"));
  ASSERT_EQ(fx::count_records(r.file("chi2Values.dat")), 4u);
  ASSERT_EQ(chi2.size(), 4u) << r.file("chi2Values.dat");
  EXPECT_NEAR(chi2[0], chi2_of(2.0, -1.0), 1e-12 * chi2_of(2.0, -1.0));
  EXPECT_NEAR(chi2[1], 0.0, 1e-12);
  EXPECT_EQ(chi2[2], 1e99);
  EXPECT_EQ(chi2[3], chi2[1]);
}

// Batch mode with the front-end's best values present: chi-square values in
// the order of the sets, the two distinct valid sets as result sets 1 and 2
// in ascending chi-square, sets 3 and 4 empty; the same bytes with 1 and 3
// processes.
TEST(FitCall, BatchModeWithOneAndThreeProcesses) {
  ToyCall c;
  c.best_values = points();
  fx::TempRoot root1, root3;
  const CallRun one = run_toy(root1, c);
  c.processes = 3;
  const CallRun three = run_toy(root3, c);
  ASSERT_EQ(one.run.exit_status, 0) << one.describe();
  ASSERT_EQ(three.run.exit_status, 0) << three.describe();

  expect_chi2_values(one);
  const fx::ResultFile res = one.result_file();
  EXPECT_EQ(res.status, 0);
  ASSERT_EQ(res.sets.size(), 4u) << one.result();
  expect_set(res.sets[0], 2.5, -1.25);
  expect_set(res.sets[1], 2.0, -1.0);
  expect_zero_set(res.sets[2]);
  expect_zero_set(res.sets[3]);
  EXPECT_EQ(fx::count_records(one.file("log_chi2_single_call.dat")), 4u);

  EXPECT_EQ(one.result(), three.result());
  for (const char* name : {"chi2Values.dat", "log_chi2_single_call.dat", "log_lines__single_call__1.dat",
                           "log_input-files__single_call__1.dat", "log_lines__single_call__4.dat",
                           "log_input-files__single_call__4.dat"})
    EXPECT_EQ(one.file(name), three.file(name)) << name;
}

// Gradient mode: the same chi-square values, the curvature matrix of the
// linear model (not inverted) and every set in its own result set.
TEST(FitCall, GradientMode) {
  ToyCall c;
  c.gradient = "1.0e-6\n";
  fx::TempRoot root;
  const CallRun r = run_toy(root, c);
  ASSERT_EQ(r.run.exit_status, 0) << r.describe();
  expect_chi2_values(r);

  double swxx = 0, swx = 0, sw = 0;
  for (int j = 1; j <= points(); ++j) {
    const double x = kModel.x[j - 1];
    swxx += weight(j) * x * x;
    swx += weight(j) * x;
    sw += weight(j);
  }
  ASSERT_EQ(fx::count_records(r.file("covariance-matrix.dat")), 9u);
  const std::vector<double> cov = numbers(r.file("covariance-matrix.dat"));
  ASSERT_EQ(cov.size(), 9u);
  const double expected[9] = {swxx, swx, 0, swx, sw, 0, 0, 0, 0};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(cov[k], expected[k], 1e-6 * swxx) << k;

  const fx::ResultFile res = r.result_file();
  ASSERT_EQ(res.sets.size(), 4u);
  expect_set(res.sets[0], 2.0, -1.0);
  expect_set(res.sets[1], 2.5, -1.25);
  for (int j = 1; j <= points(); ++j) EXPECT_EQ(res.sets[2].model(1, j, 1), 0.0);
  EXPECT_EQ(res.sets[2].parameters[0], 12.0);  // the set as given, not evaluated
  expect_set(res.sets[3], 2.5, -1.25);
}

// The per-set logs byte for byte; afterwards both input files and the fit log
// are gone, the registration and the best-value files stay.
TEST(FitCall, PerSetLogsAndTheFilesLeft) {
  ToyCall c;
  c.gradient = "1.0e-6\n";
  c.best_values = points();
  fx::TempRoot root;
  const CallRun r = run_toy(root, c);
  ASSERT_EQ(r.run.exit_status, 0) << r.describe();
  EXPECT_EQ(r.file("log_lines__single_call__1.dat"),
            "     2.412500000000000E+01     2.000000000000000E+00,  -1.000000000000000E+00\n");
  EXPECT_EQ(r.file("log_lines__single_call__3.dat"),
            "     1.000000000000000E+99     1.200000000000000E+01,  0.000000000000000E+00\n");
  std::string rule = "-";
  for (int k = 0; k < 61; ++k) rule += " -";
  EXPECT_EQ(r.file("log_input-files__single_call__1.dat"),
            rule + "\nInput-File     1:  , file: model.in\n  \n-start_input-file" + std::string(106, '-') +
                "\na =     2.000000000000000E+00 \nb =    -1.000000000000000E+00 \nc =     0.000000000000000E+00 \n"
                "-end_input-file" +
                std::string(108, '-') + "\n");

  for (const char* gone : {"new-parameters.dat", "gradientflag.dat", "fit.log"})
    EXPECT_FALSE(fs::exists(r.dir / gone)) << gone;
  for (const char* kept : {"Registration_Input_1.txt", "Registration_Output_1.txt",
                           "best_model_function_values_call__4__1.dat", "best_chi2_values_call__4__1.dat"})
    EXPECT_TRUE(fs::exists(r.dir / kept)) << kept;
}

// No set, plot switch 0 and the first call of a series: chi2Values.dat
// empty, no result set, and the plot program the run started still runs
// after the program has ended.
TEST(FitCall, NoSetStartsThePlotThatOutlivesTheRun) {
  ToyCall c;
  c.sets = {};
  c.best_values = 0;
  c.maxiterations = -1;
  c.processes = 3;
  c.env = {{"PATH", std::string(VELOR_PYTHON_STANDIN_DIR) + ":" + std::getenv("PATH")}};
  fx::TempRoot root;
  const CallRun r = run_toy(root, c);
  ASSERT_EQ(r.run.exit_status, 0) << r.describe();
  EXPECT_EQ(r.file("chi2Values.dat"), "");
  const fx::ResultFile res = r.result_file();
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.sets.empty());
  EXPECT_EQ(res.table.size(), static_cast<size_t>(kParameters));
  EXPECT_FALSE(fs::exists(r.dir / "new-parameters.dat"));

  // The stand-in writes its process id into pid.txt once it is up.
  pid_t pid = -1;
  for (int k = 0; k < 200 && pid <= 1; ++k) {
    if (fs::exists(r.dir / "pid.txt")) {
      const std::vector<double> v = numbers(fx::read_text_file(r.dir / "pid.txt"));
      if (!v.empty()) pid = static_cast<pid_t>(v[0]);
    }
    if (pid <= 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(pid, 1) << "the plot program never started";
  EXPECT_EQ(kill(pid, 0), 0) << "the plot program ended with the run";
  kill(pid, SIGKILL);
}

// Bad inputs with three processes: a message naming the file, a non-zero
// exit, no hang; new-parameters.dat stays when the run could not use it.
TEST(FitCall, BadInputsEndTheRunWithTheFileNamed) {
  struct Case {
    const char* name;
    void (*change)(ToyCall&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing sets", [](ToyCall& c) { c.parameters = ""; }, "new-parameters.dat does not exist"},
      {"short sets", [](ToyCall& c) { c.parameters = "2.0 -1.0 0.0\n2.5 -1.25\n"; },
       "new-parameters.dat, record 3: end of file"},
      {"not a number", [](ToyCall& c) { c.parameters = "2.0 -1.0 0.0\n2.5 x 0\n"; },
       "new-parameters.dat, record 2: cannot read \"x\""},
      {"empty step", [](ToyCall& c) { c.gradient = " \n"; }, "gradientflag.dat, record 2: end of file"},
      {"zero step", [](ToyCall& c) { c.gradient = "0\n"; }, "gradientflag.dat gives the relative step"},
      {"short best values", [](ToyCall& c) { c.best_values = points() - 1; },
       "best_model_function_values_call__1__1.dat, record 8: end of file"},
      {"no registration", [](ToyCall& c) { c.registration = false; }, "Registration_Input_1.txt"},
      {"chi2Values.dat cannot be written", [](ToyCall& c) { c.full_device = "chi2Values.dat"; },
       "chi2Values.dat; the incomplete file has been removed."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ToyCall c;
    c.processes = 3;
    k.change(c);
    fx::TempRoot root;
    const CallRun r = run_toy(root, c);
    EXPECT_NE(r.run.exit_status, 0) << r.describe();
    EXPECT_NE((r.run.out + r.run.err).find(k.message), std::string::npos) << r.describe();
    // The sets are read (and the file removed) unless the run ends before.
    EXPECT_EQ(fs::exists(r.dir / "new-parameters.dat"), c.parameters != "" && c.full_device.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(r.dir / "chi2Values.dat")));
  }
}

// ------------------------------------------------------------ the line model

CallRun run_line_model(const fx::TempRoot& root, int processes) {
  lmjob::Options o;
  o.noise = 0.0;
  o.processes = processes;
  o.qualitylimit = 2;
  const lmjob::ExampleJob ex = lmjob::write_example_job(root.path(), o);
  // The true set and one with the first free parameter shifted by 5 percent.
  std::ostringstream sets;
  sets.precision(17);
  for (int s = 0; s < 2; ++s) {
    for (int j = 1; j <= ex.job.parameternumber; ++j) {
      double v = ex.job.parametersetorg(1, j);
      for (size_t k = 0; k < ex.free.size(); ++k)
        if (ex.free[k].index == j) v = ex.free[k].truth * (s == 1 && k == 0 ? 1.05 : 1.0);
      sets << v << ' ';
    }
    sets << '\n';
  }
  fx::write_text_file(ex.dir / "new-parameters.dat", sets.str());
  CallRun r;
  r.job = ex.job;
  r.dir = ex.dir;
  r.run = fx::run_mpi(processes, FIT_CALL_MPI, ex.arguments, {{"VELORTempDirectory", root.env_value()}});
  collect(r);
  return r;
}

// The text with every occurrence of `root` (a temporary directory) replaced.
std::string without(std::string text, const std::string& root) {
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<root>");
  return text;
}

TEST(FitCallMpi, TrueSetFitsTheNoiseFreeSpectrum) {
  fx::TempRoot root1, root3;
  const CallRun one = run_line_model(root1, 1);
  const CallRun three = run_line_model(root3, 3);
  ASSERT_EQ(one.run.exit_status, 0) << one.describe();
  ASSERT_EQ(three.run.exit_status, 0) << three.describe();
  const std::vector<double> chi2 = numbers(one.file("chi2Values.dat"));
  ASSERT_EQ(chi2.size(), 2u);
  EXPECT_LT(chi2[0], 1e-6);
  EXPECT_GT(chi2[1], 1.0);
  EXPECT_EQ(one.result(), three.result());
  for (const char* name : {"chi2Values.dat", "log_chi2_single_call.dat", "log_lines__single_call__1.dat",
                           "log_lines__single_call__2.dat", "log_input-files__single_call__2.dat"})
    EXPECT_EQ(without(one.file(name), root1.path().string()), without(three.file(name), root3.path().string()))
        << name;
  EXPECT_FALSE(fs::exists(one.dir / "fit.log"));
}

}  // namespace
}  // namespace velor
