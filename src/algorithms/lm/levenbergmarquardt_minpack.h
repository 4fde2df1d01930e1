// Module `levenbergmarquardt_minpack`: the trust-region Levenberg-Marquardt
// core of the Levenberg-Marquardt program.
//
// Its residuals are the per-value chi-square contributions of the model layer
// and its Jacobian their finite-difference derivatives, so the iteration
// minimises the sum of the squared contributions; the best-set bookkeeping,
// the printed values and the stop test use the chi-square (their sum). The
// best set so far is kept in row 1 of the best-sites tables.
#pragma once

namespace velor::lm {

// Runs the fit over m observed values and n free parameters with the
// chi-square limit tol. Returns 0, or 1 after a failure that has been
// reported (model values or derivatives that are not finite).
int call_levenbergmarquardt_minpack(int m, int n, double tol);

}  // namespace velor::lm
