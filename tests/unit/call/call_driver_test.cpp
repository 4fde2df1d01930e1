// The call-mode driver run in-process on the fake model layer: a straight
// line y = a x + b through four made-up points with error 0.5 (weight 4), a
// third parameter c fixed, all three registered in one model input file.
#include "algorithms/call/call_driver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "framework/variables.h"
#include "model/fake_layer.h"
#include "support/memory_limit.h"
#include "support/messages.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using fixtures::read_text_file;
using fixtures::write_text_file;

constexpr int kJob = 5;
constexpr int kPoints = 4;
const double kX[kPoints] = {1, 2, 3, 4};
// y of the set a = 0.5, b = 1.25 plus residuals +-0.5: chi-square 4 exactly.
const double kY[kPoints] = {2.25, 1.75, 3.25, 2.75};
constexpr double kError = 0.5;

struct Set {
  double a, b, c;
};
// The worse set first, a set outside the limits of a, a repeat of the better.
const std::vector<Set> kSets = {{0.75, 1.0, 2.0}, {0.5, 1.25, 2.0}, {20.0, 1.0, 2.0}, {0.5, 1.25, 2.0}};

double chi2_of(double a, double b) {
  double s = 0.0;
  for (int p = 0; p < kPoints; ++p) {
    const double r = kY[p] - (a * kX[p] + b);
    s += r * r / (kError * kError);
  }
  return s;
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  std::string token;
  while (in >> token) v.push_back(std::stod(token));
  return v;
}

class CallDriver : public fixtures::InProcessRun {
 protected:
  CallDriver() : InProcessRun(kJob) {}
  void SetUp() override {
    InProcessRun::SetUp();
    omp_set_num_threads(1);
  }
  FakeModel fake_model() override {
    FakeModel m = InProcessRun::fake_model();
    m.values = [this, line = m.values](const Array<double, 1>& a, Array<double, 3>& v) {
      seen_c.push_back(a(3));
      line(a, v);
    };
    return m;
  }
  double line_value(const Array<double, 1>& a, double x) override {
    const double slope = square_slope ? a(1) * a(1) : a(1);
    return slope * x + a(2);
  }

  fs::path dir() const { return job_dir(); }
  fs::path fit_log() const { return dir() / "fit.log"; }
  std::string file(const std::string& name) const { return read_text_file(dir() / name); }

  JobArgs make(int nres, const std::vector<Set>& sets = kSets) {
    fixtures::LineJobOptions o;
    o.qualitylimit = nres;
    o.maxiterations = 3;
    o.sortchi2flag = 0;
    o.points = {{kX, kX + kPoints}, {kY, kY + kPoints}, std::vector<double>(kPoints, kError)};
    for (fixtures::LineParameter& p : o.parameters)
      if (p.name != "c") p.format = "ES16.8";
    o.fitlog = fit_log();
    JobArgs job = line_job(o);
    write_sets(sets);
    return job;
  }

  void write_sets(const std::vector<Set>& sets) {
    std::string text;
    for (const Set& s : sets) text += std::to_string(s.a) + "  " + std::to_string(s.b) + "\n  " + std::to_string(s.c) + "\n";
    write_text_file(dir() / "new-parameters.dat", text);
  }

  // The front-end's best values of `sets` sets: every value 77.
  void write_best_values(int sets) {
    std::string text;
    for (int p = 0; p < kPoints; ++p) text += "77.0\n";
    for (int i = 1; i <= sets; ++i) {
      write_text_file(dir() / ("best_model_function_values_call__" + std::to_string(i) + "__1.dat"), text);
      write_text_file(dir() / ("best_chi2_values_call__" + std::to_string(i) + "__1.dat"), text);
    }
  }

  // Result set r holds the model of (a, b) and its per-point chi-square.
  void expect_result_set(const JobArgs& job, int r, double a, double b, double c) {
    SCOPED_TRACE("result set " + std::to_string(r));
    for (int p = 1; p <= kPoints; ++p) {
      const double m = a * kX[p - 1] + b, d = kY[p - 1] - m;
      EXPECT_NEAR(job.fitfunctionout(r, 1, p, 1), m, 1e-12);
      EXPECT_NEAR(job.chi2values(r, 1, p, 1), d * d / (kError * kError), 1e-12);
    }
    EXPECT_EQ(job.finalparameterset(r, 1), a);
    EXPECT_EQ(job.finalparameterset(r, 2), b);
    EXPECT_EQ(job.finalparameterset(r, 3), c);
  }
  void expect_empty_result_set(const JobArgs& job, int r) {
    SCOPED_TRACE("empty result set " + std::to_string(r));
    for (int p = 1; p <= kPoints; ++p) {
      EXPECT_EQ(job.fitfunctionout(r, 1, p, 1), 0.0);
      EXPECT_EQ(job.chi2values(r, 1, p, 1), 0.0);
    }
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(job.finalparameterset(r, j), 0.0);
  }

  // An empty job directory and screen for the next case of a table.
  void fresh_case() {
    fs::remove_all(dir());
    fs::create_directories(dir());
    out.str("");
  }
  // A run that failed with `message` on the screen and in the kept fit log.
  void expect_failure(const JobArgs& job, const std::string& message) {
    EXPECT_NE(job.status, 0);
    EXPECT_NE(last_driver_status(), 0);
    EXPECT_NE(out.str().find(message), std::string::npos) << out.str();
    EXPECT_NE(read_text_file(fit_log()).find(message), std::string::npos);
    set_last_driver_status(0);
  }

  std::vector<double> seen_c;
  bool square_slope = false;  // the model a^2 x + b
};

// Batch mode: chi-square values in the order of the sets, the result sets in
// ascending chi-square with their full vectors, the refused and the repeated
// set taking no row; the front-end's best values go to the plot and never
// reach the results.
TEST_F(CallDriver, BatchModeReturnsTheDistinctValidSetsInAscendingOrder) {
  JobArgs job = make(4);
  job.plotiteration = 0;
  write_best_values(4);
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(last_driver_status(), 0);
  EXPECT_EQ(job.qualitylimit, 4);

  const std::vector<double> chi2 = numbers(file("chi2Values.dat"));
  ASSERT_EQ(chi2.size(), 4u);
  EXPECT_DOUBLE_EQ(chi2[0], chi2_of(0.75, 1.0));
  EXPECT_EQ(chi2[1], 4.0);
  EXPECT_EQ(chi2[2], 1e99);
  EXPECT_EQ(chi2[3], 4.0);
  EXPECT_EQ(fixtures::count_records(file("chi2Values.dat")), 4u);

  expect_result_set(job, 1, 0.5, 1.25, 2.0);
  expect_result_set(job, 2, 0.75, 1.0, 2.0);
  expect_empty_result_set(job, 3);
  expect_empty_result_set(job, 4);
  // The front-end's values were plotted (row 1) all the same.
  EXPECT_NE(file("plot_data_1.dat").find("77"), std::string::npos);

  // Row 1 of the parameter table is the last set; flags and limits stay.
  EXPECT_EQ(job.parametersetorg(1, 1), 0.5);
  EXPECT_EQ(job.parametersetorg(1, 2), 1.25);
  EXPECT_EQ(job.parametersetorg(2, 1), 1.0);
  EXPECT_EQ(job.parametersetorg(4, 1), 10.0);

  EXPECT_EQ(fixtures::count_records(file("log_chi2_single_call.dat")), 4u);
  EXPECT_FALSE(fs::exists(dir() / "covariance-matrix.dat"));
  EXPECT_FALSE(fs::exists(dir() / "new-parameters.dat"));
  EXPECT_FALSE(fs::exists(fit_log()));
  EXPECT_TRUE(fs::exists(dir() / "Registration_Input_1.txt"));
  EXPECT_TRUE(fs::exists(dir() / "best_chi2_values_call__4__1.dat"));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(fs::exists(dir() / ("log_lines__single_call__" + std::to_string(i) + ".dat")));
    EXPECT_TRUE(fs::exists(dir() / ("log_input-files__single_call__" + std::to_string(i) + ".dat")));
  }
}

// Gradient mode: every set with its own row, the same chi-square values, and
// the curvature matrix of the last set evaluated, not inverted.
TEST_F(CallDriver, GradientModeGivesEachSetItsRowAndTheCurvatureMatrix) {
  JobArgs job = make(4);
  write_text_file(dir() / "gradientflag.dat", "1.0e-6  ignored\n");
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();

  const std::vector<double> chi2 = numbers(file("chi2Values.dat"));
  ASSERT_EQ(chi2.size(), 4u);
  EXPECT_NEAR(chi2[0], chi2_of(0.75, 1.0), 1e-12);
  EXPECT_NEAR(chi2[1], 4.0, 1e-12);
  EXPECT_EQ(chi2[2], 1e99);
  EXPECT_NEAR(chi2[3], 4.0, 1e-12);

  expect_result_set(job, 1, 0.75, 1.0, 2.0);
  expect_result_set(job, 2, 0.5, 1.25, 2.0);
  for (int p = 1; p <= kPoints; ++p) EXPECT_EQ(job.fitfunctionout(3, 1, p, 1), 0.0);
  EXPECT_EQ(job.finalparameterset(3, 1), 20.0);  // the set as given, not evaluated
  expect_result_set(job, 4, 0.5, 1.25, 2.0);

  // sum w x^2, sum w x, sum w with w = 4 and x = 1..4; nine records.
  const std::vector<double> cov = numbers(file("covariance-matrix.dat"));
  ASSERT_EQ(cov.size(), 9u);
  EXPECT_EQ(fixtures::count_records(file("covariance-matrix.dat")), 9u);
  const double expected[9] = {120, 40, 0, 40, 16, 0, 0, 0, 0};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(cov[k], expected[k], 1e-6 * 120) << k;

  EXPECT_EQ(fixtures::count_records(file("log_chi2_single_call.dat")), 3u);  // not for the refused set
  EXPECT_FALSE(fs::exists(dir() / "gradientflag.dat"));
  EXPECT_FALSE(fs::exists(dir() / "new-parameters.dat"));
  EXPECT_FALSE(fs::exists(fit_log()));
}

// Without gradientflag.dat an old curvature matrix stays as it was.
TEST_F(CallDriver, BatchModeLeavesAnOldCurvatureMatrix) {
  JobArgs job = make(1, {{0.5, 1.25, 2.0}});
  write_text_file(dir() / "covariance-matrix.dat", "old\n");
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(file("covariance-matrix.dat"), "old\n");
}

// The per-set logs, byte for byte.
TEST_F(CallDriver, PerSetLogs) {
  JobArgs job = make(4);
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(file("log_lines__single_call__2.dat"), "     4.000000000000000E+00     5.00000000E-01,  1.25000000E+00\n");
  EXPECT_EQ(file("log_lines__single_call__3.dat"), "     1.000000000000000E+99     2.00000000E+01,  1.00000000E+00\n");
  std::string rule = "-";
  for (int k = 0; k < 61; ++k) rule += " -";
  EXPECT_EQ(file("log_input-files__single_call__1.dat"),
            rule + "\nInput-File     1:  , file: models/line.in\n  \n-start_input-file" + std::string(106, '-') +
                "\na=  7.50000000E-01 b=  1.00000000E+00 c=   2.000 \n-end_input-file" + std::string(108, '-') + "\n");
}

// A set that gives a fixed parameter another value is warned about; the model
// sees the job's value, the set's log and the returned table the set's own.
TEST_F(CallDriver, FixedValuesOfASetAreTheJobs) {
  JobArgs job = make(2, {{0.5, 1.25, 2.0004}, {0.5, 1.25, 3.0}});
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  ASSERT_FALSE(seen_c.empty());
  for (double c : seen_c) EXPECT_EQ(c, 2.0);
  const std::string screen = out.str();
  // 2.0004 shows as 2.000 under its format: no warning for set 1.
  EXPECT_EQ(screen.find("parameter set 1 "), std::string::npos) << screen;
  EXPECT_NE(screen.find("           WARNING:  parameter set 2 gives the fixed parameter c[[1]] the value 3.000; "
                        "the job's value 2.000 is used.\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(file("log_input-files__single_call__2.dat").find("c=   3.000"), std::string::npos);
  EXPECT_EQ(job.parametersetorg(1, 3), 3.0);
  EXPECT_EQ(job.finalparameterset(1, 3), 2.0);
}

// The curvature matrix is that of the last set evaluated: a refused set
// after it leaves it as it was. With the model a^2 x + b the derivative by a
// is 2 a x, so the matrix tells the sets apart.
TEST_F(CallDriver, CurvatureMatrixOfTheLastSetEvaluated) {
  square_slope = true;
  JobArgs job = make(3, {{0.5, 1.25, 2.0}, {1.0, 1.0, 2.0}, {20.0, 1.0, 2.0}});
  write_text_file(dir() / "gradientflag.dat", "1e-6\n");
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const std::vector<double> cov = numbers(file("covariance-matrix.dat"));
  ASSERT_EQ(cov.size(), 9u);
  // w = 4, x = 1..4, a = 1: sum w (2 a x)^2, sum w 2 a x, sum w.
  const double expected[9] = {480, 80, 0, 80, 16, 0, 0, 0, 0};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(cov[k], expected[k], 1e-4 * 480) << k;
}

// Without free parameter every set is the job's fixed vector: one result
// set in batch mode, a zero curvature matrix in gradient mode.
TEST_F(CallDriver, NoFreeParameter) {
  for (const bool gradient : {false, true}) {
    SCOPED_TRACE(gradient ? "gradient mode" : "batch mode");
    fs::remove_all(dir());
    fs::create_directories(dir());
    JobArgs job = make(2, {{0.5, 1.25, 2.0}, {0.75, 1.0, 2.0}});
    job.parametersetorg(2, 1) = job.parametersetorg(2, 2) = 0.0;
    if (gradient) write_text_file(dir() / "gradientflag.dat", "1e-6\n");
    call::mainalg(job);
    ASSERT_EQ(job.status, 0) << out.str();
    const double fixed = chi2_of(1.0, 0.0);  // the job's a = 1, b = 0
    const std::vector<double> chi2 = numbers(file("chi2Values.dat"));
    ASSERT_EQ(chi2.size(), 2u);
    EXPECT_DOUBLE_EQ(chi2[0], fixed);
    EXPECT_DOUBLE_EQ(chi2[1], fixed);
    if (gradient) {
      for (double v : numbers(file("covariance-matrix.dat"))) EXPECT_EQ(v, 0.0);
      expect_result_set(job, 2, 1.0, 0.0, 2.0);
    } else {
      expect_result_set(job, 1, 1.0, 0.0, 2.0);
      expect_empty_result_set(job, 2);
    }
  }
}

// No set: nothing is evaluated and no input file is created; chi2Values.dat
// is empty, the plot reads the one empty row of the best-sites tables, the
// table comes back as given.
TEST_F(CallDriver, NoSet) {
  JobArgs job = make(0, {});
  fs::remove(dir() / "new-parameters.dat");
  job.plotiteration = 0;
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(file("chi2Values.dat"), "");
  EXPECT_TRUE(seen_c.empty());
  EXPECT_TRUE(fs::exists(dir() / "plot_data_1.dat"));
  EXPECT_FALSE(fs::exists(dir() / "new-parameters.dat"));
  EXPECT_FALSE(fs::exists(dir() / "log_lines__single_call__1.dat"));
  EXPECT_EQ(job.parametersetorg(1, 1), 1.0);
  EXPECT_EQ(job.parametersetorg(1, 2), 0.0);
  EXPECT_FALSE(fs::exists(fit_log()));
}

// Marks after the values a set needs (a slash, nulls) end its record: the
// sets read as the plain ones.
TEST_F(CallDriver, SetsWithMarksAfterTheirValuesReadAsWritten) {
  JobArgs plain = make(2);
  write_text_file(dir() / "new-parameters.dat", "0.5 1.25 2.0\n0.75 1.0 2.0\n");
  call::mainalg(plain);
  ASSERT_EQ(plain.status, 0) << out.str();
  const std::string expected = file("chi2Values.dat");
  fresh_case();
  JobArgs marked = make(2);
  write_text_file(dir() / "new-parameters.dat", "0.5 1.25 2.0 / 9\n0.75,1.0,\n2.0,,\n");
  call::mainalg(marked);
  ASSERT_EQ(marked.status, 0) << out.str();
  EXPECT_EQ(file("chi2Values.dat"), expected);
  EXPECT_EQ(marked.parametersetorg(1, 2), 1.0);
}

// Bad job files: a message naming the file, a failed status, the fit log and
// the unread input files kept, no results written.
TEST_F(CallDriver, BadJobFilesFailTheRun) {
  struct Case {
    const char* name;
    std::string parameters;  // new-parameters.dat; "-" = none
    std::string gradient;    // gradientflag.dat; "-" = none
    int best_values;         // values in the best-value files of set 1 (plot switch 0); -1 = no plot
    std::string message;
  };
  const std::string good = "0.5 1.25 2.0\n0.75 1.0 2.0\n";
  const std::vector<Case> cases = {
      {"missing", "-", "-", -1, "new-parameters.dat does not exist"},
      {"short", "0.5 1.25 2.0\n0.75 1.0\n", "-", -1, "new-parameters.dat, record 3: end of file"},
      {"not a number", "0.5 1.25 2.0\n0.75 abc 2.0\n", "-", -1, "cannot read \"abc\" as a real number"},
      {"not finite", "0.5 1.25 2.0\n0.75 nan 2.0\n", "-", -1, "new-parameters.dat gives value 2 as NaN"},
      // A value never given is no 0: the set is not evaluated as another one.
      {"null value", "0.5 1.25 2.0\n2.5,,0\n", "-", -1, "new-parameters.dat, record 2: value 2 of 3 not given"},
      {"slash before the last value", "0.5 1.25 /\n0.75 1.0 2.0\n", "-", -1,
       "new-parameters.dat, record 1: value 3 of 3 not given"},
      {"null repeat", "0.5 1.25 2.0\n0.75 2*\n", "-", -1, "new-parameters.dat, record 2: value 2 of 3 not given"},
      {"null step", good, ",\n", -1, "gradientflag.dat, record 1: value 1 of 1 not given"},
      {"empty step", good, "", -1, "gradientflag.dat, record 1: end of file"},
      {"zero step", good, "0.0\n", -1, "gradientflag.dat gives the relative step of the derivatives as 0"},
      {"infinite step", good, "inf\n", -1, "gradientflag.dat gives the relative step of the derivatives as"},
      {"short best values", good, "-", 3, "best_model_function_values_call__1__1.dat, record 4: end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_case();
    JobArgs job = make(2);
    job.plotiteration = c.best_values >= 0 ? 0 : 1;
    if (c.parameters == "-")
      fs::remove(dir() / "new-parameters.dat");
    else
      write_text_file(dir() / "new-parameters.dat", c.parameters);
    if (c.gradient != "-") write_text_file(dir() / "gradientflag.dat", c.gradient);
    if (c.best_values >= 0) {
      std::string text;
      for (int p = 0; p < c.best_values; ++p) text += "1.0\n";
      write_text_file(dir() / "best_model_function_values_call__1__1.dat", text);
      write_text_file(dir() / "best_chi2_values_call__1__1.dat", "1\n2\n3\n4\n");
    }
    call::mainalg(job);
    expect_failure(job, c.message);
    EXPECT_EQ(fs::exists(dir() / "new-parameters.dat"), c.parameters != "-");
    EXPECT_EQ(fs::exists(dir() / "gradientflag.dat"), c.gradient != "-");
    EXPECT_FALSE(fs::exists(dir() / "chi2Values.dat"));
    EXPECT_FALSE(fs::exists(dir() / "new-parameters.dat") && c.parameters == "-");  // never created
  }
}

// A job file that cannot be written fails the run with its name.
TEST_F(CallDriver, UnwritableJobFileFailsTheRun) {
  JobArgs job = make(2);
  fs::create_directories(dir() / "chi2Values.dat");
  call::mainalg(job);
  EXPECT_NE(job.status, 0);
  EXPECT_NE(out.str().find("Can not create the file " + (dir() / "chi2Values.dat").string()), std::string::npos)
      << out.str();
  EXPECT_TRUE(fs::exists(fit_log()));
}

// A job file that cannot be written whole (its name a link to a device that
// takes no data): the run fails naming it, and nothing is left of it.
TEST_F(CallDriver, JobFileThatCannotBeWrittenIsRemoved) {
  struct Case {
    const char* name;
    bool gradient;  // covariance-matrix.dat is written in gradient mode only
  };
  const std::vector<Case> cases{{"covariance-matrix.dat", true},
                                {"chi2Values.dat", false},
                                {"log_input-files__single_call__1.dat", false},
                                {"log_lines__single_call__2.dat", true},
                                {"log_chi2_single_call.dat", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_case();
    JobArgs job = make(2);
    if (c.gradient) write_text_file(dir() / "gradientflag.dat", "1.0e-6\n");
    const fs::path path = dir() / c.name;
    fs::create_symlink("/dev/full", path);
    call::mainalg(job);
    expect_failure(job, "Can not write the file " + path.string() + "; the incomplete file has been removed.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
}

// Sizes that no machine can hold end the run at the allocation of the
// driver's arrays, before any of them is allocated and before the model
// layer starts: the allocation block with the sentence naming the
// command-line value that asks for the most of them.
TEST_F(CallDriver, SizesBeyondTheMemoryAreRefusedBeforeAnything) {
  struct Case {
    const char* what;
    int sets;        // command-line value 7
    int parameters;  // command-line value 6 (free ones beyond the job's three)
    std::string input;
  };
  const std::vector<Case> cases{
      {"sets", 2000000000, 3, "The number of parameter sets (command-line value 7 = 2000000000) asks for "},
      {"parameters", 2, 200000, "The number of parameters (command-line value 6 = 200000) asks for "},
  };
  // Each case asks for more than 128 GiB.
  if (process_memory_limit().bytes > (std::uint64_t{1} << 37)) GTEST_SKIP() << "this machine could hold them";
  const std::string i13(13, ' ');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    fixtures::LineJobOptions o;
    o.qualitylimit = 2;
    o.fitlog = fit_log();
    for (int k = 4; k <= c.parameters; ++k)
      o.parameters.push_back({"p" + std::to_string(k), 0.0, true, -1.0, 1.0, "F8.3"});
    JobArgs job = line_job(o);
    job.qualitylimit = c.sets;  // the job's own arrays stay small
    set_fatal_throws(true);
    EXPECT_THROW(call::mainalg(job), FatalError);
    set_fatal_throws(false);
    const std::string screen = out.str();
    const size_t at = screen.find(i13 + "Can not allocate variables paramset etc.\n" + i13 + c.input);
    ASSERT_NE(at, std::string::npos) << screen;
    const std::string line = screen.substr(at, screen.find('\n', screen.find('\n', at) + 1) - at);
    EXPECT_NE(line.find("this process may use (" + process_memory_limit().source + ")."), std::string::npos) << line;
    EXPECT_NE(read_text_file(fit_log()).find(line), std::string::npos);
    EXPECT_FALSE(variables.paramset.allocated());
    EXPECT_FALSE(variables.bestsitesparamset.allocated());
    EXPECT_FALSE(variables.atoncefunction.allocated());  // the model layer never started
    EXPECT_TRUE(seen_c.empty());
  }
}

// A registration whose tables cannot be had: a failed status, nothing read or
// written, new-parameters.dat and the fit log kept.
TEST_F(CallDriver, RegistrationFailureFailsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  // The registration tables are made too large to allocate; AddressSanitizer
  // ends the process on such a request instead of throwing std::bad_alloc.
  GTEST_SKIP() << "needs an allocation failure that AddressSanitizer does not allow";
#endif
  JobArgs job = make(2);
  job.maxinputlines = 1000000;
  job.maxparameter = 1000000;
  call::mainalg(job);
  EXPECT_NE(job.status, 0);
  EXPECT_NE(last_driver_status(), 0);
  EXPECT_NE(out.str().find("The registration files of the job could not be read"), std::string::npos) << out.str();
  EXPECT_TRUE(seen_c.empty());
  EXPECT_TRUE(fs::exists(dir() / "new-parameters.dat"));
  EXPECT_TRUE(fs::exists(fit_log()));
  EXPECT_FALSE(fs::exists(dir() / "chi2Values.dat"));
}

}  // namespace
}  // namespace velor
