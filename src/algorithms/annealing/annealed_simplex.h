// Annealed downhill simplex: a simplex of nfit + 1 points moved by
// reflection, expansion, contraction and shrinking, ranked by chi-square
// values with thermal fluctuations, in phases that each start from a fresh
// simplex at the start temperature.
#pragma once

#include <vector>

#include "algorithms/annealing/annealing_common.h"
#include "support/array.h"

namespace velor {

// Vertices `p` (nfit + 1 rows, nfit columns in free-parameter order) with
// their chi-square values `y`.
struct AnnealedSimplex {
  Array<double, 2> p;
  Array<double, 1> y;
  std::vector<double> pb;  // best point met by the steps, and its chi-square
  double yb = kEmptyChi2;
};

// The initial simplex around the free values x at temperature t: vertex 1 is
// x, vertex k + 1 moves coordinate k by +t or -t (relative, absolute for a
// value 0), unless that leaves the limits of parameter table[k - 1].
Array<double, 2> initial_simplex(const std::vector<double>& x, double t, const std::vector<int>& table);

// Simplex steps until the fluctuated spread of the vertex values is below
// ftol or the budget `iter` is spent; changes the simplex in place and
// leaves the lowest fluctuated vertex first.
void amebsa(AnnealedSimplex& s, double ftol, int& iter, double temptr, const AnnealingRun& run,
            Array<double, 1>& a);

// The run: phases of `numberofreductions` steps with cooling, reheating
// between phases. Leaves row 1 of the best-sites table (with its model
// values) and the free entries of `a` at the best point of all phases.
void call_amebsa(const AnnealingRun& run, Array<double, 1>& a);

}  // namespace velor
