/*
 * Implements the step kernels of a trust-region Levenberg-Marquardt solve on 1-based Arrays. qrfac
 * factors the Jacobian with column pivoting, and its R, with the diagonal in rdiag, plus the
 * permutation ipvt are what the other three routines read. lmpar takes the Gauss-Newton step,
 * brackets the damping parameter between a lower and an upper bound, and calls qrsolv repeatedly
 * until the scaled step length lies within ten percent of delta. qrsolv adds sqrt(par)*D as extra
 * rows and removes them with Givens rotations. covar_minpack turns the same factors into a
 * covariance matrix in the original column order.
 */
#include "algorithms/lm/minpack_kernels.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velor::lm {

namespace {

// The spacing of doubles at 1, the same value as DBL_EPSILON. The pivoting update uses it to
// decide when a downdated column norm has lost too much accuracy.
constexpr double kEpsmch = 2.220446049250313e-16;
// The smallest positive normal double, the same value as DBL_MIN. lmpar uses it to keep par and
// its upper bound above zero.
constexpr double kDwarf = 2.2250738585072014e-308;

// Norm of column j of a over rows lo..hi.
double column_norm(const Matrix& a, int j, int lo, int hi) {
  double s = 0.0;
  for (int i = lo; i <= hi; ++i) s += a(i, j) * a(i, j);
  return std::sqrt(s);
}

}  // namespace

double enorm(int n, const Vector& x) {
  if (n < 1) return 0.0;
  double s = 0.0;
  for (int i = 1; i <= n; ++i) s += x(i) * x(i);
  return std::sqrt(s);
}

void qrfac(int m, int n, Matrix& a, bool pivot, IntVector& ipvt, Vector& rdiag, Vector& acnorm) {
  // Cleared before the n < 1 return, so ipvt stays all zero whenever pivot is false.
  ipvt.fill(0);
  if (n < 1) return;
  for (int j = 1; j <= n; ++j) {
    rdiag(j) = 0.0;
    acnorm(j) = 0.0;
  }
  Vector wa(n);
  // rdiag holds the running, downdated norm of each column still to be processed. wa holds the
  // norm from its last full computation, which is the reference for the accuracy test below.
  for (int j = 1; j <= n; ++j) {
    acnorm(j) = m < 1 ? 0.0 : column_norm(a, j, 1, m);
    rdiag(j) = acnorm(j);
    wa(j) = rdiag(j);
    if (pivot) ipvt(j) = j;
  }

  const int minmn = std::min(m, n);
  for (int j = 1; j <= minmn; ++j) {
    if (pivot) {
      int kmax = j;
      // The comparison is strict, so among equal norms the leftmost column wins.
      for (int k = j; k <= n; ++k)
        if (rdiag(k) > rdiag(kmax)) kmax = k;
      if (kmax != j) {
        for (int i = 1; i <= m; ++i) std::swap(a(i, j), a(i, kmax));
        // Column j's data now sits in slot kmax, so its norms move there too. Slot j needs nothing
        // more, because column j is finished in this step.
        rdiag(kmax) = rdiag(j);
        wa(kmax) = wa(j);
        std::swap(ipvt(j), ipvt(kmax));
      }
    }

    double ajnorm = column_norm(a, j, j, m);
    if (ajnorm != 0.0) {
      // The reflector takes the sign of the diagonal so that adding 1 never cancels. For example,
      // column (-3,4) has norm 5, signed to -5, and scales to (0.6,-0.8); the diagonal then
      // becomes 1.6.
      if (a(j, j) < 0.0) ajnorm = -ajnorm;
      for (int i = j; i <= m; ++i) a(i, j) /= ajnorm;
      a(j, j) += 1.0;

      // Applies the reflector I - v*v^T/v(j) to each later column, rows j..m.
      for (int k = j + 1; k <= n; ++k) {
        double sum = 0.0;
        for (int i = j; i <= m; ++i) sum += a(i, j) * a(i, k);
        const double temp = sum / a(j, j);
        for (int i = j; i <= m; ++i) a(i, k) -= temp * a(i, j);
        // Removes row j's share from the norm: new = old*sqrt(1-(a(j,k)/old)^2). Once ratio has
        // shrunk so far that 0.05*ratio^2 <= eps, the norm is recomputed from rows j+1..m. For
        // example, a ratio of 1e-8 gives 5e-18, which triggers the recomputation.
        if (pivot && rdiag(k) != 0.0) {
          const double t = a(j, k) / rdiag(k);
          rdiag(k) *= std::sqrt(std::max(0.0, 1.0 - t * t));
          const double ratio = rdiag(k) / wa(k);
          if (0.05 * ratio * ratio <= kEpsmch) {
            rdiag(k) = column_norm(a, k, j + 1, m);
            wa(k) = rdiag(k);
          }
        }
      }
    }
    // The reflector maps the column to -ajnorm*e_j. A zero column leaves a zero diagonal entry.
    rdiag(j) = -ajnorm;
  }
}

void qrsolv(int n, Matrix& r, const IntVector& ipvt, const Vector& diag, const Vector& qtb, Vector& x,
            Vector& sdiag) {
  if (n < 1) return;
  for (int j = 1; j <= n; ++j) {
    x(j) = 0.0;
    sdiag(j) = 0.0;
  }
  Vector wa(n);
  // Copy R to its lower triangle and keep its diagonal in x.
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) r(i, j) = r(j, i);
    x(j) = r(j, j);
    wa(j) = qtb(j);
  }

  // Eliminate the diagonal matrix D by Givens rotations.
  for (int j = 1; j <= n; ++j) {
    // diag is in original parameter order, so the j-th pivoted column reads its entry through
    // ipvt.
    const double d = diag(ipvt(j));
    if (d != 0.0) {
      // This is the row of D for column j: a single nonzero at j, rotated against rows j..n. qtbpj
      // carries its right-hand side, which starts at zero because the added equations are D*x = 0.
      for (int k = j; k <= n; ++k) sdiag(k) = 0.0;
      sdiag(j) = d;
      double qtbpj = 0.0;
      for (int k = j; k <= n; ++k) {
        if (sdiag(k) == 0.0) continue;
        double sin = 0.0, cos = 0.0;
        // The formula is chosen by the larger magnitude so the ratio stays at most 1. Both
        // branches give cos^2 + sin^2 = 1.
        if (std::fabs(sdiag(k)) > std::fabs(r(k, k))) {
          const double cotan = r(k, k) / sdiag(k);
          sin = 0.5 / std::sqrt(0.25 + 0.25 * cotan * cotan);
          cos = sin * cotan;
        } else {
          const double tan = sdiag(k) / r(k, k);
          cos = 0.5 / std::sqrt(0.25 + 0.25 * tan * tan);
          sin = cos * tan;
        }
        r(k, k) = cos * r(k, k) + sin * sdiag(k);
        const double temp = cos * wa(k) + sin * qtbpj;
        qtbpj = -sin * wa(k) + cos * qtbpj;
        wa(k) = temp;
        for (int i = k + 1; i <= n; ++i) {
          const double t = cos * r(i, k) + sin * sdiag(i);
          sdiag(i) = -sin * r(i, k) + cos * sdiag(i);
          r(i, k) = t;
        }
      }
    }
    // The transformed diagonal goes to sdiag, and R's own diagonal, kept in x, goes back into r.
    // The upper triangle of r therefore still holds R for lmpar's next call.
    sdiag(j) = r(j, j);
    r(j, j) = x(j);
  }

  // Solve the triangular system; a singular one gives a least-squares solution.
  int nsing = n;
  for (int j = 1; j <= n; ++j) {
    // The first zero diagonal sets nsing to the count of leading nonzeros, and every later
    // component becomes 0. For example, with n = 3 and sdiag(2) = 0, nsing is 1 and only wa(1) is
    // solved.
    if (sdiag(j) == 0.0 && nsing == n) nsing = j - 1;
    if (nsing < n) wa(j) = 0.0;
  }
  for (int j = nsing; j >= 1; --j) {
    double sum = 0.0;
    for (int i = j + 1; i <= nsing; ++i) sum += r(i, j) * wa(i);
    wa(j) = (wa(j) - sum) / sdiag(j);
  }
  for (int j = 1; j <= n; ++j) x(ipvt(j)) = wa(j);
}

void lmpar(int n, Matrix& r, const IntVector& ipvt, const Vector& diag, const Vector& qtb, double delta,
           double& par, Vector& x, Vector& sdiag) {
  if (n < 1) {
    par = 0.0;
    return;
  }
  Vector wa1(n), wa2(n);
  for (int j = 1; j <= n; ++j) {
    x(j) = 0.0;
    sdiag(j) = 0.0;
  }

  // Gauss-Newton direction; least squares when R is singular.
  int nsing = n;
  for (int j = 1; j <= n; ++j) {
    wa1(j) = qtb(j);
    if (r(j, j) == 0.0 && nsing == n) nsing = j - 1;
    if (nsing < n) wa1(j) = 0.0;
  }
  // Column-oriented back substitution with the upper triangle of R, solving only the leading nsing
  // unknowns.
  for (int j = nsing; j >= 1; --j) {
    wa1(j) /= r(j, j);
    const double temp = wa1(j);
    for (int i = 1; i <= j - 1; ++i) wa1(i) -= r(i, j) * temp;
  }
  for (int j = 1; j <= n; ++j) x(ipvt(j)) = wa1(j);

  for (int j = 1; j <= n; ++j) wa2(j) = diag(j) * x(j);
  double dxnorm = enorm(n, wa2);
  // fp is how far the Gauss-Newton step overshoots the bound. A step that is at most 10 percent
  // too long, or any shorter step, is taken with par = 0.
  double fp = dxnorm - delta;
  if (fp <= 0.1 * delta) {
    par = 0.0;
    return;
  }

  // Lower bound from the Newton step (only for a nonsingular R).
  double parl = 0.0;
  // The lower bound is one Newton step for the step-length equation at par = 0. It needs an
  // invertible R, so a singular R keeps parl at 0.
  if (nsing >= n) {
    for (int j = 1; j <= n; ++j) {
      const int l = ipvt(j);
      wa1(j) = diag(l) * (wa2(l) / dxnorm);
    }
    for (int j = 1; j <= n; ++j) {
      double sum = 0.0;
      for (int i = 1; i <= j - 1; ++i) sum += r(i, j) * wa1(i);
      wa1(j) = (wa1(j) - sum) / r(j, j);
    }
    const double temp = enorm(n, wa1);
    parl = ((fp / delta) / temp) / temp;
  }

  // Upper bound from the scaled gradient.
  for (int j = 1; j <= n; ++j) {
    double sum = 0.0;
    for (int i = 1; i <= j; ++i) sum += r(i, j) * qtb(i);
    wa1(j) = sum / diag(ipvt(j));
  }
  const double gnorm = enorm(n, wa1);
  double paru = gnorm / delta;
  // A zero gradient would give a zero bound, so paru is set to a tiny positive value instead.
  if (paru == 0.0) paru = kDwarf / std::min(delta, 0.1);

  // The caller's previous par is clamped into [parl, paru]. If that leaves 0, the start is
  // gnorm/dxnorm.
  par = std::max(par, parl);
  par = std::min(par, paru);
  if (par == 0.0) par = gnorm / dxnorm;

  for (int iter = 1;; ++iter) {
    if (par == 0.0) par = std::max(kDwarf, 0.001 * paru);
    const double sp = std::sqrt(par);
    for (int j = 1; j <= n; ++j) wa1(j) = sp * diag(j);
    // Each pass rebuilds the lower triangle of r and sdiag but leaves R in the upper triangle
    // unchanged, so repeated calls stay valid.
    qrsolv(n, r, ipvt, wa1, qtb, x, sdiag);
    for (int j = 1; j <= n; ++j) wa2(j) = diag(j) * x(j);
    dxnorm = enorm(n, wa2);
    const double previous = fp;
    fp = dxnorm - delta;
    // The loop stops when the length is within 10 percent of delta. It also stops when parl is
    // still 0 and the step is already short and not growing, since lowering par further cannot
    // lengthen it past delta.
    if (std::fabs(fp) <= 0.1 * delta || (parl == 0.0 && fp <= previous && previous < 0.0)) return;
    // Not-a-number never meets the tests above; stop instead of looping.
    if (!std::isfinite(fp) || !std::isfinite(par) || iter >= kLmparMaxCorrections) return;

    // Newton correction.
    for (int j = 1; j <= n; ++j) {
      const int l = ipvt(j);
      wa1(j) = diag(l) * (wa2(l) / dxnorm);
    }
    // Solves with the triangular factor S from qrsolv, stored in sdiag and the strict lower
    // triangle of r.
    for (int j = 1; j <= n; ++j) {
      wa1(j) /= sdiag(j);
      const double temp = wa1(j);
      for (int i = j + 1; i <= n; ++i) wa1(i) -= r(i, j) * temp;
    }
    const double temp = enorm(n, wa1);
    const double parc = ((fp / delta) / temp) / temp;
    // A step that is too long makes the current par a new lower bound, and one that is too short
    // makes it an upper bound. The next par never drops below parl.
    if (fp > 0.0) parl = std::max(parl, par);
    if (fp < 0.0) paru = std::min(paru, par);
    par = std::max(parl, par + parc);
  }
}

void covar_minpack(int n, Matrix& r, const IntVector& ipvt, double tol) {
  if (n < 1) return;
  Vector wa(n);
  // The rank cutoff is relative to |r(1,1)|. For example, with tol 1e-14 and r(1,1) = 10, the
  // inversion stops at the first diagonal entry of magnitude <= 1e-13.
  const double tolr = tol * std::fabs(r(1, 1));

  // Inverse of R in the full upper triangle of r.
  int l = 0;
  // Inverts R in place column by column. l ends as the number of columns inverted before the
  // cutoff.
  for (int k = 1; k <= n; ++k) {
    if (std::fabs(r(k, k)) <= tolr) break;
    r(k, k) = 1.0 / r(k, k);
    for (int j = 1; j <= k - 1; ++j) {
      const double temp = r(k, k) * r(j, k);
      r(j, k) = 0.0;
      for (int i = 1; i <= j; ++i) r(i, k) -= temp * r(i, j);
    }
    l = k;
  }

  // Full upper triangle of (R inverse) * (R inverse) transposed.
  for (int k = 1; k <= l; ++k) {
    for (int j = 1; j <= k - 1; ++j) {
      const double temp = r(j, k);
      for (int i = 1; i <= j; ++i) r(i, j) += temp * r(i, k);
    }
    const double temp = r(k, k);
    for (int i = 1; i <= k; ++i) r(i, k) *= temp;
  }

  // Undo the permutation into the strict lower triangle and wa.
  for (int j = 1; j <= n; ++j) {
    const int jj = ipvt(j);
    const bool sing = j > l;
    for (int i = 1; i <= j; ++i) {
      if (sing) r(i, j) = 0.0;
      const int ii = ipvt(i);
      if (ii > jj) r(ii, jj) = r(i, j);
      if (ii < jj) r(jj, ii) = r(i, j);
    }
    wa(jj) = r(j, j);
  }

  // Symmetrise.
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= j; ++i) r(i, j) = r(j, i);
    r(j, j) = wa(j);
  }
}

}  // namespace velor::lm
