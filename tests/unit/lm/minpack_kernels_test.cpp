/*
 * Unit tests for the MINPACK-style kernels enorm, qrfac, qrsolv, lmpar and covar_minpack, each
 * checked against results built in the test from first principles. Helpers copy row lists into
 * 1-based Matrix and Vector objects, rebuild Q from the Householder vectors qrfac leaves behind,
 * and solve the regularised normal equations by plain elimination. factor() produces R, the pivot
 * order and Q^T b in the layout the step kernels read, with rdiag written onto R's diagonal. The
 * qrsolv, lmpar and covariance tests take their input from it.
 */
#include "algorithms/lm/minpack_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velor::lm {
namespace {

Matrix from_rows(const std::vector<std::vector<double>>& rows, int ld = 0) {
  const int m = static_cast<int>(rows.size()), n = static_cast<int>(rows[0].size());
  // std::max keeps at least m rows when ld is 0, its default, or smaller than m.
  Matrix a(std::max(m, ld), n);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = rows[i - 1][j - 1];
  return a;
}

Vector vec(const std::vector<double>& v) {
  Vector r(static_cast<int>(v.size()));
  // Vector is indexed from 1, so each 0-based index is shifted by one.
  for (size_t i = 0; i < v.size(); ++i) r(static_cast<long>(i) + 1) = v[i];
  return r;
}

// Q from the Householder vectors that qrfac leaves in the lower trapezoid.
Matrix form_q(const Matrix& a, int m, int n) {
  Matrix q(m, m);
  for (int i = 1; i <= m; ++i) q(i, i) = 1.0;
  // Applying the reflectors from the last column back to the first, each to every column of the
  // identity, builds Q = H1 H2 ... Hk.
  for (int j = std::min(m, n); j >= 1; --j) {
    // A zero leading entry would make the division below fail, so that reflector is treated as the
    // identity.
    if (a(j, j) == 0.0) continue;
    for (int k = 1; k <= m; ++k) {
      double s = 0.0;
      for (int i = j; i <= m; ++i) s += a(i, j) * q(i, k);
      // Each reflector acts as I - v v^T / v(j), with v the j-th column from row j down and v(j)
      // its leading entry.
      const double t = s / a(j, j);
      for (int i = j; i <= m; ++i) q(i, k) -= t * a(i, j);
    }
  }
  return q;
}

TEST(Enorm, PlainSumOfSquares) {
  struct Case {
    std::vector<double> x;
    int n;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // enorm sums squares without scaling: 1e200 squared overflows to infinity and 1e-200 squared
  // underflows to zero. An n of 0 or -1 gives 0.
  for (const Case& c : std::vector<Case>{{{3, 4}, 2, 5.0},
                                         {{3, 4}, 0, 0.0},
                                         {{3, 4}, -1, 0.0},
                                         {{1e200, 1e200}, 2, inf},  // no scaling: overflows
                                         {{1e-200, 1e-200}, 2, 0.0}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(enorm(c.n, vec(c.x)), c.expected);
  }
}

TEST(Qrfac, ReproducesTheMatrixWithPivoting) {
  const std::vector<std::vector<double>> rows{
      {1, 2, 3}, {4, 5, 6.5}, {7, 8.5, 9}, {-1, 0.5, 2}, {0.3, -2, 1}};
  const int m = 5, n = 3;
  for (bool pivot : {true, false}) {
    SCOPED_TRACE(pivot);
    Matrix a = from_rows(rows, 7);  // leading dimension larger than m
    IntVector ipvt(n);
    Vector rdiag(n), acnorm(n);
    qrfac(m, n, a, pivot, ipvt, rdiag, acnorm);
    if (!pivot) {
      // With pivot false, ipvt(1) is expected to keep its initial 0, so the kernel does not fill
      // the permutation.
      EXPECT_EQ(ipvt(1), 0);
    }
    Matrix q = form_q(a, m, n);
    for (int j = 1; j <= n; ++j) {
      // With pivoting, column j of R belongs to original column ipvt(j).
      const int col = pivot ? ipvt(j) : j;
      double norm = 0;
      for (int i = 1; i <= m; ++i) norm += rows[i - 1][col - 1] * rows[i - 1][col - 1];
      EXPECT_NEAR(acnorm(col), std::sqrt(norm), 1e-13);
      for (int i = 1; i <= m; ++i) {
        double qr = 0.0;
        // R's entries above the diagonal stay in a(k,j) for k < j. The diagonal comes from rdiag
        // because qrfac stores the reflector's leading entry in a(j,j).
        for (int k = 1; k <= j; ++k) qr += q(i, k) * (k == j ? rdiag(j) : a(k, j));
        EXPECT_NEAR(qr, rows[i - 1][col - 1], 1e-12) << "row " << i << " column " << col;
      }
    }
    if (pivot) {  // pivoting puts the diagonal of R in falling magnitude
      // The 1e-12 slack lets equal magnitudes pass.
      for (int j = 2; j <= n; ++j) EXPECT_LE(std::fabs(rdiag(j)), std::fabs(rdiag(j - 1)) + 1e-12);
    }
  }
}

TEST(Qrfac, EqualNormsKeepTheLowerNumberedColumnFirst) {
  // Column 3 has norm 1. On the tie between columns 1 and 2 the pivot search is expected to keep
  // column 1, so the order stays 1, 2, 3.
  Matrix a = from_rows({{3, 0, 1}, {0, 3, 0}, {4, 4, 0}});  // columns 1 and 2 both of norm 5
  IntVector ipvt(3);
  Vector rdiag(3), acnorm(3);
  qrfac(3, 3, a, true, ipvt, rdiag, acnorm);
  EXPECT_EQ(ipvt(1), 1);
  EXPECT_EQ(ipvt(2), 2);
  EXPECT_EQ(ipvt(3), 3);
  EXPECT_DOUBLE_EQ(std::fabs(rdiag(1)), 5.0);
}

TEST(Qrfac, ZeroColumnGivesNegativeZeroOnTheDiagonal) {
  Matrix a = from_rows({{0, 1}, {0, 2}});
  IntVector ipvt(2);
  Vector rdiag(2), acnorm(2);
  qrfac(2, 2, a, false, ipvt, rdiag, acnorm);
  // EXPECT_EQ also holds for -0.0, so signbit checks the sign separately.
  EXPECT_EQ(rdiag(1), 0.0);
  EXPECT_TRUE(std::signbit(rdiag(1)));
}

// Solves (A^T A + D^2) x = A^T b by Cholesky-free elimination for comparison.
std::vector<double> regularised_solution(const std::vector<std::vector<double>>& A, const std::vector<double>& b,
                                         const std::vector<double>& d) {
  const size_t m = A.size(), n = A[0].size();
  // N is the n by n normal matrix with the right-hand side appended as column n.
  std::vector<std::vector<double>> N(n, std::vector<double>(n + 1, 0.0));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < m; ++k) N[i][j] += A[k][i] * A[k][j];
    N[i][i] += d[i] * d[i];
    for (size_t k = 0; k < m; ++k) N[i][n] += A[k][i] * b[k];
  }
  // Elimination without row swaps needs every pivot N[c][c] nonzero. A^T A + D^2 with A of full
  // column rank meets this.
  for (size_t c = 0; c < n; ++c)
    for (size_t r = c + 1; r < n; ++r) {
      const double f = N[r][c] / N[c][c];
      for (size_t k = c; k <= n; ++k) N[r][k] -= f * N[c][k];
    }
  std::vector<double> x(n);
  // The `c-- > 0` form counts from n-1 down to 0 without wrapping the unsigned index.
  for (size_t c = n; c-- > 0;) {
    double s = N[c][n];
    for (size_t k = c + 1; k < n; ++k) s -= N[c][k] * x[k];
    x[c] = s / N[c][c];
  }
  return x;
}

// r keeps R above its diagonal, rdiag on the diagonal and reflector vectors below it. qtb holds
// the first n entries of Q^T b.
struct Factored {
  Matrix r;
  IntVector ipvt;
  Vector qtb;
};

// QR of A with pivoting and Q^T b, the way the trust-region loop prepares them.
Factored factor(const std::vector<std::vector<double>>& A, const std::vector<double>& b) {
  const int m = static_cast<int>(A.size()), n = static_cast<int>(A[0].size());
  Factored f{from_rows(A), IntVector(n), Vector(n)};
  Vector rdiag(n), acnorm(n), wa(m);
  qrfac(m, n, f.r, true, f.ipvt, rdiag, acnorm);
  for (int i = 1; i <= m; ++i) wa(i) = b[i - 1];
  // Applying reflector j to wa for j = 1..n turns b into Q^T b, with the same reflector form as
  // form_q.
  for (int j = 1; j <= n; ++j) {
    if (f.r(j, j) != 0.0) {
      double s = 0.0;
      for (int i = j; i <= m; ++i) s += f.r(i, j) * wa(i);
      const double t = -s / f.r(j, j);
      for (int i = j; i <= m; ++i) wa(i) += f.r(i, j) * t;
    }
    // This must come after the reflector step, because the reflector's leading entry is read from
    // r(j,j).
    f.r(j, j) = rdiag(j);
    // Later reflectors touch only rows beyond j, so wa(j) is already final here.
    f.qtb(j) = wa(j);
  }
  return f;
}

TEST(Qrsolv, SolvesTheRegularisedProblemAndRestoresR) {
  const std::vector<std::vector<double>> A{{2, 1, 0}, {1, 3, 1}, {0, 1, 4}, {1, 0, 1}};
  const std::vector<double> b{1, -2, 3, 0.5};
  struct Case {
    std::vector<double> d;
  };
  // The second case makes |sdiag(k)| equal |r(k,k)| in the first rotation,
  // which takes the tangent form.
  Factored probe = factor(A, b);
  const double tie = std::fabs(probe.r(1, 1));
  std::vector<double> tie_d(3, 0.5);
  // d is indexed by original column, so the tie goes to the column pivoted into first place.
  tie_d[probe.ipvt(1) - 1] = tie;
  // The all-zero d reduces the problem to plain least squares.
  for (const Case& c : std::vector<Case>{{{0.3, 0.7, 1.1}}, {tie_d}, {{0.0, 0.0, 0.0}}}) {
    Factored f = factor(A, b);
    const Matrix r_before = f.r;
    Vector x(3), sdiag(3);
    qrsolv(3, f.r, f.ipvt, vec(c.d), f.qtb, x, sdiag);
    const auto expected = regularised_solution(A, b, c.d);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(x(j), expected[j - 1], 1e-12);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= j; ++i) EXPECT_EQ(f.r(i, j), r_before(i, j));  // upper triangle and diagonal kept
  }
}

TEST(Lmpar, GaussNewtonStepThatFitsGivesZeroParameter) {
  const std::vector<std::vector<double>> A{{2, 1}, {1, 3}, {0, 1}};
  const std::vector<double> b{1, 2, 3};
  Factored f = factor(A, b);
  Vector diag = vec({1, 1}), x(2), sdiag(2);
  double par = 0.7;
  // delta 1e6 far exceeds the Gauss-Newton step's length, so lmpar is expected to reset the 0.7
  // passed in to 0 and return the unregularised solution.
  lmpar(2, f.r, f.ipvt, diag, f.qtb, 1e6, par, x, sdiag);
  EXPECT_EQ(par, 0.0);
  const auto gn = regularised_solution(A, b, {0, 0});
  for (int j = 1; j <= 2; ++j) EXPECT_NEAR(x(j), gn[j - 1], 1e-12);
}

TEST(Lmpar, StepLengthMatchesTheBound) {
  const std::vector<std::vector<double>> A{{2, 1, 0}, {1, 3, 1}, {0, 1, 4}, {1, 0, 1}};
  // The large right-hand side makes the Gauss-Newton step longer than every delta tried, so par
  // must become positive. The accepted step's scaled length may miss delta by up to 10%.
  const std::vector<double> b{10, -20, 30, 5};
  for (double delta : {0.01, 0.5, 3.0}) {
    SCOPED_TRACE(delta);
    Factored f = factor(A, b);
    Vector diag = vec({1.0, 2.0, 0.5}), x(3), sdiag(3);
    double par = 0.0;
    lmpar(3, f.r, f.ipvt, diag, f.qtb, delta, par, x, sdiag);
    EXPECT_GT(par, 0.0);
    double dx = 0;
    for (int j = 1; j <= 3; ++j) dx += diag(j) * x(j) * diag(j) * x(j);
    EXPECT_LE(std::fabs(std::sqrt(dx) - delta), 0.1 * delta);
    // x solves the regularised normal equations with D scaled by sqrt(par)
    std::vector<double> d(3);
    // lmpar solves (A^T A + par D^2) x = A^T b. Passing d = sqrt(par) * diag gives d^2 = par *
    // diag^2.
    for (int j = 0; j < 3; ++j) d[j] = std::sqrt(par) * diag(j + 1);
    const auto expected = regularised_solution(A, b, d);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(x(j), expected[j - 1], 1e-10 * (1 + std::fabs(expected[j - 1])));
  }
}

TEST(Lmpar, RankDeficientFactorUsesLeastSquaresDirection) {
  // Column 3 repeats column 1: R has a zero on its diagonal.
  const std::vector<std::vector<double>> A{{1, 2, 1}, {3, 1, 3}, {0, 1, 0}, {2, 2, 2}};
  const std::vector<double> b{1, 2, 3, 4};
  Factored f = factor(A, b);
  EXPECT_NEAR(f.r(3, 3), 0.0, 1e-14);
  // Setting an exact zero makes lmpar meet a singular R rather than a tiny pivot.
  f.r(3, 3) = 0.0;
  Vector diag = vec({1, 1, 1}), x(3), sdiag(3);
  double par = 0.0;
  lmpar(3, f.r, f.ipvt, diag, f.qtb, 0.05, par, x, sdiag);
  EXPECT_TRUE(std::isfinite(par));
  double dx = 0;
  // diag is all ones, so the plain norm equals the scaled norm.
  for (int j = 1; j <= 3; ++j) dx += x(j) * x(j);
  EXPECT_LE(std::fabs(std::sqrt(dx) - 0.05), 0.1 * 0.05);
}

TEST(Lmpar, NotANumberEndsTheCorrections) {
  const std::vector<std::vector<double>> A{{2, 1}, {1, 3}, {0, 1}};
  Factored f = factor(A, {1, 2, 3});
  // The NaN spreads through every correction of par. The test passes only if lmpar returns.
  f.qtb(1) = std::numeric_limits<double>::quiet_NaN();
  Vector diag = vec({1, 1}), x(2), sdiag(2);
  double par = 0.0;
  lmpar(2, f.r, f.ipvt, diag, f.qtb, 0.1, par, x, sdiag);  // returns instead of looping
  SUCCEED();
}

TEST(CovarMinpack, InverseOfNormalMatrixAndZeroRowsBeyondTheRank) {
  const std::vector<std::vector<double>> A{{2, 1, 0}, {1, 3, 1}, {0, 1, 4}, {1, 0, 1}};
  // The right-hand side is zero because covar_minpack reads only R and ipvt.
  Factored f = factor(A, {0, 0, 0, 0});
  covar_minpack(3, f.r, f.ipvt, 1e-12);
  // (A^T A) * covariance = identity
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) {
        double ata = 0;
        for (const auto& row : A) ata += row[i] * row[k];
        // f.r now holds the covariance in original parameter order, so (A^T A) C should give the
        // identity.
        s += ata * f.r(k + 1, j + 1);
      }
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }

  const std::vector<std::vector<double>> D{{1, 2, 1}, {3, 1, 3}, {0, 1, 0}, {2, 2, 2}};  // rank 2
  Factored g = factor(D, {0, 0, 0, 0});
  covar_minpack(3, g.r, g.ipvt, 1e-10);
  // Columns 1 and 3 are equal, so the column pivoted last has a negligible R diagonal. Its row and
  // column of the result are expected to be zero.
  const int dropped = g.ipvt(3);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(g.r(dropped, k), 0.0);
    EXPECT_EQ(g.r(k, dropped), 0.0);
  }
}

}  // namespace
}  // namespace velor::lm
