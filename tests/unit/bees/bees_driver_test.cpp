// The bees driver from the job to the result arrays, files and logs, on the
// fake model layer.
#include "algorithms/bees/bees_driver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/bees/beevariables.h"
#include "algorithms/bees/callbees.h"
#include "algorithms/bees/hive.h"
#include "algorithms/driver_frame.h"
#include "bees_job.h"
#include "support/format.h"
#include "support/memory_limit.h"
#include "support/messages.h"

namespace velor::beestest {
namespace {

namespace fs = std::filesystem;
using fixtures::read_text_file;

using BeesDriver = BeesJob;

// Chi-square of a paraboloid whose minimum 0 lies at x = 3, y = -1; the arrays are 1-based. For
// example, (0, 0) gives 9 + 1 = 10, and the fixed third value is ignored.
double bowl(const Array<double, 1>& a) { return (a(1) - 3.0) * (a(1) - 3.0) + (a(2) + 1.0) * (a(2) + 1.0); }

// x and y free on [-10, 10], z fixed at 4.
const std::array<Param, 3> kTwoFree{{{true, 0, -10, 10}, {true, 0, -10, 10}, {false, 4, 0, 5}}};

// Splits text at each '\n'. A trailing newline adds no empty last piece because the loop stops
// once start reaches the end: "a\nb\n" and "a\nb" both give {"a", "b"}, "a\n\nb" keeps the empty
// middle line, and empty text gives {}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // Without a further newline, substr with npos takes the rest of the text as the last line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST_F(BeesDriver, TwoSitesComeBackBestFirstWithTheirFiles) {
  chi2 = bowl;
  JobArgs job = make(2, 1, kTwoFree);
  job.numberalgorithmcalls = 2;
  // A negative call index is kept as it stands in every file name, giving "call_-3".
  job.algorithmcallindex = -3;
  // The table is copied before the run so that it can be compared with what the driver leaves in
  // the job.
  const Array<double, 2> table = job.parametersetorg;
  bees::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(job.fitlog, (root.path() / "fit__Bees__call_-3.log").string());
  EXPECT_EQ(job.qualitylimit, 2);
  EXPECT_TRUE(job.parametersetorg == table);  // the job's table comes back as given
  Array<double, 1> a(3);
  // The sites must come back in ascending chi-square order; -1 lets the first site pass, since
  // bowl is never negative.
  double previous = -1.0;
  for (int s = 1; s <= 2; ++s) {
    for (int i = 1; i <= 3; ++i) a(i) = job.finalparameterset(s, i);
    EXPECT_EQ(a(3), 4.0) << s;
    EXPECT_GE(bowl(a), previous) << s;
    previous = bowl(a);
    const fs::path file = root.path() / ("bees__Bees__call_-3__site_" + std::to_string(s) + ".out.input");
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_NE(read_text_file(file).find("x=" + fmt_es(a(1), 25, 15)), std::string::npos);
  }
  EXPECT_LT(previous, 1.0);  // five iterations of 108 bees come near the minimum
  // Without a live plot every site is evaluated once more, in site order,
  // at the end of the chi-square log.
  const std::vector<std::string> chi2 = lines_of(fit_log_text("fit__Bees__call_-3.log.chi2"));
  ASSERT_GE(chi2.size(), 2u);
  for (int s = 1; s <= 2; ++s) {
    for (int i = 1; i <= 3; ++i) a(i) = job.finalparameterset(s, i);
    // Index size - 3 + s picks the last two lines (size - 2 for site 1, size - 1 for site 2).
    // lines_of drops the trailing empty piece, so both are real re-evaluation lines whose first 25
    // characters are the chi-square in 25.15 E format.
    EXPECT_EQ(chi2[chi2.size() - 3 + static_cast<size_t>(s)].substr(0, 25), fmt_es(bowl(a), 25, 15)) << s;
  }
  const std::string log = fit_log_text("fit__Bees__call_-3.log");
  EXPECT_NE(log.find("log-file for Bees algorithm:\n" + std::string(28, '-') + "\n"), std::string::npos);
  EXPECT_NE(log.find("             Site number:    2, chi^2 = "), std::string::npos);
}

// Holds what a single-process run and a batch run must share, plus the model-layer counters of
// that run alone.
struct RunResult {
  int status = -1, sets = 0;
  Array<double, 2> final;
  std::string chi2log, best;
  long batches = 0, evaluations = 0;
};

RunResult run_bowl(BeesDriver& t, int processes) {
  t.chi2 = bowl;
  JobArgs job = t.make(2, processes, kTwoFree);
  // The layer's counters accumulate over the fixture, so they are read before the run and
  // subtracted afterwards.
  const long batches = t.layer->batches(), evaluations = t.layer->evaluations();
  bees::mainalg(job);
  RunResult r;
  r.status = job.status;
  r.sets = job.qualitylimit;
  r.final = job.finalparameterset;
  r.chi2log = t.fit_log_text("fit__Bees.log.chi2");
  const std::string log = t.fit_log_text("fit__Bees.log");
  // Keeps the "Best results:" block and cuts it before the "algorithm ends" line, so that the two
  // runs' blocks can be compared byte for byte.
  r.best = log.substr(log.find("Best results:"));
  r.best = r.best.substr(0, r.best.find("algorithm ends"));
  r.batches = t.layer->batches() - batches;
  r.evaluations = t.layer->evaluations() - evaluations;
  return r;
}

// Both runs use the same fixture and bowl, so every result, log and evaluation count must match;
// only the number of model-layer calls differs.
TEST_F(BeesDriver, BatchModeEqualsSingleMode) {
  const RunResult single = run_bowl(*this, 1);
  const RunResult batch = run_bowl(*this, 3);
  ASSERT_EQ(single.status, 0);
  ASSERT_EQ(batch.status, 0);
  EXPECT_EQ(batch.sets, single.sets);
  EXPECT_TRUE(batch.final == single.final);
  EXPECT_EQ(batch.chi2log, single.chi2log);
  EXPECT_EQ(batch.best, single.best);
  EXPECT_EQ(batch.evaluations, single.evaluations);
  // Single mode: the hive, every moved bee, the two re-evaluations. Batch
  // mode: the hive, at most one call per site slot (Q + 2Q) and one for the
  // scouts per iteration, the two re-evaluations.
  const long hive = 2 * (11 * 4 + 5 * 2);
  // Single mode evaluates the hive in one call and every later bee in its own call, so the calls
  // number evaluations - 108 + 1.
  EXPECT_EQ(single.batches, single.evaluations - hive + 1);
  // The bounds are 1 + 5 x 7 + 2 = 38 calls at most, and 1 + 5 x 2 + 2 = 13 at least, for the five
  // iterations.
  EXPECT_LE(batch.batches, 1 + 5 * (2 + 4 + 1) + 2);
  EXPECT_GE(batch.batches, 1 + 5 * 2 + 2);
}

// One free parameter on a box of one point, a constant chi-square: every
// line of the reports is known.
JobArgs point_job(BeesDriver& t) {
  // Every bee of this job sits at 7 and scores 5, so each report line is known in advance.
  // printflag is set because the tests below also check the screen.
  t.chi2 = [](const Array<double, 1>&) { return 5.0; };
  // With one free parameter and Q = 1 the hive holds 1 x (11 + 5) = 16 bees, the count the report
  // tests expect.
  JobArgs job = t.make(1, 1, {{{true, 7, 7, 7}, {}, {}}});
  job.printflag = 1;
  return job;
}

TEST_F(BeesDriver, ReportLinesOfAStopAtTheLimit) {
  JobArgs job = point_job(*this);
  job.chi2limit = 5.0;  // a best chi-square equal to the limit stops
  bees::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const std::string iteration = "                    1     5.000000000000000E+00     7.000000000000000E+00";
  const std::string stop = "           Iteration stopped. chi^2 (=5.000000000000000E+00) dropped below limit = "
                           "5.000000000000000E+00";
  const std::string log = fit_log_text("fit__Bees.log");
  EXPECT_NE(log.find("           Limit for chi^2 =     5.000000000000000E+00\n \n"
                     "           Number of Bees =         16\n \n"
                     "           Iteration:                    chi^2:     Parameter:\n" +
                     iteration + "\n  \n" + stop + "\n \n \n           Best results:\n"
                     "             Site number:    1, chi^2 =     5.000000000000000E+00,  "
                     "Parameterset = 7.000000000000000E+00\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("number of iterations"), std::string::npos);
  EXPECT_NE(out.str().find(iteration + "\n \n" + stop + "\n"), std::string::npos) << out.str();
  const std::string param = fit_log_text("fit__Bees.log.param");
  // rfind with start position 0 can only match at the beginning, so comparing it with 0 checks
  // that the parameter log starts with this header.
  EXPECT_EQ(param.rfind(" \nlog-file containing the actual values of the parameters used in the Bees algorithm:\n" +
                            std::string(93, '-') + "\n \n  \n  \n" + std::string(123, '*') +
                            "\nIteration:     1,  chi^2 =     5.000000000000000E+00\n  \n  \n"
                            "Parameters: 7.000000000000000E+00\n" + std::string(123, '-') + "\n",
                        0),
            0u)
      << param;
  EXPECT_NE(param.find("-end_input-file" + std::string(108, '-') + "\n  \n" + std::string(123, '=') + "\n  \n"),
            std::string::npos);
}

TEST_F(BeesDriver, NoIterationReportsTheInitialHive) {
  JobArgs job = point_job(*this);
  job.maxiterations = 0;
  bees::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const std::string log = fit_log_text("fit__Bees.log");
  EXPECT_NE(log.find("Parameter:\n  \n           Iteration stopped. Number of iterations is equal to max. number "
                     "of iterations =      0\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(fit_log_text("fit__Bees.log.param").find("Iteration:"), std::string::npos);
  EXPECT_EQ(job.finalparameterset(1, 1), 7.0);
  // The 16 hive evaluations plus one re-evaluation of the single site, with no iteration in
  // between.
  EXPECT_EQ(lines_of(fit_log_text("fit__Bees.log.chi2")).size(), 16u + 1u);  // the hive, the re-evaluation
}

TEST_F(BeesDriver, RequestedBeesTruncatedAndOnlyEnlarging) {
  // A bee request is truncated and can only enlarge the hive of 16: 20.9 becomes 20, while 12.9
  // (12) and 0 both leave 16.
  for (const auto& [setting, bees] : std::vector<std::pair<double, int>>{{20.9, 20}, {12.9, 16}, {0.0, 16}}) {
    JobArgs job = point_job(*this);
    job.maxiterations = 0;
    job.algorithmsettings(3) = setting;
    bees::mainalg(job);
    ASSERT_EQ(job.status, 0);
    EXPECT_NE(fit_log_text("fit__Bees.log").find("Number of Bees = " + fmt_i(bees, 10)), std::string::npos)
        << setting;
  }
}

TEST_F(BeesDriver, RefusedInputs) {
  struct Case {
    const char* what;
    int sets;
    double bees;
    bool valid_chi2;
    std::string message;
    bool evaluates;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {"hive beyond the integer range", 20000, 0, true,
            "The hive of nfit x (11 Q^2 + 5 Q) bees for 2 free parameters and Q = 20000 result sets (seventh "
            "command-line value) lies beyond the range of whole numbers.",
            false},
           {"bee count not a number", 1, nan, true, "The algorithm setting 3 (= NaN) is not a finite number.", false},
           {"bee count beyond the integer range", 1, 1e10, true, "algorithm setting 3", false},
           {"no result set", 0, 0, true, "result sets (seventh command-line value); at least one is needed.", false},
           {"no valid site", 1, 0, false, "The fit produced no valid parameter set", true}}) {
    SCOPED_TRACE(c.what);
    // A chi-square of 1e99 makes every site invalid; only that case reaches the model, so only it
    // has evaluates set.
    chi2 = c.valid_chi2 ? bowl : [](const Array<double, 1>&) { return 1e99; };
    JobArgs job = make(c.sets, 1, kTwoFree);
    job.algorithmsettings(3) = c.bees;
    const long evaluations = layer->evaluations();
    // The screen buffer is cleared so that the message must come from this case's run.
    out.str("");
    bees::mainalg(job);
    EXPECT_NE(job.status, 0);
    EXPECT_NE(last_driver_status(), 0);
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    EXPECT_NE(fit_log_text("fit__Bees.log").find(c.message), std::string::npos);
    EXPECT_EQ(layer->evaluations() > evaluations, c.evaluates);
    EXPECT_FALSE(fs::exists(root.path() / "bees__Bees__site_1.out.input"));
    // The driver status is reset so that the next case's nonzero check reflects only its own run.
    set_last_driver_status(0);
  }
}

// A hive the process cannot hold ends the run at once with the hive's block
// and a sentence naming what sized it, the bee request or the result-set
// count: nothing is evaluated and the process does not grow first.
TEST_F(BeesDriver, HiveBeyondMemoryIsRefusedBeforeAnyBee) {
  struct Case {
    const char* what;
    int sets;
    double bees;
    std::string input;
  };
  for (const Case& c : std::vector<Case>{
           {"the bee request", 1, 2000000000, "The number of bees (algorithm setting 3 = 2000000000.0000000)"},
           {"the result-set count", 9000, 0,
            "The result-set count (command-line value 7 = 9000, a hive of 2 x (11 Q^2 + 5 Q) bees)"}}) {
    SCOPED_TRACE(c.what);
    // The hive is sized the same way the driver sizes it; with Q = 9000 it holds 2 x (11 x 9000^2
    // + 5 x 9000) = 1,782,090,000 bees, still an int. The case is skipped where the memory limit
    // could hold the hive.
    const int numberbees = number_of_bees(c.sets, 2, static_cast<int>(c.bees));
    if (hive_request(numberbees, 2).fits(process_memory_limit().bytes))
      GTEST_SKIP() << "this process may hold a hive of " << numberbees << " bees";
    JobArgs job = make(c.sets, 1, kTwoFree);
    job.algorithmsettings(3) = c.bees;
    out.str("");
    const long evaluations = layer->evaluations();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    // The fatal error then throws FatalError instead of ending the process; it is switched back
    // off afterwards for later tests.
    set_fatal_throws(true);
    EXPECT_THROW(bees::mainalg(job), FatalError);
    set_fatal_throws(false);
    getrusage(RUSAGE_SELF, &after);
    // The peak resident size may grow by less than 100 MiB, so the hive must be refused before it
    // is allocated.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024);  // KiB
    EXPECT_EQ(layer->evaluations(), evaluations);
    EXPECT_FALSE(beevariables.floatbee_fitness.allocated());
    const std::string lines = "Error in subroutine InitalizeFloatbee:\n  Can not allocate variables floatbee_fitness etc.\n  " +
                              c.input + " asks for ";
    const std::string what = " of memory (a hive of " + std::to_string(numberbees) +
                             " bees with 2 free values each, and a batch of all of them), more than the ";
    // The same sentence must reach both the screen and the fit log.
    for (const std::string& text : {out.str(), fit_log_text("fit__Bees.log")}) {
      EXPECT_NE(text.find(lines), std::string::npos) << text;
      EXPECT_NE(text.find(what), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace velor::beestest
