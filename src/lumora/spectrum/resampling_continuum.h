// Sub-frequencies of an integrated channel, and the phenomenological
// continuum.
#pragma once

#include <array>
#include <vector>

namespace velor {

inline constexpr int kSubFrequencySlots = 100;  // room of the sub-frequency list
inline constexpr int kMaxSubFrequencies = 10;   // entries a channel ever uses
using SubFrequencyList = std::array<double, kSubFrequencySlots>;

// One channel of one line component to be split.
struct ResampleRequest {
  int position = 0;        // position of the component in its layer
  int layer_size = 0;      // components in the layer
  int molecule = 0;        // molecule of the component
  int point = 0;           // the channel (row of observationaldatalist)
  double low = 0.0;        // lower channel edge
  double high = 0.0;       // upper channel edge
  double width = 0.0;      // high - low
  bool descending = false; // the range runs from high to low frequency
  double line_width = 0.0; // of the component
  double min_width = 0.0;  // smallest line width of the layer so far
  double voff = 0.0;       // velocity offset of the component
  double min_voff = 0.0;   // smallest and largest offsets of the layer so far
  double max_voff = 0.0;
  int range = 0;
};

// Transitions of all molecules nearest to each data point (the local-overlap
// splitting reads their sum); formed once per evaluation.
struct AllMoleculeLineCounts {
  std::vector<long long> per_point;  // index = data point (entry 0 unused)
  void build();
};

// Splits the channel: returns the number of sub-frequencies N (0, or 2 to 10)
// and writes them, near edge first and far edge last, into `list` (whose
// first ten entries, all a channel can use, are cleared). `counts` may be null; it only saves the summation over
// the molecules with local overlap.
int resamplechannel(SubFrequencyList& list, const ResampleRequest& q, const AllMoleculeLineCounts* counts);

// Adds the phenomenological continuum with function number p[0] and
// parameters p[1..5] at nu to `value`.
void phencontdescription(double& value, double nu, const double p[6]);

}  // namespace velor
