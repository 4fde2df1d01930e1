// The damping step of the damping-factor core and its alternative form, on
// the fake model layer with a straight line y = a + b x.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "algorithms/lm/levenbergmarquardt_nr.h"
#include "algorithms/lm/levenbergmarquardt_variables.h"
#include "model/fake_layer.h"
#include "support/messages.h"
#include "model_fixture.h"

namespace velor::lm {
namespace {

using velor::testing::build_job;
using velor::testing::Capture;
using velor::testing::JobSpec;

struct Step {
  Array<double, 2> covar, alpha;
  Array<double, 1> a;
  double chisq = 0.0;
  double alamda = -1.0;
};

// Prepares the job and the module arrays as the core does before its loop.
Step prepare() {
  JobSpec s;
  s.x = {1, 2, 3, 4, 5};
  s.y = {2.9, 5.2, 6.8, 9.1, 11.0};
  s.e = {0.1, 0.2, 0.1, 0.3, 0.2};
  s.params = {{"a", 0.5, true, -10, 10}, {"skip", 4.0, false, 0, 10}, {"b", 1.0, true, -10, 10}};
  s.qualitylimit = 1;
  build_job(s);
  FakeModel m;
  m.values = [](const Array<double, 1>& a, Array<double, 3>& v) {
    for (int p = 1; p <= variables.lengthexpdata(1); ++p) v(1, p, 1) = a(1) + a(3) * variables.expdatax(1, p, 1);
  };
  install_fake_layer(m);
  modelinit();
  variables.gradientflag = 1;
  functioncalling.gradientmethod = 1;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  L.reset();
  L.nfit = 2;
  L.ia.allocate(3);
  L.ia(1) = L.ia(3) = 1;
  L.posdatexp.allocate(1);
  LevenbergMarquardtNr& N = levenbergmarquardt_nr;
  N.atry.allocate(3);
  N.beta.allocate(2);
  N.da.allocate(2);
  Step st;
  st.covar.allocate(3, 3);
  st.alpha.allocate(3, 3);
  st.a.allocate(3);
  for (int i = 1; i <= 3; ++i) st.a(i) = variables.paramset(1, i);
  return st;
}

// The final covariance of both forms is the inverse curvature matrix in
// parameter order, with zeros for the fixed parameter.
TEST(NrStep, BothFormsGiveTheSameCovariance) {
  omp_set_num_threads(1);
  Capture capture;
  Array<double, 2> results[2];
  for (int form = 0; form < 2; ++form) {
    Step st = prepare();
    int ma = 0, flag = -1;
    Array<double, 3> ymod(1, 5, 1), chi2tab(1, 5, 1);
    auto step = [&](double& alamda) {
      if (form == 0)
        mrqminmod(ma, st.covar, st.alpha, st.chisq, alamda, st.a, 1, 5, 1, ymod, chi2tab, flag);
      else
        mrqminmod2(ma, st.covar, st.alpha, st.chisq, alamda, st.a, 1, 5, 1, ymod, chi2tab, flag);
    };
    for (int i = 0; i < 6; ++i) step(st.alamda);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(ma, 3);
    double zero = 0.0;
    step(zero);
    results[form] = st.covar;
    EXPECT_EQ(st.covar(2, 2), 0.0);
    EXPECT_EQ(st.covar(1, 2), 0.0);
    // covariance times curvature (sum w x_j x_k over the points) = identity
    double s = 0, sx = 0, sxx = 0;
    for (int p = 1; p <= 5; ++p) {
      const double w = 1.0 / (variables.expdatae(1, p, 1) * variables.expdatae(1, p, 1));
      const double x = variables.expdatax(1, p, 1);
      s += w;
      sx += w * x;
      sxx += w * x * x;
    }
    EXPECT_NEAR(st.covar(1, 1) * s + st.covar(1, 3) * sx, 1.0, 1e-6);
    EXPECT_NEAR(st.covar(3, 1) * sx + st.covar(3, 3) * sxx, 1.0, 1e-6);
    int status = 0;
    modelparamfree(status);
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(results[0](i, j), results[1](i, j), 1e-12 + 1e-9 * std::fabs(results[0](i, j)));
  levenbergmarquardt_variables.reset();
  levenbergmarquardt_nr.reset();
}

// The square tables of the damping-factor variant grow with the square of
// the parameter count: a count whose tables no machine holds is refused
// before any of them is allocated, naming command-line value 6.
TEST(NrStep, ParameterCountBeyondMemoryIsRefusedBeforeAnyTable) {
  levenbergmarquardt_variables.reset();
  levenbergmarquardt_variables.nfit = 2;
  Array<double, 1> errors(400000);
  set_fatal_throws(true);
  try {
    call_levenbergmarquardt_nr(errors, 0.0, 400000, 1, 10, 1, false);
    ADD_FAILURE() << "not refused";
  } catch (const FatalError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("  Can not allocate variables atry etc.\n  Command-line value 6 (parameternumber = 400000) "
                        "asks for 3.5 TiB of memory (the work arrays of the damping-factor variant), more than the "),
              std::string::npos)
        << text;
  }
  set_fatal_throws(false);
  EXPECT_FALSE(levenbergmarquardt_nr.atry.allocated());
}

}  // namespace
}  // namespace velor::lm

