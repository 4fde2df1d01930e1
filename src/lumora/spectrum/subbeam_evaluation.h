// One frequency range of an evaluation through the sub-beam description: the
// pixel map of the range, one spectrum per pixel configuration, and the
// convolution of the map with the telescope beam.
#pragma once

#include "lumora/spectrum/pixel_spectrum.h"
#include "lumora/spectrum/spectrum_common.h"
#include "support/array.h"

namespace velor {

// Writes the beam-convolved spectrum of range l into modelfunclist (when
// `modelfunctionflag` is set) and adds its residuals to chi2. A range whose
// map no source covers is still convolved (its pixels then carry the
// background), so its residuals always count. In output mode it also
// convolves every component's intensity and optical depth into
// intpercomparray and taupercomparray and keeps the per-configuration
// results of the range in lumoracore.
void evaluate_sub_beam_range(double& chi2, Array<double, 1>& modelfunclist, const EvaluationCopies& ev, int l,
                             int modelfunctionflag, SpectrumWorkspace& ws);

// Distance layers of pixel configuration n: the set-up's layers restricted to
// the configuration's components, empty layers dropped, order kept. Returns
// the number of layers; `layers` is (components, components).
int configuration_layers(int n, int ncomp, Array<int, 2>& layers);

}  // namespace velor
