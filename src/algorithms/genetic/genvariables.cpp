/*
 * Releases and resets the shared genetic-algorithm state, and builds, copies and clears chromosome
 * tables whose last column holds the chi-square.
 */
#include "algorithms/genetic/genvariables.h"

#include <algorithm>

namespace velor {

void GenVariables::free_arrays() {
  a.deallocate();
  ia.deallocate();
  optimizedparameterlowlimit.deallocate();
  optimizedparameterupperlimit.deallocate();
}

void GenVariables::reset() {
  // The arrays are released before the whole struct is replaced by a default one.
  free_arrays();
  *this = GenVariables{};
}

Array<double, 2> chromosome_table(int rows, int nfit) {
  return Array<double, 2>(std::max(rows, 0), std::max(nfit, 0) + 1);
}

void copy_row(const Array<double, 2>& src, int from, Array<double, 2>& dst, int to, int nfit) {
  for (int j = 1; j <= nfit + 1; ++j) dst(to, j) = src(from, j);
}

void clear_table(Array<double, 2>& table) { table.fill(0.0); }

}  // namespace velor
