// The detection equation of one component of one distance layer at one
// frequency, and the per-range line tables it reads.
//
// Everything of a line's optical depth that does not depend on the channel
// frequency (shifted centre, Gaussian width, line-centre optical depth) is
// formed once per range and evaluation in PreparedLines, so the channel loop
// only evaluates the Gaussians of the lines near the frequency. A line whose
// Gaussian underflows to exactly zero adds exactly zero, so leaving it out
// changes no bit of the result.
#pragma once

#include <limits>
#include <utility>
#include <vector>

#include "lumora/spectrum/line_profiles.h"
#include "lumora/spectrum/spectrum_common.h"

namespace velor {

// One transition ready for the channel loop.
struct PreparedLine {
  double centre = 0.0;   // Doppler-shifted line centre (MHz)
  GaussianShape shape;   // its Gaussian
  double tau_em = 0.0;   // line-centre optical depth, emission sum
  double tau_abs = 0.0;  // line-centre optical depth, absorption sum
  double reach = 0.0;    // beyond this distance from the centre the Gaussian is exactly 0
  int comp = 0;          // overlap list: the line's component, 0 = empty entry (skipped)
  int profile = 1;       // overlap list: 1 Gaussian profile, 0 flat
};

// The transitions of one molecule of one component in the range (one
// isotopologue pass of the detection equation).
struct PreparedPass {
  int slot = 0;              // isotopologue slot of the pass
  int begin = 0, end = 0;    // lines [begin, end) of PreparedLines::lines
  bool regular = false;      // all widths and optical depths finite: zero Gaussians may be skipped
  bool all_zero = false;     // every line-centre optical depth is exactly 0
  bool sorted = false;       // centres ascend in transition order: a window search finds the near lines
  double reach = 0.0;        // beyond this distance from its centre every Gaussian of the pass is 0
};

struct PreparedComponent {
  int pass_begin = 0, pass_end = 0;  // passes with transitions
  int nslots = 0;                    // isotopologue slots
  int ntrans = 0;                    // transitions of the last pass that looked them up
  bool profile = false;              // Gaussian line profile
};

struct PreparedLines {
  int range = 0;
  std::vector<PreparedComponent> comps;  // by component number (entry 0 unused)
  std::vector<PreparedPass> passes;
  std::vector<PreparedLine> lines;

  // The overlap list of the current layer in sorted order, with its centres
  // apart for the nearest-entry searches.
  std::vector<PreparedLine> overlap;
  std::vector<double> overlap_centres;
  std::vector<int> overlap_comps;        // distinct components of the list
  bool overlap_sorted = false;           // ascending and free of not-a-number
  bool overlap_regular = false;          // every entry Gaussian with finite values
  double overlap_reach = 0.0;
  double overlap_max_temperature = 0.0;  // largest |temperature| of the list's components (may be inf or NaN)
  // Per component: its source function at the frequency of the call whose
  // number is in source_call (formed when the first of its lines needs it).
  mutable std::vector<double> source;
  mutable std::vector<long long> source_call;
  mutable long long call_count = 0;

  // Per pass: the window of lines within the pass's reach of the last
  // frequency asked for. The frequencies of a range mostly ascend, so the
  // window only moves forward; a step back searches afresh.
  struct Window {
    double nu = std::numeric_limits<double>::quiet_NaN();
    int lo = 0, hi = 0;
  };
  mutable std::vector<Window> windows;

  // J(T_cmb) at the last frequency asked for: the channel edges are shared by
  // every component of a channel.
  mutable double cmb_nu = std::numeric_limits<double>::quiet_NaN();
  mutable double cmb = 0.0;
  double cosmic_background(double hnuk, double nu) const;

  // Lines [lo, hi) of pass ip whose centres lie within the pass's reach of
  // nu (the pass must be sorted).
  std::pair<int, int> window(int ip, double nu) const;

  // Forms the line tables of every component for range r (no local overlap).
  void prepare_range(int r, const EvaluationCopies& ev);
  // Takes over lumoracore's overlap list of the current layer.
  void prepare_overlap(const EvaluationCopies& ev);
};

// What the caller fixes for one call.
struct DetectionCall {
  int c = 0;                  // component
  int position = 0;           // position of c in its layer, from 1
  int layer_size = 0;         // components in the layer
  int layer = 0;              // distance layer d, 1 sees the background
  int range = 0;              // frequency range r
  int point = 0;              // data point b (row of observationaldatalist)
  double nu = 0.0;            // channel frequency or sub-frequency
  double continuum = 0.0;     // phenomenological continuum at the channel
  double beam = 0.0;          // telescope beam (arcsec)
  double incoming = 0.0;      // intensity entering the layer
  int lead = 0;               // component carrying the range-wide dust without overlap
  double layer_width = 0.0;   // largest line width of the layer so far
  bool reset = false;         // start new emission and absorption sums
  int divisor = 1;            // components sharing the incoming intensity
  bool common_size = true;    // every sized component of the layer has the same size
  double common_size_value = 0.0;  // that size; 0 when no component of the layer has one
  // Highest-numbered component of the configuration being computed: it
  // removes the cosmic background again (0: the last of the table).
  int last_component = 0;
};

struct DetectionResult {
  double intensity = 0.0;         // intensity leaving the layer (0 unless c closes its share)
  double dust_temperature = 0.0;  // 0 when no dust was computed
};

// What of one call does not depend on its frequency: formed once for a
// channel and component and used at every sub-frequency of the channel.
struct DetectionSetup {
  bool nothing = false;       // a line component in a model without transitions
  bool output = false;        // the output mode's bookkeeping
  bool overlap = false;       // local line overlap
  bool subbeam = false;       // sub-beam description
  bool own_dust = false;      // c has dust of its own (a dust component or its own temperature law)
  bool range_dust = false;    // c carries the range-wide dust when it leads
  bool emabs_start = false;   // a reset starts from the stored emission and absorption sums
  bool lead = false;          // c carries the dust of the range (or closes the overlap layer)
  bool dust = false;          // a dust step can contribute
  bool own_lines = false;     // c has line tables of its own (no overlap)
  bool overlap_lines = false; // c adds the layer's overlap list
  bool closes = false;        // c turns the sums into an intensity
  bool own_source = false;    // the source function is J(T_kin) itself
  bool removes_cmb = false;   // c removes the cosmic background again
  bool background = false;    // a range background temperature is set
  int c = 0;
  int plain_pass = -1;        // c's one Gaussian pass when nothing else adds to the sums, else -1
  double t_kin = 0.0;
  double size = 0.0;          // source size
  double eta = 1.0;           // beam filling
  double divisor = 1.0;
  double tbg0 = 0.0, tbg_start = 0.0, tbg_slope = 0.0;  // background temperature law
};

// The set-up in two steps: what stays fixed through a layer (component,
// position, layer, range, divisor, last component), then what the channel
// adds (beam, lead, common size).
DetectionSetup component_setup(const DetectionCall& call, const EvaluationCopies& ev, const PreparedLines& lines);
DetectionSetup detection_setup(const DetectionCall& call, const EvaluationCopies& ev, const PreparedLines& lines);

inline void channel_setup(DetectionSetup& s, const DetectionCall& k) {
  if (s.nothing) return;
  const double size = s.size;
  if (s.overlap && k.common_size) {
    // The layer's common size; a layer without any size fills the beam, as a
    // component without size does.
    const double common = std::fabs(size) > kTiny ? size : k.common_size_value;
    s.eta = std::fabs(common) > kTiny ? common * common / (k.beam * k.beam + common * common) : 1.0;
  } else if (s.subbeam || !(std::fabs(size) > kTiny)) {
    s.eta = 1.0;
  } else {
    s.eta = size * size / (k.beam * k.beam + size * size);
  }
  s.lead = s.overlap ? k.position == k.layer_size : s.c == k.lead;
  s.dust = s.own_dust || (s.range_dust && s.lead);
}

// Radiative transfer through component c: adds its dust and lines to the
// layer's emission sum e and absorption sum a and, when c closes its share of
// the layer, turns them into the intensity leaving the layer.
void detectionequation(DetectionResult& out, double& e, double& a, const DetectionCall& call,
                       const EvaluationCopies& ev, const PreparedLines& lines);
// The same with the call's set-up formed before (detection_setup of a call
// that differs from `call` at most in its frequency).
void detectionequation(DetectionResult& out, double& e, double& a, const DetectionCall& call,
                       const DetectionSetup& setup, const EvaluationCopies& ev, const PreparedLines& lines);

// Which of several equally near entries counts.
enum class Tie { First, Last };

// Position (from 1) of the entry of the ascending list nearest to x, the first
// (or last) of equally near ones; 1 when nothing can be compared. `sorted`
// says the list ascends without not-a-number (then a binary search is exact).
int nearest_entry(const std::vector<double>& list, double x, bool sorted, Tie tie = Tie::First);

}  // namespace velor
