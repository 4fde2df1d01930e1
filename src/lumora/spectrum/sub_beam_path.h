// The sub-beam description of one frequency range within an evaluation:
// pixel maps, one spectrum per pixel configuration, beam convolution.
#pragma once

#include "lumora/spectrum/pixel_spectrum.h"
#include "lumora/spectrum/spectrum_common.h"
#include "support/array.h"

namespace velor {

// Computes range l of the model list through the sub-beam description and
// adds the chi-square of its beam-convolved spectrum.
void compute_sub_beam_range(double& chi2, Array<double, 1>& modelfunclist, const EvaluationCopies& ev, int l,
                            int modelfunctionflag, SpectrumWorkspace& ws);

}  // namespace velor
