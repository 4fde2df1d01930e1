// The algorithm driver `mainalg` of the bees-algorithm program.
#pragma once

#include "starter/starter.h"

namespace velor::bees {

// One bees search from the job to the result arrays: the filled best sites
// as result sets (best first), their count written back as the number of
// result sets, one final model input file per site and input file. A bee
// count (algorithm setting 3) that is not a usable number, a hive too large
// for the integer range, a failed registration or a search without a valid
// site sets a non-zero status after a message.
void mainalg(JobArgs& args);

}  // namespace velor::bees
