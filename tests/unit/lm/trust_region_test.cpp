/*
 * Tests the bounded trust-region least-squares loop lmder1 and the input checks of lmder by
 * feeding them small test problems through an adapter. Each test wraps an MghProblem in an
 * Adapter, may give it a box with set_box, and then calls run. run copies the start into 1-based
 * vectors, runs lmder1 and recomputes the sum of squares at the point the loop leaves in x. The
 * adapter records every point and flag that fcn is called with and counts after_trial calls. This
 * lets the tests check the order of evaluations, that no point leaves the box, and the reason the
 * loop ended. shifted_identity builds linear problems whose exact answer is known in advance.
 */
#include "algorithms/lm/trust_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "mgh_problems.h"
#include "support/messages.h"

namespace velor::lm {
namespace {

using testing::MghProblem;
using testing::mgh_problem;
using testing::mgh_problems;

// Runs a test problem through the loop, stopping after `max_trials` trial
// steps, and records every evaluated point.
class Adapter : public TrustRegionProblem {
 public:
  // Every lower limit starts at minus infinity and every upper limit at plus infinity, so without
  // set_box no limit can ever stop a step.
  Adapter(const MghProblem& p, int max_trials) : p_(p), max_trials_(max_trials) {
    lo_.assign(p.n, -std::numeric_limits<double>::infinity());
    hi_.assign(p.n, std::numeric_limits<double>::infinity());
  }
  // Both vectors are read through 1-based j in lower and upper, so each must hold n entries.
  void set_box(std::vector<double> lo, std::vector<double> hi) {
    lo_ = std::move(lo);
    hi_ = std::move(hi);
  }
  // The point and the flag are recorded before evaluating, so `evaluated` and `flags` stay in step
  // with the calls. Residuals are filled on every call, but fjac is written only when iflag is 2.
  void fcn(const Vector& x, Vector& fvec, Matrix& fjac, int iflag) override {
    std::vector<double> xv(p_.n), f(p_.m);
    for (int j = 0; j < p_.n; ++j) xv[j] = x(j + 1);
    evaluated.push_back(xv);
    flags.push_back(iflag);
    p_.residuals(xv, f);
    for (int i = 0; i < p_.m; ++i) fvec(i + 1) = f[i];
    if (iflag == 2) {
      std::vector<std::vector<double>> jac;
      p_.jacobian(xv, jac);
      for (int i = 0; i < p_.m; ++i)
        for (int j = 0; j < p_.n; ++j) fjac(i + 1, j + 1) = jac[i][j];
    }
  }
  double lower(int j) const override { return lo_[j - 1]; }
  double upper(int j) const override { return hi_[j - 1]; }
  // The tests show that the first trial reports iteration 1, so with max_trials 1 the check 1 + 1
  // > 1 already asks the loop to stop after one trial.
  bool after_trial(int iteration) override {
    ++trials;
    return iteration + 1 > max_trials_;
  }

  // Points come in call order and include the start and the Jacobian evaluations, not only the
  // trial points.
  std::vector<std::vector<double>> evaluated;
  std::vector<int> flags;
  int trials = 0;

 private:
  // This is held by reference, so the problem must outlive the adapter; every test keeps it in the
  // enclosing scope.
  const MghProblem& p_;
  int max_trials_;
  std::vector<double> lo_, hi_;
};

// sumsq is recomputed from the problem at the returned x rather than taken from fvec, so it
// reflects the point the loop actually left.
struct LoopRun {
  TrustRegionResult result;
  std::vector<double> x;
  double sumsq = 0.0;
};

LoopRun run(Adapter& ad, const MghProblem& p, double tol = 0.0) {
  Vector x(p.n), fvec(p.m);
  Matrix fjac(p.m, p.n);
  for (int j = 0; j < p.n; ++j) x(j + 1) = p.x0[j];
  LoopRun r;
  r.result = lmder1(ad, p.m, p.n, x, fvec, fjac, tol);
  std::vector<double> xv(p.n), f(p.m);
  for (int j = 0; j < p.n; ++j) xv[j] = x(j + 1);
  p.residuals(xv, f);
  for (double v : f) r.sumsq += v * v;
  r.x = xv;
  return r;
}

// Every test problem reaches its published minimum of the sum of squares.
TEST(TrustRegionLoop, ReachesPublishedMinima) {
  // Each problem starts from its x0 with up to 400 trials. A zero fmin is checked as below 1e-20,
  // and a nonzero one within a relative 1e-7.
  for (const MghProblem& p : mgh_problems()) {
    SCOPED_TRACE(p.name);
    Adapter ad(p, 400);
    const LoopRun r = run(ad, p);
    EXPECT_NE(r.result.end, TrustRegionEnd::NotFinite);
    EXPECT_NE(r.result.end, TrustRegionEnd::BadInput);
    if (p.fmin == 0.0)
      EXPECT_LT(r.sumsq, 1e-20);
    else
      EXPECT_NEAR(r.sumsq, p.fmin, 1e-7 * p.fmin);
  }
}

TEST(TrustRegionLoop, NoEvaluationLeavesTheBox) {
  const MghProblem& p = mgh_problem("rosenbrock");
  Adapter ad(p, 200);
  const std::vector<double> lo{-1.5, -0.5}, hi{0.5, 1.5};
  ad.set_box(lo, hi);
  const LoopRun r = run(ad, p);
  // Requiring more than 10 evaluations keeps the box check below from passing on an almost empty
  // list.
  ASSERT_GT(ad.evaluated.size(), 10u);
  for (const auto& x : ad.evaluated)
    for (int j = 0; j < 2; ++j) {
      EXPECT_GE(x[j], lo[j]);
      EXPECT_LE(x[j], hi[j]);
    }
  // The best point of the box lies on the edge x1 = 0.5 (the free minimum
  // (1, 1) is outside); steps that would cross the edge are not taken, so the
  // fit creeps up to it.
  EXPECT_NEAR(r.x[0], 0.5, 1e-4);
  // The known Rosenbrock residual 10(x2 - x1^2) vanishes on x2 = x1^2, so on the edge the fit
  // should settle near (0.5, 0.25).
  EXPECT_NEAR(r.x[1], r.x[0] * r.x[0], 1e-4);
}

// Linear residuals x - t: the first Gauss-Newton step would reach t at once.
MghProblem shifted_identity(std::vector<double> t) {
  // The residuals are x - t with an identity Jacobian, m = n = t.size() and a start at zero. For t
  // = {2, 3} the full first step is (2, 3).
  MghProblem p;
  p.name = "shift";
  p.m = p.n = static_cast<int>(t.size());
  p.x0.assign(p.n, 0.0);
  // t is captured by value, so the lambda stays valid after this function returns.
  p.residuals = [t](const std::vector<double>& x, std::vector<double>& f) {
    for (size_t i = 0; i < t.size(); ++i) f[i] = x[i] - t[i];
  };
  p.jacobian = [n = p.n](const std::vector<double>&, std::vector<std::vector<double>>& j) {
    j.assign(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i) j[i][i] = 1.0;
  };
  return p;
}

// The fit starts at (0, 0), the target is (2, 3) and the upper limits are (2, 1). The first
// coordinate lands exactly on its limit 2 and is taken. The second would go to 3, past its limit
// 1, so it stays at 0, which gives the trial (2, 0).
TEST(TrustRegionLoop, ValueOnTheLimitIsTakenValueBeyondItStays) {
  const MghProblem p = shifted_identity({2.0, 3.0});
  Adapter ad(p, 1);
  ad.set_box({-5.0, -5.0}, {2.0, 1.0});
  run(ad, p);
  // start, Jacobian, first trial
  ASSERT_EQ(ad.evaluated.size(), 3u);
  // The flags are the start residuals, then the Jacobian at the start, then the one trial allowed
  // by max_trials 1.
  EXPECT_EQ(ad.flags, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(ad.evaluated[2], (std::vector<double>{2.0, 0.0}));
  EXPECT_EQ(ad.trials, 1);
}

// A step that the box stops entirely shrinks the step bound instead of
// dropping it to zero, so the fit still walks up to the limit.
TEST(TrustRegionLoop, StepStoppedByTheBoxShrinksTheBound) {
  MghProblem p = shifted_identity({5.0});
  p.x0 = {1.0};
  Adapter ad(p, 60);
  ad.set_box({0.0}, {2.0});
  const LoopRun r = run(ad, p);
  // The third evaluation is the first trial. It is still 1.0 because the step from 1 toward 5
  // crosses the limit 2.
  EXPECT_EQ(ad.evaluated[2], std::vector<double>{1.0});  // the first trial is stopped by the box
  for (const auto& x : ad.evaluated) EXPECT_LE(x[0], 2.0);
  // Within 60 trials the shrinking bound lets x creep to just under the limit 2.
  EXPECT_GT(r.x[0], 1.99);
  EXPECT_NE(r.result.end, TrustRegionEnd::Collapsed);
}

TEST(TrustRegionLoop, ExactFitEndsTheLoop) {
  {
    const MghProblem p = shifted_identity({2.0, -3.0});
    Adapter ad(p, 50);
    // From zero the first full step lands exactly on (2, -3), so the loop ends after one trial at
    // iteration 1 with a sum of squares of exactly 0.
    const LoopRun r = run(ad, p);
    EXPECT_EQ(r.result.end, TrustRegionEnd::ExactFit);
    EXPECT_EQ(r.result.iteration, 1);
    EXPECT_EQ(ad.trials, 1);
    EXPECT_EQ(r.sumsq, 0.0);
  }
  {
    const MghProblem p = shifted_identity({0.0, 0.0});  // the start is exact
    Adapter ad(p, 50);
    const LoopRun r = run(ad, p);
    EXPECT_EQ(r.result.end, TrustRegionEnd::ExactFit);
    // An exact start ends at iteration 0 after only the start evaluation, with no Jacobian call.
    EXPECT_EQ(r.result.iteration, 0);
    EXPECT_EQ(ad.evaluated.size(), 1u);
  }
}

TEST(TrustRegionLoop, NonFiniteValuesEndWithTheIteration) {
  struct Case {
    const char* what;
    int bad_call;  // 0-based call that returns not-a-number
    int iteration;
  };
  // calls counts fcn calls: 0 is the start, 1 is the Jacobian evaluation and 2 is the first trial.
  for (const Case& c : std::vector<Case>{{"start", 0, 0}, {"jacobian", 1, 1}, {"trial", 2, 1}}) {
    SCOPED_TRACE(c.what);
    MghProblem p = shifted_identity({2.0, 3.0});
    int calls = 0;
    auto good = p.residuals;
    auto goodj = p.jacobian;
    p.residuals = [&](const std::vector<double>& x, std::vector<double>& f) {
      good(x, f);
      // On call 1 the NaN is left out of the residuals, so only the infinite Jacobian entry is bad
      // for the "jacobian" case.
      if (calls == c.bad_call && c.bad_call != 1) f[1] = std::numeric_limits<double>::quiet_NaN();
    };
    p.jacobian = [&](const std::vector<double>& x, std::vector<std::vector<double>>& j) {
      goodj(x, j);
      if (calls == c.bad_call) j[0][0] = std::numeric_limits<double>::infinity();
    };
    struct Counting : Adapter {
      using Adapter::Adapter;
      int* calls;
      // calls is raised only after the base fcn, so inside the lambdas it still holds the index of
      // the current call.
      void fcn(const Vector& x, Vector& f, Matrix& j, int iflag) override {
        Adapter::fcn(x, f, j, iflag);
        ++*calls;
      }
    } ad(p, 50);
    ad.calls = &calls;
    const LoopRun r = run(ad, p);
    EXPECT_EQ(r.result.end, TrustRegionEnd::NotFinite);
    EXPECT_EQ(r.result.iteration, c.iteration);
    // after_trial is never reached, even when the bad value comes from the first trial itself.
    EXPECT_EQ(ad.trials, 0);
  }
}

TEST(TrustRegionLoop, OneTrialWhenTheProblemStopsAtOnce) {
  const MghProblem& p = mgh_problem("rosenbrock");
  Adapter ad(p, 1);
  const LoopRun r = run(ad, p);
  EXPECT_EQ(r.result.end, TrustRegionEnd::Stopped);
  EXPECT_EQ(ad.trials, 1);
  EXPECT_EQ(ad.flags, (std::vector<int>{1, 2, 1}));
}

TEST(TrustRegionLoop, SizesTheEasyCallRejectsEvaluateNothing) {
  const MghProblem& p = mgh_problem("linear_full_rank");  // m = 10, n = 5
  struct Case {
    int m, n;
    double tol;
  };
  // The cases are fewer rows than parameters, a negative tolerance, and m = 11 with a 10-row fjac.
  for (const Case& c : std::vector<Case>{{4, 5, 0.0}, {10, 5, -1.0}, {11, 5, 0.0}}) {
    Adapter ad(p, 10);
    Vector x(5), fvec(11);
    Matrix fjac(10, 5);
    const auto res = lmder1(ad, c.m, c.n, x, fvec, fjac, c.tol);
    EXPECT_EQ(res.end, TrustRegionEnd::BadInput);
    // Each refused call returns before fcn is called even once.
    EXPECT_TRUE(ad.evaluated.empty());
  }
}

TEST(TrustRegionLoop, NoFreeParameterEvaluatesTheStartOnce) {
  // An empty t gives n = 0, and the residual count is then set to 3 by hand.
  MghProblem p = shifted_identity({});
  p.m = 3;
  p.residuals = [](const std::vector<double>&, std::vector<double>& f) { f = {1, 2, 3}; };
  Adapter ad(p, 10);
  Vector x(0), fvec(3);
  Matrix fjac(3, 0);
  // With n = 0 the start is evaluated once, its residuals are left in fvec, and the loop ends with
  // NoFreeParameter.
  const auto res = lmder1(ad, 3, 0, x, fvec, fjac, 0.0);
  EXPECT_EQ(res.end, TrustRegionEnd::NoFreeParameter);
  EXPECT_EQ(ad.evaluated.size(), 1u);
  EXPECT_EQ(fvec(3), 3.0);
}

TEST(TrustRegionLoop, InputErrorsOfTheFullCallAreReported) {
  std::ostringstream out, err;
  // The error reports go to the replacement stdout stream, and the exact text is compared, so
  // spacing and number format matter.
  set_std_streams(&out, &err);
  MghProblem p = shifted_identity({1.0});
  Adapter ad(p, 10);
  Vector x(1), fvec(1), diag(1), qtf(1);
  IntVector ipvt(1);
  Matrix fjac(1, 1);
  auto res = lmder(ad, 1, -1, x, fvec, fjac, 0, 0, 0, 10, diag, 1, 100, 0, ipvt, qtf);
  EXPECT_EQ(res.end, TrustRegionEnd::BadInput);
  EXPECT_EQ(out.str(),
            " \n \n             Error in subroutine lmder:\n               Number of free parameters n < 0!\n \n"
            "               n =        -1\n \n \n             Stop algorithm!\n");
  out.str("");
  res = lmder(ad, 1, 1, x, fvec, fjac, 0, -1.0, 0, 10, diag, 1, 100, 0, ipvt, qtf);
  EXPECT_NE(out.str().find("xtol < 0:   xtol =    -1.000000000000000E+00"), std::string::npos);
  EXPECT_NE(out.str().find("maxfev < 0: maxfev =     10"), std::string::npos);
  // The report is expected to name j and diag(j) when diag(1) is zero and 2 is passed after diag.
  diag(1) = 0.0;
  out.str("");
  res = lmder(ad, 1, 1, x, fvec, fjac, 0, 0, 0, 10, diag, 2, 100, 0, ipvt, qtf);
  EXPECT_NE(out.str().find("diag(j) < 0: j, diag(j) =      1,     0.000000000000000E+00"), std::string::npos);
  EXPECT_TRUE(ad.evaluated.empty());
  // The streams are restored so later tests write to the normal outputs again.
  set_std_streams(nullptr, nullptr);
}

}  // namespace
}  // namespace velor::lm
