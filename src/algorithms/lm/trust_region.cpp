/*
 * Runs the trust-region Levenberg-Marquardt loop with box bounds on the kernels from
 * minpack_kernels. lmder checks its inputs and gets residuals from problem.fcn with flag 1 and the
 * Jacobian with flag 2. An outer loop then factorises each new Jacobian, and an inner loop tries
 * steps from lmpar against the bound delta until one is accepted. problem.after_trial sees every
 * trial and may stop the run. Besides that, the run ends on an exact fit, non-finite values or a
 * collapsed bound, recorded in res.end. lmder1 supplies fixed tolerances, the evaluation limit,
 * the scaling mode and the factor.
 */
#include "algorithms/lm/trust_region.h"

#include <algorithm>
#include <cmath>

#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor::lm {

namespace {

// The smallest ratio of actual to predicted reduction that accepts a trial. Below it, x stays put
// and the next trial uses a smaller bound.
constexpr double kAcceptRatio = 1e-4;

void input_error(const Block& body) {
  Block b{" ", " ", indent(13, "Error in subroutine lmder:")};
  for (const auto& l : body) b.push_back(l);
  b.insert(b.end(), {" ", " ", indent(13, "Stop algorithm!")});
  write_block(b, kOut);
}

bool all_finite(const Vector& v, int n) {
  for (int i = 1; i <= n; ++i)
    if (!std::isfinite(v(i))) return false;
  return true;
}

bool all_finite(const Matrix& a, int m, int n) {
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i)
      if (!std::isfinite(a(i, j))) return false;
  return true;
}

// The checks of the classic routine, each reported on standard output.
bool inputs_valid(int m, int n, int ldfjac, double ftol, double xtol, double gtol, int maxfev,
                  const Vector& diag, int mode, double factor) {
  if (n < 0) {
    input_error({indent(15, "Number of free parameters n < 0!"), " ", indent(15, "n = " + fmt_i(n, 9))});
    return false;
  }
  if (m < n) {
    input_error({indent(15, "Number of data points m is smaller than number of free parameters n!"), " ",
                 indent(15, "m, n = " + fmt_i(m, 6) + ", " + fmt_i(n, 6))});
    return false;
  }
  // A single message lists all six quantities, whichever of them failed.
  if (ldfjac < m || ftol < 0.0 || xtol < 0.0 || gtol < 0.0 || maxfev <= 0 || factor <= 0.0) {
    input_error({indent(15, "One of the following problems occured:"), " ",
                 indent(15, "ldfjac < m: ldfjac, m = " + fmt_i(ldfjac, 6) + ", " + fmt_i(m, 6)),
                 indent(15, "ftol < 0:   ftol = " + fmt_es(ftol, 25, 15)),
                 indent(15, "xtol < 0:   xtol = " + fmt_es(xtol, 25, 15)),
                 indent(15, "gtol < 0:   gtol = " + fmt_es(gtol, 25, 15)),
                 indent(15, "maxfev < 0: maxfev = " + fmt_i(maxfev, 6)),
                 indent(15, "factor < 0: factor = " + fmt_es(factor, 25, 15))});
    return false;
  }
  // In mode 2 the caller supplies the scaling, so every entry must be positive.
  if (mode == 2) {
    for (int j = 1; j <= n; ++j) {
      if (diag(j) <= 0.0) {
        input_error({indent(15, "The following problem occured:"), " ",
                     indent(15, "diag(j) < 0: j, diag(j) = " + fmt_i(j, 6) + ", " + fmt_es(diag(j), 25, 15))});
        return false;
      }
    }
  }
  return true;
}

double scaled_norm(int n, const Vector& diag, const Vector& x) {
  double s = 0.0;
  for (int j = 1; j <= n; ++j) s += (diag(j) * x(j)) * (diag(j) * x(j));
  return std::sqrt(s);
}

}  // namespace

TrustRegionResult lmder(TrustRegionProblem& problem, int m, int n, Vector& x, Vector& fvec, Matrix& fjac,
                        double ftol, double xtol, double gtol, int maxfev, Vector& diag, int mode,
                        double factor, int /*nprint*/, IntVector& ipvt, Vector& qtf) {
  TrustRegionResult res;
  const int ldfjac = static_cast<int>(fjac.extent(1));
  // Outputs are cleared before validation, so a failed check returns zeroed arrays.
  if (n > 0) {
    ipvt.fill(0);
    qtf.fill(0.0);
    fjac.fill(0.0);
  }
  for (int i = 1; i <= m; ++i) fvec(i) = 0.0;
  if (!inputs_valid(m, n, ldfjac, ftol, xtol, gtol, maxfev, diag, mode, factor)) return res;

  Vector wa1(n), wa2(n), wa3(n), wa4(m);

  problem.fcn(x, fvec, fjac, 1);
  res.nfev = 1;
  if (n == 0) {
    res.end = TrustRegionEnd::NoFreeParameter;
    return res;
  }
  if (!all_finite(fvec, m)) {
    res.end = TrustRegionEnd::NotFinite;
    return res;
  }
  double fnorm = enorm(m, fvec);
  // A zero residual norm at the start ends the run before any Jacobian is computed.
  if (fnorm == 0.0) {
    res.end = TrustRegionEnd::ExactFit;
    return res;
  }
  double par = 0.0;
  double delta = 0.0;
  int iter = 1;

  for (;;) {  // outer iteration: a new Jacobian
    problem.fcn(x, fvec, fjac, 2);
    ++res.njev;
    if (!all_finite(fvec, m) || !all_finite(fjac, m, n)) {
      res.end = TrustRegionEnd::NotFinite;
      res.iteration = iter;
      return res;
    }

    // wa1 receives R's diagonal and wa2 the column norms of the Jacobian.
    qrfac(m, n, fjac, true, ipvt, wa1, wa2);

    // The first scaling comes from the column norms, with zero norms replaced by 1. The bound is
    // factor*||D*x||, or factor itself when that norm is 0; for example, factor 100 and a norm of
    // 0.5 give 50.
    if (iter == 1) {
      if (mode != 2)
        for (int j = 1; j <= n; ++j) diag(j) = wa2(j) == 0.0 ? 1.0 : wa2(j);
      const double xnorm = scaled_norm(n, diag, x);
      delta = factor * xnorm;
      if (delta == 0.0) delta = factor;
    }

    // Q transposed times fvec into qtf; the diagonal of R back into fjac.
    for (int i = 1; i <= m; ++i) wa4(i) = fvec(i);
    // Applies the stored reflectors to fvec to get Q^T*f, then puts R's diagonal back into fjac
    // because lmpar reads the full upper triangle.
    for (int j = 1; j <= n; ++j) {
      if (fjac(j, j) != 0.0) {
        double sum = 0.0;
        for (int i = j; i <= m; ++i) sum += fjac(i, j) * wa4(i);
        const double temp = -sum / fjac(j, j);
        for (int i = j; i <= m; ++i) wa4(i) += fjac(i, j) * temp;
      }
      fjac(j, j) = wa1(j);
      qtf(j) = wa4(j);
    }

    // Outside mode 2 the scaling never decreases.
    if (mode != 2)
      for (int j = 1; j <= n; ++j) diag(j) = std::max(diag(j), wa2(j));

    for (;;) {  // inner iteration: one trial step with this Jacobian
      // The negated test also catches a not-a-number bound.
      if (!(delta > 0.0)) {
        res.end = TrustRegionEnd::Collapsed;
        res.iteration = iter;
        return res;
      }
      lmpar(n, fjac, ipvt, diag, qtf, delta, par, wa1, wa2);
      if (!all_finite(wa1, n)) {
        res.end = TrustRegionEnd::Collapsed;
        res.iteration = iter;
        return res;
      }
      // lmpar solves for the step with the opposite sign, so it is negated here.
      for (int j = 1; j <= n; ++j) wa1(j) = -wa1(j);

      // A component that would leave its box is not moved.
      const double proposed = scaled_norm(n, diag, wa1);
      for (int j = 1; j <= n; ++j) {
        wa2(j) = x(j) + wa1(j);
        if (wa2(j) < problem.lower(j) || wa2(j) > problem.upper(j)) {
          wa1(j) = 0.0;
          wa2(j) = x(j);
        }
      }
      // A step that the box stops entirely counts as a failed step of the
      // length proposed, so that the step bound shrinks and a shorter step
      // can follow; with its zero length the bound would drop to zero and the
      // fit could never move again.
      double pnorm = scaled_norm(n, diag, wa1);
      if (pnorm == 0.0) pnorm = proposed;
      // In the first iteration the bound shrinks to the first step's length.
      if (iter == 1) delta = std::min(delta, pnorm);

      problem.fcn(wa2, wa4, fjac, 1);
      ++res.nfev;
      if (!all_finite(wa4, m)) {
        res.end = TrustRegionEnd::NotFinite;
        res.iteration = iter;
        return res;
      }
      const double fnorm1 = enorm(m, wa4);

      double actred = -1.0;
      // This is the relative drop in the squared norm. When the new norm is at least ten times the
      // old one, it is set to -1 instead.
      if (0.1 * fnorm1 < fnorm) actred = 1.0 - (fnorm1 / fnorm) * (fnorm1 / fnorm);

      // wa3 = R*P^T*p, the linear model's reduction in the residual.
      for (int j = 1; j <= n; ++j) {
        wa3(j) = 0.0;
        const double temp = wa1(ipvt(j));
        for (int i = 1; i <= j; ++i) wa3(i) += fjac(i, j) * temp;
      }
      const double temp1 = enorm(n, wa3) / fnorm;
      const double temp2 = std::sqrt(par) * pnorm / fnorm;
      // Dividing temp2^2 by 0.5 doubles the damping term 2*par*||D*p||^2/||f||^2.
      const double prered = temp1 * temp1 + temp2 * temp2 / 0.5;
      const double dirder = -(temp1 * temp1 + temp2 * temp2);
      const double ratio = prered != 0.0 ? actred / prered : 0.0;

      // A poor ratio scales the bound by temp, which lies between 0.1 and 0.5, and raises par by
      // 1/temp. A reduction that is not negative simply halves the bound.
      if (ratio <= 0.25) {
        double temp = actred >= 0.0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actred);
        if (0.1 * fnorm1 >= fnorm || temp < 0.1) temp = 0.1;
        delta = temp * std::min(delta, pnorm / 0.1);
        par = par / temp;
      } else if (par == 0.0 || ratio >= 0.75) {
        delta = pnorm / 0.5;
        par = 0.5 * par;
      }

      // An accepted trial replaces x, fvec and fnorm. wa2 then holds D*x.
      if (ratio >= kAcceptRatio) {
        for (int j = 1; j <= n; ++j) {
          x(j) = wa2(j);
          wa2(j) = diag(j) * x(j);
        }
        for (int i = 1; i <= m; ++i) fvec(i) = wa4(i);
        fnorm = fnorm1;
      }

      res.iteration = iter;
      // after_trial is called after every trial, accepted or not, with the iteration number of
      // that trial.
      if (problem.after_trial(iter)) {
        res.end = TrustRegionEnd::Stopped;
        return res;
      }
      if (fnorm == 0.0) {
        res.end = TrustRegionEnd::ExactFit;
        return res;
      }
      ++iter;
      // iter counts trials. A rejected trial stays in the inner loop and reuses the current
      // factorisation.
      if (ratio >= kAcceptRatio) break;
    }
  }
}

TrustRegionResult lmder1(TrustRegionProblem& problem, int m, int n, Vector& x, Vector& fvec, Matrix& fjac,
                         double tol) {
  const int ldfjac = static_cast<int>(fjac.extent(1));
  const int nn = std::max(n, 0);
  Vector diag(nn), qtf(nn);
  IntVector ipvt(nn);
  // Clears no more of fvec than its extent allows.
  for (int i = 1; i <= m && i <= static_cast<int>(fvec.extent(1)); ++i) fvec(i) = 0.0;
  if (n > 0 && ldfjac > 0) fjac.fill(0.0);
  // Dimensions or a tolerance that lmder would reject return a default result without calling
  // problem.fcn.
  if (m > ldfjac || m < n || tol < 0.0) return TrustRegionResult{};

  // Uses tol for all three tolerances, 100*(n+1) evaluations, scaling mode 1 and factor 100.
  TrustRegionResult res = lmder(problem, m, n, x, fvec, fjac, tol, tol, tol, 100 * (n + 1), diag, 1, 100.0,
                                0, ipvt, qtf);
  if (res.info == 8) res.info = 4;
  return res;
}

}  // namespace velor::lm
