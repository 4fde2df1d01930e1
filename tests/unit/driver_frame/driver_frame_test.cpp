/*
 * Tests the driver frame helpers that every fitting driver shares: how fit logs and final model
 * input files are named for each driver kind, the chi-square limit and data count taken from the
 * global `variables`, the scan for each file's first and last x point, result-set bounds, failure
 * and allocation-error text, opening and replacing logs, removing plot files, and ending a live
 * plot process. Most tests fill the global `variables` by hand and reset it before and after, so
 * no values leak between tests. The `Captured` fixture sends the screen and log streams into
 * string streams, so text can be compared byte for byte.
 */
#include "algorithms/driver_frame.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "support/messages.h"
#include "support/process.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

// Shorthand so each case can name a driver profile by its kind.
const DriverProfile& P(DriverKind k) { return driver_profile(k); }
constexpr DriverKind LM = DriverKind::LevenbergMarquardt, GA = DriverKind::Genetic, BEES = DriverKind::Bees,
                     SA = DriverKind::Annealing, PSO = DriverKind::Swarm, NS = DriverKind::Nested;

// The cases show the naming rules: the driver tag goes before the last extension of the file name,
// and a dot in a directory is ignored. A path with no extension gets ".log". The "__call_N" part
// appears only when calls is above 1. For LM and the genetic driver a negative index is printed
// without its sign; Bees, PSO and NS keep the sign.
TEST(DriverFrame, FitLogNames) {
  // A directory of 9000 characters checks that the name is built in full and not cut to a fixed
  // buffer.
  const std::string long_dir = "/" + std::string(9000, 'd') + "/";
  struct Case {
    DriverKind kind;
    std::string path;
    int calls, index;
    std::string expected;
  };
  const std::vector<Case> cases{
      {LM, "/data/run/fit.log", 1, 3, "/data/run/fit__LM.log"},
      {LM, "/data/run/fit.log", 2, 3, "/data/run/fit__LM__call_3.log"},
      {LM, "/data/run/fit.log", 2, -3, "/data/run/fit__LM__call_3.log"},
      {LM, "/data/run.old/fit", 1, 1, "/data/run.old/fit__LM.log"},
      {LM, "results/run.1.out", 1, 1, "results/run.1__LM.out"},
      {LM, "", 1, 1, "__LM.log"},
      {LM, "fit.txt", 1, 1, "fit__LM.txt"},
      {LM, "/data/run/fit.log", 5, 12, "/data/run/fit__LM__call_12.log"},
      {LM, "/data/run/fit", 2, 1, "/data/run/fit__LM__call_1.log"},
      {LM, long_dir + "fit.log", 1, 1, long_dir + "fit__LM.log"},  // never cut
      {GA, "/data/run/fit.log", 2, -3, "/data/run/fit__Genetic__call_3.log"},
      {BEES, "/data/run/fit.log", 1, -3, "/data/run/fit__Bees.log"},
      {BEES, "/data/run/fit.log", 2, -3, "/data/run/fit__Bees__call_-3.log"},
      {BEES, "/data/run/fit.log", 2, 3, "/data/run/fit__Bees__call_3.log"},
      {SA, "/d/job_7/fit.log", 3, 3, "/d/job_7/fit__SA__call_3.log"},
      {SA, "/d.x/fit", 1, 1, "/d.x/fit__SA.log"},
      {PSO, "/data/run/fit.log", 2, -1, "/data/run/fit__PSO__call_-1.log"},
      {NS, "/d/job_7/fit.log", 2, -1, "/d/job_7/fit__NS__call_-1.log"},
      {NS, "/d/job_7/fit.log", 1, -1, "/d/job_7/fit__NS.log"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 60 characters so the long-directory case does not flood the failure
    // output.
    SCOPED_TRACE(c.path.substr(0, 60));
    EXPECT_EQ(fit_log_name(c.path, P(c.kind), c.calls, c.index), c.expected);
  }
}

// The final input file takes its directory from the log and its stem from the model input, with
// leading blanks and the directory dropped and only the last extension removed. "archive.tar.gz"
// becomes "archive.tar", and ".cfg" stays whole. The cases show that LM and SA always add the call
// part, while Bees and PSO always add a site part, even for one site.
TEST(DriverFrame, FinalModelInputFileNames) {
  struct Case {
    DriverKind kind;
    std::string log, input;
    int calls, index, site, sites;
    std::string expected;
  };
  const std::vector<Case> cases{
      {LM, "/data/run/fit__LM.log", "models/lines.in", 1, 1, 1, 1, "/data/run/lines__LM__call_1.out.input"},
      {LM, "/data/run/fit__LM.log", "/abs/path/model", 1, -4, 1, 1, "/data/run/model__LM__call_4.out.input"},
      {LM, "/data/run/fit__LM.log", "archive.tar.gz", 1, 1, 1, 1, "/data/run/archive.tar__LM__call_1.out.input"},
      {LM, "fit__LM.txt", "  in/a.b.c", 1, 1, 1, 1, "a.b__LM__call_1.out.input"},
      {LM, "fit__LM.txt", ".cfg", 1, 1, 1, 1, ".cfg__LM__call_1.out.input"},
      {SA, "/d/job_7/fit__SA.log", "/m/model.in", 1, 1, 1, 1, "/d/job_7/model__SA__call_1.out.input"},
      {GA, "/d/fit__Genetic.log", "m.in", 1, 1, 1, 1, "/d/m__Genetic.out.input"},
      {GA, "/d/fit__Genetic.log", "m.in", 2, -3, 2, 2, "/d/m__Genetic__call_3__site_2.out.input"},
      {BEES, "/data/job/fit__Bees.log", "model/input.dat", 1, 1, 2, 2, "/data/job/input__Bees__site_2.out.input"},
      {BEES, "/data/job/fit__Bees.log", "model/input.dat", 1, 1, 1, 1, "/data/job/input__Bees__site_1.out.input"},
      {PSO, "/data/run/fit__PSO.log", "/models/in/model.in", 3, 2, 1, 2,
       "/data/run/model__PSO__call_2__site_1.out.input"},
      {PSO, "/data/run/fit__PSO__call_-1.log", "/models/in/model.in", 2, -1, 1, 1,
       "/data/run/model__PSO__call_-1__site_1.out.input"},
      {NS, "/d/job_7/fit__NS.log", "/m/model.in", 1, 1, 2, 2, "/d/job_7/model__NS__site_2.out.input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The arguments are log path, model input, profile, calls, index, site and site count.
    EXPECT_EQ(final_input_file_name(c.log, c.input, P(c.kind), c.calls, c.index, c.site, c.sites), c.expected);
  }
}

// Two observation files with one y column each, made up.
void two_files(int points1, int points2, int np) {
  // Clears all earlier globals first, so that only the two files set here count.
  variables.reset();
  Variables& V = variables;
  V.numberexpfiles = 2;
  V.parameternumber = np;
  V.numberycolumns.allocate(2);
  V.lengthexpdata.allocate(2);
  // One y column per file, so each file adds its points minus the parameter count once to the
  // renormalized limit.
  V.numberycolumns.fill(1);
  V.lengthexpdata(1) = points1;
  V.lengthexpdata(2) = points2;
}

// Without renormalizing, the limit is the magnitude of chi2limit. With it, each file adds its
// points minus the parameter count, a file with fewer points adds a negative amount instead of
// zero, and the magnitude of the sum times the limit is taken.
TEST(DriverFrame, ChiSquareLimit) {
  struct Case {
    bool renormalized;
    double chi2limit;
    int points1, points2, np;
    double expected;
  };
  for (const Case& c : std::vector<Case>{{false, -2.0, 10, 10, 15, 2.0},
                                         {false, 0.5, 10, 10, 15, 0.5},
                                         {true, -2.0, 10, 10, 15, 20.0},  // (10-15)*2 + (10-15)*2 = -20
                                         {true, 1.5, 10, 20, 4, 33.0},    // (6 + 16) * 1.5
                                         {true, 1.5, 3, 20, 4, 22.5}}) {  // (-1 + 16) * 1.5
    two_files(c.points1, c.points2, c.np);
    EXPECT_DOUBLE_EQ(chi2_limit(c.renormalized, c.chi2limit), c.expected);
    // data_count is the plain sum of points over the files, with no parameters taken off.
    EXPECT_EQ(data_count(), c.points1 + c.points2);
  }
  // After a reset there is no observation file, so the sum is empty.
  variables.reset();
  EXPECT_EQ(chi2_limit(true, 3.0), 0.0);  // no observation file
}

struct PointCase {
  const char* what;
  int columns;
  std::vector<std::vector<double>> x;  // per point, per x column
  // Both columns are always checked; an unused second column must keep its start value.
  std::vector<double> first, last;     // per x column (2 columns stored)
  int reversed;
};

// In the "two columns" case, {0.5, 12} does not become the first point because 12 > 10, and {2, 5}
// does not become the last because 5 < 10, so both stay {1, 10}. The flag results are just as the
// cases list them; for example a single point gives 1.
TEST(DriverFrame, FirstAndLastPointAndReversedFlag) {
  const std::vector<PointCase> cases{
      {"rising", 1, {{1}, {2}, {3}}, {1, 1e99}, {3, -1e99}, 0},
      {"falling", 1, {{3}, {2}, {1}}, {1, 1e99}, {3, -1e99}, 1},
      {"single point", 1, {{5}}, {5, 1e99}, {5, -1e99}, 1},
      {"no x columns", 0, {{5}, {6}}, {1e99, 1e99}, {-1e99, -1e99}, 1},
      // a point replaces the stored one only when all its columns qualify
      {"two columns", 2, {{1, 10}, {2, 5}, {0.5, 12}}, {1, 10}, {1, 10}, 0},
      {"two columns falling", 2, {{3, 30}, {2, 20}, {1, 10}}, {1, 10}, {3, 30}, 1},
      {"mixed order is not reversed", 2, {{3, 10}, {2, 20}}, {3, 10}, {3, 10}, 0},
      {"no points", 1, {}, {1e99, 1e99}, {-1e99, -1e99}, 0},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.what);
    variables.reset();
    Variables& V = variables;
    // The point count is clamped to at least 1, so expdatax can still be allocated when a case has
    // no points.
    const int n = std::max<int>(static_cast<int>(c.x.size()), 1);
    V.numberexpfiles = 1;
    V.maxexplength = n;
    // Two x columns are stored whatever numberxcolumns says, which is why the scan can leave the
    // second column untouched.
    V.maxcolx = 2;
    V.numberxcolumns.allocate(1);
    V.numberxcolumns(1) = c.columns;
    V.lengthexpdata.allocate(1);
    V.lengthexpdata(1) = static_cast<int>(c.x.size());
    V.expdatax.allocate(1, n, 2);
    for (size_t p = 0; p < c.x.size(); ++p)
      for (size_t k = 0; k < c.x[p].size(); ++k) V.expdatax(1, p + 1, k + 1) = c.x[p][k];
    V.firstpointexpdata.allocate(1, 2);
    V.lastpointexpdata.allocate(1, 2);
    // These start values are what the scan must beat; a column that never qualifies shows up in
    // the results as 1e99 or -1e99.
    V.firstpointexpdata.fill(1e99);
    V.lastpointexpdata.fill(-1e99);
    V.expdata_reversed_flag.allocate(1);
    // The scan reads expdatax and the per-file counts and writes the first point, the last point
    // and the reversed flag.
    first_and_last_points();
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(V.firstpointexpdata(1, k), c.first[k - 1]) << k;
      EXPECT_EQ(V.lastpointexpdata(1, k), c.last[k - 1]) << k;
    }
    EXPECT_EQ(V.expdata_reversed_flag(1), c.reversed);
  }
  variables.reset();
}

TEST(DriverFrame, EqualPointsTheLaterOneReplaces) {
  // Equal x values: the later point takes the place; seen through a second
  // column that differs.
  variables.reset();
  Variables& V = variables;
  V.numberexpfiles = 1;
  V.maxexplength = 2;
  V.maxcolx = 2;
  V.numberxcolumns.allocate(1);
  V.numberxcolumns(1) = 1;  // only column 1 counts; column 2 is copied along
  V.lengthexpdata.allocate(1);
  V.lengthexpdata(1) = 2;
  V.expdatax.allocate(1, 2, 2);
  V.expdatax(1, 1, 1) = 4;
  // Both points have x = 4, so only a replacement on equality can move the stored first point.
  V.expdatax(1, 2, 1) = 4;
  V.firstpointexpdata.allocate(1, 2);
  V.lastpointexpdata.allocate(1, 2);
  V.firstpointexpdata.fill(1e99);
  V.lastpointexpdata.fill(-1e99);
  V.expdata_reversed_flag.allocate(1);
  first_and_last_points();
  EXPECT_EQ(V.firstpointexpdata(1, 1), 4);
  EXPECT_EQ(V.firstpointexpdata(1, 2), 1e99);  // columns beyond the file's count keep their start
  // Equal points give the reversed flag 1, as in the single-point case above.
  EXPECT_EQ(V.expdata_reversed_flag(1), 1);
  variables.reset();
}

// Sends screen and log output into string streams for each test. TearDown passes nullptr to
// restore the default streams, so later tests do not write into freed objects.
struct Captured : ::testing::Test {
  void SetUp() override {
    set_std_streams(&out, &err);
    set_log_stream(&log);
  }
  void TearDown() override {
    set_std_streams(nullptr, nullptr);
    set_log_stream(nullptr);
  }
  std::ostringstream out, err, log;
};

TEST_F(Captured, ResultSetsAreCheckedAgainstTheStartersArrays) {
  struct Case {
    int sets;  // seventh command-line value
    int set;
    bool exists;
  };
  // A set is accepted only when 1 <= set <= qualitylimit. Zero or negative sets accept nothing,
  // and set 0 is refused even when sets exist.
  for (const Case& c : std::vector<Case>{{1, 1, true}, {3, 3, true}, {3, 4, false}, {0, 1, false}, {-2, 1, false},
                                         {2, 0, false}}) {
    SCOPED_TRACE(c.sets);
    fixtures::JobSizes sizes;
    sizes.qualitylimit = c.sets;
    const JobArgs job = fixtures::make_job(sizes);
    // The log is cleared in each round, so the message check sees only this case's output.
    log.str("");
    EXPECT_EQ(result_set_exists(job, c.set), c.exists);
    EXPECT_EQ(log.str().find("result set " + std::to_string(c.set) + " cannot be written") != std::string::npos,
              !c.exists);
  }
}

TEST_F(Captured, FailureSetsTheStatusAndWritesTheMessage) {
  JobArgs job = fixtures::make_job({});
  set_last_driver_status(0);
  // Each given line is written with a newline to both the log and the screen, as the next checks
  // confirm.
  driver_failure(job, {" ", "Error in subroutine MainAlg:", "  something", " "});
  EXPECT_NE(job.status, 0);
  // The failure is also kept in a global status as well as in the job.
  EXPECT_NE(last_driver_status(), 0);
  EXPECT_EQ(log.str(), " \nError in subroutine MainAlg:\n  something\n \n");
  EXPECT_EQ(out.str(), log.str());
  // Resets the global status, so later tests do not start in a failed state.
  set_last_driver_status(0);
}

TEST_F(Captured, LimitAndBannerLines) {
  variables.reset();
  variables.printflag = 1;
  // With renormalizing, LM writes a blank line first on the screen and prints 10 mantissa digits
  // there, against 15 in the log.
  write_limit_lines(P(LM), true, 20.0);
  EXPECT_EQ(log.str(), "           Renormalized limit for chi^2 =     2.000000000000000E+01\n \n \n");
  EXPECT_EQ(out.str(), " \n           Renormalized limit for chi^2 =     2.0000000000E+01\n \n \n");
  log.str("");
  out.str("");
  // The Bees profile writes the same text to the screen and the log.
  write_limit_lines(P(BEES), false, 0.5);
  EXPECT_EQ(log.str(), "           Limit for chi^2 =     5.000000000000000E-01\n \n");
  EXPECT_EQ(out.str(), "           Limit for chi^2 =     5.000000000000000E-01\n \n");
  log.str("");
  out.str("");
  variables.tempdirectory = "/tmp/velor/";
  variables.jobid = 42;
  // Only the screen shows the temporary directory, built as tempdirectory + "job_" + jobid; the
  // log gets only the start line.
  write_banner(P(LM), "MPI");
  EXPECT_EQ(log.str(), "           Start Levenberg-Marquardt algorithm (MPI version) ..\n \n");
  EXPECT_EQ(out.str(),
            " \n \n         Temporary files are stored in: /tmp/velor/job_42/\n \n \n"
            "         Start Levenberg-Marquardt algorithm (MPI version) ..\n \n");
  // The same directory when the root has no final "/".
  out.str("");
  // The same path is expected, so a "/" is added when the root lacks one.
  variables.tempdirectory = "/tmp/velor";
  write_banner(P(LM), "MPI");
  EXPECT_NE(out.str().find("Temporary files are stored in: /tmp/velor/job_42/\n"), std::string::npos) << out.str();
  variables.reset();
}

// LM and Bees write the plain block (Bees names "dofit"), while PSO and Call indent it with 11 and
// 13 spaces. With observations, PSO names "expdatax" in the log but "expdatax,expdatay" on the
// screen.
TEST_F(Captured, AllocationErrorBlocks) {
  const std::string plain_log = " \nError in subroutine MainAlg:\n  Can not allocate variables paramset etc.\n"
                                "  Please close all other programs and restart the program!\n \nallocstatus =    1\n \n"
                                "Program aborted!\n";
  const std::string indented_text = std::string(11, ' ') + "Error in subroutine MainAlg:\n" + std::string(13, ' ') +
                                    "Can not allocate variables paramset etc.\n" + std::string(13, ' ') +
                                    "Please close all other programs and restart the program!\n \n" +
                                    std::string(13, ' ') + "allocstatus =    1\n \n";
  struct Case {
    DriverKind kind;
    bool observations;
    std::string log, screen;
  };
  // Replaces only the first match, and expects `from` to be present.
  auto replace = [](std::string t, const std::string& from, const std::string& to) {
    return t.replace(t.find(from), from.size(), to);
  };
  // The screen block is the log block without the final "Program aborted!" line.
  const std::string plain_screen = plain_log.substr(0, plain_log.size() - std::string("Program aborted!\n").size());
  const std::vector<Case> cases{
      {LM, false, plain_log, plain_screen},
      {BEES, false, replace(plain_log, "MainAlg", "dofit"), replace(plain_screen, "MainAlg", "dofit")},
      {PSO, false, " \n" + indented_text + std::string(13, ' ') + "Program aborted!\n", " \n" + indented_text},
      {DriverKind::Call, false, " \n" + indented_text + std::string(13, ' ') + "Program aborted!\n", " \n" + indented_text},
      {PSO, true, replace(plain_log, "paramset", "expdatax"), replace(plain_screen, "paramset", "expdatax,expdatay")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(P(c.kind).tag + (c.observations ? " observations" : ""));
    log.str("");
    out.str("");
    // With throwing on, the fatal path raises FatalError, so the test can check the output and go
    // on; it is switched off right after.
    set_fatal_throws(true);
    EXPECT_THROW(allocation_failure(P(c.kind), c.observations), FatalError);
    set_fatal_throws(false);
    EXPECT_EQ(log.str(), c.log);
    // Only a prefix of the screen output is compared, because the screen block is the shorter one.
    EXPECT_EQ(out.str().substr(0, c.screen.size()), c.screen);
  }
}

// The logs are opened twice on the same path. Since the second round replaces the files, the
// parameter and chi2 logs hold only round 1's lines.
TEST(DriverFrame, LogsAreOpenedWithTheirHeadersAndReplaced) {
  fixtures::TempRoot root;
  JobArgs job = fixtures::make_job({});
  job.fitlog = (root.path() / "fit.log").string();
  for (int round = 0; round < 2; ++round) {
    // open() rewrote job.fitlog to the tagged name, so the plain name is set again before each
    // round.
    job.fitlog = (root.path() / "fit.log").string();
    DriverLogs logs;
    logs.open(job, P(LM));
    EXPECT_EQ(job.fitlog, (root.path() / "fit__LM.log").string());
    logs.parameter_log() << "round " << round << '\n';
    functioncalling.chi2log.append("line " + std::to_string(round));
    // The chi2 log gets what was added to functioncalling.chi2log, one line per entry.
    logs.close_chi2_and_parameter_logs();
    logs.write_end_lines();
    logs.close_fit_log();
  }
  const std::string fit = fixtures::read_text_file(root.path() / "fit__LM.log");
  const std::string param = fixtures::read_text_file(root.path() / "fit__LM.log.param");
  const std::string chi2 = fixtures::read_text_file(root.path() / "fit__LM.log.chi2");
  EXPECT_EQ(fit.rfind(" \nlog-file for Levenberg-Marquardt algorithm:\n" + std::string(43, '-') + "\n \n \n"
                      "algorithm starts at Date: ",
                      0),
            0u);
  EXPECT_NE(fit.find("\n\nalgorithm ends at Date: "), std::string::npos);
  // The fit log ends with a blank line and 150 dashes, written by write_end_lines.
  EXPECT_EQ(fit.substr(fit.size() - 154), "\n \n" + std::string(150, '-') + "\n");
  EXPECT_EQ(param, " \nlog-file containing the actual values of the parameters used in the Levenberg-Marquardt "
                   "algorithm:\n" +
                       std::string(98, '-') + "\n \nround 1\n");
  EXPECT_EQ(chi2, "line 1\n");
  // After closing, no log stream or parameter log is left to write into.
  EXPECT_EQ(log_stream(), nullptr);
  EXPECT_EQ(functioncalling.parameterlog, nullptr);
}

// The same file names exist in the job directory and in the working directory. Only the job
// directory's copies may go, which shows that the removal uses tempdirectory and jobid and not
// relative paths.
TEST(DriverFrame, PlotFilesAreRemovedOnlyInTheJobDirectory) {
  fixtures::TempRoot root;
  const fs::path job = root.job_dir(7);
  fs::create_directories(job);
  const fs::path here = root.path() / "cwd";
  fs::create_directories(here);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(here);
  const std::vector<std::string> names{"experimental_data.dat", "Fit-Function_Values.dat", "chi2_Values.dat"};
  for (const auto& n : names) {
    fixtures::write_text_file(job / n, "x");
    fixtures::write_text_file(here / n, "x");
  }
  variables.reset();
  variables.tempdirectory = root.env_value();
  variables.jobid = 7;
  remove_plot_files();
  for (const auto& n : names) {
    EXPECT_FALSE(fs::exists(job / n)) << n;
    EXPECT_TRUE(fs::exists(here / n)) << n;
  }
  // Restores the working directory, so later tests find their relative paths again.
  fs::current_path(old_cwd);
  variables.reset();
}

bool exists(pid_t pid) {
  int status = 0;
  // Reaps the child if it has already exited, so a zombie is not counted as still alive by the
  // kill probe.
  if (waitpid(pid, &status, WNOHANG) == pid) return false;
  // Signal 0 sends nothing and only tests whether the pid exists.
  return kill(pid, 0) == 0;
}

// A killed child may take a moment to be gone (or reaped).
bool ends(pid_t pid) {
  // Polls up to 500 times at 10 ms, about 5 s in total.
  for (int i = 0; i < 500 && exists(pid); ++i) usleep(10000);
  return !exists(pid);
}

TEST(DriverFrame, LivePlotIsEndedOnlyWhenThisRunStartedIt) {
  // A process this run did not start is left alone.
  pid_t foreign = 0;
  char sleep_cmd[] = "sleep", seconds[] = "30";
  char* argv[] = {sleep_cmd, seconds, nullptr};
  // Started with posix_spawnp, not spawn_detached, so the frame has no record of starting it.
  ASSERT_EQ(posix_spawnp(&foreign, "sleep", nullptr, nullptr, argv, environ), 0);
  functioncalling.plotpid = std::to_string(foreign);
  end_live_plot(P(LM), 0);
  EXPECT_TRUE(exists(foreign));
  // Kills and reaps the foreign sleep, so it does not outlive the test.
  kill(foreign, SIGKILL);
  waitpid(foreign, nullptr, 0);

  // The plot program this run started is ended when the job plots per
  // iteration, and only then.
  const pid_t ours = spawn_detached({"sleep", "30"});
  ASSERT_GT(ours, 1);
  // Blanks around the pid show that the stored pid text is trimmed before use.
  functioncalling.plotpid = "  " + std::to_string(ours) + "  ";
  // With the second argument 1 the process is left running, and so is it for the genetic profile
  // below.
  end_live_plot(P(LM), 1);
  end_live_plot(P(GA), 0);  // the genetic driver never ends it
  EXPECT_TRUE(exists(ours));
  end_live_plot(P(LM), 0);
  EXPECT_TRUE(ends(ours));
  // Clears the pid, so no later call can target a process that has gone.
  functioncalling.plotpid.clear();
}

}  // namespace
}  // namespace velor
