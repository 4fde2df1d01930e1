// The algorithm driver `mainalg` of the nested-sampling programs.
#pragma once

#include "starter/starter.h"

namespace velor::nested {

// One nested-sampling run from the job to the result arrays: as many best
// sites as the job asks for result sets, the number of live objects from
// algorithm setting 3 (at least 1), the evidence on the screen, the result
// files FitFunction.dat and Chi2Values.dat in the job directory, one set of
// model input files per filled site; the job's result-set count comes back
// as the number of filled sites and its parameter table unchanged.
void mainalg(JobArgs& args);

}  // namespace velor::nested
