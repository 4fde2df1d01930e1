// The Levenberg-Marquardt entry and its gradient vectors through the
// in-process layer.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "model/fake_layer.h"
#include "model/gradient.h"
#include "model_fixture.h"
#include "support/memory_limit.h"

namespace velor {
namespace {

using testing::build_job;
using testing::Capture;
using testing::free_flags;
using testing::JobSpec;
using testing::values_row;

// m = s x at four points; parameter 1 fixed between nothing, parameter 2 the
// free slope, parameter 3 a fixed value the model ignores.
JobSpec slope_job(double slope, double lower, double upper) {
  // Point 3 has error 0 and so weight 1, as analytic also assumes. qualitylimit 1 keeps a one-row
  // best-sites table.
  JobSpec s;
  s.x = {1.0, 2.0, 3.0, 4.0};
  s.y = {2.1, 3.9, 6.2, 7.8};
  s.e = {0.1, 0.2, 0.0, 0.5};
  s.params = {{"fixed_before", 7.0, false, 0.0, 10.0, "(F8.3)"},
              {"slope", slope, true, lower, upper, "(ES25.15)"},
              {"fixed_after", 3.0, false, 0.0, 10.0, "(F8.3)"}};
  s.qualitylimit = 1;
  return s;
}

// Reads only a(2), so the two fixed parameters around the free slope cannot change the model.
FakeModel slope_model() {
  FakeModel m;
  m.values = [](const Array<double, 1>& a, Array<double, 3>& v) {
    for (int p = 1; p <= variables.lengthexpdata(1); ++p) v(1, p, 1) = a(2) * variables.expdatax(1, p, 1);
  };
  return m;
}

struct LmResult {
  Array<double, 3> values, chi2;
  Array<double, 2> alpha;
  Array<double, 1> beta;
  Array<double, 1> a;
};

// Calls the Levenberg-Marquardt entry with one free parameter set to trial. alpha is filled with
// -5 beforehand so tests can see that only the leading block for the free parameters gets written.
LmResult call_lm(double trial) {
  const int ma = variables.parameternumber;
  LmResult r;
  r.a = values_row();
  Array<int, 1> ia = free_flags();
  Array<double, 1> fitparam(1);
  fitparam(1) = trial;
  r.values.allocate(1, variables.maxexplength, 1);
  r.chi2.allocate(1, variables.maxexplength, 1);
  r.alpha.allocate(ma, ma);
  r.alpha.fill(-5.0);  // outside the leading block: must stay
  r.beta.allocate(1);
  modelcalcchifunctionlm(ma, r.a, ia, 1, fitparam, 1, 1, variables.maxexplength, 1, r.values, r.chi2,
                         r.alpha, r.beta);
  return r;
}

struct Sums {
  double chi2 = 0, alpha = 0, beta = 0;
};

// Closed forms for m = s x, whose derivative in s is x: chi2 = sum w (y - s x)^2, alpha = sum w
// x^2, beta = sum w x (y - s x). At s = 2, point 1 (x 1, y 2.1, w 100) adds 1.0, 100 and 10.
Sums analytic(double s) {
  Sums out;
  for (int p = 1; p <= variables.lengthexpdata(1); ++p) {
    const double x = variables.expdatax(1, p, 1), y = variables.expdatay(1, p, 1);
    const double e = variables.expdatae(1, p, 1);
    const double w = e != 0 ? 1 / (e * e) : 1.0;
    out.chi2 += w * (y - s * x) * (y - s * x);
    out.alpha += w * x * x;
    out.beta += w * x * (y - s * x);
  }
  return out;
}

// The arrays of one gradient-vector build for a single free parameter "step".
struct OneStep {
  Array<double, 1> fitparam{1}, copy{1}, steph{1};
  Array<int, 1> sign{1};
  Array<double, 2> pvs{2, 1};
  void build() { build_gradient_vectors(1, fitparam, copy, pvs, steph, sign); }
};

struct LmFixture : ::testing::Test {
  Capture capture;

  // A one-point job whose only free parameter "step" holds `value`, with the
  // given limits, registered format and gradient variation; captures cleared.
  OneStep one_step(double value, double lower, double upper, const std::string& format, double variation) {
    JobSpec s;
    s.x = {1.0};
    s.y = {1.0};
    s.e = {1.0};
    s.params = {{"step", value, true, lower, upper, format}};
    build_job(s);
    functioncalling.gradientvariationvalue = variation;
    capture.out.str("");
    capture.log.str("");
    OneStep o;
    o.fitparam(1) = o.copy(1) = value;
    o.pvs(1, 1) = value;
    return o;
  }
};

// The derivative of a model linear in its parameter is exact up to rounding,
// for every way the step can be taken.
TEST_F(LmFixture, CurvatureAndGradientOfALinearModel) {
  struct Case {
    const char* what;
    double slope, lower, upper;
  };
  // The step is value times variation, 2 * 1e-3 = 0.002. Going up to 2.002 stays inside 0 to 10.
  // With upper 2.001 the step goes down to 1.998. With lower 1.9999 that is out too, so the varied
  // value lands on the upper limit.
  const std::vector<Case> cases{
      {"step upwards", 2.0, 0.0, 10.0},
      {"step downwards at the upper limit", 2.0, 0.0, 2.001},
      {"step clamped onto the upper limit", 2.0, 1.9999, 2.001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build_job(slope_job(c.slope, c.lower, c.upper));
    functioncalling.gradientmethod = 1;
    functioncalling.gradientvariationvalue = 1e-3;
    variables.gradientflag = 1;
    install_fake_layer(slope_model());
    modelinit();
    const LmResult r = call_lm(c.slope);
    const Sums want = analytic(c.slope);
    // Chi-square is checked to rounding; alpha and beta get a looser tolerance because they come
    // from a difference quotient.
    EXPECT_NEAR(variables.chisqvalues(0), want.chi2, 1e-12 * want.chi2);
    EXPECT_NEAR(r.alpha(1, 1), want.alpha, 1e-6 * want.alpha);
    EXPECT_NEAR(r.beta(1), want.beta, 1e-6 * std::fabs(want.alpha));
    // Only alpha(1, 1) belongs to the one free parameter, so every other entry keeps its -5.
    EXPECT_EQ(r.alpha(1, 2), -5.0);
    EXPECT_EQ(r.alpha(3, 3), -5.0);
    for (int p = 1; p <= 4; ++p) EXPECT_DOUBLE_EQ(r.values(1, p, 1), c.slope * p);
  }
}

TEST_F(LmFixture, TrustRegionRowsHoldPerPointChiSquareDerivatives) {
  build_job(slope_job(2.0, 0.0, 10.0));
  functioncalling.gradientmethod = 2;
  functioncalling.detchi2 = 2;  // the derivatives stay those of w (y - m)^2
  variables.gradientflag = 1;
  install_fake_layer(slope_model());
  modelinit();
  call_lm(2.0);
  // The forward difference of w (y - s x)^2 over step h is -w x (2y - 2 s x - x h). At point 1
  // with w 100 this gives -100 * (4.2 - 4 - 0.002) = -19.8. Row 2 of modelfunction holds these
  // per-point values for the varied vector.
  const double h = 2.0 * 1e-3;
  for (int p = 1; p <= 4; ++p) {
    const double x = p, y = variables.expdatay(1, p, 1), e = variables.expdatae(1, p, 1);
    const double w = e != 0 ? 1 / (e * e) : 1.0;
    const double want = -w * x * (2 * y - 2 * 2.0 * x - x * h);
    EXPECT_NEAR(variables.modelfunction(2, 1, 1, p), want, 1e-9 * std::fabs(want) + 1e-9) << p;
  }
  // Without the gradient flag the varied rows are cleared, the sums zero.
  variables.gradientflag = 0;
  const LmResult r = call_lm(2.0);
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(variables.modelfunction(2, 1, 1, p), 0.0);
  EXPECT_EQ(r.alpha(1, 1), 0.0);
  EXPECT_EQ(r.beta(1), 0.0);
}

TEST_F(LmFixture, PerPointRuleAndTotal) {
  struct Case {
    int detchi2;
    double point1;  // value at x = 1 with m = 2.5
  };
  // y = 2.1, e = 0.1 -> w = 100
  const std::vector<Case> cases{{1, 100 * 0.4 * 0.4}, {-1, 100 * 0.4 * 0.4},
                                {2, 100 * (2.1 * 2.1 - 6.25)}, {7, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detchi2);
    JobSpec s = slope_job(2.5, 0.0, 10.0);
    s.detchi2 = c.detchi2;
    build_job(s);
    install_fake_layer(slope_model());
    modelinit();
    const LmResult r = call_lm(2.5);
    EXPECT_NEAR(r.chi2(1, 1, 1), c.point1, 1e-12);
    double sum = 0;
    for (int p = 1; p <= 4; ++p) sum += r.chi2(1, p, 1);
    EXPECT_DOUBLE_EQ(variables.chisqvalues(0), sum);
    EXPECT_DOUBLE_EQ(r.values(1, 4, 1), 10.0);  // filled whatever the rule
  }
}

TEST_F(LmFixture, TrialOutsideItsLimitsWithoutGradientGivesZeroModel) {
  // The trial 2.0 lies above the upper limit 1.0. Without gradients the model values stay 0, so
  // each point adds w y^2: 441 for point 1 and 1103.05 in all.
  build_job(slope_job(2.0, 0.0, 1.0));
  install_fake_layer(slope_model());
  modelinit();
  const LmResult r = call_lm(2.0);
  double want = 0;
  for (int p = 1; p <= 4; ++p) {
    EXPECT_EQ(r.values(1, p, 1), 0.0);
    const double y = variables.expdatay(1, p, 1), e = variables.expdatae(1, p, 1);
    want += (e != 0 ? 1 / (e * e) : 1.0) * y * y;
  }
  EXPECT_DOUBLE_EQ(variables.chisqvalues(0), want);
  EXPECT_EQ(r.a(2), 2.0);  // the trial value stands in `a`
}

TEST_F(LmFixture, OneLogLinePerCallForTheTrialVector) {
  build_job(slope_job(2.0, 0.0, 10.0));
  variables.writechi2flag = 1;
  variables.gradientflag = 1;
  const auto path = std::filesystem::path(::testing::TempDir()) / "lm_entry.chi2";
  ASSERT_TRUE(functioncalling.chi2log.open(path));
  install_fake_layer(slope_model());
  modelinit();
  call_lm(2.0);
  call_lm(1.5);
  functioncalling.chi2log.flush();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Two calls give exactly two lines, so the gradient flag adds no lines for varied vectors; the
  // second line holds the trial 1.5 in exponent form.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("1.500000000000000E+00"), std::string::npos);
  EXPECT_EQ(variables.numberlineschi2, 2);
}

TEST_F(LmFixture, GradientVariationOfZeroIsRejectedAtSetUp) {
  build_job(slope_job(2.0, 0.0, 10.0));
  functioncalling.gradientvariationvalue = 0.0;
  variables.gradientflag = 1;
  install_fake_layer(slope_model());
  EXPECT_THROW(modelinit(), FatalError);
  EXPECT_NE(capture.out.str().find("Error in subroutine ModelInit:"), std::string::npos);
  // Without gradients the value is never used.
  variables.gradientflag = 0;
  // A second modelinit on the same job shows that the zero-variation check applies only when the
  // gradient flag is set.
  EXPECT_NO_THROW(modelinit());
}

// ---------------------------------------------------------- gradient vectors

struct StepCase {
  const char* what;
  double value, lower, upper, variation;
  std::string format;
  double varied;    // expected entry (2, 1)
  double step;      // expected steph
  int downwards;    // expected changesign_flag
  const char* message;  // a line the blocks must hold, "" for none
  bool stops;
};

TEST_F(LmFixture, StepAndLimitTable) {
  // The step is value times variation; at value 0 it is the variation itself, and under an integer
  // format a small step becomes 1. For example, 4 * 0.25 = 1 reaches 5 exactly and stays upwards.
  // With upper 4.5 the step goes down to 3. With limits 3.5 to 4.5 both 5 and 3 fail, so the
  // varied value is the upper limit and the step is 0.5.
  const std::vector<StepCase> cases{
      {"zero value, integer format", 0.0, -5, 5, 1e-3, "(I5)", 1.0, 1.0, 0, "", false},
      {"zero value, real format: the variation itself, sign included", 0.0, -5, 5, -1e-3,
       "(ES25.15)", -1e-3, -1e-3, 0, "", false},
      {"integer format, small relative step: 1", 7.0, 0, 100, 1e-3, "(I5)", 8.0, 1.0, 0, "", false},
      {"exactly onto the upper limit stays upwards", 4.0, 0, 5, 0.25, "(ES25.15)", 5.0, 1.0, 0, "",
       false},
      {"above the upper limit: downwards", 4.0, 0, 4.5, 0.25, "(ES25.15)", 3.0, 1.0, 1, "", false},
      {"both directions out: onto the upper limit", 4.0, 3.5, 4.5, 0.25, "(ES25.15)", 4.5, 0.5, 0,
       "", false},
      {"format hides the step", 3.0, 0, 10, 1e-3, "(F5.1)", 3.0, 3e-3, 0,
       "prevents the variation of the current parameter.", false},
      {"integer parts equal", -0.5, -2, 2, 1e-3, "(I5)", -0.5, 1.0, 0,
       "The gradient entry for this parameter is set to zero. Therefore", false},
      {"at the upper limit, no room below", 4.5, 4.4, 4.5, 0.25, "(ES25.15)", 0, 0, 0,
       "The variation runs out of limits.", true},
      {"value out of limits", 6.0, 0, 5, 1e-3, "(ES25.15)", 0, 0, 0,
       "The parameter step is out of limits.", true},
      {"value not a number", std::nan(""), 0, 5, 1e-3, "(ES25.15)", 0, 0, 0,
       "The parameter step is out of limits.", true},
  };
  // F5.1 prints 3.0 and 3.003 alike, so the vector stays 3.0 with only a message. Under I5, -0.5
  // and 0.5 share integer part 0, giving the same result. At 4.5 with lower 4.4, neither 5.625 nor
  // 3.375 fits and the upper limit equals the value, so the run stops.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneStep o = one_step(c.value, c.lower, c.upper, c.format, c.variation);
    if (c.stops) {
      EXPECT_THROW(o.build(), FatalError);
    } else {
      o.build();
      EXPECT_DOUBLE_EQ(o.pvs(2, 1), c.varied);
      EXPECT_DOUBLE_EQ(o.steph(1), c.step);
      EXPECT_EQ(o.sign(1), c.downwards);
    }
    // When a message is expected, the log must start with the error header and hold the message as
    // its own indented line, and the screen must hold it too. "Program aborted!" must appear just
    // for the cases that stop.
    const std::string msg = c.message;
    if (msg.empty()) {
      EXPECT_EQ(capture.log.str(), "");
    } else {
      EXPECT_EQ(capture.log.str().rfind("\nError in subroutine ModelCalcChiFunctionLM:\n", 0), 0u)
          << capture.log.str();
      EXPECT_NE(capture.log.str().find("\n  " + msg + "\n"), std::string::npos) << capture.log.str();
      EXPECT_NE(capture.out.str().find(msg), std::string::npos);
      EXPECT_EQ(capture.log.str().find("Program aborted!") != std::string::npos, c.stops);
    }
  }
}

TEST_F(LmFixture, OutOfLimitsBlockLayout) {
  JobSpec s;
  s.x = {1.0};
  s.y = {1.0};
  s.e = {1.0};
  s.params = {{"width", 6.0, true, 0.0, 5.0, "(F8.3)"}};
  build_job(s);
  Array<double, 1> fitparam(1), copy(1), steph(1);
  Array<int, 1> sign(1);
  fitparam(1) = copy(1) = 6.0;
  Array<double, 2> pvs(2, 1);
  EXPECT_THROW(build_gradient_vectors(1, fitparam, copy, pvs, steph, sign), FatalError);
  EXPECT_EQ(capture.log.str(),
            "\n"
            "Error in subroutine ModelCalcChiFunctionLM:\n"
            "  The parameter width is out of limits.\n"
            "  Upper limit =     5.000000000000000E+00\n"
            "  Lower limit =     0.000000000000000E+00\n"
            "  Value of parameter =     6.000000000000000E+00\n"
            " \n"
            "Program aborted!\n");
  EXPECT_EQ(capture.out.str(),
            " \n \n \n"
            "           Error in subroutine ModelCalcChiFunctionLM:\n"
            "             The parameter width is out of limits.\n"
            "             Upper limit =     5.000000000000000E+00\n"
            "             Lower limit =     0.000000000000000E+00\n"
            "             Value of parameter =     6.000000000000000E+00\n"
            " \n"
            "             Program aborted!\n");
}

TEST_F(LmFixture, NoStepAndHiddenStepBlockLayouts) {
  struct Case {
    const char* what;
    double value, lower, upper, variation;
    std::string format;
    std::string log, out;
  };
  // Where the log writes empty lines the screen writes " \n". The screen header is indented only
  // in the block that does not stop.
  const std::string h = "Error in subroutine ModelCalcChiFunctionLM:";
  const std::vector<Case> cases{
      {"no admissible step", 4.5, 4.4, 4.5, 0.25, "(ES25.15)",
       "\n" + h + "\n"
       "  The gradient for parameter step cannot be calculated.\n"
       "  The variation runs out of limits.\n"
       "\n"
       "  Please increase upper and lower limits for this parameter or reduce value of variation.\n"
       "\n\n"
       "  Upper limit =     4.500000000000000E+00\n"
       "  Lower limit =     4.400000000000000E+00\n"
       "  value of variation =     2.500000000000000E-01\n"
       "  Value of parameter =     4.500000000000000E+00\n"
       " \n"
       "Program aborted!\n",
       " \n \n \n" + h + "\n"
       "  The gradient for parameter step cannot be calculated.\n"
       "  The variation runs out of limits.\n"
       " \n"
       "  Please increase upper and lower limits for this parameter or reduce value of variation.\n"
       " \n \n"
       "  Upper limit =     4.500000000000000E+00\n"
       "  Lower limit =     4.400000000000000E+00\n"
       "  value of variation =     2.500000000000000E-01\n"
       "  Value of parameter =     4.500000000000000E+00\n"
       " \n"
       "Program aborted!\n"},
      {"format hides the step", 3.0, 0.0, 10.0, 1e-3, "(F5.1)",
       "\n" + h + "\n"
       "  The format specification of the parameter step\n"
       "  prevents the variation of the current parameter.\n"
       "   \n"
       "  The gradient entry for this parameter is set to zero. Therefore\n"
       "  no variation of this parameter in the current iteration is done\n"
       " \n",
       " \n \n \n           " + h + "\n"
       "             The format specification of the parameter step\n"
       "             prevents the variation of the current parameter.\n"
       " \n"
       "             The gradient entry for this parameter is set to zero. Therefore\n"
       "             no variation of this parameter in the current iteration is done\n"
       " \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneStep o = one_step(c.value, c.lower, c.upper, c.format, c.variation);
    // Catching FatalError lets the stopping case compare its full texts just as the non-stopping
    // case does.
    try {
      o.build();
    } catch (const FatalError&) {
    }
    EXPECT_EQ(capture.log.str(), c.log);
    EXPECT_EQ(capture.out.str(), c.out);
  }
}

TEST_F(LmFixture, SameVectorsForAnyThreadCount) {
  JobSpec s;
  s.x = {1.0};
  s.y = {1.0};
  s.e = {1.0};
  const int nfit = 7;
  for (int k = 1; k <= nfit; ++k)
    s.params.push_back({"p" + std::to_string(k), 0.5 * k, true, 0.0, 0.5 * k + (k % 3 == 0 ? 1e-4 : 10),
                        k == 4 ? "(I5)" : "(ES25.15)"});
  build_job(s);
  functioncalling.gradientvariationvalue = 1e-3;
  Array<double, 1> fitparam(nfit), copy(nfit);
  for (int k = 1; k <= nfit; ++k) fitparam(k) = copy(k) = 0.5 * k;
  // Each build starts from fresh arrays, so equal tuples show the vectors, steps and signs do not
  // depend on the thread count; 9 threads exceed the 7 parameters.
  auto build = [&](int threads) {
    omp_set_num_threads(threads);
    Array<double, 2> pvs(nfit + 1, nfit);
    Array<double, 1> steph(nfit);
    Array<int, 1> sign(nfit);
    build_gradient_vectors(nfit, fitparam, copy, pvs, steph, sign);
    return std::make_tuple(pvs, steph, sign);
  };
  const auto one = build(1);
  const auto four = build(4);
  const auto nine = build(9);  // more threads than parameters
  EXPECT_TRUE(one == four);
  EXPECT_TRUE(one == nine);
  EXPECT_EQ(std::get<2>(one)(3), 1);  // parameter 3 sits just below its limit
}

// Free parameters whose varied vectors no machine can hold end the run with
// the layer's error block and the sentence naming their number, before any
// work array is allocated and before the caller's arrays are touched.
TEST_F(LmFixture, FreeParametersBeyondTheMemoryAreRefusedBeforeAnything) {
  const int nfit = 200000;
  const MemoryLimit& limit = process_memory_limit();
  // 2^38 bytes is 256 GiB; the test runs only where the process may use no more than that.
  if (limit.bytes > (std::uint64_t{1} << 38)) GTEST_SKIP() << "this machine could hold the vectors";
  build_job(slope_job(2.0, 0.0, 5.0));
  install_fake_layer(slope_model());
  modelinit();
  capture.log.str("");
  capture.out.str("");
  const int ma = variables.parameternumber;
  Array<double, 1> a = values_row(), fitparam(1), beta(1);
  Array<int, 1> ia = free_flags();
  Array<double, 3> values(1, variables.maxexplength, 1), chi2(1, variables.maxexplength, 1);
  Array<double, 2> alpha(ma, ma);
  EXPECT_THROW(modelcalcchifunctionlm(ma, a, ia, nfit, fitparam, 1, 1, variables.maxexplength, 1, values, chi2,
                                      alpha, beta),
               FatalError);
  const std::string head =
      " \nError in subroutine ModelCalcChiFunctionLM:\n  Can not allocate the work arrays for thread =     0.\n"
      "  The number of free parameters (200000) asks for ";
  const std::string tail =
      " of memory (the varied parameter vectors and work arrays of the Levenberg-Marquardt entry), more than the " +
      memory_text(limit.bytes) + " this process may use (" + limit.source +
      ").\n  Please close all other programs and restart the program!\n \nalloc_status =    1\n \n";
  const std::string log = capture.log.str();
  EXPECT_EQ(log.rfind(head, 0), 0u) << log;
  EXPECT_NE(log.find(tail + "Program aborted!\n"), std::string::npos) << log;
  // The screen text must equal the log without its final "Program aborted!" line. The head and
  // tail checks surround the memory figure, which depends on the request.
  EXPECT_EQ(capture.out.str(), log.substr(0, log.size() - std::string("Program aborted!\n").size()));
  EXPECT_EQ(model.totalnumparamvectors, 0);  // no batch was stored
  EXPECT_EQ(variables.numberlineschi2, 0);
}

}  // namespace
}  // namespace velor
