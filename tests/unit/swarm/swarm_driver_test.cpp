// The swarm driver run in-process on the fake model layer: a straight line
// y = a + b x through made-up points, registered in one model input file,
// with a third parameter c held fixed.
#include "algorithms/swarm/swarm_driver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/swarm/hybrid_swarm_run.h"
#include "algorithms/swarm/pso_variables.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "model/fake_layer.h"
#include "support/memory_limit.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using fixtures::read_text_file;

// kJob is handed to InProcessRun. kPoints is the number of data points in the line job.
constexpr int kJob = 4;
constexpr int kPoints = 8;

TEST(SwarmParticles, CountIsAtLeastAndAtMostThreeNPlusOne) {
  struct Case {
    double requested;
    int nfit, particles;
    bool warns;
  };
  // The request is truncated. A result up to 3 n + 1 (for example 13.9 → 13 with n = 4) gives 3 n
  // + 1 silently, and a larger one (20.7 → 20) is capped with a warning. With n = 0 the swarm
  // holds 1 particle, so 2.9 warns and 0.5 does not.
  for (const Case& c : std::vector<Case>{{0, 4, 13, false},
                                         {5, 4, 13, false},
                                         {-3, 4, 13, false},
                                         {13.9, 4, 13, false},
                                         {20.7, 4, 13, true},
                                         {1e30, 4, 13, true},
                                         {2.9, 0, 1, true},
                                         {0.5, 0, 1, false}}) {
    SCOPED_TRACE(c.requested);
    std::string warning;
    EXPECT_EQ(swarm::particle_count(c.requested, c.nfit, warning), c.particles);
    EXPECT_EQ(!warning.empty(), c.warns);
    if (c.warns) {
      EXPECT_NE(warning.find("algorithm setting 3"), std::string::npos);
    }
  }
  std::string warning;
  swarm::particle_count(20.7, 4, warning);
  EXPECT_EQ(warning, "Warning: algorithm setting 3 asks for 20 particles; the swarm holds 3 x 4 + 1 = 13 particles.");
}

// Defaults: a free in [-10, 10] written as ES25.15, b free, three result sets, setting 3 at 0 (no
// request), three iterations, and one algorithm call with index 1.
struct JobSetup {
  bool b_free = true;
  std::string a_format = "ES25.15";
  double a_lo = -10, a_hi = 10;
  int sets = 3;
  double setting3 = 0;
  int maxiterations = 3;
  int calls = 1, index = 1;
};

// y = 1.5 - 0.75 x at x = 0.5 p, each y moved by 0.01 ((37 p mod 5) - 2).
fixtures::LinePoints swarm_points() {
  fixtures::LinePoints pts;
  for (int p = 1; p <= kPoints; ++p) {
    pts.x.push_back(0.5 * p);
    // (37 p mod 5) - 2 lies in -2 to 2. For example, p = 2 gives 74 mod 5 = 4, so y = 1.5 - 0.75 +
    // 0.02 = 0.77.
    pts.y.push_back(1.5 - 0.75 * pts.x.back() + 0.01 * ((p * 37) % 5 - 2));
    pts.e.push_back(0.1);
  }
  return pts;
}

class SwarmDriver : public fixtures::InProcessRun {
 protected:
  SwarmDriver() : InProcessRun(kJob) {}
  void SetUp() override {
    InProcessRun::SetUp();
    // The swarm's shared variables are reset before and after each test so that no state carries
    // from one test to the next.
    psovariables.reset();
  }
  void TearDown() override {
    InProcessRun::TearDown();
    psovariables.reset();
  }
  double line_value(const Array<double, 1>& a, double x) override {
    // In the integer model the model value is trunc(a) at every x, so the best site's model value
    // is 1.
    return integer_model ? std::trunc(a(1)) : InProcessRun::line_value(a, x);
  }
  FakeModel fake_model() override {
    FakeModel m = InProcessRun::fake_model();
    m.chi2 = [this](const Array<double, 1>& a) -> double {
      // A NaN for every set leaves no valid parameter set. The integer chi-square 1 + (trunc(a) -
      // 1)^2 gives 2, 1, 2 for trunc(a) = 0, 1, 2, so trunc(a) = 1 is best.
      if (nan_model) return std::numeric_limits<double>::quiet_NaN();
      if (integer_model) return 1 + (std::trunc(a(1)) - 1) * (std::trunc(a(1)) - 1);
      double chi2 = 0.0;
      for (int p = 1; p <= kPoints; ++p) {
        // Residuals use the same 0.1 error as the points, matching the per-site check in
        // ReturnsTheBestSites.
        const double r = (y[p - 1] - a(1) - a(2) * x[p - 1]) / 0.1;
        chi2 += r * r;
      }
      return chi2;
    };
    return m;
  }

  // The line job with a and b free (or only a), c fixed at 2.
  JobArgs make(const JobSetup& s) {
    fixtures::LineJobOptions o;
    o.qualitylimit = s.sets;
    o.maxiterations = s.maxiterations;
    o.sortchi2flag = 0;
    o.numberalgorithmcalls = s.calls;
    o.algorithmcallindex = s.index;
    o.algorithmsettings = fixtures::AlgorithmSettings{};
    (*o.algorithmsettings)[2] = s.setting3;
    o.points = points;
    o.parameters = {{"a", 1.0, true, s.a_lo, s.a_hi, s.a_format},
                    {"b", 0.0, s.b_free},
                    {"c", 2.0, false, 0.0, 5.0, "F8.3"}};
    return line_job(o);
  }

  // Runs the driver; the job's parameter table comes back as the job gave it.
  JobArgs fit(const JobSetup& s) {
    JobArgs job = make(s);
    // The table is copied before the run, so the test can check that mainalg hands it back
    // unchanged.
    const Array<double, 2> table = job.parametersetorg;
    swarm::mainalg(job);
    EXPECT_EQ(job.status, 0) << out.str();
    EXPECT_EQ(job.parametersetorg, table);
    return job;
  }

  fs::path site_file(int s, const std::string& call = "") {
    // For example, call "__call_-1" and s = 1 give line__PSO__call_-1__site_1.out.input.
    return root.path() / ("line__PSO" + call + "__site_" + std::to_string(s) + ".out.input");
  }
  std::string fit_log(const std::string& call = "") { return root_file("fit__PSO" + call + ".log"); }

  // points is declared before x and y, so it is built before those references bind to its vectors.
  const fixtures::LinePoints points = swarm_points();
  const std::vector<double>& x = points.x;
  const std::vector<double>& y = points.y;
  bool integer_model = false, nan_model = false;
};

// Every best site comes back: its full vector, model values and per-point
// chi-square; the job's parameter table is left as the job gave it.
TEST_F(SwarmDriver, ReturnsTheBestSites) {
  const JobArgs job = fit({});
  EXPECT_EQ(job.qualitylimit, 3);
  const std::string log = fit_log();
  // Two free parameters give 3 x 2 + 1 = 7 particles.
  EXPECT_NE(log.find("           Number of particles =          7\n"), std::string::npos);
  EXPECT_NE(log.find("           Start Particle-Swarm algorithm (MPI version) ..\n \n"), std::string::npos);
  double previous = 0.0;
  for (int s = 1; s <= 3; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(job.finalparameterset(s, 3), 2.0);
    double chi2 = 0.0;
    for (int p = 1; p <= kPoints; ++p) {
      const double m = job.finalparameterset(s, 1) + job.finalparameterset(s, 2) * x[p - 1];
      EXPECT_NEAR(job.fitfunctionout(s, 1, p, 1), m, 1e-12);
      const double r = (y[p - 1] - m) / 0.1;
      EXPECT_NEAR(job.chi2values(s, 1, p, 1), r * r, 1e-9);
      chi2 += r * r;
    }
    // Sites come back in non-decreasing chi-square order.
    EXPECT_GE(chi2, previous);
    previous = chi2;
    EXPECT_TRUE(fs::exists(site_file(s)));
  }
  EXPECT_NE(read_text_file(site_file(1)).find("c=   2.000"), std::string::npos);
  EXPECT_FALSE(fs::exists(site_file(4)));
}

// Of five sites asked for only three can be filled (an integer-formatted
// parameter with three values): three result sets, three site lines, three
// files.
TEST_F(SwarmDriver, FewerFilledSitesLowerTheResultSetCount) {
  JobSetup s;
  s.sets = 5;
  s.b_free = false;
  // An I5 parameter in [0, 2.999] with b fixed can only take 0, 1 or 2, so only three distinct
  // sets exist out of the five asked for.
  s.a_format = "I5";
  s.a_lo = 0;
  s.a_hi = 2.999;
  s.maxiterations = 5;
  integer_model = true;
  const JobArgs job = fit(s);
  EXPECT_EQ(job.qualitylimit, 3);
  const std::string log = fit_log();
  for (int site = 1; site <= 5; ++site) {
    SCOPED_TRACE(site);
    const bool filled = site <= 3;
    EXPECT_EQ(log.find("Site number:    " + std::to_string(site) + ", chi**2 = ") != std::string::npos, filled);
    EXPECT_EQ(fs::exists(site_file(site)), filled);
    // Sites that were not filled keep 0 where c would stand.
    EXPECT_EQ(job.finalparameterset(site, 3), filled ? 2.0 : 0.0);
  }
  EXPECT_EQ(std::trunc(job.finalparameterset(1, 1)), 1.0);
  EXPECT_EQ(job.fitfunctionout(1, 1, 1, 1), 1.0);
}

TEST_F(SwarmDriver, SignedCallIndexInTheNames) {
  JobSetup s;
  s.calls = 2;
  // A negative call index keeps its sign in the log, chi-square and site file names.
  s.index = -1;
  const JobArgs job = fit(s);
  EXPECT_EQ(job.fitlog, (root.path() / "fit__PSO__call_-1.log").string());
  EXPECT_TRUE(fs::exists(site_file(1, "__call_-1")));
  EXPECT_TRUE(fs::exists(root.path() / "fit__PSO__call_-1.log.chi2"));
}

TEST_F(SwarmDriver, RequestAboveThreeNPlusOneIsCappedWithAWarning) {
  JobSetup s;
  s.setting3 = 20.7;
  JobArgs job = make(s);
  // printflag 1 sends the warning to standard output as well as the log.
  job.printflag = 1;
  swarm::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  // With two free parameters the cap is 7, and the request 20.7 is reported as 20.
  const std::string warning =
      "           Warning: algorithm setting 3 asks for 20 particles; the swarm holds 3 x 2 + 1 = 7 particles.\n";
  EXPECT_NE(fit_log().find(warning), std::string::npos);
  EXPECT_NE(out.str().find(warning), std::string::npos);
  EXPECT_NE(fit_log().find("Number of particles =          7\n"), std::string::npos);
}

struct FailureCase {
  const char* what;
  int sets;
  double setting3;
  bool nan_model;
  std::string message;
};

TEST_F(SwarmDriver, FailuresEndWithNonZeroStatus) {
  // The first two cases are refused before any evaluation. The NaN model is evaluated but leaves
  // no valid set.
  const std::vector<FailureCase> cases{
      {"no result set", 0, 0, false, "0 result sets (seventh command-line value)"},
      {"particle count not a number", 3, std::numeric_limits<double>::quiet_NaN(), false,
       "algorithm setting 3 (= NaN) is not a finite number"},
      {"no valid parameter set", 3, 0, true, "no valid parameter set"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp is repeated for each case so that each case starts with fresh fixture state, as a new
    // test would.
    SetUp();
    JobSetup s;
    s.sets = c.sets;
    s.setting3 = c.setting3;
    nan_model = c.nan_model;
    JobArgs job = make(s);
    swarm::mainalg(job);
    EXPECT_NE(job.status, 0);
    EXPECT_NE(last_driver_status(), 0);
    EXPECT_NE(fit_log().find(c.message), std::string::npos) << fit_log();
    EXPECT_NE(out.str().find(c.message), std::string::npos);
    EXPECT_FALSE(fs::exists(site_file(1)));
    // Only the NaN-model case gets as far as evaluating the model.
    EXPECT_EQ(evaluations > 0, c.nan_model);
    // The log is removed so that the next case's search sees only its own messages.
    fs::remove(root.path() / "fit__PSO.log");
    nan_model = false;
    evaluations = 0;
  }
}

// The swarm grows with the square of the free parameters: a swarm the process
// cannot hold ends the run with a message naming the free parameters, before
// anything is evaluated and before the process grows.
TEST_F(SwarmDriver, SwarmBeyondMemoryIsRefusedBeforeAnyParticle) {
  int nfit = 1000;
  while (swarm_run_request(nfit, 3 * nfit + 1).fits(process_memory_limit().bytes) && nfit < 128000) nfit *= 2;
  if (swarm_run_request(nfit, 3 * nfit + 1).fits(process_memory_limit().bytes))
    GTEST_SKIP() << "this process may hold a swarm of " << nfit << " free parameters";
  fixtures::LineJobOptions o;
  o.points = points;
  o.parameters.clear();
  // Each parameter is counted as free, since the expected message names nfit fit flags.
  for (int k = 1; k <= nfit; ++k) o.parameters.push_back({"p" + std::to_string(k), 0.0});
  JobArgs job = line_job(o);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  swarm::mainalg(job);
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the peak size in KiB. A peak that grows by less than 100 MiB shows the refusal
  // came before any large allocation.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024);  // KiB
  EXPECT_NE(job.status, 0);
  EXPECT_NE(last_driver_status(), 0);
  EXPECT_EQ(evaluations, 0);
  EXPECT_FALSE(fs::exists(site_file(1)));
  const std::string n = std::to_string(nfit);
  const std::string lines = "Error in subroutine MainAlg:\n  The number of free parameters (" + n +
                            " fit flags set in the parameter table) asks for ";
  const std::string what = "(" + std::to_string(3 * nfit + 1) + " particles with " + n +
                           " free values each, and the swarm phase's tables)";
  for (const std::string& text : {out.str(), fit_log()}) {
    EXPECT_NE(text.find(lines), std::string::npos) << text;
    EXPECT_NE(text.find(what), std::string::npos) << text;
  }
}

// Without free parameter the fixed set is evaluated once and comes back as
// site 1 (evaluated once more for its model values, as every site).
TEST_F(SwarmDriver, NoFreeParameter) {
  JobArgs job = make({});
  // Zeroing these entries for a and b leaves no free parameter.
  job.parametersetorg(2, 1) = 0.0;
  job.parametersetorg(2, 2) = 0.0;
  swarm::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  // One evaluation for the fixed set and one more for its model values.
  EXPECT_EQ(evaluations, 2);
  EXPECT_EQ(job.qualitylimit, 1);
  EXPECT_EQ(job.finalparameterset(1, 1), 1.0);
  EXPECT_EQ(job.finalparameterset(1, 3), 2.0);
  // a = 1 and b = 0, so the line's value is 1 at every x.
  EXPECT_EQ(job.fitfunctionout(1, 1, 2, 1), 1.0);
  EXPECT_TRUE(fs::exists(site_file(1)));
  EXPECT_FALSE(fs::exists(site_file(2)));
}

}  // namespace
}  // namespace velor
