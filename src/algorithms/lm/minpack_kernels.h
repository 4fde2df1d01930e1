// Step kernels of the trust-region Levenberg-Marquardt method: QR factorisation
// with column pivoting, the regularised least-squares subproblem, the
// Levenberg-Marquardt parameter for a step bound, and the covariance of the
// least-squares solution.
//
// They follow the classic MINPACK routines step for step. Differences: every
// Euclidean norm is the plain square root of the sum of squares (no
// three-range scaling), work arrays are private, output arrays are cleared on
// entry, and the leading dimension of a matrix is the first extent of its
// Array. Indices count from 1; `ipvt` holds 1-based column numbers.
#pragma once

#include "support/array.h"

namespace velor::lm {

using Vector = Array<double, 1>;
using Matrix = Array<double, 2>;
using IntVector = Array<int, 1>;

// sqrt(sum of squares) of x(1..n); 0 when n < 1. Overflows for huge entries.
double enorm(int n, const Vector& x);

// Factorises the leading m x n part of a: a*P = Q*R. On return the strict upper
// triangle holds R without its diagonal, the lower trapezoid the Householder
// vectors, rdiag the diagonal of R and acnorm the column norms of the input.
void qrfac(int m, int n, Matrix& a, bool pivot, IntVector& ipvt, Vector& rdiag, Vector& acnorm);

// Solves A*x = b, D*x = 0 in the least-squares sense from the QR factors in r.
// The strict lower triangle of r receives S transposed, sdiag its diagonal.
void qrsolv(int n, Matrix& r, const IntVector& ipvt, const Vector& diag, const Vector& qtb, Vector& x,
            Vector& sdiag);

// Finds par >= 0 so that the solution x of the regularised problem has
// ||D*x|| close to delta (par = 0 when the Gauss-Newton step fits).
void lmpar(int n, Matrix& r, const IntVector& ipvt, const Vector& diag, const Vector& qtb, double delta,
           double& par, Vector& x, Vector& sdiag);

// Overwrites the leading n x n part of r (QR factors from qrfac) with the
// covariance matrix of the least-squares solution; columns beyond the
// numerical rank (|r(k,k)| <= tol*|r(1,1)|) get zero rows and columns.
void covar_minpack(int n, Matrix& r, const IntVector& ipvt, double tol);

// Upper bound on the corrections of lmpar. The classic routine stops after
// ten; this one runs until its own tests are met, and the guard only ends a
// loop that rounding keeps from meeting them.
inline constexpr int kLmparMaxCorrections = 1000;

}  // namespace velor::lm
