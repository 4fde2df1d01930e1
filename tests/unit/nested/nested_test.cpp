// The nested-sampling driver, loop, explorer and run in-process on the fake
// model layer (the set-up of nested_fixture.h).
#include "algorithms/nested/nested_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/nested/nested_loop.h"
#include "algorithms/nested/nestedsamplingvariables.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "framework/functioncalling.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "model/fake_layer.h"
#include "model/model.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/memory_limit.h"
#include "nested_fixture.h"
#include "support/messages.h"

namespace velor {
namespace {

using namespace nested_fixture;
namespace fs = std::filesystem;
using fixtures::read_text_file;

// A constant chi-square c: every trial is rejected (ln L' = ln L*), the
// lowest index is discarded each time, and the evidence is the prior mass
// given away times e^-c.
TEST_F(NestedDriver, ConstantChi2GivesTheClosedFormEvidence) {
  const double c = 2.5;
  const int n = 10, m = 50;
  chi2 = [c](const Array<double, 1>&) { return c; };
  JobArgs job = make(n, m);
  job.printflag = 1;
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const Evidence e = evidence_line(out.str());
  ASSERT_TRUE(e.found) << out.str();
  const double lnz = -c + std::log(1.0 - std::exp(-static_cast<double>(m) / n));
  const double h = -std::log(1.0 - std::exp(-static_cast<double>(m) / n));
  EXPECT_NEAR(e.logz, lnz, 1e-9);
  EXPECT_NEAR(n * e.error * e.error, h, 1e-9);
  // n starting objects, ten trials per iteration, then every one of the
  // three sites once in the run and once in the driver
  EXPECT_EQ(chi2_log_lines(), static_cast<size_t>(n + 10 * m + 2 * 3));
  EXPECT_EQ(evaluations, n + 10 * m + 2 * 3);
  EXPECT_EQ(job.qualitylimit, 3);
}

// The number-of-objects line after the limit line, the iteration lines and
// the end of a run without iterations: ln Z stays at its start value (too
// wide for its field), H at 0.
TEST_F(NestedDriver, TextsOfARunWithoutIterations) {
  JobArgs job = make(10, 0);
  job.printflag = 1;
  job.algorithmsettings(3) = 10.9;
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const std::string objects = std::string(11, ' ') + "Number of objects = " + std::string(8, ' ') + "10\n";
  const std::string limit = std::string(11, ' ') + "Limit for chi^2 = ";
  const std::string log = fit_log(), screen = out.str();
  EXPECT_NE(log.find(limit + "    0.000000000000000E+00\n \n" + objects + " \n \n"), std::string::npos) << log;
  EXPECT_NE(screen.find(" \n" + limit + "    0.000000000000000E+00\n \n" + objects + " \n \n"), std::string::npos);
  const Evidence e = evidence_line(screen);
  ASSERT_TRUE(e.found) << screen;
  EXPECT_EQ(e.logz_text, std::string(20, '*'));
  EXPECT_EQ(e.error_text, "        0.0000000000");
  const std::string stop =
      std::string(11, ' ') + "Iteration stopped. Number of iterations is equal to max. number of iterations =      0\n";
  EXPECT_NE(log.find("  \n" + stop), std::string::npos);
  EXPECT_NE(screen.find(" \n" + stop), std::string::npos);
  EXPECT_EQ(log.find("Evidence"), std::string::npos);  // the screen only
  EXPECT_NE(log.find(" \n \n" + std::string(11, ' ') + "Best results:\n" + std::string(13, ' ') +
                     "Site number:    1, chi^2 =     1.000000000000000E+00,  Parameterset = "),
            std::string::npos)
      << log;
  EXPECT_EQ(chi2_log_lines(), 10u + 2 * 3);
}

// With the live plot after every iteration the model layer keeps the sites'
// values: no site is evaluated again, in the run or in the driver. The plot
// program is not found (an empty search path), so nothing is started.
TEST_F(NestedDriver, LivePlotRunsWithoutReevaluation) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  const fs::path empty_bin = root.path() / "bin";
  fs::create_directories(empty_bin);
  setenv("PATH", empty_bin.c_str(), 1);
  JobArgs job = make(6, 5);
  job.plotiteration = 0;
  nested::mainalg(job);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(chi2_log_lines(), 6u + 10 * 5);
  EXPECT_TRUE(fs::exists(dir() / "plot_data_1.dat"));
  EXPECT_EQ(job.qualitylimit, 3);
  for (int p = 1; p <= kPoints; ++p)
    EXPECT_EQ(job.fitfunctionout(1, 1, p, 1), job.finalparameterset(1, 1) + job.finalparameterset(1, 2) * p);
}

TEST_F(NestedDriver, IterationReportAndChi2Stop) {
  chi2 = [](const Array<double, 1>& a) { return (a(1) - 1.0) * (a(1) - 1.0) + (a(2) - 2.0) * (a(2) - 2.0); };
  JobArgs job = make(5, 400);
  job.printflag = 0;
  job.chi2limit = 0.5;
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(out.str(), "");
  const std::string log = fit_log();
  const std::string e2 = R"(\d\.\d{15}E[+-]\d\d)";
  EXPECT_TRUE(std::regex_search(log, std::regex("\n {11}Iteration: {20}chi\\^2: {5}Parameter:\n {20}1 {5}" + e2 +
                                                " {5}-?" + e2 + ",  -?" + e2 + "\n")))
      << log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("  \n {11}Iteration stopped\\. chi\\^2 \\(=(" + e2 +
                                                   ")\\) dropped below limit = 5\\.000000000000000E-01\n")))
      << log;
  EXPECT_LT(std::stod(m[1]), 0.5);
  const std::string plog = read_text_file(dir() / "fit__NS.log.param");
  EXPECT_TRUE(std::regex_search(plog, std::regex("  \n  \n\\*{123}\nIteration:     1,  chi\\^2 = {5}" + e2 +
                                                 "\n  \n  \nParameters: ")))
      << plog;
  EXPECT_NE(plog.find("Input-File     1:  , file: models/toy.in\n  \n-start_input-file"), std::string::npos);
  EXPECT_NE(plog.find("-end_input-file" + std::string(108, '-') + "\n  \n" + std::string(123, '=') + "\n  \n"),
            std::string::npos);
}

// One free parameter with a Gaussian likelihood inside a wide box: the
// evidence is the Gaussian's area over the box width.
TEST_F(NestedDriver, GaussianEvidenceWithinItsError) {
  const double mu = 1.3, sigma = 0.4, l = -2.0, u = 6.0;
  chi2 = [=](const Array<double, 1>& a) { return std::pow((a(1) - mu) / sigma, 2); };
  JobArgs job = make(100, 1500, 3, /*one_free=*/true, l, u);
  job.printflag = 1;
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str().substr(0, 2000);
  const Evidence e = evidence_line(out.str());
  ASSERT_TRUE(e.found);
  EXPECT_GT(e.error, 0.0);
  EXPECT_NEAR(e.logz, std::log(sigma * std::sqrt(M_PI) / (u - l)), 3.0 * e.error);
  EXPECT_NEAR(job.finalparameterset(1, 1), mu, 0.01);
  EXPECT_EQ(job.finalparameterset(1, 2), 1.0);
  EXPECT_EQ(job.finalparameterset(1, 3), 2.0);
}

// A chi-square that is not a number on part of the box counts as a refused
// vector: those objects are discarded first and the evidence stays a number.
TEST_F(NestedDriver, Chi2NotANumberCountsAsRefused) {
  chi2 = [](const Array<double, 1>& a) { return a(1) > 2.0 ? kNaN : std::pow(a(1) - 1.0, 2); };
  JobArgs job = make(20, 200, 3, /*one_free=*/true, 0.0, 4.0);
  job.printflag = 1;
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str().substr(0, 2000);
  const Evidence e = evidence_line(out.str());
  ASSERT_TRUE(e.found);
  EXPECT_TRUE(std::isfinite(e.logz)) << e.logz_text;
  // the area of e^-(x-1)^2 over [0, 2] is 1.4936..., the box is 4 wide
  EXPECT_NEAR(e.logz, std::log(1.49365 / 4.0), 3.0 * e.error);
  EXPECT_LT(job.finalparameterset(1, 1), 2.0);
}

// The result files against the result arrays: header N, nf, nl, ny and one
// record per site and point; unfilled sites are neither listed nor returned
// nor written. An integer format on x leaves three distinct sets (0, 1, 2)
// for five asked sites. The job directory is found with and without a final
// "/" in the temporary directory, whatever its length.
TEST_F(NestedDriver, ResultFilesHoldTheFilledSites) {
  std::string deep;
  for (int k = 0; k < 3; ++k) deep += std::string(200, 'd') + "/";
  for (const std::string& temp :
       {root.env_value(), (root.path() / "t").string(), (root.path() / deep).string()}) {
    SCOPED_TRACE(temp.size());
    SetUp();
    const fs::path jobdir = fs::path(temp) / ("job_" + std::to_string(kJob));
    fs::create_directories(jobdir);
    setenv("VELORTempDirectory", temp.c_str(), 1);
    chi2 = [](const Array<double, 1>& a) { return std::trunc(a(1)); };
    JobArgs job = make(6, 30, 5, /*one_free=*/true, 0.0, 2.999, "I3");
    fixtures::write_input_registration(jobdir, 1, {"models/toy.in", "", false,
                                                   {{0, 0, "x", "I3", "x=", "", "true"},
                                                    {0, 1, "y", "ES25.15", " y=", "", "true"},
                                                    {0, 2, "z", "F8.3", " z=", "", "true"}}});
    job.fitlog = (jobdir / "fit.log").string();
    nested::mainalg(job);
    ASSERT_EQ(job.status, 0) << out.str();
    ASSERT_EQ(job.qualitylimit, 3);
    ListReader fit = ListReader::open(jobdir / "FitFunction.dat");
    int header[4] = {};
    for (int& h : header) fit.read(h);
    EXPECT_EQ(header[0], 3);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], kPoints);
    EXPECT_EQ(header[3], 1);
    ListReader chi = ListReader::open(jobdir / "Chi2Values.dat");
    for (int s = 1; s <= 3; ++s) {
      EXPECT_EQ(std::trunc(job.finalparameterset(s, 1)), s - 1.0);
      for (int p = 1; p <= kPoints; ++p) {
        double model_value = 0.0, chi2_value = 0.0;
        fit.read(model_value);
        chi.read(chi2_value);
        EXPECT_EQ(model_value, job.fitfunctionout(s, 1, p, 1));
        EXPECT_EQ(chi2_value, job.chi2values(s, 1, p, 1));
        EXPECT_EQ(model_value, job.finalparameterset(s, 1) + p);
      }
      EXPECT_TRUE(fs::exists(jobdir / ("toy__NS__site_" + std::to_string(s) + ".out.input")));
    }
    EXPECT_TRUE(fit.at_end());
    EXPECT_TRUE(chi.at_end());
    EXPECT_FALSE(fs::exists(jobdir / "toy__NS__site_4.out.input"));
    const std::string log = read_text_file(jobdir / "fit__NS.log");
    EXPECT_NE(log.find("Site number:    3"), std::string::npos);
    EXPECT_EQ(log.find("Site number:    4"), std::string::npos);
    for (int s = 4; s <= 5; ++s) EXPECT_EQ(job.fitfunctionout(s, 1, 1, 1), 0.0);
    EXPECT_EQ(job.parametersetorg(1, 1), 0.5);  // the job's table comes back as it was
    EXPECT_EQ(job.parametersetorg(2, 1), 1.0);
  }
}

struct BadInput {
  const char* what;
  double objects;
  int sets;
  const char* directory;  // made in the job directory
  std::string message;
  bool full_device = false;  // the name is a link to a device that takes no data
};

bool link_or_file_there(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// Refused inputs: a message, a non-zero status, no result set; bad settings
// are refused before any evaluation.
TEST_F(NestedDriver, BadInputsFail) {
  const std::vector<BadInput> cases{
      {"no objects", 0.0, 3, nullptr, "number of objects (algorithm setting 3 = 0) must be at least 1"},
      {"negative", -5.0, 3, nullptr, "number of objects (algorithm setting 3 = -5) must be at least 1"},
      {"truncated to 0", 0.9, 3, nullptr, "algorithm setting 3 = 0)"},
      {"not finite", kNaN, 3, nullptr, "algorithm setting 3"},
      {"no result set", 10.0, 0, nullptr, "0 result sets"},
      {"directory FitFunction.dat", 4.0, 3, "FitFunction.dat", "FitFunction.dat"},
      {"directory Chi2Values.dat", 4.0, 3, "Chi2Values.dat", "Chi2Values.dat"},
      {"FitFunction.dat cannot be written", 4.0, 3, "FitFunction.dat",
       "Can not write the file " + (dir() / "FitFunction.dat").string() + "; the incomplete file has been removed.",
       true},
      {"Chi2Values.dat cannot be written", 4.0, 3, "Chi2Values.dat",
       "Can not write the file " + (dir() / "Chi2Values.dat").string() + "; the incomplete file has been removed.",
       true},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::string other = c.directory && std::string(c.directory) == "FitFunction.dat" ? "Chi2Values.dat"
                                                                                             : "FitFunction.dat";
    if (c.full_device) {
      fs::remove(dir() / c.directory);
      fs::remove(dir() / other);
      fs::create_symlink("/dev/full", dir() / c.directory);
    } else if (c.directory) {
      fs::create_directories(dir() / c.directory);
    }
    JobArgs job = make(4, 5, c.sets);
    job.algorithmsettings(3) = c.objects;
    nested::mainalg(job);
    EXPECT_NE(job.status, 0);
    EXPECT_NE(last_driver_status(), 0);
    EXPECT_NE(fit_log().find(c.message), std::string::npos) << fit_log();
    EXPECT_NE(out.str().find(c.message), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "toy__NS__site_1.out.input"));
    if (c.full_device) {
      // Nothing is left of the file that could not be written; the other
      // one was written whole.
      EXPECT_FALSE(link_or_file_there(dir() / c.directory));
      EXPECT_TRUE(fs::exists(dir() / other));
    }
    if (!c.directory) {
      EXPECT_EQ(evaluations, 0);
    } else {
      fs::remove_all(dir() / c.directory);
    }
  }
}

// A number of objects that no machine can hold ends the run at the
// allocation of the driver's arrays, before any of them is allocated and
// before the model layer starts: the allocation block with the sentence
// naming the setting, the memory it needs and the memory available.
TEST_F(NestedDriver, ObjectsBeyondTheMemoryAreRefusedBeforeAnything) {
  JobArgs job = make(4, 5);
  job.algorithmsettings(3) = 2000000000.0;
  const MemoryRequest need = objects_request(2000000000, 2);
  if (need.fits(process_memory_limit().bytes)) GTEST_SKIP() << "this machine could hold 2000000000 objects";
  EXPECT_THROW(nested::mainalg(job), FatalError);
  const std::string head = "Error in subroutine MainAlg:\n  Can not allocate variables paramset etc.\n";
  const std::string why = "  The number of objects (algorithm setting 3 = 2000000000) asks for " +
                          memory_text(need.bytes()) +
                          " of memory (2000000000 live objects of 2 free parameters and their model batch), more "
                          "than the " + memory_text(process_memory_limit().bytes) + " this process may use (" +
                          process_memory_limit().source + ").\n";
  const std::string please = "  Please close all other programs and restart the program!\n";
  EXPECT_NE(fit_log().find(head + why + please), std::string::npos) << fit_log();
  EXPECT_NE(out.str().find(head + why + please), std::string::npos) << out.str();
  EXPECT_FALSE(variables.paramset.allocated());
  EXPECT_FALSE(variables.bestsitesparamset.allocated());
  EXPECT_FALSE(nestedsamplingvariables.ia.allocated());
  EXPECT_EQ(evaluations, 0);
}

TEST_F(NestedDriver, WithoutFreeParameterOneSite) {
  JobArgs job = make(4, 5, 3);
  job.parametersetorg(2, 1) = 0.0;
  job.parametersetorg(2, 2) = 0.0;
  // Result files of an earlier call in the job directory are replaced.
  fixtures::write_text_file(job_dir() / "FitFunction.dat", "stale\n");
  fixtures::write_text_file(job_dir() / "Chi2Values.dat", "stale\n");
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(job.qualitylimit, 1);
  const std::string fit = fixtures::read_text_file(job_dir() / "FitFunction.dat");
  EXPECT_EQ(fit.rfind(list_item(1) + "\n", 0), 0u) << fit;
  EXPECT_EQ(fit.find("stale"), std::string::npos);
  EXPECT_EQ(fixtures::read_text_file(job_dir() / "Chi2Values.dat").find("stale"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir() / "toy__NS__site_1.out.input"));
  EXPECT_FALSE(fs::exists(dir() / "toy__NS__site_2.out.input"));
}

TEST_F(NestedDriver, CallPieceOfTheFinalFiles) {
  JobArgs job = make(4, 3, 1);
  job.numberalgorithmcalls = 2;
  job.algorithmcallindex = -1;
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_TRUE(fs::exists(dir() / "fit__NS__call_-1.log"));
  EXPECT_TRUE(fs::exists(dir() / "toy__NS__call_-1__site_1.out.input"));
}

// ------------------------------------------------------------ loop pieces

TEST(NestedLoop, PlusAddsExponentialsWithoutOverflow) {
  EXPECT_NEAR(plus(std::log(2.0), std::log(3.0)), std::log(5.0), 1e-15);
  EXPECT_NEAR(plus(1000.0, 1000.0), 1000.0 + std::log(2.0), 1e-12);
  EXPECT_EQ(plus(-1e300, -3.0), -3.0);
  EXPECT_EQ(plus(-3.0, -1e300), -3.0);
}

// The first discarded object's weight is the evidence itself (the start
// value adds nothing) and H becomes -w; a second equal weight doubles Z.
TEST(NestedLoop, FirstWeightIsTheEvidence) {
  const double w = std::log1p(-std::exp(-0.1));
  NestResult r;
  r.logz = -1e300;
  NestObject o;
  o.objlogl = -2.0;
  EXPECT_EQ(add_weight(o, w, r), -2.0);
  EXPECT_EQ(o.objlogwt, w - 2.0);
  EXPECT_EQ(r.logz, w - 2.0);
  EXPECT_NEAR(r.h, -w, 1e-14);
  add_weight(o, w, r);
  EXPECT_NEAR(r.logz, w - 2.0 + std::log(2.0), 1e-14);
  EXPECT_NEAR(r.h, -w - std::log(2.0), 1e-14);
}

TEST(NestedLoop, WorstObjectIsTheLowestIndexAmongTheLeastLikely) {
  struct Case {
    std::vector<double> logl;
    int worst;
  };
  for (const Case& c : std::vector<Case>{{{-1, -3, -3, -2}, 2}, {{-5, -5}, 1}, {{0}, 1}, {{-1, -2, -1, -2.5}, 4}}) {
    std::vector<NestObject> objects(c.logl.size());
    for (size_t k = 0; k < c.logl.size(); ++k) objects[k].objlogl = c.logl[k];
    EXPECT_EQ(worst_object(objects), c.worst);
  }
}

TEST(NestedLoop, SurvivorIsDrawnUntilItDiffersFromTheDiscardedObject) {
  struct Case {
    int n, worst;
    std::vector<double> deviates;
    int survivor;
    size_t draws;
  };
  for (const Case& c : std::vector<Case>{{4, 2, {0.3, 0.26, 0.8}, 4, 3},
                                         {4, 4, {0.0}, 1, 1},
                                         {4, 1, {0.999}, 4, 1},
                                         {2, 1, {0.1, 0.49, 0.5}, 2, 3}}) {
    ScriptedDeviates script(c.deviates);
    EXPECT_EQ(draw_survivor(c.n, c.worst), c.survivor);
    EXPECT_EQ(script.used(), c.draws);
  }
}

// A core that runs a test's code inside the frame, so that the model layer,
// the best-sites table and the logs are set up as in a real run.
class HarnessCore : public DriverCore {
 public:
  explicit HarnessCore(std::function<void(int nfit)> body) : body_(std::move(body)) {}
  int qualitylimit(const JobArgs& args) override { return args.qualitylimit; }
  void allocate_parameters(const JobArgs& args, int nfit) override {
    allocate_parameter_block(args, nfit, variables.qualitylimit);
    NestedSamplingVariables& N = nestedsamplingvariables;
    N.reset();
    N.ia.allocate(args.parameternumber);
    N.a.allocate(args.parameternumber);
    N.optparamlowlimit.allocate(nfit);
    N.optparamupperlimit.allocate(nfit);
    for (int k = 1; k <= nfit; ++k) {
      N.optparamlowlimit(k) = 0.0;
      N.optparamupperlimit(k) = 10.0;
    }
    N.objectminval = N.optparamlowlimit;
    N.objectmaxval = N.optparamupperlimit;
  }
  void take_fit_flags(const Array<int, 1>& ia) override { nestedsamplingvariables.ia = ia; }
  int run(JobArgs&, double) override {
    body_(frame().nfit);
    return 0;
  }

 private:
  std::function<void(int)> body_;
};

struct ExploreCase {
  const char* what;
  double prior;                  // the object's coordinate in [0, 1) on a box [0, 10]
  std::vector<double> deviates;  // one per trial
  std::vector<double> trials;    // the trial values of x the model sees
  double final_prior;
};

// The explorer on x in [0, 10] with ln L = -x and ln L* = -5: wrapping in
// both directions, the step after a first acceptance or rejection, and the
// object taking only accepted trials.
TEST_F(NestedDriver, ExplorerStepsWrapsAndAccepts) {
  const double e = std::exp(1.0);
  const double up = 0.05 + 0.1 * e;  // after an accepted first trial at 0.05
  const std::vector<ExploreCase> cases{
      {"first trial accepted", 0.975, {0.875, 1.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {0.5, 10 * up, 10 * up}, up},
      {"first trial rejected", 0.025, {0.125, 1.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {9.5, 10 * (0.025 + 0.1 / e), 10 * (0.025 + 0.2 / e)}, 0.025 + 0.2 / e},
  };
  std::vector<double> seen;
  for (const ExploreCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    seen.clear();
    chi2 = [&seen](const Array<double, 1>& a) {
      seen.push_back(a(1));
      return a(1);
    };
    JobArgs job = make(1, 1, 1, /*one_free=*/true, 0.0, 10.0);
    NestObject object;
    HarnessCore core([&](int nfit) {
      object.objprior = {c.prior};
      object.objposition = {10 * c.prior};
      object.objminval = {0.0};
      object.objmaxval = {10.0};
      object.objlogl = -10 * c.prior;
      ScriptedDeviates script(c.deviates);
      explore(nfit, object, -5.0);
      EXPECT_EQ(script.used(), 10u);
    });
    run_driver(job, driver_profile(DriverKind::Nested), core);
    ASSERT_GE(seen.size(), 10u);
    for (size_t t = 0; t < c.trials.size(); ++t) EXPECT_NEAR(seen[t], c.trials[t], 1e-12) << t;
    EXPECT_NEAR(object.objprior[0], c.final_prior, 1e-12);
    EXPECT_NEAR(object.objposition[0], 10 * c.final_prior, 1e-12);
    EXPECT_NEAR(object.objlogl, -10 * c.final_prior, 1e-12);
  }
}

// A trial whose ln L equals ln L* is rejected: with a constant chi-square
// the object never moves; the ten trials are made all the same.
TEST_F(NestedDriver, ExplorerRejectsEqualLikelihood) {
  chi2 = [](const Array<double, 1>&) { return 3.0; };
  JobArgs job = make(1, 1, 1, /*one_free=*/true, 0.0, 10.0);
  NestObject object;
  HarnessCore core([&](int nfit) {
    object = loglike_nest(nfit);
    object.objlogl = -3.0;
    const NestObject before = object;
    explore(nfit, object, -3.0);
    EXPECT_EQ(object.objprior, before.objprior);
    EXPECT_EQ(object.objposition, before.objposition);
  });
  run_driver(job, driver_profile(DriverKind::Nested), core);
  EXPECT_GE(evaluations, 10);
}

// Draw order from the seed: one discarded deviate, the starting objects, then
// per iteration the survivor draws and ten trials; with one object no
// survivor is drawn.
TEST_F(NestedDriver, DeviatesConsumedPerIteration) {
  chi2 = [](const Array<double, 1>& a) { return a(1) * a(1); };
  JobArgs job = make(1, 3, 1, /*one_free=*/true, 0.0, 4.0);
  ScriptedDeviates script({0.5}, /*repeat_last=*/true);
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(script.used(), 1u + 1u + 3u * 10u);
}

}  // namespace
}  // namespace velor
