// The built-in model layer over MPI, run by tests/mpirun.sh with 1, 2 or 3
// processes. The line model's state is made up on rank 0 (no database): its
// tables are filled with deterministic values, and the evaluation is a small
// analytic spectrum that reads the broadcast state (observed channels,
// background, channel-integration switch and transition counts), so a worker
// that holds anything other than rank 0's state computes other numbers.
//
//   model_mpi_test batch <output file>   a batch of 7 vectors and one
//        Levenberg-Marquardt call with gradient; rank 0 writes chi-square
//        values, best sites, model values and the chi-square log (bit-exact).
//   model_mpi_test digest <groups,...>   the shared-state broadcast once per
//        combination of optional groups (letters e, s, i, g, or "none");
//        every rank hashes its state, rank 0 compares; exit 0 when equal.
//   model_mpi_test real <beam|subbeam> <output file>   the same with the real
//        line model over a generated database (whole-beam or sub-beam path).
//   model_mpi_test mismatch <processes>  the job asks for <processes>; the run
//        must end with a message and a non-zero code.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/chi2_log.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "model/builtin/builtin_layer.h"
#include "line_model_job.h"
#include "model/model.h"
#include "support/messages.h"

using namespace velor;

namespace {

// ---------------------------------------------------------------- made-up state

struct Groups {
  bool emabs = false, subbeam = false, iso = false, global = false;
};

// Deterministic values: a linear congruential sequence.
struct Values {
  unsigned long long s = 12345;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
  int next_int(int n) { return static_cast<int>(next() * n); }
};

template <class T, int R>
void fill(Array<T, R>& a, Values& v) {
  for (auto& x : a.storage()) {
    if constexpr (std::is_same_v<T, double>)
      x = v.next() * 10.0 - 2.0;
    else if constexpr (std::is_same_v<T, int>)
      x = v.next_int(5);
    else
      x = "n" + std::to_string(v.next_int(1000));
  }
}

constexpr int kPoints = 40;
constexpr int kFree = 3;

// Observed spectrum: a Gaussian line on a flat background with noise.
double observed(int j) {
  const double f = 1000.0 + j;
  return 2.0 * std::exp(-std::pow((f - 1018.5) / 4.0, 2)) + 0.3 + 0.01 * std::sin(7.0 * j);
}

void make_job(int processes) {
  Variables& V = variables;
  FunctionCalling& F = functioncalling;
  V.numberexpfiles = 1;
  V.maxexplength = kPoints;
  V.maxcolx = 1;
  V.maxcoly = 1;
  V.maxnumberranges = 1;
  V.parameternumber = 4;
  V.numberfreeparameter = kFree;
  V.qualitylimit = 4;
  V.jobid = 77;
  V.parallelizationflag = processes;
  V.printflag = 0;
  V.currentpath = "/tmp/job/";
  V.nanreplacestring = "0.00";
  V.lengthexpdata.allocate(1);
  V.lengthexpdata(1) = kPoints;
  V.numberxcolumns.allocate(1);
  V.numberxcolumns(1) = 1;
  V.numberycolumns.allocate(1);
  V.numberycolumns(1) = 1;
  V.numberranges.allocate(1);
  V.numberranges(1) = 1;
  V.expdata_reversed_flag.allocate(1);
  V.expdatax.allocate(1, kPoints, 1);
  V.expdatay.allocate(1, kPoints, 1);
  V.expdatae.allocate(1, kPoints, 1);
  for (int j = 1; j <= kPoints; ++j) {
    V.expdatax(1, j, 1) = 1000.0 + j;
    V.expdatay(1, j, 1) = observed(j);
    V.expdatae(1, j, 1) = j % 7 == 0 ? 0.0 : 0.05;
  }
  V.minrange.allocate(1, 1, 1);
  V.maxrange.allocate(1, 1, 1);
  V.minrange(1, 1, 1) = 1000.0;
  V.maxrange(1, 1, 1) = 1000.0 + kPoints;
  V.firstpointexpdata.allocate(1, 1);
  V.lastpointexpdata.allocate(1, 1);
  // amplitude, centre, a fixed value, width
  const double value[4] = {1.5, 1018.0, 9.0, 3.0};
  const double lower[4] = {0.0, 1005.0, 0.0, 0.5};
  const double upper[4] = {5.0, 1035.0, 10.0, 8.0};
  const bool free_[4] = {true, true, false, true};
  const char* names[4] = {"amplitude", "centre", "fixed", "width"};
  const char* formats[4] = {"(F10.5)", "(F12.4)", "(F6.2)", "(ES20.10)"};
  V.paramset.allocate(4, 4);
  V.fitparametername.allocate(4);
  V.fitparametervalue.allocate(4);
  for (int i = 1; i <= 4; ++i) {
    V.paramset(1, i) = value[i - 1];
    V.paramset(2, i) = free_[i - 1] ? 1.0 : 0.0;
    V.paramset(3, i) = lower[i - 1];
    V.paramset(4, i) = upper[i - 1];
    V.fitparametername(i) = names[i - 1];
    V.fitparametervalue(i) = std::to_string(value[i - 1]);
  }
  V.converterinfit.allocate(kFree);
  V.converterinfit(1) = 1;
  V.converterinfit(2) = 2;
  V.converterinfit(3) = 4;
  V.bestsitesparamset.allocate(V.qualitylimit, kFree + 1);
  for (int r = 1; r <= V.qualitylimit; ++r) V.bestsitesparamset(r, 1) = 1e99;
  V.bestsitesmodelvalues.allocate(V.qualitylimit, 1, kPoints, 1);
  V.bestsiteschi2values.allocate(V.qualitylimit, 1, kPoints, 1);
  V.modelfunction.allocate(kFree + 1, 1, 1, kPoints);
  V.chisqvalues.allocate(Dim{0, 0});

  V.numberinputfiles = 1;
  V.maxinputlines = 2;
  V.maxparameter = 2;
  F.numberparamperline.allocate(1, 2);
  F.numberparamperline(1, 1) = 2;
  F.numberparamperline(1, 2) = 2;
  F.parametername.allocate(1, 2, 2);
  F.parameterformat.allocate(Dim{0, 1}, Dim{0, 2}, Dim{0, 2});
  F.leadingstring.allocate(1, 2, 2);
  F.trailingstring.allocate(1, 2, 2);
  F.paramvisible.allocate(1, 2, 2);
  F.fitfktinput.allocate(1);
  F.fitfktinput(1) = "model.in";
  for (int i = 1; i <= 4; ++i) {
    const int line = (i + 1) / 2, pos = (i + 1) % 2 + 1;
    F.parametername(1, line, pos) = names[i - 1];
    F.parameterformat(1, line, pos) = formats[i - 1];
    F.leadingstring(1, line, pos) = " |";
    F.paramvisible(1, line, pos) = "true|";
  }
  F.parameterformat(0, 0, 0) = "(F8.3)";
  F.detchi2 = 1;
  F.gradientmethod = 1;
  F.gradientvariationvalue = 1e-4;
  F.calculationmethod = "atonce";
  F.idum = -1;
}

// The line model's state with every table the broadcast carries.
void make_line_model(const Groups& g) {
  LumoraCore& lc = lumoracore;
  Values v;
  const int c = 3, r = 1, n = kPoints;
  lc.totalnumbercomponents = c;
  lc.totalnumberoffrequencyranges = r;
  lc.totalnumberdatapoints = n;
  lc.numbermolecules = 2;
  lc.numbermolfitmolecules = 2;
  lc.numberofisomasters = g.iso ? 2 : 0;
  lc.numberofglobalisoratios = g.global ? 2 : 0;
  lc.totalnumberofmolecules = lc.numbermolecules + lc.numberofisomasters;
  const int m = lc.totalnumberofmolecules;
  const int names = lc.numbermolecules + 2 * lc.numberofisomasters;
  lc.numberdistances = 2;
  lc.numberoftemperatures = 110;
  lc.numbermoleculepartfunc = 3;
  lc.firsti = 1;
  lc.lasti = 110;
  lc.stepi = 1;
  lc.totalnumberoftransitions = 0;  // one row still travels
  lc.column300kpartfunc = 107;
  lc.numbermodelpixelxx = 4;
  lc.numbermodelpixelyy = 3;
  lc.sizeofpixel_deg = 1e-4;
  lc.templow = 0.030194785356751;
  lc.temphigh = 3.0;
  lc.orvinerootdir = "/opt/line-model/";
  lc.columnnamefornamepartfunc = "PF_Name";
  lc.columnnamefornametransitions = "T_Name";
  lc.columnnameforfreqtransitions = "T_Frequency";
  lc.columnnameforinttransitions = "T_Intensity";
  lc.columnnameforeinsteinatransitions = "T_EinsteinA";
  lc.columnnameforfreqerrtransitions = "T_FrequencyError";
  lc.columnnameforelowtransitions = "T_EnergyLower";
  lc.columnnameforguptransitions = "T_UpperStateDegeneracy";
  lc.nameofpartfunctable = "partitionfunctions";
  lc.nameofradtranstable = "transitions";
  lc.dbname = "/data/lines.db";
  lc.isoflag = g.iso;
  lc.subbeamdescriptionflag = g.subbeam;
  lc.useemabsfuncflag = g.emabs;
  lc.emsabspath = "/data/emsabs/";
  lc.compmoleculeindex.allocate(c);
  fill(lc.compmoleculeindex, v);
  lc.spectrumindexforfreqrange.allocate(r);
  lc.numbercomponentspermolecule.allocate(Dim{0, lc.numbermolfitmolecules});
  fill(lc.numbercomponentspermolecule, v);
  lc.isonfitconversiontable.allocate(m, m, 2);
  fill(lc.isonfitconversiontable, v);
  lc.conversiontablevelorlumoraparam.allocate(kFree, 2);
  fill(lc.conversiontablevelorlumoraparam, v);
  lc.datapointindexfreqrange.allocate(r, 2);
  lc.datapointindexfreqrange(1, 1) = 1;
  lc.datapointindexfreqrange(1, 2) = n;
  lc.distanceorderingarray.allocate(c, c);
  fill(lc.distanceorderingarray, v);
  lc.numentriesranges.allocate(r, m);
  lc.moleculardataindices.allocate(r, m, 2);
  lc.temppartfunc.allocate(110);
  fill(lc.temppartfunc, v);
  for (auto* a : {&lc.startfrequency, &lc.endfrequency, &lc.stepfrequency,
                  &lc.backgroundtemperaturerange, &lc.temperaturesloperange,
                  &lc.hydrogencolumndensityrange, &lc.dustbetarange, &lc.kapparange, &lc.globalvlsr,
                  &lc.redshift_range, &lc.telescopesize, &lc.telescopebmin, &lc.telescopebmaj,
                  &lc.telescopebpa}) {
    a->allocate(r);
    fill(*a, v);
  }
  for (auto* a : {&lc.tbflag, &lc.interflag, &lc.dust_flag_range, &lc.phen_flag_range}) {
    a->allocate(r);
    (*a)(1) = 1;
  }
  lc.backgroundfilennames.allocate(r);
  lc.backgroundfilennames(1) = "background range 1.dat";
  lc.dustfilennames.allocate(r);
  lc.backgroundfromfile.allocate(n);
  fill(lc.backgroundfromfile, v);
  for (auto& b : lc.backgroundfromfile.storage()) b *= 0.01;
  lc.contphen_range.allocate(6, r);
  fill(lc.contphen_range, v);
  lc.isoratioconversiontable.allocate(m, m);
  fill(lc.isoratioconversiontable, v);
  lc.moleculardata.allocate(1, 9);
  lc.lowerqnstring.allocate(1);
  lc.upperqnstring.allocate(1);
  lc.lgq.allocate(110, 3);
  fill(lc.lgq, v);
  lc.lumoraparameter.allocate(16, c);
  fill(lc.lumoraparameter, v);
  for (auto* a : {&lc.kindofmolecule, &lc.lineprofilefunction, &lc.geometryflag, &lc.tdflag,
                  &lc.lteflag, &lc.thinflag, &lc.nhflag}) {
    a->allocate(c);
    fill(*a, v);
  }
  lc.vwidthlimits.allocate(c, 4);
  lc.vofflimits.allocate(c, 3);
  lc.sorteddistances.allocate(c);
  lc.puredistances.allocate(c);
  fill(lc.puredistances, v);
  lc.observationaldatalist.allocate(n, 3);
  for (int j = 1; j <= n; ++j) {
    lc.observationaldatalist(j, 1) = variables.expdatax(1, j, 1);
    lc.observationaldatalist(j, 2) = variables.expdatay(1, j, 1);
    lc.observationaldatalist(j, 3) = variables.expdatae(1, j, 1);
  }
  lc.dusttaufromfile.allocate(n);
  lc.molnamepartfunc.allocate(3);
  fill(lc.molnamepartfunc, v);
  lc.columnnamespartfunc.allocate(110);
  fill(lc.columnnamespartfunc, v);
  lc.moleculenames.allocate(names);
  lc.moleculenames(1) = "CO;v=0;";
  lc.moleculenames(2) = "HCN;v=0;";
  lc.numtransfreqperobsfreq.allocate(names, n);
  fill(lc.numtransfreqperobsfreq, v);
  if (g.emabs) {
    lc.emsabsfunc.allocate(n, lc.numberdistances, 2);
    fill(lc.emsabsfunc, v);
  }
  if (g.subbeam) {
    const int nx = lc.numbermodelpixelxx, ny = lc.numbermodelpixelyy;
    lc.layermap.allocate(nx, ny, c);
    fill(lc.layermap, v);
    lc.configlist.allocate(nx * ny, c);
    fill(lc.configlist, v);
    lc.configindex.allocate(nx, ny);
    fill(lc.configindex, v);
    lc.gausssianbeammap.allocate(nx, ny);
    fill(lc.gausssianbeammap, v);
  }
  if (g.iso) {
    lc.isomolecule.allocate(2);
    lc.isomasters.allocate(2);
    fill(lc.isomolecule, v);
    fill(lc.isomasters, v);
    lc.isoratio.allocate(2, 2);
    fill(lc.isoratio, v);
    if (g.global) {
      lc.globalisoratioparameter.allocate(2, 2, 2);
      fill(lc.globalisoratioparameter, v);
    }
  }
}

// A Gaussian line on the background, with a small term from the transition
// counts where channel integration is on.
void analytic_spectrum(int, std::span<const double> vec, double& chi2, Array<double, 1>& list) {
  const LumoraCore& lc = lumoracore;
  chi2 = 0.0;
  for (int j = 1; j <= lc.totalnumberdatapoints; ++j) {
    const double f = lc.observationaldatalist(j, 1);
    double m = vec[0] * std::exp(-std::pow((f - vec[1]) / vec[2], 2)) + lc.backgroundfromfile(j);
    if (lc.integrationflag) m += 1e-3 * lc.numtransfreqperobsfreq(1, j);
    list(j) = m;
    const double e = lc.observationaldatalist(j, 3);
    const double w = e != 0 ? 1 / (e * e) : 1.0;
    chi2 += w * std::pow(lc.observationaldatalist(j, 2) - m, 2);
  }
}

// ------------------------------------------------------------------- digests

uint64_t g_digest_mismatch = 0;
int g_digests = 0;
Groups g_groups;

// The built-in layer with a check after its broadcast: every rank hashes its
// state by walking the same table, rank 0 gathers the hashes.
class CheckedLayer : public BuiltinLayer {
 public:
  using BuiltinLayer::BuiltinLayer;
  void broadcastmpivariables() override {
    BuiltinLayer::broadcastmpivariables();
    StateWalk w(StateWalk::Mode::Digest);
    walk_builtin_state(w);
    unsigned long long mine = w.digest();
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::vector<unsigned long long> all(size);
    MPI_Gather(&mine, 1, MPI_UNSIGNED_LONG_LONG, all.data(), 1, MPI_UNSIGNED_LONG_LONG, 0,
               MPI_COMM_WORLD);
    if (model.myrank == 0) {
      for (int r = 1; r < size; ++r) g_digest_mismatch += all[r] != all[0] ? 1 : 0;
      std::printf("digest %016llx over %ld items on %d ranks\n", all[0], w.items(), size);
      ++g_digests;
    }
  }
};

// "none,e,s,ig": one combination per comma-separated word.
std::vector<Groups> parse_groups(const std::string& list) {
  std::vector<Groups> out;
  std::stringstream in(list);
  for (std::string s; std::getline(in, s, ',');) {
    Groups g;
    if (s == "none") s.clear();
    g.emabs = s.find('e') != std::string::npos;
    g.subbeam = s.find('s') != std::string::npos;
    g.iso = s.find('i') != std::string::npos;
    g.global = s.find('g') != std::string::npos;
    out.push_back(g);
  }
  return out;
}

std::string hex(double x) {
  char b[64];
  std::snprintf(b, sizeof b, "%a", x);
  return b;
}

// ------------------------------------------------------------------- the runs

// One batch through the entry of the genetic-style drivers, then one
// Levenberg-Marquardt call with gradient; writes every number bit-exactly.
int report_batch(const Array<double, 2>& set, const Array<double, 1>& trial,
                 const std::string& out_path) {
  Variables& V = variables;
  const int nvec = static_cast<int>(set.extent(1)), nfit = V.numberfreeparameter;
  const int ma = V.parameternumber, n = V.maxexplength;
  Array<int, 1> ia(ma);
  Array<double, 1> a(ma);
  for (int i = 1; i <= ma; ++i) {
    ia(i) = V.paramset(2, i) == 1.0;
    a(i) = V.paramset(1, i);
  }
  Array<double, 1> chi2(nvec);
  modelcalcchifunctiongeneral(ma, ia, a, nvec, nfit, 1, n, 1, set, chi2);

  std::ostringstream out;
  for (int v = 1; v <= nvec; ++v) out << "chi2 " << v << " " << hex(chi2(v)) << "\n";
  for (int r = 1; r <= V.qualitylimit; ++r) {
    out << "site " << r;
    for (int k = 1; k <= nfit + 1; ++k) out << " " << hex(V.bestsitesparamset(r, k));
    for (int j = 1; j <= n; ++j)
      out << " " << hex(V.bestsitesmodelvalues(r, 1, j, 1)) << "/" << hex(V.bestsiteschi2values(r, 1, j, 1));
    out << "\n";
  }
  out << "model1";
  for (int j = 1; j <= n; ++j) out << " " << hex(V.modelfunction(1, 1, 1, j));
  out << "\n";

  // The trial vector and its nfit neighbours spread over the ranks.
  Array<double, 1> beta(nfit);
  Array<double, 3> values(1, n, 1), perpoint(1, n, 1);
  Array<double, 2> alpha(ma, ma);
  modelcalcchifunctionlm(ma, a, ia, nfit, trial, 1, 1, n, 1, values, perpoint, alpha, beta);
  out << "lm " << hex(V.chisqvalues(0));
  for (int p = 1; p <= nfit; ++p) {
    out << " beta " << hex(beta(p));
    for (int q = 1; q <= nfit; ++q) out << " " << hex(alpha(p, q));
  }
  for (int j = 1; j <= n; ++j) out << " " << hex(values(1, j, 1));
  out << "\n";
  int status = 1;
  modelparamfree(status);
  functioncalling.chi2log.flush();
  std::ifstream log(out_path + ".chi2");
  out << log.rdbuf();
  std::ofstream(out_path) << out.str();
  if (g_digest_mismatch) {
    std::printf("digest mismatch on %llu ranks\n", static_cast<unsigned long long>(g_digest_mismatch));
    return 1;
  }
  return status == 0 ? 0 : 1;
}

int run_batch(const std::string& out_path) {
  functioncalling.chi2log.open(out_path + ".chi2");
  variables.writechi2flag = 1;
  variables.gradientflag = 1;
  modelinit();
  // Seven vectors: the second lies outside its limits, the sixth repeats the
  // third (same chi-square, same display: entered once), the seventh differs
  // from the third only below its display precision.
  const double rows[7][kFree] = {
      {1.5, 1018.0, 3.0},  {1.5, 1040.0, 3.0},   {2.0, 1018.5, 4.0}, {1.0, 1019.0, 2.5},
      {2.1, 1018.4, 3.9},  {2.0, 1018.5, 4.0},   {2.0000000001, 1018.5, 4.0}};
  Array<double, 2> set(7, kFree);
  for (int v = 1; v <= 7; ++v)
    for (int k = 1; k <= kFree; ++k) set(v, k) = rows[v - 1][k - 1];
  Array<double, 1> trial(kFree);
  trial(1) = 1.9;
  trial(2) = 1018.6;
  trial(3) = 3.8;
  return report_batch(set, trial, out_path);
}

// The real line model from a generated database: the same checks.
int run_line_model(bool subbeam, const std::string& out_path, int processes) {
  testing::make_line_model_job(out_path + ".db", subbeam, processes);
  functioncalling.chi2log.open(out_path + ".chi2");
  variables.writechi2flag = 1;
  variables.gradientflag = 1;
  modelinit();
  if (lumoracore.subbeamdescriptionflag != subbeam) {
    std::printf("the job %s the sub-beam description\n", subbeam ? "does not use" : "uses");
    return 1;
  }
  Array<double, 2> set = testing::line_model_vectors(7);
  set(2, 3) = 11.0;  // outside its limits
  for (int k = 1; k <= 4; ++k) set(6, k) = set(3, k);
  Array<double, 1> trial(4);
  for (int k = 1; k <= 4; ++k) trial(k) = set(5, k);
  return report_batch(set, trial, out_path);
}

// Every combination in one run: the first through modelinit, the others as
// further broadcasts, which the workers serve by re-creating their arrays.
int run_digest(const std::vector<Groups>& combinations) {
  bool first = true;
  for (const Groups& g : combinations) {
    g_groups = g;
    if (first) {
      modelinit();
      first = false;
    } else {
      lumoracore.reset();
      make_line_model(g);
      slavework(CommandBroadcast);
      model_layer().broadcastmpivariables();
      slavework(CommandIdle);
    }
  }
  // Values that are no command leave the workers waiting; they still answer
  // the next broadcast.
  for (int odd : {0, 5, -1, CommandIdle}) slavework(odd);
  slavework(CommandBroadcast);
  model_layer().broadcastmpivariables();
  slavework(CommandIdle);
  int status = 0;
  modelparamfree(status);
  if (g_digests != static_cast<int>(combinations.size()) + 1 || g_digest_mismatch) {
    std::printf("digest mismatch on %llu ranks\n", static_cast<unsigned long long>(g_digest_mismatch));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  // A small message limit sends every two-dimensional table vector by vector.
  if (const char* limit = std::getenv("MODEL_TEST_SLICE_LIMIT"))
    set_broadcast_slice_limit(std::strtoull(limit, nullptr, 10));
  if (mode == "real")
    install_model_layer(std::make_unique<CheckedLayer>());
  else
    install_model_layer(std::make_unique<CheckedLayer>(BuiltinLayer::Hooks{
      [] { make_line_model(g_groups); }, analytic_spectrum,
      [](int& status) {
        variables.free_arrays();
        functioncalling.free_arrays();
        lumoracore.reset();
        status = 0;
      }}));
  int code = 0;
  if (rank != 0) {
    slaveloop();
  } else {
    int processes = size;
    if (mode == "mismatch") processes = std::atoi(arg.c_str());
    make_job(processes);
    if (mode == "batch") {
      code = run_batch(arg);
    } else if (mode == "real") {
      code = run_line_model(arg == "subbeam", argc > 3 ? argv[3] : "", size);
    } else if (mode == "digest") {
      code = run_digest(parse_groups(arg));
    } else if (mode == "mismatch") {
      modelinit();
      std::printf("no error for a job of %d processes on %d\n", processes, size);
      int status = 0;
      modelparamfree(status);
      code = 3;
    } else {
      std::fprintf(stderr, "usage: %s batch <file> | digest <groups> | mismatch <n>\n", argv[0]);
      code = 2;
    }
  }
  MPI_Finalize();
  return code;
}
