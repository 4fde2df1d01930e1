// The annealing driver with both cores, run in-process on the fake model
// layer (annealing_run_fixture.h).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "annealing_run_fixture.h"

namespace velor {
namespace {

using namespace annealing_fixture;

struct ScheduleCase {
  const char* what;
  int schedule;
  double t0;
  int reheatings, dwell;
  int stop;  // iteration of the reheating stop
  std::function<double(int)> temperature;  // reported at iteration i
  int plotiteration = 1;
};

// Cooling and reheating do not depend on the model: with no moves the run
// reports the schedule's temperatures and stops by reheating.
TEST_F(AnnealingRun, ScheduleTemperaturesAndReheatingStop) {
  const double e = std::exp(1.0);
  const std::vector<ScheduleCase> cases{
      {"fast", kFast, 1.0, 0, 0, 32, [e](int i) { return std::exp(-(i - 1) / e); }},
      {"fast, one reheating", kFast, 1.0, 1, 0, 64, [e](int i) { return std::exp(-((i - 1) % 32) / e); }},
      {"cauchy", kCauchy, 1e-4, 0, 0, 10, [](int i) { return 1e-4 / i; }},
      {"cauchy with moves", kCauchy, 1e-4, 0, 2, 10, [](int i) { return 1e-4 / i; }},
      {"cauchy with moves and live plot", kCauchy, 1e-4, 0, 2, 10, [](int i) { return 1e-4 / i; }, 0},
      {"boltzmann", kBoltzmann, 2e-5, 0, 0, 6,
       [](int i) { return i == 1 ? 2e-5 : 2e-5 / std::log(i + 1.0); }},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Settings s;
    s.schedule = c.schedule;
    s.temperature = c.t0;
    s.steps = c.dwell;
    s.reheatings = c.reheatings;
    JobArgs job = make(s);
    job.plotiteration = c.plotiteration;
    const NoPlotProgram no_plot(root);
    run(job);
    ASSERT_EQ(job.status, 0) << out.str();
    const std::vector<double> t = reported_temperatures();
    ASSERT_EQ(static_cast<int>(t.size()), c.stop);
    for (int i = 1; i <= c.stop; ++i) EXPECT_NEAR(t[i - 1], c.temperature(i), 1e-10 * c.temperature(i)) << i;
    EXPECT_EQ(count_of(out.str(), "Heat again."), static_cast<size_t>(c.reheatings));
    const std::string log = fit_log();
    EXPECT_NE(log.find("Iteration stopped. Number of reheating phases is equal to " +
                       std::string(c.reheatings == 0 ? "   0." : "   1.")),
              std::string::npos);
    EXPECT_EQ(log.find("max. number of iterations"), std::string::npos);
    // start search, one line per move, the re-evaluation of the best site
    // when no live plot ran
    EXPECT_EQ(chi2_log_lines(), static_cast<size_t>(2 + c.stop * c.dwell + (c.plotiteration != 0 ? 1 : 0)));
  }
}

TEST_F(AnnealingRun, FirstVectorsOfBothCoresFromSeedMinusOne) {
  Settings s;
  s.core = kSchedule;
  JobArgs job = make(s, 1.0, 0.0);
  job.maxiterations = 0;
  run(job);
  ASSERT_EQ(job.status, 0) << out.str();
  ASSERT_EQ(evaluated.size(), 3u);  // the start search, then the re-evaluation
  EXPECT_DOUBLE_EQ(evaluated[0].first, 1.1284767808180123);
  EXPECT_EQ(evaluated[0].second, 0.0);
  EXPECT_EQ(evaluated[1].first, 1.0);
  EXPECT_DOUBLE_EQ(evaluated[1].second, -0.03411340853187458);
  EXPECT_NE(fit_log().find("Number of iterations is equal to max. number of iterations =      0"),
            std::string::npos);

  SetUp();
  s.core = kSimplex;
  s.temperature = 0.1;
  s.steps = 0;
  s.reheatings = 1;
  job = make(s, 1.0, 0.0);
  run(job);
  ASSERT_EQ(job.status, 0) << out.str();
  ASSERT_GE(evaluated.size(), 3u);
  EXPECT_EQ(evaluated[0], std::make_pair(1.0, 0.0));
  EXPECT_DOUBLE_EQ(evaluated[1].first, 1.1);
  EXPECT_EQ(evaluated[1].second, 0.0);
  EXPECT_EQ(evaluated[2].first, 1.0);
  EXPECT_DOUBLE_EQ(evaluated[2].second, -0.1);
}

// Without simplex steps every phase only builds and evaluates its simplex;
// the result is the best vertex of all phases with its own model values,
// also when a later phase ends the run (no re-evaluation with the live plot
// on).
TEST_F(AnnealingRun, SimplexWithoutStepsReturnsTheBestVertexOfAllPhases) {
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    SetUp();
    chi2 = bowl;
    Settings s;
    s.core = kSimplex;
    s.temperature = 0.1;
    s.steps = 0;
    s.reheatings = n;
    JobArgs job = make(s, 1.0, 1.0);
    job.plotiteration = 0;
    run(job);
    ASSERT_EQ(job.status, 0) << out.str();
    EXPECT_EQ(chi2_log_lines(), static_cast<size_t>(3 * n));
    EXPECT_EQ(count_of(out.str(), "Heat again."), static_cast<size_t>(n - 1));
    expect_result_point(job, 1.1, 1.0);
    EXPECT_TRUE(fs::exists(root.path() / "line__SA__call_1.out.input"));
  }
}

// A landscape that turns worse after the first phase: the run ends in a
// later phase, but the result is the first phase's best point with its own
// model values, reported in the "Best results:" block.
TEST_F(AnnealingRun, SimplexReturnsTheBestPointOfAnEarlierPhase) {
  const NoPlotProgram no_plot(root);
  Settings s;
  s.core = kSimplex;
  s.temperature = 0.1;
  s.factor = 0.5;
  s.steps = 1;
  s.reheatings = 1;
  chi2 = bowl;
  JobArgs job = make(s, 1.0, 1.0);
  job.plotiteration = 0;
  run(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const size_t first_phase = evaluated.size();
  const double a = job.parametersetorg(1, 1), b = job.parametersetorg(1, 2);
  const double best = bowl(a, b);

  SetUp();
  // after the first phase: worse everywhere, and lowest elsewhere
  chi2 = [&](double x, double y) {
    return evaluated.size() > first_phase ? 10.0 + bowl(x - 4.0, y - 4.0) : bowl(x, y);
  };
  s.reheatings = 3;
  job = make(s, 1.0, 1.0);
  job.plotiteration = 0;
  run(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(count_of(out.str(), "Heat again."), 2u);
  expect_result_point(job, a, b);
  EXPECT_EQ(chi2_log_lines(), evaluated.size());  // no re-evaluation
  const std::string log = fit_log();
  const std::string block = ".\n \n \n           Best results:\n             counter =    1, chi**2 = ";
  const size_t at = log.find(block);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(std::stod(log.substr(at + block.size(), 20)), std::stod(fmt_es(best, 20, 10)));
}

// A start search whose trial vectors all lie outside the limits: the moves
// begin at the start values clamped into their limits.
TEST_F(AnnealingRun, StartSearchWithoutValidVectorMovesFromTheClampedStart) {
  Settings s;
  s.schedule = kBoltzmann;
  s.temperature = 1e-4;  // Boltzmann steps of at most 0.01
  s.factor = 1.0;
  s.steps = 1;
  JobArgs job = make(s, 20.0, -20.0);
  job.maxiterations = 1;
  run(job);
  ASSERT_EQ(job.status, 0) << out.str();
  ASSERT_EQ(evaluated.size(), 2u);  // the trial vectors are refused; the move and the re-evaluation
  EXPECT_GE(evaluated[0].first, 9.99);
  EXPECT_LE(evaluated[0].first, 10.0);
  EXPECT_GE(evaluated[0].second, -10.0);
  EXPECT_LE(evaluated[0].second, -9.99);
  expect_result_point(job, evaluated[0].first, evaluated[0].second);
}

TEST_F(AnnealingRun, RunWithoutValidPointFails) {
  for (int core : {kSchedule, kSimplex}) {
    SCOPED_TRACE(core);
    SetUp();
    const JobArgs job = run_without_valid_point(core);
    EXPECT_NE(job.status, 0);
    EXPECT_NE(last_driver_status(), 0);
    EXPECT_NE(out.str().find("no valid parameter set"), std::string::npos);
    EXPECT_NE(fit_log().find("no valid parameter set"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.path() / "line__SA__call_1.out.input"));
  }
}

struct BadSetting {
  const char* what;
  int k;          // algorithm setting
  double value;
  int core;
  std::string message;
  int sets = 2;
};

TEST_F(AnnealingRun, BadSettingsEndTheRunBeforeAnyEvaluation) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<BadSetting> cases{
      {"zero temperature", 4, 0.0, kSchedule, "start temperature (algorithm setting 4 = "},
      {"negative temperature", 4, -1.0, kSimplex, "start temperature (algorithm setting 4 = "},
      {"infinite temperature", 4, inf, kSchedule, "algorithm setting 4"},
      {"temperature not a number", 4, nan, kSimplex, "algorithm setting 4"},
      {"simplex without an end", 6, 0.0, kSimplex, "(algorithm setting 6 = 0) and the number of reheating "
                                                    "phases (algorithm setting 7 = 0)"},
      {"core choice beyond the integers", 2, 3e9, kSchedule, "algorithm setting 2"},
      {"schedule not a number", 3, nan, kSchedule, "algorithm setting 3"},
      {"reheatings beyond the integers", 7, -3e9, kSimplex, "algorithm setting 7"},
      {"no result set", 4, 1.0, kSchedule, "result sets (seventh command-line value)", 0},
  };
  for (const BadSetting& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Settings s;
    s.core = c.core;
    s.steps = 1;
    s.reheatings = 0;
    JobArgs job = make(s);
    job.algorithmsettings(c.k) = c.value;
    job.qualitylimit = c.sets;
    run(job);
    EXPECT_NE(job.status, 0);
    EXPECT_NE(last_driver_status(), 0);
    EXPECT_TRUE(evaluated.empty());
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
  }
  // Settings 6 and 7 below 1 end a schedule run all the same (by reheating).
  SetUp();
  Settings s;
  s.schedule = kCauchy;
  s.temperature = 1e-4;
  JobArgs job = make(s);
  run(job);
  EXPECT_EQ(job.status, 0) << out.str();
}

TEST_F(AnnealingRun, FitWithoutFreeParameterEvaluatesTheFixedSetOnce) {
  for (int core : {kSchedule, kSimplex}) {
    SCOPED_TRACE(core);
    SetUp();
    Settings s;
    s.core = core;
    s.steps = 1;
    s.reheatings = 1;
    JobArgs job = make(s, 1.5, 2.0);
    job.parametersetorg(2, 1) = 0.0;
    job.parametersetorg(2, 2) = 0.0;
    run(job);
    ASSERT_EQ(job.status, 0) << out.str();
    // once, and once more as the best site (no live plot)
    ASSERT_EQ(evaluated.size(), 2u);
    EXPECT_EQ(evaluated[0], std::make_pair(1.5, 2.0));
    EXPECT_EQ(evaluated[1], evaluated[0]);
    expect_result_point(job, 1.5, 2.0);
    EXPECT_NE(read_text_file(root.path() / "line__SA__call_1.out.input").find("a=   1.500 b=   2.000 c=  7.00"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace velor
namespace velor {
namespace {

struct ReportCase {
  const char* what;
  Settings settings;
  double limit;
  int maxiterations;
  std::string core_lines;  // the fit log from the core's first line to its last
};

const std::string k11(11, ' ');

// The Cauchy schedule from temperature t0, one move per iteration.
Settings cauchy_moves(double t0 = 1.0) {
  Settings s;
  s.schedule = kCauchy;
  s.temperature = t0;
  s.steps = 1;
  return s;
}

// The simplex from temperature 0.1 with `steps` steps per phase.
Settings simplex_phases(int steps, int reheatings) {
  Settings s;
  s.core = kSimplex;
  s.temperature = 0.1;
  s.steps = steps;
  s.reheatings = reheatings;
  return s;
}

// The fit log's section of the core and the parameter log, byte for byte, for
// both cores and every way a run stops (a flat landscape keeps the values
// known: the best site is the first vector evaluated).
TEST_F(AnnealingRun, ReportSequencesOfBothCores) {
  const std::string header = k11 + "Iteration:                    chi^2:        Temperature:     Parameter:\n";
  const std::string scipy = k11 + "Using scipy version with Cauchy schedule!\n \n \n" + header;
  const std::string nr = k11 + "Using Numerical Recepies (NR) version!\n \n \n" + header;
  const std::string line1 = "                    1     5.000000000000000E+00";
  const std::string line2 = "                    2     5.000000000000000E+00";
  const std::string chi2_stop = "  \n" + k11 +
                                "Iteration stopped. chi^2 (=5.000000000000000E+00) dropped below limit = "
                                "1.000000000000000E+01\n";
  const std::string iteration_stop =
      "  \n" + k11 + "Iteration stopped. Number of iterations is equal to max. number of iterations = ";
  const std::string reheating_stop = "  \n" + k11 + "Iteration stopped. Number of reheating phases is equal to ";
  const Settings cauchy = cauchy_moves(), cold = cauchy_moves(2e-5), simplex = simplex_phases(2, 1);
  const std::string scipy_values = "     1.128,  0.000\n";
  const std::string nr_values = "     1.000,  0.000\n";
  const std::vector<ReportCase> cases{
      {"schedule, iteration stop", cauchy, 0.0, 2,
       scipy + line1 + "    1.0000000000E+00" + scipy_values + line2 + "    5.0000000000E-01" + scipy_values +
           iteration_stop + "     2\n"},
      {"schedule, chi-square stop", cauchy, 10.0, 2, scipy + line1 + "    1.0000000000E+00" + scipy_values + chi2_stop},
      {"schedule, reheating stop", cold, 0.0, 5,
       scipy + line1 + "    2.0000000000E-05" + scipy_values + line2 + "    1.0000000000E-05" + scipy_values +
           reheating_stop + "   0.\n"},
      {"schedule, reheating stop in the last iteration", cold, 0.0, 2,
       scipy + line1 + "    2.0000000000E-05" + scipy_values + line2 + "    1.0000000000E-05" + scipy_values +
           reheating_stop + "   0.\n" + iteration_stop + "     2\n"},
      {"simplex, reheating stop", simplex, 0.0, 5,
       nr + line1 + "    1.0000000000E-01" + nr_values + line2 + "    5.0000000000E-02" + nr_values + reheating_stop +
           "   1.\n"},
      {"simplex, iteration stop", simplex, 0.0, 1,
       nr + line1 + "    1.0000000000E-01" + nr_values + iteration_stop + "     1\n"},
      {"simplex, chi-square stop", simplex, 10.0, 5, nr + line1 + "    1.0000000000E-01" + nr_values + chi2_stop},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    chi2 = [](double, double) { return 5.0; };
    JobArgs job = make(c.settings);
    job.chi2limit = c.limit;
    job.maxiterations = c.maxiterations;
    run(job);
    ASSERT_EQ(job.status, 0) << out.str();
    const std::string log = fit_log();
    const size_t from = log.find(k11 + "Using"), to = log.find("\nalgorithm ends at Date: ");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(log.substr(from, to - from), c.core_lines);
  }
}

// One iteration block of the parameter log with each label, with the one
// model input file and without any (the free parameters are then output
// shifts without a registered format, shown in free form).
TEST_F(AnnealingRun, ParameterLogBlocks) {
  const std::string rule = "- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - "
                           "- - - - - - - - - - - - -";
  auto heading = [](const std::string& label, const std::string& t) {
    return "  \n  \n" + std::string(123, '*') + "\nIteration:     1,  chi^2 =     5.000000000000000E+00,   " + label +
           " =     " + t + "\n";
  };
  auto values = [&](const std::string& text) {
    return "  \n  \nParameters: " + text + "\n" + std::string(123, '-') + "\n  \n" + rule + "\n";
  };
  auto input_file = [](const std::string& input) {
    return "Input-File     1:  , file: models/line.in\n  \n-start_input-file" + std::string(106, '-') + "\n" + input +
           "\n-end_input-file" + std::string(108, '-') + "\n";
  };
  const std::string head = " \nlog-file containing the actual values of the parameters used in the Simulated-Annealing "
                           "algorithm:\n" + std::string(98, '-') + "\n \n";
  const std::string stop = "  \n" + std::string(123, '=') + "\n  \n";
  struct Case {
    Settings settings;
    bool input_file;
    std::string expected;
    std::string fit_log_line;
  };
  const Settings cauchy = cauchy_moves(), simplex = simplex_phases(1, 1);
  const std::string line = "                    1     5.000000000000000E+00";
  const std::vector<Case> cases{
      {cauchy, true,
       head + heading("Temp", "1.0000000000E+00") + values("1.128,  0.000") + input_file("a=   1.128 b=   0.000 c=  7.00 ") +
           stop,
       line + "    1.0000000000E+00     1.128,  0.000\n"},
      {simplex, true,
       head + heading("temptr", "1.0000000000E-01") + values("1.000,  0.000") +
           input_file("a=   1.000 b=   0.000 c=  7.00 ") + stop,
       line + "    1.0000000000E-01     1.000,  0.000\n"},
      {cauchy, false, head + heading("Temp", "1.0000000000E+00") + values("1.1284767808180123,  0.0000000000000000") + stop,
       line + "    1.0000000000E+00     1.1284767808180123,  0.0000000000000000\n"},
      {simplex, false, head + heading("temptr", "1.0000000000E-01") + values("1.0000000000000000,  0.0000000000000000") + stop,
       line + "    1.0000000000E-01     1.0000000000000000,  0.0000000000000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.substr(head.size(), 300));
    SetUp();
    chi2 = [](double, double) { return 5.0; };
    JobArgs job = make(c.settings);
    if (!c.input_file) {
      job.numberinputfiles = 0;
      fixtures::set_parameter(job, 1, "VELOROutputLSRAdjustementName[[1]]", kNumeric, 1.0, 1.0, -10.0, 10.0);
      fixtures::set_parameter(job, 2, "VELOROutputLSRAdjustementName[[2]]", kNumeric, 0.0, 1.0, -10.0, 10.0);
    }
    job.maxiterations = 1;
    run(job);
    ASSERT_EQ(job.status, 0) << out.str();
    EXPECT_EQ(parameter_log(), c.expected);
    EXPECT_NE(fit_log().find(k11 + "Iteration:                    chi^2:        Temperature:     Parameter:\n" +
                             c.fit_log_line),
              std::string::npos)
        << fit_log();
    EXPECT_EQ(fs::exists(root.path() / "line__SA__call_1.out.input"), c.input_file);
  }
}

// The screen from the core's first line to the finish lines, byte for byte:
// progress lines overwritten in place, reheating, stop notice and the best
// point of an earlier phase (an equal value found later does not replace it).
TEST_F(AnnealingRun, ScreenSequencesOfBothCores) {
  const std::string cr = "\r", clear = cr + std::string(120, ' ') + cr, blanks20(20, ' ');
  const std::string header = k11 + "Iteration:                    chi^2:        Temperature:     Parameter:\n";
  const std::string finish = clear + " \n \n         Finished Simulated-Annealing algorithm!\n \n \n";
  const std::string notice = std::string(111, ' ') + "\n" + k11 + "Iteration stopped. ";
  const std::string phase_start = clear + k11 + "Initialize model function .." + blanks20 + cr + clear + cr + k11 +
                                  "Initialize model function for parameter-set .." + blanks20 + cr;
  const std::string line1 = "                    1     5.000000000000000E+00    ";
  const std::string line2 = "                    2     5.000000000000000E+00    ";
  struct Case {
    Settings settings;
    double limit;
    std::string expected;
  };
  const Settings cauchy = cauchy_moves(), simplex = simplex_phases(1, 2);
  const std::vector<Case> cases{
      {cauchy, 10.0,
       k11 + "Using scipy version with Cauchy schedule!\n \n \n" + header + cr + k11 +
           "Initialize model function for parameter-sets .." + blanks20 + cr + cr + k11 +
           "Calculate model function (1/1) for temperature: 1.0000000000E+00 ..   " + cr + line1 +
           "1.0000000000E+00     1.128,  0.000\n" + notice +
           "chi^2 (=5.000000000000000E+00) dropped below limit = 1.000000000000000E+01\n" + finish},
      {simplex, 0.0,
       k11 + "Using Numerical Recepies (NR) version!\n \n \n" + header + phase_start + line1 +
           "1.0000000000E-01     1.000,  0.000\n" + cr + k11 + "Heat again." + cr + phase_start + line2 +
           "1.0000000000E-01     1.000,  0.000\n" + notice + "Number of reheating phases is equal to    2.\n" +
           " \n \n" + k11 + "Best results:\n" + k11 +
           "  counter =    1, chi**2 =     5.0000000000E+00,  Parameterset = 1.000,  0.000\n" + finish},
  };
  for (const Case& c : cases) {
    SetUp();
    chi2 = [](double, double) { return 5.0; };
    JobArgs job = make(c.settings);
    job.chi2limit = c.limit;
    job.maxiterations = 5;
    run(job);
    ASSERT_EQ(job.status, 0) << out.str();
    const std::string screen = out.str();
    const size_t from = screen.find(k11 + "Using");
    ASSERT_NE(from, std::string::npos) << screen;
    EXPECT_EQ(screen.substr(from), c.expected);
  }
}

}  // namespace
}  // namespace velor
