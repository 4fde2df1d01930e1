// The algorithm driver `mainalg` of the particle-swarm program.
#pragma once

#include <string>

#include "starter/starter.h"

namespace velor::swarm {

// The particle count: the larger of the request (truncated) and 3 nfit + 1,
// capped at 3 nfit + 1. `warning` receives the notice of a capped request
// (empty otherwise).
int particle_count(double requested, int nfit, std::string& warning);

// One fit by the hybrid swarm from the job to the result arrays: the best
// sites the run finds (as many as the job asks for, at most) come back as
// result sets, the job's result-set count lowered to their number; the job's
// parameter table comes back unchanged.
void mainalg(JobArgs& args);

}  // namespace velor::swarm
