// The swarm phase of the hybrid swarm: particle-swarm steps of the 2N
// particles that follow the simplex part, with an adaptive mutation of the
// swarm's attractor.
#pragma once

#include <array>

#include "support/array.h"
#include "support/memory_limit.h"

namespace velor {

// The trial point a step may adopt from the chi-squares F(1..5) of its five
// mutation trial points: the first j = 1..3 with F(j) <= F(j + 1) gives
// j + 1, else 5.
int chosen_trial_point(const std::array<double, 5>& f);

// The mutation width after a step with `successes` trial points below the
// attractor's chi-square: wider above 2, narrower below 2.
double adapted_width(double sigma, int successes);

// The bytes of the phase's own tables for N = nfit: the result vector, the
// velocities, the pair bests, the attractor, the trial points and the sorted
// positions with their order.
MemoryRequest swarm_phase_request(int nfit);

// x: the 2N particles (one per row), fitness_x their chi-squares, both sorted
// ascending on entry and on return. Makes steps until some velocity was not
// 0 at the start of a step, or the step counter exceeds max(maxpsoiter, 10).
// Tables the process cannot hold end the run with the phase's error block
// before any of them is allocated.
void hyb_pso_mod(Array<double, 2>& x, Array<double, 1>& fitness_x, int nf, int nl, int ny, int nfit, int ma);

}  // namespace velor
