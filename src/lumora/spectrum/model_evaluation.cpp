/*
 * Runs one model evaluation. The set-up's component table, molecule index and ratio table are
 * copied into storage kept across calls, the free values are written into those copies, global
 * isotopologue ratios are multiplied in, and partition functions are interpolated at each line
 * component's temperature. Output work arrays are then sized from the set-up's totals and the
 * distance layers are copied afresh. Each frequency range then goes to either the sub-beam path or
 * the pixel path, both adding into the same model list and chi-square. The ratio steps must come
 * before the partition functions, which look up only molecules with a nonzero ratio.
 */
#include "lumora/spectrum/model_evaluation.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/spectrum/output_files.h"
#include "lumora/spectrum/partition_interp.h"
#include "lumora/spectrum/pixel_spectrum.h"
#include "lumora/spectrum/sub_beam_path.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/numbers.h"
#include "support/text.h"

namespace velor {

namespace {

// 1e-30 as a single-precision constant, the bound below which a ratio has no
// usable inverse.
constexpr double kSmallestRatio = 1.0000000031710769e-30;
// A ratio whose magnitude does not exceed this bound counts as absent, and no partition function
// is looked up for its molecule.
constexpr double kIsoThreshold = 2.220446049250313e-16;

// Storage kept from one evaluation to the next: the copies and the scratch of
// the spectrum computation are rebuilt in place, so a run does not allocate
// per evaluation once the first one is done.
struct EvaluationStorage {
  EvaluationCopies ev;
  Array<int, 2> layers;  // this evaluation's copy of the set-up's distance layers
  SpectrumWorkspace ws;
};

EvaluationStorage& storage() {
  // Created on the first call and reused by every later one, so the arrays keep their storage
  // between evaluations.
  static EvaluationStorage s;
  return s;
}

std::string i8(long long v) { return fmt_i(v, 8); }

void copy_inputs(EvaluationCopies& ev, int ncomp, const Array<int, 1>& compmoleculeindex,
                 const Array<double, 2>& lumoraparameter, int nmol, const Array<double, 2>& isoratio) {
  ev.ncomp = ncomp;
  ev.nmol = nmol;
  // Extents are at least 1, so a set-up with no components or no molecules still gets arrays that
  // can be allocated.
  const int c_ext = std::max(ncomp, 1);
  const int m_ext = std::max(nmol, 1);
  ev.copycompmoleculeindex.allocate(c_ext);
  ev.copylumoraparameter.allocate(16, c_ext);
  ev.copyisoratioconversiontable.allocate(m_ext, m_ext);
  ev.q.allocate(c_ext, m_ext);
  for (int c = 1; c <= ncomp; ++c) {
    ev.copycompmoleculeindex(c) = compmoleculeindex(c);
    for (int r = 1; r <= 16; ++r) ev.copylumoraparameter(r, c) = lumoraparameter(r, c);
  }
  // Without isotopologue ratios no value of the table is read.
  if (lumoracore.isoflag)
    for (int k = 1; k <= nmol; ++k)
      for (int m = 1; m <= nmol; ++m) ev.copyisoratioconversiontable(m, k) = isoratio(m, k);
}

double component_value(int row, int kind, int c, double v) {
  if (kind == 6) return v;  // a continuum keeps its parameters as given
  const bool line = kind == 0 || kind == 1;
  switch (row) {
    // Row 2, and row 9 when the component's nhflag is set, hold base-10 logarithms; the exponent
    // is capped at 300 to keep the result finite, so v = 14 gives 1e14 and v = 400 gives 1e300.
    case 2:
      return std::pow(10.0, std::min(v, 300.0));
    case 9:
      return lumoracore.nhflag(c) ? std::pow(10.0, std::min(v, 300.0)) : v;
    // For line kinds 0 and 1 the widths are floored at kMinLineWidth; in row 5 a negative value
    // passes unchanged.
    case 4:
      return line ? std::max(v, kMinLineWidth) : v;
    case 5:
      return line && v >= 0.0 ? std::max(v, kMinLineWidth) : v;
    default:
      return v;
  }
}

// Sets (m, k) and its reciprocal (k, m).
void set_ratio_pair(EvaluationCopies& ev, int m, int k, double value) {
  ev.copyisoratioconversiontable(m, k) = value;
  // A ratio too small to invert gets a reciprocal of 1 instead of an overflow; a value of 4 stores
  // 4 at (m, k) and 0.25 at (k, m).
  ev.copyisoratioconversiontable(k, m) = std::fabs(value) < kSmallestRatio ? 1.0 : 1.0 / value;
}

// Base of one global factor: the fitted value when the ratio line is free,
// else its fixed ratio. A free position that is not a number or lies outside
// the vector cannot be read, and the fixed ratio stands.
double global_factor_base(int line, std::span<const double> parametervector) {
  const auto& isoratio = lumoracore.isoratio;
  // Column 2 holds the 1-based position of the free value, so 3.0 reads parametervector[2]; 0, a
  // position past the end or an unconvertible value falls back to column 1.
  const auto p = trunc_to<int>(isoratio(line, 2));
  if (p && *p >= 1 && *p <= static_cast<int>(parametervector.size()))
    return parametervector[static_cast<size_t>(*p - 1)];
  return isoratio(line, 1);
}

void temperature_warning(const EvaluationCopies& ev, int c, double replacement) {
  const auto& lc = lumoracore;
  const int m = ev.copycompmoleculeindex(c);
  // Components of lower-numbered molecules are subtracted so the message counts within the
  // molecule: with 3 components on molecule 1, component 5 of molecule 2 is reported as component
  // 2.
  int before = 0;
  const auto& per = lc.numbercomponentspermolecule;
  if (per.allocated())
    for (long j = per.lbound(1); j < m && j <= per.ubound(1); ++j) before += per(j);
  std::string line = indent(4, "The kinetic temperature for component ") + fmt_i(c - before, 4);
  if (m != 0 && m <= static_cast<int>(lc.moleculenames.size())) line += " of molecule " + trim(lc.moleculenames(m));
  line += " ";
  write_block({" ", " ", indent(2, "Error in subroutine ModelCalcSpectrum!"), line,
               indent(4, "is less than or equal to zero!"), " ", " ",
               indent(4, "Set temperature to ") + fmt_f(replacement, 25, 15), " "},
              {Channel::StdErr});
}

// (Re)creates an output-mode work array, stopping the run when memory runs out.
void prepare_emabs_array(int i_ext, int j_ext) {
  allocate_or_stop(lumoracore.tauemabsarray,
                   {" ", indent(3, "Error in subroutine ModelCalcSpectrum!"),
                    indent(3, "Can not allocate the following variable:"), indent(5, "- TauEmAbsArray(i, j, 2)"), " ",
                    indent(3, "Used parameters:"), " ", indent(5, "- i = " + i8(i_ext)), indent(5, "- j = " + i8(j_ext)),
                    " ", " "},
                   i_ext, j_ext, 2);
}

void prepare_output_arrays(int i_ext, int j_ext, int iso) {
  auto& lc = lumoracore;
  // One message lists every array, so whichever allocation fails, the run stops with the same
  // text.
  const Block failure{" ",
                      indent(3, "Error in subroutine ModelCalcSpectrum!"),
                      indent(3, "Can not allocate the following variables:"),
                      indent(5, "- IntPerCompArray(i, j, MaxNumIso)"),
                      indent(5, "- TauPerCompArray(i, j, MaxNumIso)"),
                      indent(5, "- TdPerCompArray(i, j)"),
                      indent(5, "- TauHelperArrayEM(MaxNumIso)"),
                      indent(5, "- TauHelperArrayABS(MaxNumIso)"),
                      indent(5, "- TauHelperArray2(MaxNumIso)"),
                      indent(5, "- LocalIntArray(MaxNumIso)"),
                      " ",
                      indent(3, "Used parameters:"),
                      " ",
                      indent(5, "- i = " + i8(i_ext)),
                      indent(5, "- j = " + i8(j_ext)),
                      indent(5, "- MaxNumIso = " + i8(iso)),
                      " ",
                      " "};
  allocate_or_stop(lc.intpercomparray, failure, i_ext, j_ext, iso);
  allocate_or_stop(lc.taupercomparray, failure, i_ext, j_ext, iso);
  allocate_or_stop(lc.tdpercomparray, failure, i_ext, j_ext);
  allocate_or_stop(lc.tauhelperarrayem, failure, iso);
  allocate_or_stop(lc.tauhelperarrayabs, failure, iso);
  allocate_or_stop(lc.tauhelperarray2, failure, iso);
  allocate_or_stop(lc.localintarray, failure, iso);
}

// Transition slots of a range: its largest count of one molecule's transitions.
int transition_slots(int l) {
  const auto& ner = lumoracore.numentriesranges;
  int k = 0;
  // An unallocated table gives 0 slots; otherwise each molecule's entry count for range l is
  // compared and the largest is kept.
  if (ner.allocated())
    for (long m = 1; m <= static_cast<long>(ner.extent(2)); ++m) k = std::max(k, ner(l, m));
  return k;
}

Block per_range_failure(int ranges, int j_ext, int iso, int k) {
  return {" ",
          indent(3, "Error in subroutine ModelCalcSpectrum!"),
          indent(3, "Can not allocate the following variables:"),
          indent(5, "- IntensityPerPeak(TotalNumberOfFrequencyRanges, j, MaxNumIso, k)"),
          indent(5, "- PrevIntPerPeak(MaxNumIso, k)"),
          indent(5, "- IntegHelperArray1(MaxNumIso, k), IntegHelperArray2(MaxNumIso, k)"),
          " ",
          indent(3, "Used parameters:"),
          " ",
          indent(5, "- TotalNumberOfFrequencyRanges = " + i8(ranges)),
          indent(5, "- j = " + i8(j_ext)),
          indent(5, "- MaxNumIso = " + i8(iso)),
          indent(5, "- k = " + i8(k)),
          " ",
          " "};
}

// The integrated intensity of every transition must stay readable for every
// range until the transition file is written, so it is made once per
// evaluation with room for the largest range; the per-transition scratch is
// cleared at the start of every range.
void prepare_transition_arrays(int ncomp) {
  auto& lc = lumoracore;
  const int ranges = lc.totalnumberoffrequencyranges;
  int k = 0;
  for (int l = 1; l <= ranges; ++l) k = std::max(k, transition_slots(l));
  const int iso = lc.maxnumiso;
  const int j_ext = std::max(ncomp, 1);
  const Block failure = per_range_failure(ranges, j_ext, iso, k);
  // Every extent is floored at 1, so a set-up with no ranges or no transitions still allocates.
  allocate_or_stop(lc.intensityperpeak, failure, std::max(ranges, 1), j_ext, iso, std::max(k, 1));
  allocate_or_stop(lc.previntperpeak, failure, iso, std::max(k, 1));
  allocate_or_stop(lc.integhelperarray1, failure, iso, std::max(k, 1));
  allocate_or_stop(lc.integhelperarray2, failure, iso, std::max(k, 1));
}

void clear_range_transition_scratch() {
  auto& lc = lumoracore;
  lc.previntperpeak.fill(0.0);
  lc.integhelperarray1.fill(0.0);
  lc.integhelperarray2.fill(0.0);
}

// The set-up's distance layers, fresh for this evaluation: the reordering of
// a layer's components then never depends on earlier evaluations.
void copy_layers(Array<int, 2>& layers, int ncomp) {
  const auto& src = lumoracore.distanceorderingarray;
  const int ext = std::max(ncomp, 1);
  layers.allocate(ext, ext);
  // Without a source table the layers keep their new extents but receive no copied values.
  if (!src.allocated()) return;
  for (int col = 1; col <= ncomp; ++col)
    for (int d = 1; d <= ncomp; ++d) layers(d, col) = src(d, col);
}

}  // namespace

void put_free_parameters(EvaluationCopies& ev, std::span<const double> parametervector) {
  const auto& lc = lumoracore;
  const auto& table = lc.conversiontablevelorlumoraparam;
  const int nfree = static_cast<int>(parametervector.size());
  for (int f = 1; f <= nfree; ++f) {
    const double v = parametervector[static_cast<size_t>(f - 1)];
    // Row f of the conversion table names the component (column 1) and the parameter row (column
    // 2) that free value f belongs to.
    const int c = table(f, 1);
    const int r = table(f, 2);
    if (c >= 1 && c <= ev.ncomp && r >= 1 && r <= 16) {
      ev.copylumoraparameter(r, c) = component_value(r, lc.kindofmolecule(c), c, v);
    } else if (lc.isoflag && (c < 1 || r < 1 || r > 16)) {
      for (int m = 1; m <= ev.nmol; ++m)
        for (int k = m + 1; k <= ev.nmol; ++k)
          if (lc.isonfitconversiontable(m, k, 1) == f)
            set_ratio_pair(ev, m, k, lc.isonfitconversiontable(m, k, 2) < 0 ? 1.0 / v : v);
    }
  }
}

void apply_global_iso_ratios(EvaluationCopies& ev, std::span<const double> parametervector) {
  const auto& lc = lumoracore;
  if (!lc.isoflag || lc.numberofglobalisoratios < 1 || ev.nmol < 1) return;
  const auto& gip = lc.globalisoratioparameter;
  for (int m = 1; m <= ev.nmol; ++m) {
    for (int k = m + 1; k <= ev.nmol; ++k) {
      // The sign of s selects inversion and its magnitude selects the row of
      // globalisoratioparameter; a zero s, or a row whose first entry is not positive, leaves the
      // pair alone.
      const int s = lc.isonfitconversiontable(m, k, 2);
      const int line = std::abs(s);
      if (s == 0 || line > lc.numberofisomasters || gip(line, 1, 1) <= 0) continue;
      double factor = 1.0;
      // Each entry names a ratio line and an integer exponent, and a zero line ends the list;
      // lines with bases 20 and 4 and exponents 1 and -1 give a factor of 5.
      for (int g = 1; g <= lc.numberofglobalisoratios; ++g) {
        const int n = gip(line, g, 1);
        if (n == 0) break;
        if (n < 1 || n > lc.numberofisomasters) continue;
        factor *= std::pow(global_factor_base(n, parametervector), static_cast<double>(gip(line, g, 2)));
      }
      if (s < 0) factor = std::fabs(factor) < kSmallestRatio ? 1.0 : 1.0 / factor;
      // The factor multiplies the value already set, so this must follow put_free_parameters; the
      // reciprocal entry is rebuilt from the product.
      set_ratio_pair(ev, m, k, ev.copyisoratioconversiontable(m, k) * factor);
    }
  }
}

void fill_partition_functions(EvaluationCopies& ev) {
  const auto& lc = lumoracore;
  // Entries left unfilled stay 0, which computecentralopticaldepthlte treats as giving no optical
  // depth.
  ev.q.fill(0.0);
  for (int c = 1; c <= ev.ncomp; ++c) {
    const int kind = lc.kindofmolecule(c);
    if (kind != 0 && kind != 1) continue;
    double t = ev.row(1, c);
    if (t <= 0.0) {
      // Only the lookup takes the grid's lowest temperature; the component
      // keeps its own for the rest of the evaluation.
      t = std::pow(10.0, lc.templow);
      temperature_warning(ev, c, t);
    }
    const int m = ev.copycompmoleculeindex(c);
    if (m < 1 || m > ev.nmol) continue;
    if (!lc.isoflag) {
      ev.q(c, m) = interpolateq(t, m);
      continue;
    }
    // With ratios in use, every molecule from m upwards that has a nonzero ratio to m gets its own
    // partition function at the component's temperature.
    for (int k = m; k <= ev.nmol; ++k)
      if (std::fabs(ev.copyisoratioconversiontable(m, k)) > kIsoThreshold) ev.q(c, k) = interpolateq(t, k);
  }
}

int max_num_iso(const EvaluationCopies& ev) {
  if (!lumoracore.isoflag) return 1;
  int widest = 0;
  for (int m = 1; m <= ev.nmol; ++m) {
    int n = 0;
    // Counts the nonzero ratios in row m; the widest row sets the isotopologue extent of the
    // output arrays.
    for (int k = 1; k <= ev.nmol; ++k)
      if (ev.copyisoratioconversiontable(m, k) != 0.0) ++n;
    widest = std::max(widest, n);
  }
  return std::max(widest, 1);
}

void modelcalcspectrum(int nfree, std::span<const double> parametervector, int modelfunctionflag,
                       int numberofcomponents, double& chi2value, const Array<int, 1>& compmoleculeindex,
                       const Array<double, 2>& lumoraparameter, int numberofmolecules,
                       const Array<double, 2>& isoratioconversiontable, int numberofdatapoints,
                       Array<double, 1>& modelfunclist, int threadnumber) {
  auto& lc = lumoracore;
  EvaluationStorage& st = storage();
  EvaluationCopies& ev = st.ev;
  if (threadnumber < 0)
    write_block({indent(2, "Error in subroutine ModelCalcSpectrum:"), indent(4, "Thread number negativ!!")}, kOut);
  // The chi-square and the model list are zeroed once here; every range then adds into them.
  chi2value = 0.0;
  for (int i = 1; i <= numberofdatapoints; ++i) modelfunclist(i) = 0.0;
  copy_inputs(ev, numberofcomponents, compmoleculeindex, lumoraparameter, numberofmolecules,
              isoratioconversiontable);
  // Only the first min(nfree, size) values are used: nfree = 5 with three values uses 3, and a
  // negative nfree uses none.
  const size_t nvalues = std::min(static_cast<size_t>(std::max(nfree, 0)), parametervector.size());
  const auto free_values = parametervector.first(nvalues);
  put_free_parameters(ev, free_values);
  apply_global_iso_ratios(ev, free_values);
  fill_partition_functions(ev);

  // Output arrays are sized from the set-up's totals, floored at 1, not from this call's counts.
  const int i_ext = std::max(lc.totalnumberdatapoints, 1);
  const int j_ext = std::max(lc.totalnumbercomponents, 1);
  if (lc.emabsflag) prepare_emabs_array(i_ext, j_ext);
  if (lc.alloutputfilesflag) {
    // maxnumiso must be set before the arrays whose third extent it gives.
    lc.maxnumiso = max_num_iso(ev);
    prepare_output_arrays(i_ext, j_ext, lc.maxnumiso);
    prepare_transition_arrays(numberofcomponents);
  }
  // The count table is built only when local overlap and integration are both switched on.
  if (lc.localoverlapflag && lc.integrationflag) st.ws.counts.build();
  copy_layers(st.layers, numberofcomponents);

  for (int l = 1; l <= lc.totalnumberoffrequencyranges; ++l) {
    // The per-transition scratch is reset for each range, while the intensity per peak spans all
    // ranges.
    if (lc.alloutputfilesflag) clear_range_transition_scratch();
    if (lc.subbeamdescriptionflag) {
      compute_sub_beam_range(chi2value, modelfunclist, ev, l, modelfunctionflag, st.ws);
      continue;
    }
    PixelSpectrumRange pr;
    // Columns 1 and 2 give the first and last data points of range l in modelfunclist.
    pr.first = lc.datapointindexfreqrange(l, 1);
    pr.last = lc.datapointindexfreqrange(l, 2);
    pr.range = l;
    pr.nlayers = lc.numberdistances;
    calcmodelpixelspectrum(chi2value, modelfunclist, ev, pr, st.layers, st.ws);
  }
  if (variables.logflag) write_line_model_output(modelfunclist, ev);
}

}  // namespace velor
