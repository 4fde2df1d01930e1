// The algorithm driver `mainalg` of the call-mode programs: no search, only
// the evaluation of the parameter sets the front-end leaves in the job
// directory, with the curvature matrix on request.
#pragma once

#include "starter/starter.h"

namespace velor::call {

// One call-mode run: the front-end's best values to the live plot (plot
// switch 0), the registration, the model layer, the given sets in batch or
// gradient mode, the job files (chi2Values.dat, covariance-matrix.dat, two
// logs per set) and the result sets. Any failure (registration, a job file
// that cannot be read or written) sets a non-zero status after a message
// naming the cause, keeps the fit log and releases the workers; at a normal
// end the fit log is deleted.
void mainalg(JobArgs& args);

}  // namespace velor::call
