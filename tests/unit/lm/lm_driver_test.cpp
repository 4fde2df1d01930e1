// The Levenberg-Marquardt driver run in-process on the fake model layer: a
// straight line y = a + b x through made-up points, registered in one model
// input file.
#include "algorithms/lm/lm_driver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/lm/levenbergmarquardt_variables.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "support/messages.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using fixtures::read_text_file;

// Job number handed to the in-process fixture; the same number locates the job directory whose
// registration file one test deletes.
constexpr int kJob = 3;
// Points per job; the job arrays are indexed from 1 (p = 1..kPoints) while x, y and e are indexed
// from 0, hence the p - 1 in the checks.
constexpr int kPoints = 12;

// Closed-form fit values a, b and their standard errors sa, sb, the reference that the driver's
// results are compared against.
struct Analytic {
  double a, b, sa, sb;
};

// Weighted least squares for y = a + b x.
Analytic straight_line(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& e) {
  // Sums of the weighted normal equations with weight 1/e²; for example x = {0, 1}, y = {1, 2}, e
  // = {1, 1} gives s = 2, sx = 1, sxx = 1, sy = 3, sxy = 2.
  double s = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 1.0 / (e[i] * e[i]);
    s += w;
    sx += w * x[i];
    sxx += w * x[i] * x[i];
    sy += w * y[i];
    sxy += w * x[i] * y[i];
  }
  // Determinant of the 2x2 normal matrix; it is zero when every x is equal, so the data need at
  // least two distinct x values. In the example d = 2·1 − 1·1 = 1.
  const double d = s * sxx - sx * sx;
  // Solves the normal equations by Cramer's rule; the errors are the square roots of the diagonal
  // of the inverse normal matrix. The example gives a = (1·3 − 1·2)/1 = 1, b = (2·2 − 1·3)/1 = 1,
  // sa = √1 = 1, sb = √2 ≈ 1.414.
  return {(sxx * sy - sx * sxy) / d, (s * sxy - sx * sy) / d, std::sqrt(sxx / d), std::sqrt(s / d)};
}

// Fixture that runs the driver in-process for one job and keeps the generated points so that tests
// can compute the expected fit themselves.
class LmDriver : public fixtures::InProcessRun {
 protected:
  LmDriver() : InProcessRun(kJob) {}
  void SetUp() override {
    InProcessRun::SetUp();
    // Clears the driver's shared state; loops that call SetUp again per case depend on this so
    // that one run's values do not leak into the next.
    levenbergmarquardt_variables.reset();
    // The gradient vectors are the same for any thread count (the model
    // layer's tests show it); one thread keeps idle threads from spinning.
    omp_set_num_threads(1);
  }
  // Returns NaN for every point while nan_model is set, which drives the "not finite at the start
  // values" failure case.
  double line_value(const Array<double, 1>& a, double x) override {
    return nan_model ? std::numeric_limits<double>::quiet_NaN() : InProcessRun::line_value(a, x);
  }

  // A job: points y = 1.5 - 0.75 x (+ made-up scatter), parameters a, b free
  // and c fixed (or free when c_free; the model ignores it).
  JobArgs make(int version, double scatter, bool c_free = false, int sets = 1) {
    // The point errors repeat 0.1, 0.12, 0.14 according to p % 3.
    fixtures::LineData data;
    data.points = kPoints;
    data.scatter = scatter;
    data.error = [](int p) { return 0.1 + 0.02 * (p % 3); };
    const fixtures::LinePoints points = fixtures::line_points(data);
    // Keeps the points in the fixture so that straight_line and the per-point chi² checks use
    // exactly the data the job was built from.
    x = points.x;
    y = points.y;
    e = points.e;
    fixtures::LineJobOptions o;
    // qualitylimit carries the number of result sets; a value of 0 is one of the failure cases.
    o.qualitylimit = sets;
    o.maxiterations = 60;
    o.sortchi2flag = 0;
    // The version selects the core (1 for trust region, 2 for damping factor); the second argument
    // is passed on to the settings as given.
    o.algorithmsettings = fixtures::lm_settings(version, 1e-4);
    o.points = points;
    // Index 2 is the third parameter, c; making it free while the model ignores it gives the
    // curvature matrix a zero row.
    o.parameters[2].free = c_free;
    return line_job(o);
  }

  std::string fit_log() { return read_text_file(root.path() / "fit__LM.log"); }
  fs::path final_file() { return root.path() / "line__LM__call_1.out.input"; }

  std::vector<double> x, y, e;
  bool nan_model = false;
};

// parametersetorg rows hold the values (row 1), the error or free marker (row 2, where 0 means
// fixed) and the lower and upper limits (rows 3 and 4); the damping-factor core must reproduce the
// closed-form fit and its errors.
TEST_F(LmDriver, DampingFactorGivesTheAnalyticFitAndErrors) {
  JobArgs job = make(2, 0.05);
  const Analytic an = straight_line(x, y, e);
  lm::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(last_driver_status(), 0);
  EXPECT_NEAR(job.parametersetorg(1, 1), an.a, 1e-7 * std::fabs(an.a));
  EXPECT_NEAR(job.parametersetorg(1, 2), an.b, 1e-7 * std::fabs(an.b));
  EXPECT_EQ(job.parametersetorg(1, 3), 2.0);
  EXPECT_NEAR(job.parametersetorg(2, 1), an.sa, 1e-5 * an.sa);
  EXPECT_NEAR(job.parametersetorg(2, 2), an.sb, 1e-5 * an.sb);
  EXPECT_EQ(job.parametersetorg(2, 3), 0.0);  // fixed
  EXPECT_EQ(job.parametersetorg(3, 3), 0.0);  // limits come back unchanged
  EXPECT_EQ(job.parametersetorg(4, 3), 5.0);
  // The final set must match the returned values exactly, not merely approximately.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(job.finalparameterset(1, i), job.parametersetorg(1, i));
  double chi2 = 0.0;
  for (int p = 1; p <= kPoints; ++p) {
    const double m = job.parametersetorg(1, 1) + job.parametersetorg(1, 2) * x[p - 1];
    EXPECT_NEAR(job.fitfunctionout(1, 1, p, 1), m, 1e-9);
    // Per-point chi² contribution ((y − model)/e)²; each must match the stored chi2values entry.
    const double c = (y[p - 1] - m) * (y[p - 1] - m) / (e[p - 1] * e[p - 1]);
    EXPECT_NEAR(job.chi2values(1, 1, p, 1), c, 1e-9);
    chi2 += c;
  }
  EXPECT_EQ(job.fitlog, (root.path() / "fit__LM.log").string());
  const std::string log = fit_log();
  EXPECT_NE(log.find("Using Numerical Recepies (NR) version!"), std::string::npos);
  // The damping-factor stop message is expected with the default chi² limit, so this run ends by
  // damping growth.
  EXPECT_NE(log.find("has increased more then the number of fit parameters + 6 times."), std::string::npos);
  EXPECT_EQ(log.find("Singular"), std::string::npos);
  // the final model input file carries the fitted values
  const std::string text = read_text_file(final_file());
  EXPECT_NE(text.find("c=   2.000"), std::string::npos) << text;
  EXPECT_NE(text.find("a="), std::string::npos);
  EXPECT_TRUE(fs::exists(root.path() / "fit__LM.log.param"));
  EXPECT_TRUE(fs::exists(root.path() / "fit__LM.log.chi2"));
}

TEST_F(LmDriver, TrustRegionRecoversNoiseFreeParameters) {
  // With zero scatter the points lie exactly on y = 1.5 − 0.75 x, so the trust-region core must
  // reach those values; 400 iterations give it room to converge.
  JobArgs job = make(1, 0.0);
  job.maxiterations = 400;
  lm::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_NEAR(job.parametersetorg(1, 1), 1.5, 1e-4 * 1.5);
  EXPECT_NEAR(job.parametersetorg(1, 2), -0.75, 1e-4 * 0.75);
  // The trust-region core leaves row 2 at zero for every parameter, including the free ones.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(job.parametersetorg(2, i), 0.0);  // no error estimates
  const std::string log = fit_log();
  EXPECT_NE(log.find("Using MINACK version!"), std::string::npos);
  const std::string plog = read_text_file(root.path() / "fit__LM.log.param");
  EXPECT_NE(plog.find("Input file with start values of all parameters:\n" + std::string(46, '-')), std::string::npos);
  EXPECT_NE(plog.find("Iteration:     1,  chi^2 = "), std::string::npos);
  EXPECT_NE(plog.find("Input-File     1:  , file: models/line.in\n  \n-start_input-file"), std::string::npos);
}

TEST_F(LmDriver, TrustRegionStopsAtAnExactFit) {
  JobArgs job = make(1, 0.0);
  // Starts exactly at the solution, so chi² is zero at the first evaluation and the loop must stop
  // without another model call.
  job.parametersetorg(1, 1) = 1.5;
  job.parametersetorg(1, 2) = -0.75;
  lm::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(job.parametersetorg(1, 1), 1.5);
  EXPECT_EQ(job.parametersetorg(1, 2), -0.75);
  EXPECT_NE(fit_log().find("Iteration stopped. chi^2 is zero (exact fit)."), std::string::npos);
  EXPECT_EQ(evaluations, 1);
}

// A parameter the model ignores: the fit goes on for the others, and the error
// estimates come from the pseudo-inverse of the curvature matrix, with a
// warning that names the parameter.
TEST_F(LmDriver, SingularCurvatureMatrixNamesTheUndeterminedParameter) {
  // c is free but has no effect, so the fit of a and b and their errors must still equal the
  // closed form.
  JobArgs job = make(2, 0.05, /*c_free=*/true);
  const Analytic an = straight_line(x, y, e);
  lm::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_NEAR(job.parametersetorg(1, 1), an.a, 1e-7 * std::fabs(an.a));
  EXPECT_NEAR(job.parametersetorg(1, 2), an.b, 1e-7 * std::fabs(an.b));
  EXPECT_EQ(job.parametersetorg(1, 3), 2.0);
  EXPECT_NEAR(job.parametersetorg(2, 1), an.sa, 1e-5 * an.sa);
  EXPECT_NEAR(job.parametersetorg(2, 2), an.sb, 1e-5 * an.sb);
  EXPECT_EQ(job.parametersetorg(2, 3), 0.0);
  const std::string log = fit_log();
  EXPECT_NE(log.find(" Using Singular Value Decomposition!"), std::string::npos);
  const size_t warning = log.find("WARNING:  the curvature matrix is singular");
  ASSERT_NE(warning, std::string::npos);
  // The warning lists only the undetermined parameter: c must appear after it and a must not.
  EXPECT_NE(log.find("             c[[1]]\n", warning), std::string::npos);
  EXPECT_EQ(log.find("             a[[1]]\n", warning), std::string::npos);
}

// One failure scenario: trace label, core version, result sets, iteration limit, whether the model
// returns NaN, and the text expected in both the log and the screen output.
struct FailureCase {
  const char* what;
  int version;
  int sets;
  int maxiterations;
  bool nan_model;
  std::string message;
};

TEST_F(LmDriver, FailuresEndWithNonZeroStatus) {
  const std::vector<FailureCase> cases{
      {"version 0", 0, 1, 60, false, "must be 1 (MINPACK) or 2 (Numerical Recipes)"},
      {"version 3", 3, 1, 60, false, "must be 1 (MINPACK) or 2 (Numerical Recipes)"},
      {"no result set", 2, 0, 60, false, "0 result sets (seventh command-line value)"},
      {"no evaluation", 2, 1, 0, false, "no valid parameter set"},
      {"not finite", 1, 1, 60, true, "not finite at the start values of the parameters"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh fixture state for each case, since the loop shares one test body.
    SetUp();
    JobArgs job = make(c.version, 0.05, false, c.sets);
    job.maxiterations = c.maxiterations;
    nan_model = c.nan_model;
    // Makes fatal stops throw; catching one counts as a failure because these errors must end
    // through a non-zero status, not a fatal stop.
    set_fatal_throws(true);
    try {
      lm::mainalg(job);
    } catch (const FatalError& f) {
      ADD_FAILURE() << f.what();
    }
    set_fatal_throws(false);
    // Restored before the checks so that a failing expectation cannot leave the NaN model on for
    // later cases.
    nan_model = false;
    EXPECT_NE(job.status, 0);
    EXPECT_NE(last_driver_status(), 0);
    EXPECT_NE(fit_log().find(c.message), std::string::npos) << fit_log();
    EXPECT_NE(out.str().find(c.message), std::string::npos);
    EXPECT_FALSE(fs::exists(final_file()));
    // The final set may be empty after a failure; the size check avoids indexing an empty array.
    EXPECT_EQ(job.finalparameterset.size() ? job.finalparameterset(1, 1) : 0.0, 0.0);
    // Removes the log so the next case's search sees only its own messages.
    fs::remove(root.path() / "fit__LM.log");
  }
}

// A registration file that is missing stops the run inside the reader, with
// its message and a non-zero exit; nothing is fitted.
TEST_F(LmDriver, MissingRegistrationStopsTheRun) {
  JobArgs job = make(2, 0.05);
  // With the registration file gone the reader stops fatally before any model evaluation, which
  // the zero count confirms.
  fs::remove(root.job_dir(kJob) / "Registration_Input_1.txt");
  set_fatal_throws(true);
  EXPECT_THROW(lm::mainalg(job), FatalError);
  set_fatal_throws(false);
  EXPECT_EQ(evaluations, 0);
  EXPECT_FALSE(fs::exists(final_file()));
}

TEST_F(LmDriver, VersionIsTruncated) {
  JobArgs job = make(2, 0.05);
  // 2.9 must be read as version 2, so the log shows the damping-factor heading.
  job.algorithmsettings(2) = 2.9;
  lm::mainalg(job);
  EXPECT_EQ(job.status, 0);
  EXPECT_NE(fit_log().find("Using Numerical Recepies (NR) version!"), std::string::npos);
}

TEST_F(LmDriver, TrustRegionNeedsAsManyValuesAsParameters) {
  JobArgs job = make(1, 0.0, /*c_free=*/true);
  // Two observed values against three free parameters; the trust-region core rejects this before
  // any evaluation.
  job.lengthexpdataorg(1) = 2;  // two values, three free parameters
  lm::mainalg(job);
  EXPECT_NE(job.status, 0);
  EXPECT_NE(fit_log().find("The job has 2 observed values but 3 free parameters"), std::string::npos);
  EXPECT_EQ(evaluations, 0);
}

TEST_F(LmDriver, TrustRegionWithoutFreeParameters) {
  JobArgs job = make(1, 0.05);
  // Row 2 set to zero fixes a and b, so nothing is free and the driver only evaluates the start
  // values once.
  job.parametersetorg(2, 1) = 0.0;
  job.parametersetorg(2, 2) = 0.0;
  job.printflag = 1;
  lm::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(evaluations, 1);
  EXPECT_NE(out.str().find("\r" + std::string(77, ' ') + "\n \n" + std::string(15, ' ') +
                           "No free parameter to optimize!\n \n"),
            std::string::npos);
  // Start values a = 1.0 and b = 0.0 come back untouched, so each point's chi² is ((y − 1)/e)².
  EXPECT_EQ(job.parametersetorg(1, 1), 1.0);
  EXPECT_EQ(job.parametersetorg(1, 2), 0.0);
  double chi2 = 0.0;
  for (int p = 1; p <= kPoints; ++p) {
    const double r = (y[p - 1] - 1.0) / e[p - 1];
    chi2 += r * r;
    EXPECT_NEAR(job.chi2values(1, 1, p, 1), r * r, 1e-9);
  }
  EXPECT_NE(read_text_file(root.path() / "fit__LM.log.chi2").find("E+"), std::string::npos);
}

// The progress lines of the trust-region core: iteration, best chi-square and
// the parameter text in the registered formats.
TEST_F(LmDriver, TrustRegionProgressLines) {
  JobArgs job = make(1, 0.05);
  // Three iterations force the stop by iteration count, whose line is checked in both the log and
  // the screen output.
  job.maxiterations = 3;
  job.printflag = 1;
  lm::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  const std::string log = fit_log();
  // (11x, I10, ES26.15, 5x, A) with the two free values in (ES25.15), left-adjusted
  const std::regex line(R"(\n {11} {9}1 {5}\d\.\d{15}E[+-]\d\d {5}-?\d\.\d{15}E[+-]\d\d,  -?\d\.\d{15}E[+-]\d\d\n)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_NE(log.find("  \n           Iteration stopped. Number of iterations is equal to max. number of iterations =      3\n"),
            std::string::npos);
  EXPECT_NE(out.str().find(" \n           Iteration stopped. Number of iterations is equal to max. number of iterations =      3\n"),
            std::string::npos);
  const std::string plog = read_text_file(root.path() / "fit__LM.log.param");
  // Iteration 3 appears in the parameter log, framed by the row of asterisks.
  EXPECT_NE(plog.find("  \n  \n" + std::string(123, '*') + "\nIteration:     3,  chi^2 = "), std::string::npos);
  EXPECT_NE(plog.find("\n-end_input-file" + std::string(108, '-') + "\n  \n" + std::string(123, '=') + "\n  \n"),
            std::string::npos);
}

TEST_F(LmDriver, FurtherResultSetsStayZero) {
  // Three result sets are requested, but only set 1 is filled; sets 2 and 3 must stay zero in
  // every output array.
  JobArgs job = make(2, 0.05, false, 3);
  lm::mainalg(job);
  ASSERT_EQ(job.status, 0);
  for (int s = 2; s <= 3; ++s) {
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(job.finalparameterset(s, i), 0.0);
    for (int p = 1; p <= kPoints; ++p) {
      EXPECT_EQ(job.fitfunctionout(s, 1, p, 1), 0.0);
      EXPECT_EQ(job.chi2values(s, 1, p, 1), 0.0);
    }
  }
}


// The screen and log lines of the damping-factor core, byte for byte where
// the values are fixed: heading, iteration lines with the damping factor,
// and the stop line of each way the loop can end.
TEST_F(LmDriver, DampingFactorTexts) {
  const std::string e2 = R"(\d\.\d{15}E[+-]\d\d)";  // ES25.15 / ES26.15 without its blanks
  const std::string heading = std::string(11, ' ') + "Using Numerical Recepies (NR) version!\n \n \n" +
                              std::string(11, ' ') + "Iteration:" + std::string(20, ' ') + "chi^2:" +
                              std::string(5, ' ') + "alamda:" + std::string(5, ' ') + "Parameter:\n";
  struct Case {
    const char* what;
    double chi2limit;
    std::string stop;  // regex of the stop line after its leading blank line
  };
  // A limit of 1e6 is met at once by the first chi², while a limit of 0 is never reached, so that
  // run ends when the damping factor has grown too often.
  const std::vector<Case> cases{
      {"limit", 1e6,
       " {11}Iteration stopped\\. chi\\^2 \\(=" + e2 + "\\) dropped below limit = 1\\.000000000000000E\\+06\n"},
      {"damping", 0.0,
       " {11}Iteration stopped\\. Variation variable \\(alamda=\\d\\.E[+-]\\d\\d\\) has increased more then the "
       "number of fit parameters \\+ 6 times\\.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Clears the captured screen text so that each case searches only its own output.
    out.str("");
    JobArgs job = make(2, 0.05);
    job.printflag = 1;
    job.chi2limit = c.chi2limit;
    lm::mainalg(job);
    ASSERT_EQ(job.status, 0) << out.str();
    const std::string log = fit_log(), screen = out.str();
    EXPECT_NE(log.find(heading), std::string::npos) << log;
    EXPECT_NE(screen.find(heading + std::string(11, ' ') + "Initialize model function .." + std::string(20, ' ') +
                          "\r" + std::string(11, ' ') + "Initialization:\r" + std::string(11, ' ') +
                          "Calculate model function ..   \r"),
              std::string::npos)
        << screen;
    // (11x,I10,ES26.15,ES12.0,5x,A): the damping factor of iteration 1 is 1E-4
    // after an accepted step or 1E-2 after a rejected one.
    const std::regex line("\n {20}1 {5}" + e2 + " {6}1\\.E-0[24] {5}-?" + e2 + ",  -?" + e2 + "\n");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    EXPECT_TRUE(std::regex_search(screen, std::regex("\r {20}1 {5}" + e2 + " {6}1\\.E-0[24] {5}")));
    const std::string plog = read_text_file(root.path() / "fit__LM.log.param");
    EXPECT_TRUE(std::regex_search(plog, std::regex("\n\\*{123}\nIteration:     1,  chi\\^2 = {5}" + e2 +
                                                   ",   alamda= {6}1\\.E-0[24]\n  \n  \nParameters: ")))
        << plog;
    EXPECT_TRUE(std::regex_search(log, std::regex("\n  \n" + c.stop))) << log;
    EXPECT_TRUE(std::regex_search(screen, std::regex("\n \n" + c.stop))) << screen;
    // Neither case may end by the iteration count.
    EXPECT_EQ(log.find("Number of iterations is equal"), std::string::npos);
  }
}
}  // namespace
}  // namespace velor
