// The hybrid swarm run: its start population, the best site it holds in the
// population, and its reports and stops, on the fake model layer.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/swarm/hybrid_swarm_run.h"
#include "algorithms/swarm/pso_variables.h"
#include "framework/functioncalling.h"
#include "framework/random.h"
#include "swarm_fixture.h"

namespace velor {
namespace {

using HybridRun = testing::SwarmJob;
using testing::Limits;

// p and q of the simplex offsets for two free parameters.
constexpr double kP2 = 0.9659258262890682, kQ2 = 0.2588190451025207;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Seed -1: the draw after the discarded one places x0; rows 3-6 move by half
// the range of the last parameter (10) and are repaired into the band of
// 0.001 of the range inside a violated limit; row 7 is 2 x0(1), clamped.
TEST_F(HybridRun, StartPopulationOfTwoParameters) {
  job({{-10, 10}, {-10, 10}});
  seed_swarm_sequence();
  const Array<double, 2> rows = start_population(2, 7);
  const double x1 = -10 + 20 * 0.17114841363267583, x2 = -10 + 20 * 0.6423839040900616;
  EXPECT_DOUBLE_EQ(rows(1, 1), x1);
  EXPECT_DOUBLE_EQ(rows(1, 2), x2);
  EXPECT_NEAR(rows(2, 1) - rows(1, 1), kP2, 1e-14);
  EXPECT_NEAR(rows(2, 2) - rows(1, 2), kQ2, 1e-14);
  EXPECT_EQ(row(rows, 3), (std::vector<double>{x1 + 10, x2}));
  EXPECT_EQ(rows(4, 1), x1);
  EXPECT_GE(rows(4, 2), 10 - 0.02);  // x2 + 10 lies above the limit
  EXPECT_LE(rows(4, 2), 10.0);
  EXPECT_GE(rows(5, 1), -10.0);  // x1 - 10 lies below the limit
  EXPECT_LE(rows(5, 1), -10 + 0.02);
  EXPECT_EQ(rows(5, 2), x2);
  EXPECT_EQ(row(rows, 6), (std::vector<double>{x1, x2 - 10}));
  EXPECT_EQ(row(rows, 7), (std::vector<double>{-10, -10}));  // 2 x1 < -10
}

// Scripted deviates (the first one is the discarded draw of the seed).
TEST_F(HybridRun, StartPopulationShiftsByHalfTheLastRange) {
  struct Case {
    const char* what;
    std::vector<Limits> limits;
    std::vector<double> deviates;
    std::vector<std::vector<double>> rows;
  };
  const std::vector<Case> cases{
      // ranges 10 and 2: x0 = (3, 1), every swarm row moves by 1, also in
      // the coordinate of range 10
      {"ranges 10 and 2",
       {{0, 10}, {0, 2}},
       {0.9, 0.3, 0.5},
       {{3, 1}, {3 + kP2, 1 + kQ2}, {4, 1}, {3, 2}, {2, 1}, {3, 0}, {6, 2}}},
      // one parameter: x0 = 3 in [0, 4]; 3 + 2 is repaired to
      // 3.996 + 0.004 · 0.5; 3 - 2; the constant row 6 clamped to 4
      {"one parameter", {{0, 4}}, {0.9, 0.75, 0.5}, {{3}, {3.996 + 0.004 * 0.5}, {1}, {4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    job(c.limits);
    ScriptedDeviates deviates(c.deviates);
    seed_swarm_sequence();
    const int n = static_cast<int>(c.limits.size());
    const Array<double, 2> rows = start_population(n, 3 * n + 1);
    EXPECT_EQ(deviates.used(), c.deviates.size());
    for (int i = 1; i <= 3 * n + 1; ++i)
      for (int k = 1; k <= n; ++k) EXPECT_NEAR(rows(i, k), c.rows[i - 1][k - 1], 1e-12) << i << "," << k;
    TearDown();
  }
}

TEST_F(HybridRun, BestSiteOutsideThePopulationTakesRowOne) {
  job({{-10, 10}, {-10, 10}});
  Variables& V = variables;
  V.bestsitesparamset(1, 1) = 0.25;
  V.bestsitesparamset(1, 2) = 7;
  V.bestsitesparamset(1, 3) = 8;
  Array<double, 2> pop = rows({{1, 1}, {2, 2}, {3, 3}});
  Array<double, 1> f = values({1, 2, 3});
  hold_best_site(pop, f, 3, 2);
  EXPECT_EQ(row(pop, 1), (std::vector<double>{7, 8}));
  EXPECT_EQ(f(1), 0.25);
  EXPECT_EQ(row(pop, 2), (std::vector<double>{2, 2}));
  // held by particle 2: nothing changes
  pop = rows({{1, 1}, {2, 2}, {3, 3}});
  f = values({0.1, 0.25, 3});
  hold_best_site(pop, f, 3, 2);
  EXPECT_EQ(row(pop, 1), (std::vector<double>{1, 1}));
  EXPECT_EQ(f(1), 0.1);
}

struct RunCase {
  const char* what;
  int maxpsoiter;
  double chi2lim;
  int reports;
  std::string notice;
};

// chi^2 = 1 + x1^2 + x2^2: the limit 0 is never reached, 1e10 at once.
TEST_F(HybridRun, ReportsAndStops) {
  const std::string chi2_notice = "Iteration stopped. chi^2 (=";
  const std::vector<RunCase> cases{
      {"iteration limit", 3, 0.0, 3,
       "Iteration stopped. Number of iterations is equal to max. number of iterations =      3"},
      {"chi-square limit", 3, 1e10, 1, chi2_notice},
      {"both limits", 1, 1e10, 1, chi2_notice},
      {"no iteration asked for", 0, 0.0, 1,
       "Iteration stopped. Number of iterations is equal to max. number of iterations =      0"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    job({{-10, 10}, {-10, 10}});
    std::ostringstream plog;
    functioncalling.parameterlog = &plog;
    fitlog.str("");
    chi2_of = [](const std::vector<double>& x) { return 1 + x[0] * x[0] + x[1] * x[1]; };
    psovariables.maxpsoiter = c.maxpsoiter;
    psovariables.chi2lim = c.chi2lim;
    Array<double, 2> sets(3, 3);
    callpso(2, 3, 7, sets, 1, 2, 1, 1, {});
    functioncalling.parameterlog = nullptr;
    const std::string log = fitlog.str(), param = plog.str();
    EXPECT_EQ(psovariables.iterat, c.reports);
    for (int i = 0; i <= c.reports + 1; ++i) {
      const bool reported = i >= 1 && i <= c.reports;
      EXPECT_EQ(count(log, "\n" + std::string(11, ' ') + std::string(9, ' ') + std::to_string(i) + "     "),
                reported ? 1u : 0u)
          << i;
      EXPECT_EQ(count(param, "Iteration:     " + std::to_string(i) + ",  chi^2 = "), reported ? 1u : 0u) << i;
    }
    EXPECT_EQ(count(param, "\n  \n" + std::string(123, '=') + "\n  \n"), static_cast<size_t>(c.reports));
    EXPECT_EQ(count(log, "Iteration stopped."), 1u);
    EXPECT_NE(log.find("\n  \n           " + c.notice), std::string::npos) << log;
    // best sites: three, each row a full vector with the fixed value
    EXPECT_EQ(variables.qualitylimit, 3);
    EXPECT_NE(log.find(" \n \n           Best results:\n"), std::string::npos);
    for (int s = 1; s <= 3; ++s) {
      EXPECT_EQ(count(log, "             Site number:    " + std::to_string(s) + ", chi**2 = "), 1u);
      EXPECT_EQ(sets(s, 2), 7.0);
      EXPECT_EQ(sets(s, 1), variables.bestsitesparamset(s, 2));
      EXPECT_EQ(sets(s, 3), variables.bestsitesparamset(s, 3));
    }
    // a holds best site 1 in its free entries
    EXPECT_EQ(psovariables.a(1), variables.bestsitesparamset(1, 2));
    EXPECT_EQ(psovariables.a(3), variables.bestsitesparamset(1, 3));
    TearDown();
  }
}

// The screen shows the start lines and the reports only with printflag; the
// log receives them either way.
TEST_F(HybridRun, StartLinesAndReportLine) {
  job({{-10, 10}});
  variables.printflag = 1;
  chi2_of = [](const std::vector<double>& x) { return 1 + x[0] * x[0]; };
  psovariables.maxpsoiter = 1;
  Array<double, 2> sets(3, 2);
  callpso(1, 2, 4, sets, 1, 2, 1, 1, {});
  const std::string start = "           Number of particles =          4\n \n \n           Iteration:" +
                            std::string(20, ' ') + "chi^2:" + std::string(5, ' ') + "Parameter:\n";
  EXPECT_EQ(fitlog.str().rfind(start, 0), 0u) << fitlog.str();
  const std::string out = this->out.str();
  EXPECT_EQ(out.rfind(start + "           Initialize model function .." + std::string(20, ' ') + "\r", 0), 0u);
  char line[200];
  std::snprintf(line, sizeof line, "\n%21d%26.15E     %.15E\n", 1, variables.bestsitesparamset(1, 1),
                variables.bestsitesparamset(1, 2));
  EXPECT_NE(out.find(std::string("\r") + (line + 1)), std::string::npos) << line;
  EXPECT_NE(fitlog.str().find(line), std::string::npos);
  // chi^2 = 1 + x^2 needs more than 1 to be at the limit
  EXPECT_NE(out.find("\n \n           Iteration stopped. Number of iterations"), std::string::npos);
}

}  // namespace
}  // namespace velor
