/*
 * Provides the dense solvers of the damping-factor core. gaussjmod runs Gauss-Jordan elimination
 * with full pivoting on a and b together. When it finds no usable pivot, it drops its work and
 * solves from saved copies through pseudo_inverse, which scales the matrix by its diagonal, calls
 * svdcmp and discards small singular values. svdcmp chains four steps that share a, w, rv1 and g:
 * Householder bidiagonalisation, accumulation of V, accumulation of U, and implicit-shift QR
 * sweeps. covsrtmod spreads a compacted covariance matrix into parameter order.
 */
#include "algorithms/lm/nr_solvers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "support/messages.h"
#include "support/text.h"

namespace velor::lm {

namespace {

// Reaching this count only triggers the report. The loop then leaves that value as it stands and
// moves to the next one.
constexpr int kMaxSweeps = 5000;

// Returns |a| with the sign of b, where a zero b counts as positive.
double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// x counts as zero when adding it leaves anorm unchanged in floating point. For example, with
// anorm = 1, x = 1e-17 is negligible.
bool negligible(double x, double anorm) { return std::fabs(x) + anorm == anorm; }

void report_no_convergence() {
  write_block({" ", "Error in subroutine svdcmp:", indent(2, "Can not achieve convergence."), " "},
              kLogAndOut);
}

// Householder reduction to bidiagonal form; rv1 receives the superdiagonal.
double bidiagonalise(Array<double, 2>& a, int m, int n, Array<double, 1>& w, Array<double, 1>& rv1,
                     double& g) {
  // Each column and row is scaled by the sum of its absolute values before squaring, and unscaled
  // afterwards.
  double scale = 0.0, anorm = 0.0;
  g = 0.0;
  for (int i = 1; i <= n; ++i) {
    const int l = i + 1;
    // scale and g start at zero, so rv1(1) is always 0. diagonalise relies on this.
    rv1(i) = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    if (i <= m) {
      for (int k = i; k <= m; ++k) scale += std::fabs(a(k, i));
      if (scale != 0.0) {
        for (int k = i; k <= m; ++k) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        double f = a(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes instead of cancelling.
        g = -sign_of(std::sqrt(s), f);
        const double h = f * g - s;
        a(i, i) = f - g;
        for (int j = l; j <= n; ++j) {
          s = 0.0;
          for (int k = i; k <= m; ++k) s += a(k, i) * a(k, j);
          f = s / h;
          for (int k = i; k <= m; ++k) a(k, j) += f * a(k, i);
        }
        for (int k = i; k <= m; ++k) a(k, i) *= scale;
      }
    }
    w(i) = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    if (i <= m && i != n) {
      for (int k = l; k <= n; ++k) scale += std::fabs(a(i, k));
      if (scale != 0.0) {
        for (int k = l; k <= n; ++k) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        const double f = a(i, l);
        g = -sign_of(std::sqrt(s), f);
        const double h = f * g - s;
        a(i, l) = f - g;
        for (int k = l; k <= n; ++k) rv1(k) = a(i, k) / h;
        for (int j = l; j <= m; ++j) {
          s = 0.0;
          for (int k = l; k <= n; ++k) s += a(j, k) * a(i, k);
          for (int k = l; k <= n; ++k) a(j, k) += s * rv1(k);
        }
        for (int k = l; k <= n; ++k) a(i, k) *= scale;
      }
    }
    // anorm is the largest |w(i)|+|rv1(i)|, the reference scale for every negligibility test in
    // the sweeps.
    anorm = std::max(anorm, std::fabs(w(i)) + std::fabs(rv1(i)));
  }
  return anorm;
}

void accumulate_right(const Array<double, 2>& a, int n, Array<double, 2>& v, const Array<double, 1>& rv1,
                      double g) {
  // Builds V from the row reflectors left in a, from the last row to the first. g starts with
  // bidiagonalise's final value and then takes rv1(i) for the next row.
  int l = n + 1;
  for (int i = n; i >= 1; --i) {
    if (i < n) {
      if (g != 0.0) {
        for (int j = l; j <= n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;
        for (int j = l; j <= n; ++j) {
          double s = 0.0;
          for (int k = l; k <= n; ++k) s += a(i, k) * v(k, j);
          for (int k = l; k <= n; ++k) v(k, j) += s * v(k, i);
        }
      }
      for (int j = l; j <= n; ++j) {
        v(i, j) = 0.0;
        v(j, i) = 0.0;
      }
    }
    v(i, i) = 1.0;
    g = rv1(i);
    l = i;
  }
}

void accumulate_left(Array<double, 2>& a, int m, int n, const Array<double, 1>& w) {
  // Overwrites a with U, column by column from min(m,n) down to 1. A zero w(i) gives a column that
  // is zero except for the 1 added on its diagonal.
  for (int i = std::min(m, n); i >= 1; --i) {
    const int l = i + 1;
    double g = w(i);
    for (int j = l; j <= n; ++j) a(i, j) = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j <= n; ++j) {
        double s = 0.0;
        for (int k = l; k <= m; ++k) s += a(k, i) * a(k, j);
        const double f = (s / a(i, i)) * g;
        for (int k = i; k <= m; ++k) a(k, j) += f * a(k, i);
      }
      for (int j = i; j <= m; ++j) a(j, i) *= g;
    } else {
      for (int j = i; j <= m; ++j) a(j, i) = 0.0;
    }
    a(i, i) += 1.0;
  }
}

// Implicit-shift QR sweeps on the bidiagonal form.
void diagonalise(Array<double, 2>& a, int m, int n, Array<double, 1>& w, Array<double, 2>& v,
                 Array<double, 1>& rv1, double anorm) {
  for (int k = n; k >= 1; --k) {
    for (int its = 1; its <= kMaxSweeps; ++its) {
      int l = k;
      bool cancel = true;
      // Searching upward, a negligible rv1(l) means the block from l to k is split off. A
      // negligible w(l-1) leaves cancel true, and rv1(l) must first be removed by rotations.
      for (; l >= 1; --l) {
        // rv1(1) is always zero, so l = 1 always splits; saying so keeps a
        // not-a-number from reaching w(0).
        if (l == 1 || negligible(rv1(l), anorm)) {
          cancel = false;
          break;
        }
        if (negligible(w(l - 1), anorm)) break;
      }
      if (cancel) {
        const int nm = l - 1;
        double c = 0.0, s = 1.0;
        // Rotations against column nm zero rv1(l..k) one by one, and each is applied to the
        // matching columns of U.
        for (int i = l; i <= k; ++i) {
          const double f = s * rv1(i);
          rv1(i) = c * rv1(i);
          if (negligible(f, anorm)) break;
          const double g = w(i);
          double h = pythag(f, g);
          w(i) = h;
          h = 1.0 / h;
          c = g * h;
          s = -(f * h);
          for (int j = 1; j <= m; ++j) {
            const double y = a(j, nm), z = a(j, i);
            a(j, nm) = y * c + z * s;
            a(j, i) = -(y * s) + z * c;
          }
        }
      }
      double z = w(k);
      // When no superdiagonal entry is left, w(k) has converged. A negative value is made positive
      // by flipping the matching column of V.
      if (l == k) {
        if (z < 0.0) {
          w(k) = -z;
          for (int j = 1; j <= n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      if (its == kMaxSweeps) report_no_convergence();
      double x = w(l);
      const int nm = k - 1;
      double y = w(nm);
      double g = rv1(nm);
      double h = rv1(k);
      // The shift comes from the trailing 2x2 block of the current bidiagonal part.
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = pythag(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + sign_of(g, f))) - h)) / x;
      double c = 1.0, s = 1.0;
      // Chases the bulge down the bidiagonal with paired Givens rotations, applying the right ones
      // to V and the left ones to U.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1(i);
        y = w(i);
        h = s * g;
        g = c * g;
        z = pythag(f, h);
        rv1(j) = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = -(x * s) + g * c;
        h = y * s;
        y = y * c;
        for (int jj = 1; jj <= n; ++jj) {
          const double xv = v(jj, j), zv = v(jj, i);
          v(jj, j) = xv * c + zv * s;
          v(jj, i) = -(xv * s) + zv * c;
        }
        z = pythag(f, h);
        w(j) = z;
        // A zero z keeps the previous c and s, which avoids a division by zero.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = -(s * g) + c * y;
        for (int jj = 1; jj <= m; ++jj) {
          const double ya = a(jj, j), za = a(jj, i);
          a(jj, j) = ya * c + za * s;
          a(jj, i) = -(ya * s) + za * c;
        }
      }
      rv1(l) = 0.0;
      rv1(k) = f;
      w(k) = x;
    }
  }
}

// Pseudo-inverse of the leading n x n block of `orig` into a, and the
// least-squares solutions for the first m columns of `borig` into b. The
// matrix is scaled by its diagonal first so that parameters of very different
// magnitude are judged alike.
void pseudo_inverse(const Array<double, 2>& orig, const Array<double, 2>& borig, Array<double, 2>& a, int n,
                    Array<double, 2>& b, int m, std::vector<int>* undetermined) {
  // The work arrays are sized by the first extent of orig, not by n.
  const int np = static_cast<int>(orig.extent(1));
  Array<double, 1> scale(n), w(np);
  Array<double, 2> u(np, np), v(np, np);
  for (int i = 1; i <= n; ++i) {
    const double d = std::fabs(orig(i, i));
    // The scaling sets each finite, nonzero diagonal entry to 1; zero or non-finite entries keep a
    // scale of 1. For example, diagonal entries 4 and 0.01 get scales 0.5 and 10.
    scale(i) = (d > 0.0 && std::isfinite(d)) ? 1.0 / std::sqrt(d) : 1.0;
  }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) u(i, j) = scale(i) * orig(i, j) * scale(j);

  svdcmp(u, n, n, w, v);

  double wmax = 0.0;
  for (int j = 1; j <= n; ++j) wmax = std::max(wmax, w(j));
  const double thresh = kPseudoInverseTolerance * wmax;
  std::vector<bool> null(n + 1, false);
  // The negated test also counts not-a-number values as null. With wmax = 0 the threshold is 0, so
  // every value counts as null.
  for (int j = 1; j <= n; ++j) null[j] = !(w(j) > thresh);

  // A+ = S V W+ U^T S
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) {
      double s = 0.0;
      for (int j = 1; j <= n; ++j)
        if (!null[j]) s += v(i, j) * u(k, j) / w(j);
      // Undoes the scaling on both sides, giving A+ of the unscaled matrix.
      a(i, k) = scale(i) * s * scale(k);
    }
  for (int c = 1; c <= m; ++c)
    for (int i = 1; i <= n; ++i) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += a(i, k) * borig(k, c);
      b(i, c) = s;
    }

  if (undetermined) {
    undetermined->clear();
    for (int i = 1; i <= n; ++i) {
      double weight = 0.0;
      for (int j = 1; j <= n; ++j)
        if (null[j]) weight += v(i, j) * v(i, j);
      // An unknown counts as undetermined when more than 1 percent of its V row's squared weight
      // lies in null directions. For example, a row (0.6, 0.8) with only the second column null
      // has weight 0.64.
      if (weight > 1e-2) undetermined->push_back(i);
    }
  }
}

}  // namespace

double pythag(double a, double b) {
  // Divides by the larger magnitude before squaring. Two zeros return 0.
  const double absa = std::fabs(a), absb = std::fabs(b);
  if (absa > absb) {
    const double r = absb / absa;
    return absa * std::sqrt(1.0 + r * r);
  }
  if (absb == 0.0) return 0.0;
  const double r = absa / absb;
  return absb * std::sqrt(1.0 + r * r);
}

void svdcmp(Array<double, 2>& a, int m, int n, Array<double, 1>& w, Array<double, 2>& v) {
  if (n < 1) return;
  Array<double, 1> rv1(n);
  double g = 0.0;
  const double anorm = bidiagonalise(a, m, n, w, rv1, g);
  // accumulate_right must run first, because it reads the row reflectors in a before
  // accumulate_left overwrites a with U.
  accumulate_right(a, n, v, rv1, g);
  accumulate_left(a, m, n, w);
  diagonalise(a, m, n, w, v, rv1, anorm);
}

void gaussjmod(Array<double, 2>& a, int n, Array<double, 2>& b, int m, int& flag, bool print,
               std::vector<int>* undetermined) {
  flag = 0;
  if (undetermined) undetermined->clear();
  if (n < 1) return;
  // The fallback works on the system as it was passed in, never on a partly
  // eliminated one.
  const Array<double, 2> aorig = a;
  const Array<double, 2> borig = b;

  // ipiv counts how often each column has served as pivot. indxr and indxc record each stage's
  // pivot row and column so the column order can be restored.
  std::vector<int> ipiv(n + 1, 0), indxr(n + 1, 0), indxc(n + 1, 0);
  bool singular = false;
  for (int i = 1; i <= n && !singular; ++i) {
    double big = 0.0;
    int irow = 0, icol = 0;
    for (int j = 1; j <= n && !singular; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (ipiv[k] == 0) {
          // Using >= lets a zero entry become the pivot when nothing larger is left. The zero
          // pivot is then caught by the check below.
          if (std::fabs(a(j, k)) >= big) {
            big = std::fabs(a(j, k));
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          singular = true;
          break;
        }
      }
    }
    // No candidate at all (not-a-number entries) counts as singular too.
    if (singular || icol == 0) {
      singular = true;
      break;
    }
    ++ipiv[icol];
    // The row swap puts the pivot on the diagonal. The matching column swaps are undone at the
    // end.
    if (irow != icol) {
      for (int l = 1; l <= n; ++l) std::swap(a(irow, l), a(icol, l));
      for (int l = 1; l <= m; ++l) std::swap(b(irow, l), b(icol, l));
    }
    indxr[i] = irow;
    indxc[i] = icol;
    if (a(icol, icol) == 0.0) {
      singular = true;
      break;
    }
    const double pivinv = 1.0 / a(icol, icol);
    // Setting the pivot to 1 before scaling leaves pivinv in its place, which builds the inverse
    // within a's own storage.
    a(icol, icol) = 1.0;
    for (int l = 1; l <= n; ++l) a(icol, l) *= pivinv;
    for (int l = 1; l <= m; ++l) b(icol, l) *= pivinv;
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      const double dum = a(ll, icol);
      // Zeroing first makes the column end as -dum*pivinv, its entry in the inverse.
      a(ll, icol) = 0.0;
      for (int l = 1; l <= n; ++l) a(ll, l) -= a(icol, l) * dum;
      for (int l = 1; l <= m; ++l) b(ll, l) -= b(icol, l) * dum;
    }
  }

  if (singular) {
    flag = 1;
    // pseudo_inverse overwrites the leading n x n block of a and columns 1..m of b, so no partly
    // eliminated values remain.
    pseudo_inverse(aorig, borig, a, n, b, m, undetermined);
    write_block({" ", " Using Singular Value Decomposition!", " "}, {Channel::Log});
    if (print) write_block({indent(11, "Using Singular Value Decomposition!")}, kOut);
    return;
  }

  // Column swaps are undone in reverse order of the stages.
  for (int l = n; l >= 1; --l) {
    if (indxr[l] == indxc[l]) continue;
    for (int k = 1; k <= n; ++k) std::swap(a(k, indxr[l]), a(k, indxc[l]));
  }
}

void covsrtmod(Array<double, 2>& covar, int ma, int mfit, const Array<int, 1>& ia) {
  for (int i = mfit + 1; i <= ma; ++i)
    for (int j = 1; j <= i; ++j) {
      covar(i, j) = 0.0;
      covar(j, i) = 0.0;
    }
  // Walks the parameters from the last one and moves compact slot k into the position j of each
  // free parameter. Because j >= k, slots not yet moved are never overwritten. For example, with
  // ma = 3, mfit = 2 and ia = (1,0,1), slot 2 goes to 3 and slot 1 stays at 1.
  int k = mfit;
  for (int j = ma; j >= 1; --j) {
    if (!ia(j)) continue;
    if (k < 1) break;  // more flags set than free parameters counted
    for (int i = 1; i <= ma; ++i) std::swap(covar(i, k), covar(i, j));
    for (int i = 1; i <= ma; ++i) std::swap(covar(k, i), covar(j, i));
    --k;
  }
}

}  // namespace velor::lm
