// The simplex phase of the hybrid swarm: one step of a modified downhill
// simplex on the N + 1 best particles.
#pragma once

#include "support/array.h"

namespace velor {

// in_simplex: N + 1 vertices (one per row, best first), chi2: their
// chi-squares, ascending. Replaces the worst vertex by a reflected, expanded,
// doubly expanded or contracted point, or shrinks the simplex toward the best
// vertex; every trial point (the centroid included) is clamped and evaluated
// on its own.
void hyb_sim_mod(Array<double, 2>& in_simplex, Array<double, 1>& chi2, int nf, int nl, int ny, int nfit, int ma);

}  // namespace velor
