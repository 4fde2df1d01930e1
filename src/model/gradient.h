// The varied parameter vectors of a finite-difference gradient.
//
// Row k + 1 of the batch is the trial vector with free parameter k moved by
// its step: relative to the value, at least 1 for an integer-format
// parameter, downwards when upwards would pass the upper limit, onto the upper
// limit when both directions pass a limit. A parameter whose registered format
// cannot show the step is not moved (its derivative comes out as 0). Built on
// rank 0 in the one OpenMP region of the system; a failure ends the run from
// the master thread after the region.
#pragma once

#include "support/array.h"

namespace velor {

// nfit: free parameters; fitparam(nfit): the trial vector; modelparamcopy(ma):
// the full values with the trial values in the free entries. Writes rows
// 2..nfit+1 of parametervectorset (row 1, the trial vector, is the
// caller's), and steph(i) / changesign_flag(i) at the full index i of each
// free parameter: the step actually taken and 1 when it was taken downwards.
void build_gradient_vectors(int nfit, const Array<double, 1>& fitparam,
                            const Array<double, 1>& modelparamcopy,
                            Array<double, 2>& parametervectorset, Array<double, 1>& steph,
                            Array<int, 1>& changesign_flag);

}  // namespace velor
