// Cache of computed parameter sets, loaded from the fit's chi-square log.
#pragma once

namespace velor {

// Reallocates variables.calculatedparametersets as (nslices,
// currentnumberlinescalcreduction, nfit + 1) and loads the first
// currentnumberlinescalcreduction lines of the chi-square log into every
// slice: element 1 the chi-square, then the free values. A line of zeros only
// loads as an empty line (1e99, 0, ...). The log is read through a stream of
// its own, so the place where the next line is appended does not move.
void checkcalculatedparametersets(int nfit, int nslices);

}  // namespace velor
