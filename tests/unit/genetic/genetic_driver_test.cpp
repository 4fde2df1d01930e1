// The genetic-algorithm driver run in-process on the fake model layer: a
// straight line y = a + b x through made-up points, a third parameter c that
// the model ignores, all registered in one model input file.
#include "algorithms/genetic/genetic_driver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/genetic/generation_loop.h"
#include "algorithms/genetic/genvariables.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "model/fake_layer.h"
#include "support/format.h"
#include "support/memory_limit.h"
#include "support/messages.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using fixtures::read_text_file;

constexpr int kJob = 4;
constexpr int kPoints = 10;

// The largest resident size this process has had, in KiB.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class GeneticDriver : public fixtures::InProcessRun {
 protected:
  GeneticDriver() : InProcessRun(kJob) {}
  void SetUp() override {
    InProcessRun::SetUp();
    genvariables.reset();
  }
  FakeModel fake_model() override {
    FakeModel m = InProcessRun::fake_model();
    if (constant_chi2) m.chi2 = [](const Array<double, 1>&) { return 7.0; };
    return m;
  }

  // y = 1.5 - 0.75 x; a and b free in [-10, 10] (or only a), c fixed at 2.
  JobArgs make(int sets = 1, bool b_free = true) {
    fixtures::LineData data;
    data.points = kPoints;
    fixtures::LineJobOptions o;
    o.qualitylimit = sets;
    o.maxiterations = 3;
    o.sortchi2flag = 0;
    o.algorithmsettings = fixtures::AlgorithmSettings{};
    (*o.algorithmsettings)[1] = 1;  // range report
    (*o.algorithmsettings)[2] = 0;  // default population
    o.points = fixtures::line_points(data);
    o.parameters[1].free = b_free;
    return line_job(o);
  }

  std::string fit_log() { return read_text_file(root.path() / "fit__Genetic.log"); }
  std::string chi2_log() { return read_text_file(root.path() / "fit__Genetic.log.chi2"); }

  bool constant_chi2 = false;
};

TEST_F(GeneticDriver, SitesRangesAndFilesComeBack) {
  JobArgs job = make(3);
  genetic::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(job.qualitylimit, 3);  // the job's count is left as given
  const std::string log = fit_log();
  EXPECT_NE(log.find("log-file for Genetic algorithm:\n" + std::string(31, '-')), std::string::npos);
  EXPECT_NE(log.find("           Number of chromosomes =         10\n  \n"), std::string::npos);
  EXPECT_EQ(count_of(log, "Site number: "), 3u);
  EXPECT_EQ(count_of(log, "Lower limits:  "), 3u);
  EXPECT_NE(log.find("Iteration stopped. Number of iterations is equal to max. number of iterations =      3"),
            std::string::npos);
  // sets 1..3 in ascending chi-square, each with its model values
  double previous = -1.0;
  for (int s = 1; s <= 3; ++s) {
    double chi2 = 0.0;
    for (int p = 1; p <= kPoints; ++p) {
      const double x = 0.5 * p;
      const double m = job.finalparameterset(s, 1) + job.finalparameterset(s, 2) * x;
      EXPECT_NEAR(job.fitfunctionout(s, 1, p, 1), m, 1e-9 * (1 + std::fabs(m)));
      chi2 += job.chi2values(s, 1, p, 1);
    }
    EXPECT_GE(chi2, previous) << s;
    previous = chi2;
    EXPECT_EQ(job.finalparameterset(s, 3), 2.0);
    EXPECT_TRUE(fs::exists(root.path() / ("line__Genetic__site_" + std::to_string(s) + ".out.input"))) << s;
  }
  // row 1 = the best site over the fixed start value, row 2 the flags, rows
  // 3/4 covering every site
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(job.parametersetorg(1, i), job.finalparameterset(1, i)) << i;
    for (int s = 1; s <= 3; ++s) {
      EXPECT_LE(job.parametersetorg(3, i), job.finalparameterset(s, i));
      EXPECT_GE(job.parametersetorg(4, i), job.finalparameterset(s, i));
    }
  }
  EXPECT_EQ(job.parametersetorg(2, 1), 1.0);
  EXPECT_EQ(job.parametersetorg(2, 3), 0.0);
  EXPECT_EQ(job.parametersetorg(3, 3), 0.0);  // a fixed parameter keeps its limits
  EXPECT_EQ(job.parametersetorg(4, 3), 5.0);
  const std::string plog = read_text_file(root.path() / "fit__Genetic.log.param");
  // the start heading follows the header at once
  EXPECT_NE(plog.find(std::string(86, '-') + "\n \n  \n  \nInput file with start values of all parameters:"),
            std::string::npos);
  EXPECT_NE(plog.find("Iteration:     3,  chi^2 = "), std::string::npos);
  EXPECT_NE(plog.find(std::string(123, '=')), std::string::npos);
}

TEST_F(GeneticDriver, ReevaluatedSitesEndTheChiSquareLog) {
  JobArgs job = make(3);
  job.sortchi2flag = 0;
  genetic::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  std::vector<std::string> lines;
  std::istringstream in(chi2_log());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 3u);
  for (int s = 1; s <= 3; ++s) {
    std::istringstream line(lines[lines.size() - 4 + s]);
    std::string chi2, a, b;
    line >> chi2 >> a >> b;
    EXPECT_NEAR(std::stod(a), job.finalparameterset(s, 1), 1e-14 * (1 + std::fabs(std::stod(a)))) << s;
    EXPECT_NEAR(std::stod(b), job.finalparameterset(s, 2), 1e-14 * (1 + std::fabs(std::stod(b)))) << s;
  }
  // the re-evaluations leave row 1 at the best site, not the last one
  EXPECT_EQ(job.parametersetorg(1, 1), job.finalparameterset(1, 1));
  EXPECT_EQ(job.parametersetorg(1, 2), job.finalparameterset(1, 2));
  EXPECT_NE(job.parametersetorg(1, 1), job.finalparameterset(3, 1));
}

// With the live plot after every generation no site is evaluated again
// (the chi-square log is shorter by the sites), the plot data are written,
// and row 1 is the best site all the same.
TEST_F(GeneticDriver, NoReevaluationWithTheLivePlot) {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", root.path().c_str(), 1);  // the plot program cannot start here
  std::vector<std::string> logs;
  for (int plot : {1, 0}) {
    JobArgs job = make(3);
    job.plotiteration = plot;
    job.sortchi2flag = 0;
    genetic::mainalg(job);
    ASSERT_EQ(job.status, 0) << out.str();
    logs.push_back(chi2_log());
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(job.parametersetorg(1, i), job.finalparameterset(1, i)) << plot;
    EXPECT_EQ(fs::exists(root.job_dir(kJob) / "plot_data_1.dat"), plot == 0);
  }
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(count_of(logs[1], "\n") + 3, count_of(logs[0], "\n"));
  EXPECT_EQ(logs[0].substr(0, logs[1].size()), logs[1]);
}

TEST_F(GeneticDriver, NoGenerationLimitRunsOneGeneration) {
  for (int maxiter : {0, -4}) {
    SCOPED_TRACE(maxiter);
    JobArgs job = make(1);
    job.maxiterations = maxiter;
    job.algorithmsettings(2) = 0;
    genetic::mainalg(job);
    ASSERT_EQ(job.status, 0) << out.str();
    const std::string log = fit_log();
    EXPECT_EQ(count_of(log, "           Site number: "), 1u);
    EXPECT_EQ(count_of(log, "Lower limits:"), 0u);  // no range report asked for
    const std::string stop = "Iteration stopped. Number of iterations is equal to max. number of iterations = " +
                             fmt_i(maxiter, 6);
    EXPECT_NE(log.find("  \n           " + stop + "\n"), std::string::npos) << log;
    // one generation line: "  <iteration I10><chi2 ES26.15>"
    EXPECT_NE(log.find("                    1  "), std::string::npos);
    EXPECT_EQ(log.find("                    2  "), std::string::npos);
    // the first generation leaves the limits of the job as the range
    EXPECT_LE(job.parametersetorg(3, 1), -10.0);
    EXPECT_GE(job.parametersetorg(4, 1), 10.0);
    EXPECT_TRUE(fs::exists(root.path() / "line__Genetic.out.input"));  // one site: no site piece
  }
}

TEST_F(GeneticDriver, BestEqualToTheLimitStops) {
  genvariables.reset();
  constant_chi2 = true;
  SetUp();
  JobArgs job = make(1);
  job.chi2limit = 7.0;
  job.maxiterations = 50;
  genetic::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const std::string log = fit_log();
  EXPECT_NE(log.find("  \n           Iteration stopped. chi^2 (=7.000000000000000E+00) dropped below limit = "
                     "7.000000000000000E+00\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(count_of(log, "Site number: "), 1u);
}

// Populations where every breeding draw ties (one gene all equal at the
// start, or three rows of which only two can be drawn) still end.
TEST_F(GeneticDriver, TiedBreedingDrawsTerminate) {
  struct Case {
    bool b_free;
    double population;
  };
  for (const Case& c : std::vector<Case>{{false, 0}, {true, 3}, {true, 2}, {false, 2}}) {
    SCOPED_TRACE(c.population);
    JobArgs job = make(2, c.b_free);
    job.algorithmsettings(3) = c.population;
    job.maxiterations = 12;
    genetic::mainalg(job);
    ASSERT_EQ(job.status, 0) << out.str();
    EXPECT_NE(fit_log().find("max. number of iterations =     12"), std::string::npos);
    if (!c.b_free) {
      EXPECT_EQ(job.parametersetorg(1, 2), 0.0);  // fixed b keeps its start value
    }
  }
}

TEST_F(GeneticDriver, WithoutFreeParameterTheJobComesBackUnchanged) {
  JobArgs job = make(2, false);
  job.parametersetorg(2, 1) = 0.0;
  const Array<double, 2> start = job.parametersetorg;
  genetic::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  for (int i = 1; i <= 3; ++i)
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(job.parametersetorg(r, i), start(r, i)) << r << "," << i;
  EXPECT_EQ(job.qualitylimit, 2);
  EXPECT_TRUE(fs::exists(root.path() / "line__Genetic.out.input"));
}

// Fewer filled sites than result sets: the sets beyond come back empty, the
// result parameter sets beyond untouched, and the job's count as it was.
TEST_F(GeneticDriver, FewerSitesThanResultSets) {
  constexpr int kSets = 10;
  JobArgs job = make(kSets, false);
  job.algorithmsettings(3) = 2;
  job.maxiterations = 0;
  job.finalparameterset.fill(-7.0);
  job.fitfunctionout.fill(-7.0);
  genetic::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const int q = static_cast<int>(count_of(fit_log(), "Site number: "));
  ASSERT_GE(q, 1);
  ASSERT_LT(q, kSets);
  EXPECT_EQ(job.qualitylimit, kSets);
  for (int s = 1; s <= kSets; ++s) {
    EXPECT_EQ(job.finalparameterset(s, 3) == -7.0, s > q) << s;
    EXPECT_EQ(job.fitfunctionout(s, 1, 1, 1), s > q ? 0.0 : job.finalparameterset(s, 1)) << s;  // y = a
    EXPECT_EQ(fs::exists(root.path() / ("line__Genetic__site_" + std::to_string(s) + ".out.input")), s <= q) << s;
  }
}

TEST_F(GeneticDriver, NoiseFreeLineIsApproached) {
  JobArgs job = make(1);
  job.algorithmsettings(3) = 30;
  job.maxiterations = 60;
  genetic::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_NEAR(job.parametersetorg(1, 1), 1.5, 0.1);
  EXPECT_NEAR(job.parametersetorg(1, 2), -0.75, 0.05);
}

TEST_F(GeneticDriver, RefusedInputsEndBeforeAnyEvaluation) {
  struct Case {
    std::string what;
    double population;
    int sets;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {"negative population", -3, 1, "The population size (algorithm setting 3 = -3"},
           {"population of one", 1.5, 1, "The population size (algorithm setting 3 = 1.5"},
           {"population not a number", nan, 1, "algorithm setting 3"},
           {"no result set", 0, 0, "result sets"},
       }) {
    SCOPED_TRACE(c.what);
    out.str("");
    evaluations = 0;
    JobArgs job = make(c.sets);
    job.algorithmsettings(3) = c.population;
    genetic::mainalg(job);
    EXPECT_NE(job.status, 0);
    EXPECT_NE(last_driver_status(), 0);
    EXPECT_EQ(evaluations, 0);
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
  }
}

// A population whose tables the process cannot hold ends the run at once with
// the chromosomes' block and the sentence naming the setting: nothing is
// evaluated and the process does not grow first.
TEST_F(GeneticDriver, PopulationBeyondMemoryIsRefusedBeforeAnyTable) {
  constexpr int kPopulation = 2000000000;
  if (generation_tables_request(kPopulation, 2).fits(process_memory_limit().bytes))
    GTEST_SKIP() << "this process may hold the tables of " << kPopulation << " chromosomes";
  JobArgs job = make();
  job.algorithmsettings(3) = kPopulation;
  const long peak = peak_kib();
  set_fatal_throws(true);
  EXPECT_THROW(genetic::mainalg(job), FatalError);
  set_fatal_throws(false);
  EXPECT_LT(peak_kib() - peak, 100 * 1024);
  EXPECT_EQ(evaluations, 0);
  const std::string i13(13, ' ');
  const std::string lines = i13 + "Can not allocate variable chromosomes etc.\n" + i13 +
                            "The population size (algorithm setting 3 = 2000000000.0000000) asks for ";
  const std::string what = " of memory (the generation tables of 2000000000 chromosomes with 2 genes each), more than the ";
  for (const std::string& text : {out.str(), fit_log()}) {
    EXPECT_NE(text.find(lines), std::string::npos) << text;
    EXPECT_NE(text.find(what), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velor
