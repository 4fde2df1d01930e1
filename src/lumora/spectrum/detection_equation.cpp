#include "lumora/spectrum/detection_equation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "lumora/lumoracore.h"

namespace velor {

namespace {

// Past this many e-foldings (with a margin over the 745.13 at which exp
// underflows to 0) a Gaussian is exactly zero.
constexpr double kZeroExponent = 760.0;

double reach_of(const GaussianShape& g, double centre) {
  return std::sqrt(kZeroExponent * g.two_s2) + 1e-12 * std::fabs(centre);
}

bool regular_shape(const GaussianShape& g) {
  return std::isfinite(g.two_s2) && g.two_s2 > 0.0 && std::isfinite(g.norm);
}

// Lines [lo, hi) of `lines` whose centres lie within `reach` of nu.
template <class It>
std::pair<It, It> near_lines(It begin, It end, double nu, double reach) {
  const double low = nu - reach;
  const double high = nu + reach;
  It lo = std::lower_bound(begin, end, low,
                           [](const PreparedLine& l, double v) { return l.centre < v; });
  It hi = std::upper_bound(lo, end, high,
                           [](double v, const PreparedLine& l) { return v < l.centre; });
  return {lo, hi};
}

}  // namespace

// ------------------------------------------------------------ line tables

void PreparedLines::prepare_range(int r, const EvaluationCopies& ev) {
  const auto& lc = lumoracore;
  range = r;
  comps.assign(static_cast<size_t>(ev.ncomp) + 1, PreparedComponent{});
  passes.clear();
  lines.clear();
  if (lc.totalnumberoftransitions == 0) return;
  const double vlsr = lc.globalvlsr(r);
  for (int c = 1; c <= ev.ncomp; ++c) {
    PreparedComponent& pc = comps[static_cast<size_t>(c)];
    pc.profile = lc.lineprofilefunction(c) == 1;
    pc.pass_begin = static_cast<int>(passes.size());
    const int i0 = ev.copycompmoleculeindex(c);
    const int upper = lc.isoflag ? ev.nmol : i0;
    const double t_kin = ev.row(1, c);
    const double width = ev.row(4, c);
    const double voff = ev.row(6, c);
    for (int i = i0; i <= upper; ++i) {
      if (lc.isoflag && ev.ratio(i0, i) == 0.0) continue;
      ++pc.nslots;
      if (!lc.lteflag(c) || i < 1 || i > ev.nmol) continue;
      const int first = lc.moleculardataindices(r, i, 1);
      const int last = lc.moleculardataindices(r, i, 2);
      if (first <= 0 || last < first) {
        pc.ntrans = 0;
        continue;
      }
      pc.ntrans = last - first + 1;
      PreparedPass pass;
      pass.slot = pc.nslots;
      pass.begin = static_cast<int>(lines.size());
      pass.regular = true;
      pass.all_zero = true;
      pass.sorted = true;
      for (int t = first; t <= last; ++t) {
        PreparedLine line;
        line.centre = shifted_centre(voff, vlsr, lc.moleculardata(t, 1));
        line.shape = gaussian_shape(line_fwhm(width, line.centre));
        double n_col = ev.row(2, c);
        line.tau_em = computecentralopticaldepthlte(c, t, ev.q(c, i), ev.ratio(i0, i), t_kin, n_col);
        line.tau_abs = line.tau_em;
        line.comp = c;
        line.profile = pc.profile ? 1 : 0;
        pass.regular = pass.regular && std::isfinite(line.tau_em) && regular_shape(line.shape) &&
                       std::isfinite(line.centre);
        pass.all_zero = pass.all_zero && line.tau_em == 0.0;
        if (std::isnan(line.centre) || (!lines.empty() && t > first && line.centre < lines.back().centre))
          pass.sorted = false;
        line.reach = reach_of(line.shape, line.centre);
        pass.reach = std::max(pass.reach, line.reach);
        lines.push_back(line);
      }
      pass.end = static_cast<int>(lines.size());
      passes.push_back(pass);
    }
    pc.pass_end = static_cast<int>(passes.size());
  }
  windows.assign(passes.size(), Window{});
}

double PreparedLines::cosmic_background(double hnuk, double nu) const {
  if (!(nu == cmb_nu)) {
    cmb = radiation_temperature(hnuk, kCosmicBackground);
    cmb_nu = nu;
  }
  return cmb;
}

namespace {

// PreparedLines::window, inlined into the channel loop.
[[gnu::always_inline]] inline std::pair<int, int> near_window(const PreparedLines& pl, int ip, double nu) {
  const PreparedPass& pass = pl.passes[static_cast<size_t>(ip)];
  PreparedLines::Window& w = pl.windows[static_cast<size_t>(ip)];
  const double low = nu - pass.reach;
  const double high = nu + pass.reach;
  if (nu >= w.nu) {
    // lower_bound and upper_bound of the same bounds, found from the last
    // window onwards.
    while (w.lo < pass.end && pl.lines[static_cast<size_t>(w.lo)].centre < low) ++w.lo;
    if (w.hi < w.lo) w.hi = w.lo;
    while (w.hi < pass.end && !(high < pl.lines[static_cast<size_t>(w.hi)].centre)) ++w.hi;
  } else {
    const auto first = pl.lines.begin() + pass.begin, last = pl.lines.begin() + pass.end;
    const auto [lo, hi] = near_lines(first, last, nu, pass.reach);
    w.lo = static_cast<int>(lo - pl.lines.begin());
    w.hi = static_cast<int>(hi - pl.lines.begin());
  }
  w.nu = nu;
  return {w.lo, w.hi};
}

}  // namespace

std::pair<int, int> PreparedLines::window(int ip, double nu) const { return near_window(*this, ip, nu); }

void PreparedLines::prepare_overlap(const EvaluationCopies& ev) {
  const auto& lc = lumoracore;
  const int n = static_cast<int>(lc.dopplershiftedtransfreq.size());
  overlap.resize(static_cast<size_t>(n));
  overlap_centres.resize(static_cast<size_t>(n));
  overlap_comps.clear();
  overlap_sorted = true;
  overlap_regular = true;
  overlap_reach = 0.0;
  overlap_max_temperature = 0.0;
  source.assign(static_cast<size_t>(ev.ncomp) + 1, 0.0);
  source_call.assign(static_cast<size_t>(ev.ncomp) + 1, -1);
  for (int e = 1; e <= n; ++e) {
    PreparedLine& line = overlap[static_cast<size_t>(e - 1)];
    line = PreparedLine{};
    line.centre = lc.dopplershiftedtransfreq(e);
    overlap_centres[static_cast<size_t>(e - 1)] = line.centre;
    if (std::isnan(line.centre) || (e > 1 && line.centre < overlap_centres[static_cast<size_t>(e - 2)]))
      overlap_sorted = false;
    const int c = lc.dopplershiftedtransfreqindex(e, 4);
    if (c <= 0) continue;
    const int t = lc.dopplershiftedtransfreqindex(e, 5);
    const double nu0 = lc.moleculardata(t, 1);
    if (nu0 <= 0.0) continue;
    const int m = lc.dopplershiftedtransfreqindex(e, 6);
    // The profile's own centre, from the entry's range and component.
    const double centre = shifted_centre(ev.row(6, c), lc.globalvlsr(lc.dopplershiftedtransfreqindex(e, 1)), nu0);
    line.shape = gaussian_shape(line_fwhm(ev.row(4, c), centre));
    line.tau_em = lc.centralopticaldepth(m, 1);
    line.tau_abs = lc.centralopticaldepth(m, 2);
    line.profile = lc.lineprofilefunction(c) == 1 ? 1 : 0;
    line.comp = c;
    overlap_regular = overlap_regular && line.profile == 1 && centre == line.centre &&
                      regular_shape(line.shape) && std::isfinite(line.tau_em) &&
                      std::isfinite(line.tau_abs);
    line.reach = reach_of(line.shape, centre);
    overlap_reach = std::max(overlap_reach, line.reach);
    line.centre = centre;
    if (std::find(overlap_comps.begin(), overlap_comps.end(), c) == overlap_comps.end()) {
      overlap_comps.push_back(c);
      const double t = std::fabs(ev.row(1, c));
      overlap_max_temperature = std::isnan(t) || std::isnan(overlap_max_temperature)
                                    ? std::numeric_limits<double>::quiet_NaN()
                                    : std::max(overlap_max_temperature, t);
    }
  }
}

int nearest_entry(const std::vector<double>& list, double x, bool sorted, Tie tie) {
  const size_t n = list.size();
  if (n == 0 || std::isnan(x)) return 1;
  const bool last = tie == Tie::Last;
  if (!sorted) {
    size_t best = n;
    double dmin = 0.0;
    for (size_t k = 0; k < n; ++k) {
      const double d = std::fabs(list[k] - x);
      if (std::isnan(d)) continue;
      if (best == n || d < dmin || (last && d == dmin)) {
        best = k;
        dmin = d;
      }
    }
    return best == n ? 1 : static_cast<int>(best) + 1;
  }
  const size_t lb = static_cast<size_t>(std::lower_bound(list.begin(), list.end(), x) - list.begin());
  // The distances fall up to lb and rise from it; rounding can make several
  // equal, and then the first position wins.
  size_t best;
  if (lb == 0) {
    best = 0;
  } else if (lb == n) {
    best = n - 1;
  } else {
    best = std::fabs(list[lb - 1] - x) <= std::fabs(list[lb] - x) ? lb - 1 : lb;
  }
  const double dmin = std::fabs(list[best] - x);
  while (!last && best > 0 && std::fabs(list[best - 1] - x) == dmin) --best;
  while (last && best + 1 < n && std::fabs(list[best + 1] - x) == dmin) ++best;
  return static_cast<int>(best) + 1;
}

// ------------------------------------------------------------ the equation

namespace {

struct Dust {
  double tau = 0.0;       // dust optical depth
  double emission = 0.0;  // J_d * tau
};

// Step of the dust: the component's own dust, a dust component, or the
// range-wide dust carried by the lead component in the first layer.
[[gnu::noinline]] Dust add_dust(DetectionResult& out, double& e, double& a, const DetectionCall& k,
                                const EvaluationCopies& ev, double hnuk, bool lead) {
  const auto& lc = lumoracore;
  const int c = k.c;
  const int r = k.range;
  double td, nh, kappa, beta;
  if (lc.kindofmolecule(c) == 3) {
    td = ev.row(1, c);
    nh = ev.row(2, c);
    kappa = ev.row(3, c);
    beta = ev.row(4, c);
  } else if (lc.tdflag(c)) {
    td = ev.row(8, c) < -1000.0 ? ev.row(7, c)
                                : ev.row(7, c) * std::pow(k.nu / lc.startfrequency(r), ev.row(8, c)) + ev.row(1, c);
    if (lc.nhflag(c)) {
      nh = ev.row(9, c);
      kappa = ev.row(10, c);
      beta = ev.row(11, c);
    } else {
      nh = lc.hydrogencolumndensityrange(r);
      kappa = lc.kapparange(r);
      beta = lc.dustbetarange(r);
    }
  } else if (lc.dust_flag_range(r) && lead && k.layer == 1) {
    td = ev.row(1, c);
    nh = lc.hydrogencolumndensityrange(r);
    kappa = lc.kapparange(r);
    beta = lc.dustbetarange(r);
  } else {
    return Dust{};
  }
  out.dust_temperature = td;
  Dust dust;
  // The opacity factor enters twice, as the model has always applied it.
  dust.tau = nh * ((kappa * 3.3200000000000004e-26) * 3.3200000000000004e-26) * std::pow(k.nu / 230000.0, beta) +
             lc.dusttaufromfile(k.point);
  double jd = 0.0;
  if (td != 0.0) {
    const double denom = expsave_inline(hnuk / td) - 1.0;
    if (std::fabs(denom) > kTiny) jd = hnuk / denom;
  }
  dust.emission = jd * dust.tau;
  e += dust.emission;
  a += dust.tau;
  if (lc.alloutputfilesflag && lead) {
    lumoracore.tauhelperarrayem(1) += dust.emission;
    lumoracore.tauhelperarrayabs(1) += dust.tau;
  }
  return dust;
}

// Lines [lo, hi) of a Gaussian pass with finite values, outside the output
// mode, at a finite frequency. Every line of the window is within the pass's
// reach, so its exponent is a number at or below 0 and exp needs no clamp. A
// line beyond its own reach has a Gaussian of exactly 0 and adds a zero, which
// leaves a sum unchanged unless the sum is -0 (a sum that is not -0 never
// becomes -0 by additions); only then is each line tested against its reach.
// The Gaussian of line l at distance dx, before its normalisation.
inline double gaussian_exp(const PreparedLine& l, double dx) { return std::exp(-(dx * dx) / l.shape.two_s2); }

// Adds line l with Gaussian exponential g to the sums.
inline void add_gaussian(double& el, double& al, const PreparedLine& l, double g, double j) {
  const double tau = l.tau_em * (g * l.shape.norm * 1e-6);
  el += tau * j;
  al += tau;
}

// Lines l[0..n): the exponentials of all n are formed before any line is
// added, so the sums stay in registers across n exp calls instead of one.
// Each line is still added in order.
template <int n>
inline void add_group(double& el, double& al, const PreparedLine* l, double nu, double j) {
  double g[n];
#pragma GCC unroll 8
  for (int k = 0; k < n; ++k) g[k] = gaussian_exp(l[k], nu - l[k].centre);
#pragma GCC unroll 8
  for (int k = 0; k < n; ++k) add_gaussian(el, al, l[k], g[k], j);
}

// Every line of [first, last), in groups of eight, four, two and one.
void sum_gaussians(double& el, double& al, const PreparedLine* first, const PreparedLine* last, double nu, double j) {
  const PreparedLine* l = first;
  for (; last - l >= 8; l += 8) add_group<8>(el, al, l, nu, j);
  if (last - l >= 4) {
    add_group<4>(el, al, l, nu, j);
    l += 4;
  }
  if (last - l >= 2) {
    add_group<2>(el, al, l, nu, j);
    l += 2;
  }
  if (l != last) add_group<1>(el, al, l, nu, j);
}

// The lines of [first, last) within their own reach.
void sum_gaussians_in_reach(double& el, double& al, const PreparedLine* first, const PreparedLine* last, double nu,
                            double j) {
  for (const PreparedLine* l = first; l != last; ++l) {
    const double dx = nu - l->centre;
    if (std::fabs(dx) > l->reach) continue;
    add_gaussian(el, al, *l, gaussian_exp(*l, dx), j);
  }
}

void add_near_gaussians(double& e, double& a, const std::vector<PreparedLine>& lines, int lo, int hi, double nu,
                        double j) {
  double el = e, al = a;
  const PreparedLine* first = lines.data() + lo;
  const PreparedLine* last = lines.data() + hi;
  constexpr std::uint64_t negative_zero = 0x8000000000000000ull;
  if (std::bit_cast<std::uint64_t>(el) == negative_zero || std::bit_cast<std::uint64_t>(al) == negative_zero) {
    sum_gaussians_in_reach(el, al, first, last, nu, j);
  } else {
    sum_gaussians(el, al, first, last, nu, j);
  }
  e = el;
  a = al;
}

// Lines of the component's own molecule and its isotopologues (no overlap).
// Every line of pass ip, the output mode's helpers filled: the way for
// passes whose zero Gaussians may not be skipped.
[[gnu::noinline]] void add_whole_pass(double& e, double& a, const PreparedComponent& pc, int ip, const DetectionCall& k,
                                      const PreparedLines& pl, double j, bool output) {
  const PreparedPass& pass = pl.passes[static_cast<size_t>(ip)];
  auto begin = pl.lines.begin() + pass.begin;
  auto end = pl.lines.begin() + pass.end;
  for (auto it = begin; it != end; ++it) {
    const double phi = pc.profile ? gaussian_value(k.nu - it->centre, it->shape) : 1.0;
    const double tau = it->tau_em * phi;
    e += tau * j;
    a += tau;
    if (output) {
      auto& lc = lumoracore;
      lc.integhelperarray1(pass.slot, static_cast<int>(it - begin) + 1) = tau;
      lc.tauhelperarrayem(pass.slot) += tau * j;
      lc.tauhelperarrayabs(pass.slot) += tau;
    }
  }
}

// Lines of the component's own molecule and its isotopologues (no overlap).
void add_own_lines(double& e, double& a, const DetectionCall& k, const PreparedLines& pl, double j, bool output) {
  const PreparedComponent& pc = pl.comps[static_cast<size_t>(k.c)];
  const bool skip_zeros = std::isfinite(j) && !output;
  for (int ip = pc.pass_begin; ip < pc.pass_end; ++ip) {
    const PreparedPass& pass = pl.passes[static_cast<size_t>(ip)];
    const bool skippable = skip_zeros && pass.regular;
    if (skippable && pass.all_zero) continue;
    if (skippable && pc.profile) {
      int lo = pass.begin, hi = pass.end;
      if (pass.sorted) std::tie(lo, hi) = near_window(pl, ip, k.nu);
      add_near_gaussians(e, a, pl.lines, lo, hi, k.nu, j);
    } else {
      add_whole_pass(e, a, pc, ip, k, pl, j, output);
    }
  }
}

// Lines of the whole layer from its sorted overlap list, added by the last
// component of the layer.
[[gnu::noinline]] void add_overlap_lines(double& e, double& a, const DetectionCall& k, const EvaluationCopies& ev,
                       const PreparedLines& pl, double hnuk, bool output) {
  const double nu = k.nu;
  const double delta = 50.0 * std::fabs((1.0 - k.layer_width / kSpeedOfLight) * nu - nu);
  int lo = nearest_entry(pl.overlap_centres, nu - delta, pl.overlap_sorted);
  // Lines with equal centres at the top of the window all count: the last of
  // the equally near entries closes it.
  int hi = nearest_entry(pl.overlap_centres, nu + delta, pl.overlap_sorted, Tie::Last);
  if (hi < lo) return;
  // J(T) is infinite only where exp(h nu / k T) rounds to 1, far beyond
  // 1e-15; below that every source function of the layer is finite.
  const bool finite_sources = hnuk / pl.overlap_max_temperature > 1e-15;
  const long long call = ++pl.call_count;
  const auto source_of = [&](int c) {
    if (pl.source_call[static_cast<size_t>(c)] != call) {
      const double t = ev.row(1, c);
      pl.source[static_cast<size_t>(c)] = std::fabs(t) > 1e-6 ? radiation_temperature(hnuk, t) : 1.0;
      pl.source_call[static_cast<size_t>(c)] = call;
    }
    return pl.source[static_cast<size_t>(c)];
  };
  auto begin = pl.overlap.begin() + (lo - 1);
  auto end = pl.overlap.begin() + hi;
  const bool skip_zeros = !output && finite_sources && pl.overlap_regular;
  if (skip_zeros && pl.overlap_sorted) std::tie(begin, end) = near_lines(begin, end, nu, pl.overlap_reach);
  for (auto it = begin; it != end; ++it) {
    if (it->comp <= 0) continue;
    if (skip_zeros && std::fabs(nu - it->centre) > it->reach) continue;  // its Gaussian is exactly 0 here
    const double phi = it->profile ? gaussian_value(nu - it->centre, it->shape) : 1.0;
    const double tau_em = it->tau_em * phi;
    const double tau_abs = it->tau_abs * phi;
    const double s = source_of(it->comp);
    e += tau_em * s;
    a += tau_abs;
    if (output) {
      lumoracore.tauhelperarrayem(1) += tau_em * s;
      lumoracore.tauhelperarrayabs(1) += tau_abs;
    }
  }
}

// The channel of range r nearest to nu, the first on ties.
int nearest_channel(int r, double nu) {
  const auto& lc = lumoracore;
  const int first = lc.datapointindexfreqrange(r, 1);
  const int last = lc.datapointindexfreqrange(r, 2);
  int best = first;
  double dmin = 0.0;
  bool found = false;
  for (int j = first; j <= last; ++j) {
    const double d = std::fabs(lc.observationaldatalist(j, 1) - nu);
    if (std::isnan(d)) continue;
    if (!found || d < dmin) {
      best = j;
      dmin = d;
      found = true;
    }
  }
  return best;
}

struct OutputTerms {
  double eta, continuum, jcmb, incoming;
  int divisor, layer;
};

// Intensity of a layer alone with optical depth tau and source function s.
double lone_intensity(const OutputTerms& o, double tau, double s) {
  const double att = expsave_inline(-tau);
  if (o.layer == 1)
    return o.eta * (s * (1.0 - att) + o.continuum * (att - 1.0)) + (o.continuum - o.jcmb) / o.divisor;
  return o.incoming * att + s * (1.0 - att);
}

// Per-slot and per-transition values of the output mode. Under the lead flag
// the dust is already in the helpers of slot 1 and is not added again.
[[gnu::noinline]] void output_bookkeeping(const DetectionCall& k, const PreparedLines& pl, const Dust& dust,
                                          const OutputTerms& o, bool lead) {
  auto& lc = lumoracore;
  const int j = nearest_channel(k.range, k.nu);
  const bool overlap = lc.localoverlapflag;
  const PreparedComponent none{};
  const PreparedComponent& pc = overlap || static_cast<size_t>(k.c) >= pl.comps.size()
                                    ? none
                                    : pl.comps[static_cast<size_t>(k.c)];
  const int slots = overlap ? 1 : pc.nslots;
  for (int s = 1; s <= slots; ++s) {
    const bool dust_inside = lead && s == 1;
    const double dust_tau = dust_inside ? 0.0 : dust.tau;
    const double dust_emission = dust_inside ? 0.0 : dust.emission;
    const double abs_s = lc.tauhelperarrayabs(s);
    const double src =
        std::fabs(abs_s) > kTiny ? (lc.tauhelperarrayem(s) + dust_emission) / (abs_s + dust_tau) : 0.0;
    lc.tauhelperarray2(s) = src;
    lc.localintarray(s) = lone_intensity(o, abs_s + dust_tau, src);
  }
  if (overlap || pc.ntrans <= 0) return;
  const bool range_start = j == lc.datapointindexfreqrange(k.range, 1);
  for (int s = 1; s <= slots; ++s) {
    for (int p = 1; p <= pc.ntrans; ++p) {
      lc.integhelperarray1(s, p) += dust.tau;
      // Each transition shines with the source function of its slot.
      lc.integhelperarray2(s, p) = lc.tauhelperarray2(s);
      const double v = lone_intensity(o, lc.integhelperarray1(s, p), lc.integhelperarray2(s, p));
      if (!range_start)
        lc.intensityperpeak(k.range, k.c, s, p) +=
            (k.nu - lc.observationaldatalist(j - 1, 1)) * (lc.previntperpeak(s, p) + v) * 0.5;
      lc.previntperpeak(s, p) = v;
    }
  }
}

[[gnu::noinline]] void clear_output_helpers() {
  auto& lc = lumoracore;
  lc.integhelperarray1.fill(0.0);
  lc.integhelperarray2.fill(0.0);
  lc.tauhelperarrayem.fill(0.0);
  lc.tauhelperarrayabs.fill(0.0);
  lc.tauhelperarray2.fill(0.0);
  lc.localintarray.fill(0.0);
}

// The one pass of a component that the plain step serves, or -1.
int plain_pass(const DetectionSetup& s, const PreparedLines& pl) {
  if (s.output || s.overlap || s.own_dust || s.range_dust || !s.own_lines || !s.closes || s.emabs_start) return -1;
  const PreparedComponent& pc = pl.comps[static_cast<size_t>(s.c)];
  if (pc.pass_end - pc.pass_begin != 1 || !pc.profile) return -1;
  const PreparedPass& pass = pl.passes[static_cast<size_t>(pc.pass_begin)];
  return pass.regular && !pass.all_zero && pass.sorted ? pc.pass_begin : -1;
}

}  // namespace

DetectionSetup component_setup(const DetectionCall& k, const EvaluationCopies& ev, const PreparedLines& pl) {
  const auto& lc = lumoracore;
  const int c = k.c;
  DetectionSetup s;
  s.nothing = lc.kindofmolecule(c) <= 2 && lc.totalnumberoftransitions == 0;
  if (s.nothing) return s;
  s.output = lc.alloutputfilesflag;
  s.overlap = lc.localoverlapflag;
  s.subbeam = lc.subbeamdescriptionflag;
  s.emabs_start = lc.useemabsfuncflag;
  s.c = c;
  s.t_kin = ev.row(1, c);
  s.size = ev.row(14, c);
  s.own_dust = lc.kindofmolecule(c) == 3 || lc.tdflag(c);
  s.range_dust = !s.own_dust && lc.dust_flag_range(k.range) && k.layer == 1;
  s.own_lines = !s.overlap && static_cast<size_t>(c) < pl.comps.size();
  s.overlap_lines = s.overlap && k.position == k.layer_size;
  s.divisor = s.overlap ? 1 : std::max(1, k.divisor);
  s.closes = k.position == k.layer_size || (!s.overlap && lc.kindofmolecule(c) <= 2);
  s.plain_pass = plain_pass(s, pl);
  if (s.closes) {
    s.own_source = !s.overlap && lc.tbflag(k.range) && lc.lteflag(c);
    s.removes_cmb = c == (k.last_component > 0 ? k.last_component : ev.ncomp);
    if (k.layer == 1) {
      s.tbg0 = lc.backgroundtemperaturerange(k.range);
      s.background = std::fabs(s.tbg0) > kTiny;
      if (s.background) {
        s.tbg_start = lc.startfrequency(k.range);
        s.tbg_slope = lc.temperaturesloperange(k.range);
      }
    }
  }
  return s;
}

DetectionSetup detection_setup(const DetectionCall& k, const EvaluationCopies& ev, const PreparedLines& pl) {
  DetectionSetup s = component_setup(k, ev, pl);
  channel_setup(s, k);
  return s;
}

void detectionequation(DetectionResult& out, double& e, double& a, const DetectionCall& k,
                       const EvaluationCopies& ev, const PreparedLines& pl) {
  detectionequation(out, e, a, k, detection_setup(k, ev, pl), ev, pl);
}

namespace {

// Intensity leaving the layer from the sums e and a, for a component that
// closes its share of the layer.
double leaving_intensity(const DetectionCall& k, const DetectionSetup& s, double e, double a, double j_own,
                         double jcmb) {
  const double src = s.own_source ? j_own : (std::fabs(a) > kTiny ? e / a : 0.0);
  const double att = expsave_inline(-a);
  double intensity;
  if (k.layer == 1) {
    const double tbg = s.background ? s.tbg0 * std::pow(k.nu / s.tbg_start, s.tbg_slope) : 0.0;
    const double i0 = k.incoming + jcmb + k.continuum + tbg;
    intensity = s.eta * ((att - 1.0) * i0 + src * (1.0 - att)) + i0 / s.divisor;
  } else {
    intensity = (k.incoming + k.continuum) / s.divisor * att + src * (1.0 - att);
  }
  // The highest-numbered component of the configuration removes the cosmic
  // background again, once per configuration.
  if (s.removes_cmb) intensity -= jcmb;
  return intensity;
}

[[gnu::noinline]] void general_detection(DetectionResult& out, double& e, double& a, const DetectionCall& k,
                                         const DetectionSetup& s, const EvaluationCopies& ev,
                                         const PreparedLines& pl) {
  out = DetectionResult{};
  if (s.nothing) return;
  if (k.reset) {
    e = 0.0;
    a = 0.0;
    if (s.emabs_start) {
      e = lumoracore.emsabsfunc(k.point, k.layer, 1);
      a = lumoracore.emsabsfunc(k.point, k.layer, 2);
    }
  }
  if (s.output) clear_output_helpers();
  const double hnuk = kHOverK * k.nu;
  const Dust dust = s.dust ? add_dust(out, e, a, k, ev, hnuk, s.lead) : Dust{};

  double j_own = 0.0;
  if (!s.overlap) {
    j_own = radiation_temperature(hnuk, s.t_kin);
    if (s.own_lines) add_own_lines(e, a, k, pl, j_own, s.output);
  } else if (s.overlap_lines) {
    add_overlap_lines(e, a, k, ev, pl, hnuk, s.output);
  }
  if (!s.closes && !s.output) return;

  const double jcmb = pl.cosmic_background(hnuk, k.nu);
  if (s.closes) out.intensity = leaving_intensity(k, s, e, a, j_own, jcmb);
  if (s.output)
    output_bookkeeping(k, pl, dust,
                       OutputTerms{s.eta, k.continuum, jcmb, k.incoming, static_cast<int>(s.divisor), k.layer},
                       s.lead);
}

// The step of a line component whose sums only its own single Gaussian pass
// adds (no dust, overlap, stored sums or output mode), without the general
// step's branches. False, with nothing changed, when J(T) is not a finite
// number: the general step then adds every line.
bool plain_detection(DetectionResult& out, double& e, double& a, const DetectionCall& k, const DetectionSetup& s,
                     const PreparedLines& pl) {
  const double hnuk = kHOverK * k.nu;
  const double j = radiation_temperature(hnuk, s.t_kin);
  if (!std::isfinite(j)) return false;
  out = DetectionResult{};
  if (k.reset) {
    e = 0.0;
    a = 0.0;
  }
  const auto [lo, hi] = near_window(pl, s.plain_pass, k.nu);
  add_near_gaussians(e, a, pl.lines, lo, hi, k.nu, j);
  out.intensity = leaving_intensity(k, s, e, a, j, pl.cosmic_background(hnuk, k.nu));
  return true;
}

}  // namespace

void detectionequation(DetectionResult& out, double& e, double& a, const DetectionCall& k, const DetectionSetup& s,
                       const EvaluationCopies& ev, const PreparedLines& pl) {
  if (s.plain_pass >= 0 && plain_detection(out, e, a, k, s, pl)) return;
  general_detection(out, e, a, k, s, ev, pl);
}

}  // namespace velor
