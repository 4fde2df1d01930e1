#include "algorithms/call/functioncallpython.h"

#include "algorithms/driver_frame.h"
#include "framework/variables.h"
#include "model/model.h"

namespace velor {

namespace {

// Copies the per-vector tables (file, point, y column) into row `row` of a
// result table (set, file, point, y column).
void copy_into_row(const Array<double, 3>& values, int row, Array<double, 4>& out, int nf, int nl, int ny) {
  for (int c = 1; c <= ny; ++c)
    for (int p = 1; p <= nl; ++p)
      for (int f = 1; f <= nf; ++f) out(row, f, p, c) = values(f, p, c);
}

// The free values of set i in parameter order, or false when one lies
// outside its limits (a value on a limit lies within).
bool free_values_within_limits(const Array<double, 2>& sets, int i, Array<double, 1>& free) {
  const Variables& V = variables;
  const Array<int, 1>& ia = functioncallpython.ia;
  free.fill(0.0);
  for (int j = 1, k = 0; j <= V.parameternumber; ++j) {
    if (!ia(j)) continue;
    const double v = sets(i, j);
    if (v < V.paramset(3, j) || v > V.paramset(4, j)) return false;
    free(++k) = v;
  }
  return true;
}

// Row 1 of the parameter table as a vector; the evaluation completes every
// set with its fixed values.
Array<double, 1> job_vector(int np) {
  Array<double, 1> a(np);
  for (int j = 1; j <= np; ++j) a(j) = variables.paramset(1, j);
  return a;
}

void evaluate_one_at_a_time(int np, int nfree, int nres, int nf, int nl, int ny, Array<double, 4>& fitfunctionout,
                            Array<double, 4>& chi2values, const Array<double, 2>& sets, Array<double, 1>& chi2,
                            Array<double, 2>& alpha) {
  Variables& V = variables;
  Array<double, 1> pure(nfree), beta2(nfree);
  Array<double, 3> values(nf, nl, ny), perpoint(nf, nl, ny);
  for (int i = 1; i <= nres; ++i) {
    if (!free_values_within_limits(sets, i, pure)) {
      chi2(i) = kOutsideLimitsChi2;
      continue;
    }
    values.fill(0.0);
    perpoint.fill(0.0);
    beta2.fill(0.0);
    alpha.fill(0.0);
    Array<double, 1> a = job_vector(np);
    modelcalcchifunctionlm(np, a, functioncallpython.ia, nfree, pure, V.maxcolx, nf, nl, ny, values, perpoint,
                           alpha, beta2);
    // The evaluation leaves the set's free values in the parameter table.
    for (int j = 1; j <= np; ++j) V.paramset(1, j) = a(j);
    chi2(i) = V.chisqvalues(0);
    copy_into_row(values, i, fitfunctionout, nf, nl, ny);
    copy_into_row(perpoint, i, chi2values, nf, nl, ny);
  }
}

void evaluate_as_one_batch(int np, int nfree, int nres, int nf, int nl, int ny, Array<double, 4>& fitfunctionout,
                           Array<double, 4>& chi2values, const Array<double, 2>& sets, Array<double, 1>& chi2) {
  const Variables& V = variables;
  const Array<int, 1>& ia = functioncallpython.ia;
  Array<double, 2> allpure(nres, nfree);
  for (int i = 1; i <= nres; ++i)
    for (int j = 1, k = 0; j <= np; ++j)
      if (ia(j)) allpure(i, ++k) = sets(i, j);
  Array<double, 1> a = job_vector(np);
  evaluate_vectors(ia, a, nres, nfree, allpure, chi2);
  for (int c = 1; c <= ny; ++c)
    for (int p = 1; p <= nl; ++p)
      for (int f = 1; f <= nf; ++f)
        for (int i = 1; i <= nres; ++i) {
          fitfunctionout(i, f, p, c) = V.bestsitesmodelvalues(i, f, p, c);
          chi2values(i, f, p, c) = V.bestsiteschi2values(i, f, p, c);
        }
}

}  // namespace

void determinemodelfunction(int np, int nfree, int nres, int nf, int nl, int ny, Array<double, 4>& fitfunctionout,
                            Array<double, 4>& chi2values, const Array<double, 2>& parameter_vector_set,
                            Array<double, 1>& chi2, Array<double, 2>& alpha) {
  fitfunctionout.fill(0.0);
  chi2values.fill(0.0);
  alpha.fill(0.0);
  if (nres < 1) return;
  if (variables.gradientflag)
    evaluate_one_at_a_time(np, nfree, nres, nf, nl, ny, fitfunctionout, chi2values, parameter_vector_set, chi2,
                           alpha);
  else
    evaluate_as_one_batch(np, nfree, nres, nf, nl, ny, fitfunctionout, chi2values, parameter_vector_set, chi2);
}

}  // namespace velor
