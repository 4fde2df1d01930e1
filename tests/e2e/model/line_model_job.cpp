/*
 * Builds a fit job of the line model: it writes CO and 13CO into a database, then fills the shared
 * Variables and FunctionCalling modules with two frequency ranges, synthetic observed intensities
 * and errors, the free-parameter map, the best-sites buffers and a one-parameter-per-line input
 * layout. make_line_model_job has to run before modelinit. line_model_vectors then supplies trial
 * rows for the four free CO parameters.
 */
#include "line_model_job.h"

#include <cmath>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "reader_job.h"
#include "specdb/specdb.h"

namespace velor::testing {

namespace {

// Speed of light in km/s, so 0.7 / kC is the Doppler fraction of a +0.7 km/s shift.
constexpr double kC = 299792.458;

// Observed intensity: the two lines as a cold cloud at +0.7 km/s would show
// them, with a ripple standing in for noise.
double observed(double f) {
  double t = 0.0;
  for (double rest : {110201.354, 115271.202}) {
    const double centre = rest * (1.0 - 0.7 / kC);
    // Turns a 2.2 km/s full width into a frequency sigma, dividing by 2.3548 (full width to
    // Gaussian sigma); at 115271.202 the width is about 0.846 and sigma about 0.359.
    const double sigma = rest * 2.2 / kC / 2.3548;
    // Only the line above 112000 (115271.202) gets the peak of 4.0; the other gets 1.2.
    t += (rest > 112000 ? 4.0 : 1.2) * std::exp(-0.5 * std::pow((f - centre) / sigma, 2));
  }
  return t + 0.05 * std::sin(0.37 * f);
}

// Every parameter of the list registered on its own line of one input file,
// so that the log lines and the best-sites comparison can format it.
void register_all_parameters() {
  Variables& V = variables;
  FunctionCalling& F = functioncalling;
  const int np = V.parameternumber;
  V.numberinputfiles = 1;
  // Each parameter sits on its own input line, so there are as many lines as parameters and at
  // most one parameter per line.
  V.maxinputlines = np;
  V.maxparameter = 1;
  F.numberparamperline.allocate(1, np);
  F.parametername.allocate(1, np, 1);
  F.parameterformat.allocate(Dim{0, 1}, Dim{0, np}, Dim{0, 1});
  F.leadingstring.allocate(1, np, 1);
  F.trailingstring.allocate(1, np, 1);
  F.paramvisible.allocate(1, np, 1);
  F.fitfktinput.allocate(1);
  F.fitfktinput(1) = "parameters.in";
  for (int i = 1; i <= np; ++i) {
    F.numberparamperline(1, i) = 1;
    F.parametername(1, i, 1) = V.fitparametername(i);
    F.parameterformat(1, i, 1) = "(ES25.15)";
    F.paramvisible(1, i, 1) = "true|";
  }
  F.calculationmethod = "atonce";
}

}  // namespace

void make_line_model_job(const std::string& db_path, bool subbeam, int processes,
                         int channels_per_range) {
  {
    // The inner block ends the Database object's lifetime before the job is installed.
    specdb::Database db(db_path);
    db.add_rotor(specdb::standard_rotor("CO"));
    db.add_rotor(specdb::standard_rotor("13CO"));
  }
  const double step = 0.25;
  // With step 0.25 and 121 channels, half = 0.5 * 0.25 * 120 = 15, so each range spans 30 around
  // its centre and holds exactly channels_per_range channels.
  const double half = 0.5 * step * (channels_per_range - 1);
  ParamList p;
  p.text("VELORImportdbFilename", db_path);
  p.num("Number_Molecules", 2);
  p.text("VELORImportExpFileNames", "spectrum.dat");
  p.num("VELORImportStartFrequency", 110200 - half).num("VELORImportEndFrequency", 110200 + half)
      .num("VELORImportStepFrequency", step);
  p.num("VELORImportStartFrequency", 115270 - half).num("VELORImportEndFrequency", 115270 + half)
      .num("VELORImportStepFrequency", step);
  p.num("VELORImportTelescopeSize", 30).num("VELORImportInterferrometerFlag", 0);
  p.num("VELORImportBackgroundTemperature", 2.0);
  p.molecule("CO", 1, 1);
  p.component()
      .num("T_rot", 25, 1, 5, 100)
      .num("N_tot", 16.5, 1, 14, 19)
      .num("V_width_Gauss", 2.5, 1, 0.5, 10)
      .num("V_off", 0.5, 1, -10, 10)
      .num("source_size", 20)
      .num("source_center_x", subbeam ? 6.0 : 0.0)
      .num("LayerDistance", 1000);
  p.molecule("13CO", 2, 1);
  p.component()
      .num("T_rot", 25)
      .num("N_tot", 15.8)
      .num("V_width_Gauss", 2.2)
      .num("V_off", 0.7)
      .num("source_size", 20)
      .num("LayerDistance", 1000);
  std::vector<double> x = channels(110200 - half, step, channels_per_range);
  const std::vector<double> second = channels(115270 - half, step, channels_per_range);
  // Both ranges go into one file's x column, first range first, in the same order as minrange and
  // maxrange below.
  x.insert(x.end(), second.begin(), second.end());
  install(p, {x});

  Variables& V = variables;
  // Read after install, which fills the channel count and the number of free parameters.
  const int n = V.lengthexpdata(1), nfit = V.numberfreeparameter;
  for (int j = 1; j <= n; ++j) {
    V.expdatay(1, j, 1) = observed(V.expdatax(1, j, 1));
    // Every 11th channel (j = 11, 22, ...) gets a zero error.
    V.expdatae(1, j, 1) = j % 11 == 0 ? 0.0 : 0.1;
  }
  V.numberxcolumns.allocate(1);
  V.numberxcolumns(1) = 1;
  V.numberycolumns.allocate(1);
  V.numberycolumns(1) = 1;
  V.numberranges.allocate(1);
  V.numberranges(1) = 2;
  V.maxnumberranges = 2;
  V.minrange.allocate(1, 2, 1);
  V.maxrange.allocate(1, 2, 1);
  V.minrange(1, 1, 1) = 110200 - half;
  V.maxrange(1, 1, 1) = 110200 + half;
  V.minrange(1, 2, 1) = 115270 - half;
  V.maxrange(1, 2, 1) = 115270 + half;
  V.converterinfit.allocate(nfit);
  for (int i = 1, k = 0; i <= V.parameternumber; ++i)
    if (V.paramset(2, i) == 1.0) V.converterinfit(++k) = i;
  V.qualitylimit = 4;
  V.bestsitesparamset.allocate(V.qualitylimit, nfit + 1);
  // Column 1 starts at 1e99, so any real chi-square ranks ahead of an empty site.
  for (int r = 1; r <= V.qualitylimit; ++r) V.bestsitesparamset(r, 1) = 1e99;
  V.bestsitesmodelvalues.allocate(V.qualitylimit, 1, V.maxexplength, 1);
  V.bestsiteschi2values.allocate(V.qualitylimit, 1, V.maxexplength, 1);
  V.modelfunction.allocate(nfit + 1, 1, 1, V.maxexplength);
  V.chisqvalues.allocate(Dim{0, 0});
  V.parallelizationflag = processes;
  V.jobid = 11;
  register_all_parameters();
  functioncalling.detchi2 = 1;
  functioncalling.gradientmethod = 1;
  functioncalling.gradientvariationvalue = 1e-3;
}

Array<double, 2> line_model_vectors(int nvec) {
  Array<double, 2> set(nvec, 4);
  for (int v = 1; v <= nvec; ++v) {
    // Example: v = 1 gives s ≈ 0.9917 and c ≈ -0.6663, so the row is about 34.92, 15.97, 1.84 and
    // 0.10; every value stays inside its fit limits.
    const double s = std::sin(1.7 * v), c = std::cos(2.3 * v);
    set(v, 1) = 25.0 + 10.0 * s;
    set(v, 2) = 16.5 + 0.8 * c;
    set(v, 3) = 2.5 + 1.0 * s * c;
    set(v, 4) = 0.5 + 0.6 * c;
  }
  return set;
}

}  // namespace velor::testing
