// The algorithm driver `mainalg` of the simulated-annealing programs.
#pragma once

#include "starter/starter.h"

namespace velor::annealing {

// One fit from the job to the result arrays: the schedule-based core when
// algorithm setting 2 (truncated) is 1, the annealed simplex otherwise.
// A start temperature that is not a finite number above 0, or a simplex run
// without any end (settings 6 and 7 both below 1), is refused before any
// evaluation with a non-zero status.
void mainalg(JobArgs& args);

}  // namespace velor::annealing
