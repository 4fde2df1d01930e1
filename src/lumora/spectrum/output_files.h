// The line model's readable output at the end of an evaluation (standalone
// program only).
#pragma once

#include "lumora/spectrum/spectrum_common.h"
#include "support/array.h"

namespace velor {

// Writes the model spectrum and, on request, the per-component, transition and
// emission/absorption files of the evaluation just made.
void write_line_model_output(const Array<double, 1>& modelfunclist, const EvaluationCopies& ev);

}  // namespace velor
