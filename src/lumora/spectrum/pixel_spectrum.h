// The model spectrum of one frequency range along one line of sight: the
// intensity carried from the background through the distance layers, channel
// by channel, with optional channel integration, and its chi-square.
#pragma once

#include <vector>

#include "lumora/spectrum/detection_equation.h"
#include "lumora/spectrum/resampling_continuum.h"
#include "lumora/spectrum/spectrum_common.h"
#include "support/array.h"

namespace velor {

// A component of the current layer with what the channel loop reads of it,
// looked up once per layer.
struct LayerComponent {
  int c = 0;
  bool line = false;        // a line component
  bool continuum = false;   // a phenomenological continuum component
  int molecule = 0;
  double size = 0.0, width = 0.0, voff = 0.0;
  DetectionSetup setup;     // its detection set-up but for the channel's part
  ResampleRequest split;    // its channel splitting but for the channel's part
};

// Scratch storage of the spectrum computation, kept from call to call so that
// the channel loop never allocates.
struct SpectrumWorkspace {
  PreparedLines lines;
  AllMoleculeLineCounts counts;
  std::vector<int> firstdataflag;        // per data point: integrated in the current layer
  std::vector<double> lastintfreqpoint;  // per component: intensity at the far edge of its last channel
  SubFrequencyList additionalfreqlist{};
  SubFrequencyList subintensity{};
  std::vector<LayerComponent> layer_comps;  // components of the current layer, by position
};

// Which part of the model list one call computes.
struct PixelSpectrumRange {
  int first = 0;         // first data point of the range
  int last = 0;          // last data point of the range
  int range = 0;         // the frequency range
  int config = 0;        // pixel configuration (progress line only)
  int numberconfig = 0;  // number of configurations (progress line only)
  int nlayers = 0;       // rows of the layer table in use
};

// Rewrites modelfunclist(first..last) with the range's model spectrum through
// the layers of `layers` (row d: the components of layer d, then zeros) and
// adds the range's chi-square to chi2. One exchange per layer may reorder a
// row of `layers` (the line component with the largest source size is put
// first among the line components).
void calcmodelpixelspectrum(double& chi2, Array<double, 1>& modelfunclist, const EvaluationCopies& ev,
                            const PixelSpectrumRange& pr, Array<int, 2>& layers, SpectrumWorkspace& ws);

}  // namespace velor
