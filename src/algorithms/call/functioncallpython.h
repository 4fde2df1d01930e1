// Module `functioncallpython` of the call mode: the fit flags of the run and
// the evaluation of the parameter sets the front-end hands over.
#pragma once

#include "support/array.h"

namespace velor {

struct FunctionCallPython {
  Array<int, 1> ia;  // (np) 1 for a free parameter, in parameter order

  void reset() { ia = Array<int, 1>(); }
};

// The process-wide instance.
inline FunctionCallPython functioncallpython;

// Evaluates the nres given sets (row i of parameter_vector_set: all np values
// of set i in parameter order). Only the free values of a set are used; the
// fixed parameters keep the job's values (row 1 of variables.paramset).
//
// Without variables.gradientflag all sets go to the model layer as one batch:
// chi2(i) is the chi-square of set i, while row r of fitfunctionout and
// chi2values (set, file, point, y column) receives the r-th row of the
// best-sites tables (ascending chi-square; a refused or repeated set takes no
// row).
//
// With variables.gradientflag the sets go one at a time through the
// Levenberg-Marquardt entry: row i belongs to set i, and alpha (np x np) ends
// with the curvature matrix of the last set evaluated in its leading
// nfree x nfree block. A set with a free value outside its limits gets chi2
// 1e99 and is not evaluated in either mode.
void determinemodelfunction(int np, int nfree, int nres, int nf, int nl, int ny, Array<double, 4>& fitfunctionout,
                            Array<double, 4>& chi2values, const Array<double, 2>& parameter_vector_set,
                            Array<double, 1>& chi2, Array<double, 2>& alpha);

}  // namespace velor
