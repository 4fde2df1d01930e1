/*
 * Computes the model spectrum of one frequency range by carrying intensity from the background
 * through each distance layer in turn. Each layer goes through order_layer (may swap its leading
 * line component), then take_layer (fills the workspace's per-position component records and their
 * fixed detection set-ups), then channel_value for every channel, with the previous layer's value
 * as incoming intensity. channel_value integrates line components over sub-frequencies through
 * integrated_contribution when channel integration is on. The workspace's firstdataflag and
 * lastintfreqpoint are cleared per layer and carry intensities between neighbouring channels. The
 * chi-square is added only on the last layer.
 */
#include "lumora/spectrum/pixel_spectrum.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/spectrum/line_overlap.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// Kinds up to 2 count as line components; take_layer treats kind 6 as a phenomenological continuum
// component.
bool is_line_component(int c) { return lumoracore.kindofmolecule(c) <= 2; }

// A layer row with a zero among its leading entries is an internal
// inconsistency of the layer table: report it and stop.
[[noreturn]] void broken_layer_row(const Array<int, 2>& layers, int d, int position, int ncomp) {
  const auto flag = [](bool b) { return std::string(b ? " T" : " F"); };
  std::string row = " LocalDistanceOrderingArray(CurrDistID, :) = ";
  // The printed row holds all ncomp entries of layer d, trailing zeros included.
  for (int k = 1; k <= ncomp; ++k) row += list_item(static_cast<long long>(layers(d, k)));
  write_block({" ", " LocalOverlapFlag = " + flag(lumoracore.localoverlapflag),
               " SubBeamDescriptionFlag = " + flag(lumoracore.subbeamdescriptionflag),
               " CurrDistID = " + list_item(static_cast<long long>(d)),
               " ccc = " + list_item(static_cast<long long>(position)), " c2 = " + list_item(0LL), row},
              kOut);
  // stop_run ends the run, so callers never continue with a zero component number.
  stop_run(1);
}

// Puts the line component with the largest source size first among the line
// components of layer d (whole-beam description without local overlap only).
void order_layer(Array<int, 2>& layers, int d, int k, int max_entry, const EvaluationCopies& ev) {
  const auto& lc = lumoracore;
  // No reordering with local overlap or sub-beam description, in a layer of at most one component,
  // or when the row's largest component number is at most 2.
  if (lc.localoverlapflag || k <= 1 || max_entry <= 2 || lc.subbeamdescriptionflag) return;
  int first = 0;
  int largest = 0;
  double largest_size = 0.0;
  for (int p = 1; p <= k; ++p) {
    const int c = layers(d, p);
    if (c == 0) broken_layer_row(layers, d, p, ev.ncomp);
    if (!is_line_component(c)) continue;
    if (first == 0) first = p;
    // Strict comparison keeps the earliest of equal sizes, and a size of zero or less never wins.
    // For sizes 3, 5, 5 at positions 1 to 3, position 2 is the largest.
    if (ev.row(14, c) > largest_size) {
      largest_size = ev.row(14, c);
      largest = p;
    }
  }
  // A single exchange: the first line component and the largest trade places, and all other
  // positions stay.
  if (first != 0 && largest != 0 && first != largest) std::swap(layers(d, first), layers(d, largest));
}

void progress_line(const PixelSpectrumRange& pr) {
  if (!(variables.printflag && variables.logflag)) return;
  std::string text;
  if (lumoracore.subbeamdescriptionflag) {
    text = "Compute pixel spectrum for sub-beam description (" + trim(fmt_i(pr.config, 30)) + "/" +
           trim(fmt_i(pr.numberconfig, 30)) + ") .. ";
  } else {
    text = "Compute intensity .. ";
  }
  // The carriage return sends the cursor back to the line start, so each progress message
  // overwrites the previous one.
  out_stream() << '\r' << text << std::flush;
}

// Edges of channel i for channel integration; width 0 when none can be formed.
struct ChannelEdges {
  double low = 0.0, high = 0.0, width = 0.0;
};

// Edges lie halfway to the neighbouring channels, and the lower edge is floored at 1 MHz. For
// channels at 100, 102 and 105, the middle one gets 101 to 103.5, width 2.5. End channels use the
// gap to their one neighbour on both sides.
ChannelEdges channel_edges(int i, const PixelSpectrumRange& pr) {
  const auto& obs = lumoracore.observationaldatalist;
  const double nu = obs(i, 1);
  double lo, hi;
  if (i == pr.first) {
    // A range of one channel has no neighbour of its own: half its step is its half-width.
    const double h = i == pr.last ? std::fabs(lumoracore.stepfrequency(pr.range)) / 2.0
                                  : std::fabs(obs(i + 1, 1) - nu) / 2.0;
    lo = std::max(nu - h, 1.0);
    hi = nu + h;
  } else if (i == pr.last) {
    const double h = std::fabs(nu - obs(i - 1, 1)) / 2.0;
    lo = std::max(nu - h, 1.0);
    hi = nu + h;
  } else {
    lo = std::max(nu - std::fabs(nu - obs(i - 1, 1)) / 2.0, 1.0);
    hi = nu + std::fabs(obs(i + 1, 1) - nu) / 2.0;
  }
  ChannelEdges e;
  // The 1 MHz floor can lift lo above hi for a channel below 1 MHz (nu 0.5, h 0.1 gives lo 1, hi
  // 0.6). Ordering the pair keeps the width non-negative.
  e.low = std::min(lo, hi);
  e.high = std::max(lo, hi);
  e.width = e.high - e.low;
  return e;
}

// Everything of one layer that the channel loop reads.
struct LayerState {
  int d = 0;
  int k = 0;
  int max_entry = 0;
  int last_component = 0;  // highest-numbered component of all layers
  int divisor = 0;         // components sharing the incoming intensity
  // True when the range runs from high to low frequency; set from the first and last data points.
  bool descending = false;
};

// e and a are the emission and absorption totals that detectionequation updates. The width and
// offset bounds track the line components of the layer met so far in this channel, starting at
// plus and minus 1e99 so the first line sets them.
struct ChannelState {
  double e = 0.0, a = 0.0;
  double min_width = 1e99, max_width = -1e99;
  double min_voff = 1e99, max_voff = -1e99;
};

// Channel-averaged contribution of the line component at call.position
// (trapezoid rule over the sub-frequencies); `wrote` tells whether any
// detection call was made.
double integrated_contribution(DetectionCall& call, const DetectionSetup& setup, ChannelState& cs,
                               DetectionResult& last_result, bool& wrote, const ChannelEdges& edges,
                               const LayerState& ls, const PixelSpectrumRange& pr, const EvaluationCopies& ev,
                               SpectrumWorkspace& ws) {
  LayerComponent& comp = ws.layer_comps[static_cast<size_t>(call.position)];
  const int c = comp.c;
  const int i = call.point;
  ResampleRequest& rq = comp.split;
  rq.point = i;
  rq.low = edges.low;
  rq.high = edges.high;
  rq.width = edges.width;
  rq.min_width = cs.min_width;
  rq.min_voff = cs.min_voff;
  rq.max_voff = cs.max_voff;
  auto& f = ws.additionalfreqlist;
  // A count of zero gives a zero contribution and leaves `wrote` false.
  const int n = resamplechannel(f, rq, &ws.counts);
  if (n == 0) return 0.0;
  // When the previous channel was integrated in this layer, its far-edge intensity is reused as
  // this channel's first sub-frequency, so computation starts at m = 2.
  const int m0 = i == pr.first ? 1 : ws.firstdataflag[static_cast<size_t>(i - 1)] + 1;
  // Every entry the trapezoid sum reads is written below.
  auto& in = ws.subintensity;
  ws.firstdataflag[static_cast<size_t>(i)] = 1;
  // e and a are restored before each sub-frequency, so every call starts from the same state. The
  // result is the mean increment: two points raising e by 0.2 and 0.4 leave e0 + 0.3.
  const double e0 = cs.e, a0 = cs.a;
  double de = 0.0, da = 0.0;
  for (int m = m0; m <= n; ++m) {
    cs.e = e0;
    cs.a = a0;
    call.nu = f[static_cast<size_t>(m - 1)];
    detectionequation(last_result, cs.e, cs.a, call, setup, ev, ws.lines);
    wrote = true;
    in[static_cast<size_t>(m - 1)] = last_result.intensity;
    de += cs.e - e0;
    da += cs.a - a0;
  }
  // The skipped first point takes the component's stored far-edge intensity in layer 1, and the
  // first computed intensity in later layers.
  if (m0 == 2) in[0] = ls.d == 1 ? ws.lastintfreqpoint[static_cast<size_t>(c)] : in[1];
  ws.lastintfreqpoint[static_cast<size_t>(c)] = in[static_cast<size_t>(n - 1)];
  const double computed = static_cast<double>(n - m0 + 1);
  cs.e = e0 + de / computed;
  cs.a = a0 + da / computed;
  double sum = 0.0;
  // The trapezoid area divided by the channel width is the channel average. Sub-frequencies 100
  // and 101 with intensities 2 and 4 give area 3, width 1, result 3.
  for (int m = 1; m <= n - 1; ++m) {
    const size_t s = static_cast<size_t>(m - 1);
    sum += std::fabs(f[s + 1] - f[s]) * (in[s] + in[s + 1]) * 0.5;
  }
  return 1.0 / edges.width * sum;
}

// With local overlap, the last position's optical depth is the layer's accumulated absorption for
// every isotopologue slot, and only that position stores intensities. Without local overlap, every
// component stores both.
void store_output_arrays(int i, int c, int p, int k, const ChannelState& cs, const DetectionResult& r) {
  auto& lc = lumoracore;
  const int slots = lc.maxnumiso;
  if (lc.localoverlapflag && p == k) {
    for (int s = 1; s <= slots; ++s) lc.taupercomparray(i, c, s) = cs.a;
  } else {
    for (int s = 1; s <= slots; ++s) lc.taupercomparray(i, c, s) = lc.tauhelperarrayabs(s);
  }
  lc.tdpercomparray(i, c) = r.dust_temperature;
  if (!lc.localoverlapflag || p == k)
    for (int s = 1; s <= slots; ++s) lc.intpercomparray(i, c, s) = lc.localintarray(s);
}

// Model value of channel i after layer d.
double channel_value(int i, double incoming, const LayerState& ls, const PixelSpectrumRange& pr,
                     const EvaluationCopies& ev, SpectrumWorkspace& ws) {
  const auto& lc = lumoracore;
  const int r = pr.range;
  const int k = ls.k;
  const double nu = lc.observationaldatalist(i, 1);
  ChannelEdges edges;
  if (lc.integrationflag) edges = channel_edges(i, pr);
  // A channel without a usable width is taken at its centre.
  const bool integrate = lc.integrationflag && edges.width > 0.0 && std::isfinite(edges.width);
  // Interferometric ranges give the beam directly. Otherwise it is a constant over nu times the
  // telescope size, turned from radians into arcseconds.
  const double beam = lc.interflag(r) ? lc.telescopesize(r)
                                      : 365.74679876 / (nu * lc.telescopesize(r)) * 57.29577951308232 * 3600.0;

  // First pass: lead component, common size, continua of the layer.
  double continuum = 0.0;
  int lead = 0;
  bool common_size = true;
  double reference = 0.0;
  double largest_eta = 0.0;
  const bool whole_beam = lc.localoverlapflag || lc.subbeamdescriptionflag;
  for (int p = 1; p <= k; ++p) {
    const LayerComponent& comp = ws.layer_comps[static_cast<size_t>(p)];
    const int c = comp.c;
    const double s = comp.size;
    // common_size stays true while every nonzero size equals the first nonzero one; zero sizes are
    // skipped. Sizes 0, 2, 2 keep it with reference 2; sizes 2, 3 clear it.
    if (std::fabs(s) > kTiny && common_size) {
      if (std::fabs(reference - s) < kTiny || std::fabs(reference) < kTiny) {
        reference = s;
      } else {
        common_size = false;
      }
    }
    // Filling factor s²/(beam² + s²); a source as wide as the beam gives 0.5.
    const double eta = (whole_beam || std::fabs(s) < kTiny) ? 1.0 : s * s / (beam * beam + s * s);
    // The lead is the line component with the largest filling factor, the earliest one on ties.
    if (eta > largest_eta && comp.line) {
      lead = c;
      largest_eta = eta;
    } else if (comp.continuum) {
      const double p6[6] = {ev.row(1, c), ev.row(2, c), ev.row(3, c), ev.row(4, c), ev.row(5, c), ev.row(6, c)};
      phencontdescription(continuum, nu, p6);
    }
  }
  // A layer without components yields 0, which replaces the channel's previous value.
  if (k == 0) return 0.0;

  // The range's own continuum is added on top of those of the continuum components.
  if (lc.phen_flag_range(r)) {
    const double p6[6] = {lc.contphen_range(1, r), lc.contphen_range(2, r), lc.contphen_range(3, r),
                          lc.contphen_range(4, r), lc.contphen_range(5, r), lc.contphen_range(6, r)};
    phencontdescription(continuum, nu, p6);
  }
  ChannelState cs;
  // Without the preset function, emission and absorption start from 0 in every channel and layer.
  if (lc.useemabsfuncflag) {
    cs.e = lc.emsabsfunc(i, ls.d, 1);
    cs.a = lc.emsabsfunc(i, ls.d, 2);
  }

  DetectionCall call;
  call.layer_size = k;
  call.layer = ls.d;
  call.range = r;
  call.point = i;
  call.continuum = continuum;
  call.beam = beam;
  call.incoming = incoming;
  call.lead = lead;
  call.divisor = ls.divisor;
  call.common_size = common_size;
  call.common_size_value = reference;
  call.last_component = ls.last_component;
  const bool output = lc.alloutputfilesflag;
  const bool emabs = lc.emabsflag;
  double total = 0.0;
  for (int p = 1; p <= k; ++p) {
    LayerComponent& comp = ws.layer_comps[static_cast<size_t>(p)];
    const int c = comp.c;
    const bool line = comp.line;
    if (line) {
      cs.min_width = std::min(cs.min_width, comp.width);
      cs.max_width = std::max(cs.max_width, comp.width);
      cs.min_voff = std::min(cs.min_voff, comp.voff);
      cs.max_voff = std::max(cs.max_voff, comp.voff);
      // The reset rule of a layer, kept as the model has always applied it:
      // once set it stays set for the rest of the channel.
      if (!lc.localoverlapflag &&
          (p == 1 || (k > 1 && ls.max_entry > 2 && ws.layer_comps[static_cast<size_t>(p - 1)].line)))
        call.reset = true;
    }
    call.c = c;
    call.position = p;
    call.layer_width = cs.max_width;
    call.nu = nu;
    DetectionSetup& setup = comp.setup;
    channel_setup(setup, call);
    DetectionResult result;
    bool wrote = false;
    double contribution;
    if (line && integrate) {
      contribution = integrated_contribution(call, setup, cs, result, wrote, edges, ls, pr, ev, ws);
    } else {
      detectionequation(result, cs.e, cs.a, call, setup, ev, ws.lines);
      wrote = true;
      contribution = result.intensity;
    }
    // After the last position, e and a hold the totals of the whole layer.
    if (emabs && p == k) {
      lumoracore.tauemabsarray(i, ls.d, 1) += cs.e;
      lumoracore.tauemabsarray(i, ls.d, 2) += cs.a;
    }
    if (output && wrote) store_output_arrays(i, c, p, k, cs, result);
    total += contribution;
  }
  return total;
}

// Looks up the components of layer d (positions 1..k of `layers`) for the
// channel loop, with the parts of their detection set-ups fixed through the
// layer.
void take_layer(LayerState& ls, const Array<int, 2>& layers, const PixelSpectrumRange& pr,
                const EvaluationCopies& ev, SpectrumWorkspace& ws) {
  int nline = 0;
  for (int p = 1; p <= ls.k; ++p) {
    const int c = layers(ls.d, p);
    if (c == 0) broken_layer_row(layers, ls.d, p, ev.ncomp);
    LayerComponent& comp = ws.layer_comps[static_cast<size_t>(p)];
    comp.c = c;
    comp.line = is_line_component(c);
    comp.continuum = lumoracore.kindofmolecule(c) == 6;
    comp.molecule = ev.copycompmoleculeindex(c);
    comp.size = ev.row(14, c);
    comp.width = ev.row(4, c);
    comp.voff = ev.row(6, c);
    comp.split = ResampleRequest{};
    comp.split.position = p;
    comp.split.layer_size = ls.k;
    comp.split.molecule = comp.molecule;
    comp.split.descending = ls.descending;
    comp.split.line_width = comp.width;
    comp.split.voff = comp.voff;
    comp.split.range = pr.range;
    if (comp.line) ++nline;
  }
  // With local overlap all components share the incoming intensity; otherwise only the line
  // components do.
  ls.divisor = lumoracore.localoverlapflag ? ls.k : nline;
  DetectionCall call;
  call.layer_size = ls.k;
  call.layer = ls.d;
  call.range = pr.range;
  call.divisor = ls.divisor;
  call.last_component = ls.last_component;
  for (int p = 1; p <= ls.k; ++p) {
    LayerComponent& comp = ws.layer_comps[static_cast<size_t>(p)];
    call.c = comp.c;
    call.position = p;
    // These set-ups hold everything fixed through the layer, so channel_setup only adds the
    // channel's part.
    comp.setup = component_setup(call, ev, ws.lines);
  }
}

}  // namespace

void calcmodelpixelspectrum(double& chi2, Array<double, 1>& modelfunclist, const EvaluationCopies& ev,
                            const PixelSpectrumRange& pr, Array<int, 2>& layers, SpectrumWorkspace& ws) {
  const auto& lc = lumoracore;
  // Cleared first, so an early return leaves zeros in the range.
  for (int i = pr.first; i <= pr.last; ++i) modelfunclist(i) = 0.0;
  if (pr.nlayers < 1 || pr.last < pr.first) return;  // nothing to compute in a range without channels
  if (lc.localoverlapflag) {
    ws.lines.comps.clear();  // the layers' overlap lists take their place
  } else {
    ws.lines.prepare_range(pr.range, ev);
  }
  // Index 0 is unused; the size covers every data point up to max(totalnumberdatapoints, last).
  ws.firstdataflag.assign(static_cast<size_t>(std::max(lc.totalnumberdatapoints, pr.last)) + 1, 0);
  ws.lastintfreqpoint.assign(static_cast<size_t>(ev.ncomp) + 1, 0.0);
  ws.layer_comps.resize(static_cast<size_t>(ev.ncomp) + 1);
  const auto& obs = lc.observationaldatalist;

  int last_component = 0;
  // The highest component number of any row, shared by all layers.
  for (int d = 1; d <= pr.nlayers; ++d)
    for (int col = 1; col <= ev.ncomp; ++col) last_component = std::max(last_component, layers(d, col));
  for (int d = 1; d <= pr.nlayers; ++d) {
    LayerState ls;
    ls.d = d;
    ls.last_component = last_component;
    for (int col = 1; col <= ev.ncomp; ++col) {
      if (layers(d, col) != 0) ++ls.k;
      ls.max_entry = col == 1 ? layers(d, col) : std::max(ls.max_entry, layers(d, col));
    }
    order_layer(layers, d, ls.k, ls.max_entry, ev);
    ls.descending = obs(pr.last, 1) < obs(pr.first, 1);
    take_layer(ls, layers, pr, ev, ws);
    // The background enters before the first layer; later layers read the previous layer's output
    // as incoming intensity.
    if (d == 1)
      for (int i = pr.first; i <= pr.last; ++i) modelfunclist(i) = lc.backgroundfromfile(i);
    if (lc.localoverlapflag) {
      calclocaloverlaptransfreq(ls.k, d, pr.range, ev, layers);
      ws.lines.prepare_overlap(ev);
    }
    progress_line(pr);
    // Cleared per layer, so channel-to-channel reuse in integrated_contribution never crosses
    // layers.
    std::fill(ws.firstdataflag.begin(), ws.firstdataflag.end(), 0);
    std::fill(ws.lastintfreqpoint.begin(), ws.lastintfreqpoint.end(), 0.0);

    for (int i = pr.first; i <= pr.last; ++i) {
      const double total = channel_value(i, modelfunclist(i), ls, pr, ev, ws);
      const double value = total < kChannelCap ? total : kChannelCap;  // not-a-number too
      modelfunclist(i) = value;
      if (d == pr.nlayers) {
        const double sigma = obs(i, 3);
        // A zero sigma gives weight 1; sigma 0.5 gives weight 4.
        const double weight = sigma == 0.0 ? 1.0 : 1.0 / (sigma * sigma);
        const double diff = value - obs(i, 2);
        chi2 += weight * (diff * diff);
      }
    }
  }
}

}  // namespace velor
