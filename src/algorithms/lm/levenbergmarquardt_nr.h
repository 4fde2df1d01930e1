// Module `levenbergmarquardt_nr`: the damping-factor Levenberg-Marquardt core
// (the mrqmin scheme with a multiplicative damping factor `alamda`) and its
// error estimates from the covariance of the final curvature matrix.
#pragma once

#include <vector>

#include "support/array.h"

namespace velor::lm {

// Runs the fit. errors(1..ma) receives the error estimates (also written into
// row 2 of paramset); currentparmval ends holding the best values. Returns 0.
int call_levenbergmarquardt_nr(Array<double, 1>& errors, double chi2limit, int ma, int nf, int nl, int ny,
                               bool renormalizedchi2);

// One damping step at the parameter values a (alamda < 0 initialises first,
// alamda = 0 forms the covariance in parameter order instead of a step).
// A singular damped system is solved in the least-squares sense (the step
// leaves the parameters it does not determine alone); flag 1 means the step
// is not finite and was not taken. For alamda = 0, flag 1 means the matrix
// was singular: covar then holds its pseudo-inverse, and `undetermined`
// (when given) the free-parameter numbers it does not fix.
void mrqminmod(int& ma, Array<double, 2>& covar, Array<double, 2>& alpha, double& chisq, double& alamda,
               Array<double, 1>& a, int nf, int nl, int ny, Array<double, 3>& ymod, Array<double, 3>& chi2tab,
               int& flag, std::vector<int>* undetermined = nullptr);

// The alternative step that no driver calls: it solves on a separate
// nfit x nfit matrix and writes the inverse into the rows and columns of the
// free parameters of covar, so its final call needs no re-sorting.
void mrqminmod2(int& ma, Array<double, 2>& covar, Array<double, 2>& alpha, double& chisq, double& alamda,
                Array<double, 1>& a, int nf, int nl, int ny, Array<double, 3>& ymod, Array<double, 3>& chi2tab,
                int& flag);

// One evaluation of a(1..ma) with its normal equations: alpha (leading nfit x
// nfit block), beta(1..nfit) and the chi-square; keeps the best set.
void mrqcofmod(int colx, Array<double, 1>& a, int ma, Array<double, 2>& alpha, Array<double, 1>& beta,
               double& chisq, int nfit, int nf, int nl, int ny, Array<double, 3>& ymod, Array<double, 3>& chi2tab);

}  // namespace velor::lm
