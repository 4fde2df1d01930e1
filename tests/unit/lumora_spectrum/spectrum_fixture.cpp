/*
 * Fills the global lumoracore tables from a FixtureModel the way the set-up would, so the spectrum
 * code can run on made-up data. install resets lumoracore and then calls four helpers in a fixed
 * order. Ranges come before transitions because install_transitions reads the range count and
 * channel frequencies that install_ranges writes. configured_free_values turns the free-parameter
 * list back into the values the component table already holds. evaluate runs modelcalcspectrum
 * once on the installed tables, and observe overwrites the observed column; every table is indexed
 * from 1.
 */
#include "spectrum_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/spectrum/model_evaluation.h"

namespace velor::fixture {

// Positive for every grid temperature, so its log10 below is defined; for t = 9.375 it gives 0.5 ·
// 28.70 + 1 ≈ 15.35.
double fixture_partition_function(double t) { return 0.5 * std::pow(t, 1.5) + 1.0; }

namespace {

// Temperatures are stored as log10, and the first and last entries become templow and temphigh, so
// the list must stay ascending.
const double kGrid[] = {1.072, 2.725, 5.0, 9.375, 18.75, 37.5, 75.0, 150.0, 225.0, 300.0, 500.0, 1000.0};
constexpr int kGridPoints = sizeof(kGrid) / sizeof(kGrid[0]);

// Tabulates log10 Q for every grid point and molecule, with molecule m scaled by 1 + 0.1(m − 1):
// molecule 3 gets a factor of 1.2, i.e. log10 Q + 0.079. firsti, lasti and stepi then cover the
// whole grid.
void install_partition_functions(int nmol) {
  auto& lc = lumoracore;
  lc.numberoftemperatures = kGridPoints;
  lc.numbermoleculepartfunc = nmol;
  lc.temppartfunc.allocate(kGridPoints);
  lc.lgq.allocate(kGridPoints, nmol);
  for (int k = 1; k <= kGridPoints; ++k) {
    lc.temppartfunc(k) = std::log10(kGrid[k - 1]);
    for (int m = 1; m <= nmol; ++m)
      lc.lgq(k, m) = std::log10(fixture_partition_function(kGrid[k - 1]) * (1.0 + 0.1 * (m - 1)));
  }
  lc.templow = std::log10(kGrid[0]);
  lc.temphigh = std::log10(kGrid[kGridPoints - 1]);
  lc.firsti = 1;
  lc.lasti = kGridPoints;
  lc.stepi = 1;
}

// Lays the channels of all ranges end to end as data points. observationaldatalist holds the
// frequency, the observed value (0 until observe) and the range's error in columns 1 to 3.
// datapointindexfreqrange(r, 1..2) holds the first and last point of range r. Tables sized by
// point count get at least one row. Column density, dust, kappa, continuum and beam-axis tables
// are allocated here but not set.
void install_ranges(const FixtureModel& f) {
  auto& lc = lumoracore;
  const int nr = static_cast<int>(f.ranges.size());
  int npoints = 0;
  for (const auto& r : f.ranges) npoints += r.channels;
  lc.totalnumberoffrequencyranges = nr;
  lc.totalnumberdatapoints = npoints;
  lc.startfrequency.allocate(nr);
  lc.endfrequency.allocate(nr);
  lc.stepfrequency.allocate(nr);
  lc.tbflag.allocate(nr);
  lc.backgroundtemperaturerange.allocate(nr);
  lc.temperaturesloperange.allocate(nr);
  lc.hydrogencolumndensityrange.allocate(nr);
  lc.dustbetarange.allocate(nr);
  lc.kapparange.allocate(nr);
  lc.dust_flag_range.allocate(nr);
  lc.contphen_range.allocate(6, nr);
  lc.phen_flag_range.allocate(nr);
  lc.globalvlsr.allocate(nr);
  lc.telescopesize.allocate(nr);
  lc.telescopebmin.allocate(nr);
  lc.telescopebmaj.allocate(nr);
  lc.telescopebpa.allocate(nr);
  lc.interflag.allocate(nr);
  lc.datapointindexfreqrange.allocate(nr, 2);
  lc.observationaldatalist.allocate(std::max(npoints, 1), 3);
  lc.backgroundfromfile.allocate(std::max(npoints, 1));
  lc.dusttaufromfile.allocate(std::max(npoints, 1));
  int j = 0;
  for (int r = 1; r <= nr; ++r) {
    const auto& fr = f.ranges[static_cast<size_t>(r - 1)];
    lc.startfrequency(r) = fr.start;
    // Frequency of the last channel: start 100000, step 0.1 and 100 channels give 100009.9, and a
    // negative step puts it below the start.
    lc.endfrequency(r) = fr.start + (fr.channels - 1) * fr.step;
    lc.stepfrequency(r) = fr.step;
    lc.tbflag(r) = fr.tb ? 1 : 0;
    lc.backgroundtemperaturerange(r) = fr.tbg;
    lc.temperaturesloperange(r) = fr.tslope;
    lc.globalvlsr(r) = fr.vlsr;
    lc.telescopesize(r) = fr.telescope;
    lc.interflag(r) = fr.inter ? 1 : 0;
    lc.datapointindexfreqrange(r, 1) = j + 1;
    for (int c = 0; c < fr.channels; ++c) {
      ++j;
      lc.observationaldatalist(j, 1) = fr.start + c * fr.step;
      lc.observationaldatalist(j, 2) = 0.0;
      lc.observationaldatalist(j, 3) = fr.error;
    }
    lc.datapointindexfreqrange(r, 2) = j;
  }
}

// Transitions of each molecule within each range, rows of one range and
// molecule consecutive and ascending in frequency.
void install_transitions(const FixtureModel& f, int nmol) {
  auto& lc = lumoracore;
  const int nr = lc.totalnumberoffrequencyranges;
  // A stable sort by frequency keeps lines of equal frequency in their input order, so the row
  // order is reproducible.
  std::vector<FixtureLine> sorted = f.lines;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FixtureLine& a, const FixtureLine& b) { return a.freq < b.freq; });
  std::vector<std::pair<int, FixtureLine>> rows;  // (range, line)
  // (r, m, 1) and (r, m, 2) become the first and last transition rows of molecule m in range r.
  // With no matching line they are not set, and numentriesranges holds 0.
  lc.moleculardataindices.allocate(std::max(nr, 1), nmol, 2);
  lc.numentriesranges.allocate(std::max(nr, 1), nmol);
  for (int r = 1; r <= nr; ++r) {
    const double a = lc.observationaldatalist(lc.datapointindexfreqrange(r, 1), 1);
    const double b = lc.observationaldatalist(lc.datapointindexfreqrange(r, 2), 1);
    // min and max let descending ranges work too. Both ends are inclusive, so a line inside two
    // overlapping ranges gets a row in each.
    const double lo = std::min(a, b), hi = std::max(a, b);
    for (int m = 1; m <= nmol; ++m) {
      int count = 0;
      for (const auto& l : sorted) {
        if (l.molecule != m || l.freq < lo || l.freq > hi) continue;
        rows.emplace_back(r, l);
        ++count;
        if (count == 1) lc.moleculardataindices(r, m, 1) = static_cast<int>(rows.size());
        lc.moleculardataindices(r, m, 2) = static_cast<int>(rows.size());
      }
      lc.numentriesranges(r, m) = count;
    }
  }
  const int n = static_cast<int>(rows.size());
  lc.totalnumberoftransitions = n;
  // Columns 1 to 5 are filled below and the rest are left as allocated; rows follow range, then
  // molecule, then frequency.
  lc.moleculardata.allocate(std::max(n, 1), 9);
  lc.lowerqnstring.allocate(std::max(n, 1));
  lc.upperqnstring.allocate(std::max(n, 1));
  for (int t = 1; t <= n; ++t) {
    const auto& l = rows[static_cast<size_t>(t - 1)].second;
    lc.moleculardata(t, 1) = l.freq;
    lc.moleculardata(t, 2) = l.einstein_a;
    lc.moleculardata(t, 3) = l.e_low;
    lc.moleculardata(t, 4) = l.g_up;
    lc.moleculardata(t, 5) = 1.0;
  }
  // Transitions per molecule nearest to each data point (first on ties).
  const int npoints = lc.totalnumberdatapoints;
  lc.numtransfreqperobsfreq.allocate(nmol, std::max(npoints, 1));
  for (int t = 1; t <= n; ++t) {
    const double nu = lc.moleculardata(t, 1);
    int best = 1;
    // The search runs over the data points of all ranges, not only the range the row came from,
    // and the strict < keeps the earliest point on ties.
    for (int j = 2; j <= npoints; ++j)
      if (std::fabs(lc.observationaldatalist(j, 1) - nu) < std::fabs(lc.observationaldatalist(best, 1) - nu))
        best = j;
    ++lc.numtransfreqperobsfreq(rows[static_cast<size_t>(t - 1)].second.molecule, best);
  }
}

// Builds the 16-row parameter table, one column per component. rows[1..16] are copied first, then
// the named fields overwrite rows 1, 2, 4, 6, 12, 13 and 14. Also counts components per molecule,
// groups them into layers by distance, and records the component and row that each free parameter
// drives.
void install_components(const FixtureModel& f, int nmol) {
  auto& lc = lumoracore;
  const int nc = static_cast<int>(f.comps.size());
  lc.totalnumbercomponents = nc;
  lc.lumoraparameter.allocate(16, std::max(nc, 1));
  lc.compmoleculeindex.allocate(std::max(nc, 1));
  lc.kindofmolecule.allocate(std::max(nc, 1));
  lc.lineprofilefunction.allocate(std::max(nc, 1));
  lc.lteflag.allocate(std::max(nc, 1));
  lc.tdflag.allocate(std::max(nc, 1));
  lc.nhflag.allocate(std::max(nc, 1));
  lc.thinflag.allocate(std::max(nc, 1));
  lc.geometryflag.allocate(std::max(nc, 1));
  lc.numbercomponentspermolecule.allocate(velor::Dim{0, nmol});
  for (int c = 1; c <= nc; ++c) {
    const auto& fc = f.comps[static_cast<size_t>(c - 1)];
    for (int r = 1; r <= 16; ++r) lc.lumoraparameter(r, c) = fc.rows[r];
    lc.lumoraparameter(1, c) = fc.t;
    // Kind 6 keeps the logarithm; any other kind stores the linear value, e.g. log_n 15 gives
    // 1e15.
    lc.lumoraparameter(2, c) = fc.kind == 6 ? fc.log_n : std::pow(10.0, fc.log_n);
    lc.lumoraparameter(4, c) = fc.width;
    lc.lumoraparameter(6, c) = fc.voff;
    lc.lumoraparameter(12, c) = fc.distance;
    lc.lumoraparameter(13, c) = 1.0;
    lc.lumoraparameter(14, c) = fc.size;
    lc.compmoleculeindex(c) = fc.molecule;
    lc.kindofmolecule(c) = fc.kind;
    lc.lineprofilefunction(c) = fc.profile;
    lc.lteflag(c) = fc.lte ? 1 : 0;
    ++lc.numbercomponentspermolecule(fc.molecule);
  }
  // Layers: distinct distances, largest first; components in their order.
  std::vector<double> distances;
  // Distances are compared exactly. Components at 1000, 1000 and 1500 give layers 1500 and 1000,
  // with distanceorderingarray row 1 = {3} and row 2 = {1, 2}, each row in component order.
  for (const auto& fc : f.comps)
    if (std::find(distances.begin(), distances.end(), fc.distance) == distances.end()) distances.push_back(fc.distance);
  std::sort(distances.begin(), distances.end(), std::greater<double>());
  lc.numberdistances = static_cast<int>(distances.size());
  lc.puredistances.allocate(std::max(nc, 1));
  lc.sorteddistances.allocate(std::max(nc, 1));
  lc.distanceorderingarray.allocate(std::max(nc, 1), std::max(nc, 1));
  for (size_t d = 0; d < distances.size(); ++d) {
    lc.puredistances(static_cast<int>(d + 1)) = distances[d];
    int pos = 0;
    for (int c = 1; c <= nc; ++c)
      if (f.comps[static_cast<size_t>(c - 1)].distance == distances[d])
        lc.distanceorderingarray(static_cast<int>(d + 1), ++pos) = c;
  }
  // Only the diagonal is set to 1; off-diagonal ratios stay as allocated unless a test writes
  // them.
  lc.isoratioconversiontable.allocate(nmol, nmol);
  for (int m = 1; m <= nmol; ++m) lc.isoratioconversiontable(m, m) = 1.0;
  lc.isonfitconversiontable.allocate(nmol, nmol, 2);
  const int nfree = static_cast<int>(f.free.size());
  // Row k pairs the component of the k-th free entry (column 1) with its parameter-table row
  // (column 2).
  lc.conversiontablevelorlumoraparam.allocate(std::max(nfree, 1), 2);
  for (int k = 1; k <= nfree; ++k) {
    lc.conversiontablevelorlumoraparam(k, 1) = f.free[static_cast<size_t>(k - 1)].first;
    lc.conversiontablevelorlumoraparam(k, 2) = f.free[static_cast<size_t>(k - 1)].second;
  }
}

}  // namespace

// Resets first so that no array from an earlier test survives, and clears printflag and logflag,
// so tests that want logging must set logflag after this call. The molecule count goes into three
// counters alike, isotopologue and sub-beam handling are switched off, and the helpers then run in
// dependency order.
void FixtureModel::install() const {
  auto& lc = lumoracore;
  lc.reset();
  variables.printflag = 0;
  variables.logflag = 0;
  const int nmol = static_cast<int>(molecules.size());
  lc.numbermolecules = nmol;
  lc.numbermolfitmolecules = nmol;
  lc.totalnumberofmolecules = nmol;
  lc.moleculenames.allocate(nmol);
  for (int m = 1; m <= nmol; ++m) lc.moleculenames(m) = molecules[static_cast<size_t>(m - 1)];
  lc.localoverlapflag = overlap;
  lc.integrationflag = integration;
  lc.subbeamdescriptionflag = false;
  lc.nosubbeamflag = true;
  lc.isoflag = false;
  lc.parallelizationmethod = "MPI";
  install_partition_functions(nmol);
  install_ranges(*this);
  install_transitions(*this, nmol);
  install_components(*this, nmol);
}

// Gives one value per free entry, in order, read from the component as configured. Row 2 yields
// log_n itself, not the 10^log_n stored in the table, and rows without a named field read rows[r].
// For free = {{1, 1}} and a default component the result is {20.0}.
std::vector<double> FixtureModel::configured_free_values() const {
  std::vector<double> v;
  for (const auto& [c, r] : free) {
    const auto& fc = comps[static_cast<size_t>(c - 1)];
    switch (r) {
      case 1: v.push_back(fc.t); break;
      case 2: v.push_back(fc.log_n); break;
      case 4: v.push_back(fc.width); break;
      case 6: v.push_back(fc.voff); break;
      case 14: v.push_back(fc.size); break;
      default: v.push_back(fc.rows[r]); break;
    }
  }
  return v;
}

Evaluation evaluate(const std::vector<double>& free_values) {
  auto& lc = lumoracore;
  // Has at least one element even with no data points; only the first totalnumberdatapoints values
  // are copied out.
  Array<double, 1> model(std::max(lc.totalnumberdatapoints, 1));
  Evaluation e;
  modelcalcspectrum(static_cast<int>(free_values.size()), free_values, 1, lc.totalnumbercomponents, e.chi2,
                    lc.compmoleculeindex, lc.lumoraparameter, lc.totalnumberofmolecules, lc.isoratioconversiontable,
                    lc.totalnumberdatapoints, model, 0);
  e.values.assign(model.data(), model.data() + lc.totalnumberdatapoints);
  return e;
}

// Row j + 1 of the observed column takes values[j]; points beyond the vector's length keep their
// old value.
void observe(const std::vector<double>& values) {
  for (size_t j = 0; j < values.size(); ++j) lumoracore.observationaldatalist(static_cast<int>(j + 1), 2) = values[j];
}

}  // namespace velor::fixture
