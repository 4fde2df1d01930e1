// The algorithm driver `mainalg` of the Levenberg-Marquardt programs.
#pragma once

#include "starter/starter.h"

namespace velor::lm {

// One fit from the job to the result arrays: the trust-region core for
// version 1 (element 2 of the algorithm settings, truncated), the
// damping-factor core with error estimates for version 2. Any other version,
// a failed registration, fewer observed values than free parameters for the
// trust-region core, a missing result set or a fit without a valid result
// sets a non-zero status after a message.
void mainalg(JobArgs& args);

}  // namespace velor::lm
