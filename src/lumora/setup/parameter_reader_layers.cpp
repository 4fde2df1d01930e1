// Last phase of the parameter reader: distance layers, the sub-beam decision
// with its pixel maps, and the banners that report it.
#include <algorithm>
#include <cmath>
#include <new>

#include "framework/sorting.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "support/format.h"
#include "support/text.h"

namespace velor::reader {

namespace {

// Keys closer than this are one layer.
constexpr double kLayerTolerance = 1e-9;

// Turns the component columns into distance layers and then decides whether the model needs the
// sub-beam description. The layer key is a component's LayerDistance when distances were given;
// otherwise every cf-flag 1.0 component gets key C and any other component gets C - c + 1.
// check_layer_description requires exactly one kind of description, and form_distance_layers
// groups the keys into numberdistances layers in puredistances and distanceorderingarray.
// decide_subbeam reads those layers, so it must run after form_distance_layers; it tests source
// centres and geometry first and computes beam filling factors only if they do not decide.
// allocate_subbeam_maps sizes the pixel maps and print_subbeam_banners reports the result.
double layer_key(const ReadingState& st, int c) {
  const LumoraCore& lc = lumoracore;
  const int C = lc.totalnumbercomponents;
  if (st.distancedefined) return lc.lumoraparameter(12, c);
  // With C = 4, every cf-flag 1.0 component gets key 4, while a cf-flag 2.0 component 3 gets key 2
  // and so sorts after them.
  return lc.lumoraparameter(13, c) == 1.0 ? C : C - c + 1;
}

void fill_sorted_keys(const ReadingState& st) {
  LumoraCore& lc = lumoracore;
  const int C = lc.totalnumbercomponents;
  if (st.distancedefined) {
    // Descending order: negate, sort ascending, take the magnitudes back.
    for (int c = 1; c <= C; ++c) lc.sorteddistances(c) = -layer_key(st, c);
    sort(C, lc.sorteddistances.data());
    for (int c = 1; c <= C; ++c) lc.sorteddistances(c) = std::fabs(lc.sorteddistances(c));
  } else {
    // Without distances the keys stay in component order, unsorted.
    for (int c = 1; c <= C; ++c) lc.sorteddistances(c) = layer_key(st, c);
  }
}

}  // namespace

void check_layer_description(const ReadingState& st) {
  // Exactly one description must be present: both together and neither stop the run.
  if (st.cfflagdefined && st.distancedefined)
    stop({kEmpty, kEmpty, indent(2, "Error in subroutine GetLUMORAParameter:"),
          indent(4, "The given molfit file contains components where a cf-flag is defined"),
          indent(4, "and components where a distance is defined!"),
          indent(4, "Both definitions can not be used simultaneously in the same molfit file!"),
          kEmpty, indent(4, "Please correct the molfit file and restart the program!"), kEmpty});
  if (!st.cfflagdefined && !st.distancedefined)
    stop({kEmpty, kEmpty, indent(2, "Error in subroutine GetLUMORAParameter:"),
          indent(4, "The given molfit file contains neither a definition of a cf-flag"),
          indent(4, "nor a definition of a distance!"), kEmpty,
          indent(4, "Please correct the molfit file and restart the program!"), kEmpty});
}

void form_distance_layers(const ReadingState& st) {
  LumoraCore& lc = lumoracore;
  const int C = lc.totalnumbercomponents;
  fill_sorted_keys(st);
  try {
    lc.puredistances.allocate(C);
    lc.distanceorderingarray.allocate(C, C);
  } catch (const std::bad_alloc&) {
    stop_alloc({"- PureDistances(TotalNumberComponents)",
                "- DistanceOrderingArray(TotalNumberComponents, TotalNumberComponents)"},
               {{"- TotalNumberComponents = ", C}}, "Used parameter:");
  }
  // The layer values in descending order. A key within the tolerance of a
  // larger key already seen joins that layer, and each component goes to the
  // layer its key falls into, so the count, the list and the table agree.
  std::vector<double> keys(C);
  for (int c = 1; c <= C; ++c) keys[c - 1] = layer_key(st, c);
  std::vector<double> descending = keys;
  std::sort(descending.begin(), descending.end(), std::greater<double>());
  std::vector<double> layer_low;  // smallest key of each layer
  for (double v : descending) {
    // Each key is compared with the current low end, so a chain of keys each within 1e-9 of the
    // next merges into one layer. For keys 5, 3 and 5+5e-10 there are two layers, with values
    // 5+5e-10 and 3 and low ends 5 and 3.
    if (!layer_low.empty() && layer_low.back() - v < kLayerTolerance) {
      layer_low.back() = v;
      continue;
    }
    layer_low.push_back(v);
    // A layer's value is its first key, which is also its largest.
    lc.puredistances(static_cast<int>(layer_low.size())) = std::fabs(v);
  }
  lc.numberdistances = static_cast<int>(layer_low.size());
  std::vector<int> filled(lc.numberdistances + 1, 0);
  for (int c = 1; c <= C; ++c) {
    int l = 1;
    while (l < lc.numberdistances && keys[c - 1] < layer_low[l - 1]) ++l;
    // Each layer's row fills from column 1 in component order; the readers below stop at an entry
    // of 0.
    lc.distanceorderingarray(l, ++filled[l]) = c;
  }
}

double beam_width_arcsec(double size, double freq, bool interferometric) {
  // For interferometric ranges, telescopesize already holds the beam width.
  if (interferometric) return size;
  // Otherwise the width falls as 1/(freq*size), and the angle is turned from radians to arcseconds
  // by degrees per radian times 3600.
  return 365.74679876 / (freq * size) * 57.29577951308232 * 3600.0;
}

namespace {

bool centres_or_geometry_want_subbeam(const ReadingState& st) {
  const LumoraCore& lc = lumoracore;
  const int C = lc.totalnumbercomponents;
  double sx = 0.0, sy = 0.0;
  int maxgeometry = 0;
  for (int c = 1; c <= C; ++c) {
    sx += std::fabs(lc.lumoraparameter(15, c));
    sy += std::fabs(lc.lumoraparameter(16, c));
    maxgeometry = std::max(maxgeometry, lc.geometryflag(c));
  }
  // A centre off zero on either axis, a fitted size or centre with more than one component, or a
  // geometry code above 2 (BC or BO) each ask for sub-beam.
  if (sx > kTiny || sy > kTiny) return true;
  if (st.geometryfitted && C > 1) return true;
  return maxgeometry > 2;
}

void compute_beam_filling_factors(ReadingState& st) {
  const LumoraCore& lc = lumoracore;
  const int C = lc.totalnumbercomponents;
  try {
    st.beamfillingfactor.allocate(C);
  } catch (const std::bad_alloc&) {
    stop({kEmpty, indent(3, kErrLine),
          indent(3, "Can not allocate variable BeamFillingFactor(TotalNumberComponents)!"), kEmpty,
          indent(3, "Used parameter:"), kEmpty,
          indent(5, "- TotalNumberComponents = " + fmt_i(C, 8)), kEmpty, kEmpty});
  }
  for (int c = 1; c <= C; ++c) {
    const double s = lc.lumoraparameter(14, c);
    if (std::fabs(s) <= kTiny) {
      st.beamfillingfactor(c) = 1.0;
      continue;
    }
    // Stays 1e99 if every range has no channels.
    double factor = 1e99;
    for (int r = 1; r <= lc.totalnumberoffrequencyranges; ++r) {
      const int first = lc.datapointindexfreqrange(r, 1), last = lc.datapointindexfreqrange(r, 2);
      if (last < first) continue;  // a range without channels has no frequency
      // The lower end frequency gives the widest single-dish beam and so the smallest factor, and
      // the minimum over ranges is kept; for example s = 2 and b = 2 give 4/8 = 0.5.
      const double f = std::min(lc.observationaldatalist(first, 1), lc.observationaldatalist(last, 1));
      const double b = beam_width_arcsec(lc.telescopesize(r), f, lc.interflag(r) != 0);
      factor = std::min(factor, s * s / (s * s + b * b));
    }
    st.beamfillingfactor(c) = factor;
  }
}

// Layer sizes: a layer whose components differ in size, or that is smaller
// than the layer before it, needs the sub-beam description.
bool layer_sizes_want_subbeam() {
  const LumoraCore& lc = lumoracore;
  double previous = 0.0;
  for (int l = 1; l <= lc.numberdistances; ++l) {
    double size = 0.0;
    for (int k = 1; k <= lc.totalnumbercomponents; ++k) {
      const int c = lc.distanceorderingarray(l, k);
      if (c == 0) break;
      const double s = lc.lumoraparameter(14, c);
      // A component without a size is skipped; a layer with no sized component keeps size 0.
      if (std::fabs(s) <= kTiny) continue;
      if (std::fabs(size) >= kTiny && std::fabs(size - s) >= kTiny) return true;
      size = s;
    }
    // Sizes 3 in layer 1 and 2 in layer 2 return true, and so does an unsized layer after a sized
    // one.
    if (size < previous) return true;
    previous = size;
  }
  return false;
}

// Filling factors: a component behind the first layer that does not fill the
// beam needs the sub-beam description.
bool filling_factors_want_subbeam(const ReadingState& st) {
  const LumoraCore& lc = lumoracore;
  if (lc.totalnumbercomponents <= 1) return false;
  // The first layer is never tested.
  for (int l = 2; l <= lc.numberdistances; ++l) {
    for (int k = 1; k <= lc.totalnumbercomponents; ++k) {
      const int c = lc.distanceorderingarray(l, k);
      if (c == 0) break;
      if (st.beamfillingfactor(c) < 0.99) return true;
    }
  }
  return false;
}

}  // namespace

void decide_subbeam(ReadingState& st) {
  LumoraCore& lc = lumoracore;
  bool wanted = centres_or_geometry_want_subbeam(st);
  if (!wanted) {
    // Filling factors are computed only when the first test fails; otherwise beamfillingfactor is
    // not allocated here.
    compute_beam_filling_factors(st);
    wanted = lc.localoverlapflag ? layer_sizes_want_subbeam() : filling_factors_want_subbeam(st);
  }
  // nosubbeamflag overrides every test.
  lc.subbeamdescriptionflag = wanted && !lc.nosubbeamflag;
}

void allocate_subbeam_maps() {
  LumoraCore& lc = lumoracore;
  // Pixel counts below 1 default to 100 by 100.
  if (lc.numbermodelpixelxx < 1) lc.numbermodelpixelxx = 100;
  if (lc.numbermodelpixelyy < 1) lc.numbermodelpixelyy = 100;
  const long nx = lc.numbermodelpixelxx, ny = lc.numbermodelpixelyy;
  const long C = lc.totalnumbercomponents;
  auto fail = [&] {
    stop_alloc({"- LayerMap(NumberModelPixelXX, NumberModelPixelYY, TotalNumberComponents)",
                "- ConfigList(NumberModelPixelXX * NumberModelPixelYY, TotalNumberComponents)",
                "- ConfigIndex(NumberModelPixelXX, NumberModelPixelYY)",
                "- GausssianBeamMap(NumberModelPixelXX, NumberModelPixelYY)"},
               {{"- NumberModelPixelXX = ", nx},
                {"- NumberModelPixelYY = ", ny},
                {"- TotalNumberComponents = ", C}});
  };
  // The pixel count must fit in a 32-bit int before anything is allocated, so 50000 by 50000 stops
  // here.
  if (nx * ny > 2147483647L) fail();
  try {
    lc.layermap.allocate(nx, ny, C);
    lc.configlist.allocate(nx * ny, C);
    lc.configindex.allocate(nx, ny);
    lc.gausssianbeammap.allocate(nx, ny);
  } catch (const std::bad_alloc&) {
    fail();
  }
}

void print_subbeam_banners() {
  const LumoraCore& lc = lumoracore;
  // The log gets its own copy only when logflag is off and a log stream exists; in that case the
  // screen line is indented by 14 spaces.
  const bool log_too = !variables.logflag;
  const std::string subbeam =
      lc.subbeamdescriptionflag ? "Using sub-beam description!" : "Sub-beam description is NOT used!";
  const std::string overlap = lc.localoverlapflag ? "Take local-overlap into account!"
                                                  : "Do NOT take local-overlap into account!";
  const std::string lead = log_too ? std::string(14, ' ') : std::string();
  std::ostream* log = log_stream();
  if (variables.printflag)
    out_stream() << kEmpty << '\n' << kEmpty << '\n' << lead << subbeam << '\n' << kEmpty << std::endl;
  if (log_too && log)
    *log << kEmpty << '\n' << kEmpty << '\n' << indent(11, subbeam) << '\n' << kEmpty << std::endl;
  if (variables.printflag)
    out_stream() << kEmpty << '\n' << lead << overlap << '\n' << kEmpty << '\n' << kEmpty << std::endl;
  if (log_too && log)
    *log << kEmpty << '\n' << indent(11, overlap) << '\n' << kEmpty << '\n' << kEmpty << std::endl;
}

}  // namespace velor::reader
