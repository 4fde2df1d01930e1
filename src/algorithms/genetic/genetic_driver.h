// The algorithm driver `mainalg` of the genetic-algorithm program.
#pragma once

#include "starter/starter.h"

namespace velor::genetic {

// One fit by genetic algorithm: up to |ns| best sites come back as result
// sets (the job's count is left as given), one set of final model input
// files per site, the narrowed parameter ranges in rows 3 and 4 of the
// parameter table and the best site in row 1. Algorithm setting 2 = 1 asks
// for the range report, setting 3 is the population size (0: chosen from the
// number of free parameters; negative or 1 is refused before any
// evaluation).
void mainalg(JobArgs& args);

}  // namespace velor::genetic
