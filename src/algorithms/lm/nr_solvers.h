// Dense linear algebra of the damping-factor Levenberg-Marquardt core:
// Gauss-Jordan elimination with full pivoting (with a singular-value fallback),
// spreading a covariance matrix into parameter order, singular value
// decomposition and a safe hypotenuse.
//
// Matrices are column-major Arrays whose first extent is the declared leading
// extent; only the leading n x n block is read or written. Messages go to the
// fit log (always) and to standard output as each routine says.
#pragma once

#include <vector>

#include "support/array.h"

namespace velor::lm {

// sqrt(a^2 + b^2) without destructive underflow or overflow.
double pythag(double a, double b);

// Singular value decomposition of the leading m x n block of a: a becomes U,
// w the singular values (unsorted), v the matrix V, A = U diag(w) V^T.
// Up to 5000 sweeps per singular value; past that it reports and goes on.
void svdcmp(Array<double, 2>& a, int m, int n, Array<double, 1>& w, Array<double, 2>& v);

// Relative size below which a singular value of the diagonally scaled matrix
// counts as zero in the pseudo-inverse.
inline constexpr double kPseudoInverseTolerance = 1e-10;

// Inverts the leading n x n block of a in place and solves for the first m
// columns of b. flag 0: a holds the inverse, b the solutions. flag 1: the
// matrix is singular; then a holds its pseudo-inverse (from a singular value
// decomposition of the matrix as it was passed in, after scaling by its
// diagonal), b the least-squares solutions, and `undetermined` (when given)
// the 1-based indices of the unknowns that the matrix does not fix. Never
// leaves a partly eliminated matrix behind. `print` sends the fallback notice
// to standard output as well as to the fit log.
void gaussjmod(Array<double, 2>& a, int n, Array<double, 2>& b, int m, int& flag, bool print,
               std::vector<int>* undetermined = nullptr);

// Moves the covariance of the mfit free parameters (leading mfit x mfit block)
// into parameter order 1..ma by the free flags ia; rows and columns of fixed
// parameters become zero.
void covsrtmod(Array<double, 2>& covar, int ma, int mfit, const Array<int, 1>& ia);

}  // namespace velor::lm
