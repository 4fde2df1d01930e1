/*
 * Runs the built-in line model as the program's model layer across MPI ranks. modelinit fixes the
 * run options, calls the init hook and starts the workers. Rank 0's evaluate_batch puts the
 * workers to work, and every rank then runs modelcalccore. There the store flag and vector count
 * are broadcast, share_batch distributes the parameter vectors, deal_batch spreads them over the
 * ranks, and the spectrum hook evaluates each one. Rank 0 collects every chi-square and list and
 * records them. walk_builtin_state fixes one broadcast order for all module state, and every rank
 * must walk it identically because the scalars walked first set the extents of the arrays after
 * them.
 */
#include "model/builtin/builtin_layer.h"

#include <algorithm>
#include <new>
#include <vector>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "lumora/spectrum/model_evaluation.h"
#include "lumora/spectrum/teardown.h"
#include "model/layer_kit.h"
#include "support/messages.h"
#include "support/mpi_util.h"

namespace velor {

namespace {

void real_spectrum(int nfree, std::span<const double> vector, double& chi2,
                   Array<double, 1>& list) {
  LumoraCore& lc = lumoracore;
  // All components, 1 through totalnumbercomponents, are evaluated with lumoracore's tables and
  // this process's rank.
  modelcalcspectrum(nfree, vector, 1, lc.totalnumbercomponents, chi2, lc.compmoleculeindex,
                    lc.lumoraparameter, lc.totalnumberofmolecules, lc.isoratioconversiontable,
                    lc.totalnumberdatapoints, list, model.myrank);
}

// The evaluation core hands the line model's data list (one value per
// observed channel, file by file) to the per-point tables, which hold every
// y column of a file; only one y column per file fits that list.
void reject_several_y_columns() {
  const Variables& V = variables;
  // Stops at the first file with more than one y column; the log copy of the message ends with the
  // abort line, the standard-output copy does not.
  for (int f = 1; f <= V.numberexpfiles; ++f) {
    if (V.numberycolumns(f) <= 1) continue;
    Block lines{" ", "Error in subroutine ModelInit:",
                "  The built-in line model takes one y column per observation file, but file " +
                    std::to_string(f) + " has " + std::to_string(V.numberycolumns(f)) + ".",
                "  Please give every observation file a single y column.", " "};
    Block log_lines = lines;
    log_lines.push_back("Program aborted!");
    write_block(log_lines, {Channel::Log});
    fatal(lines, {Channel::StdOut}, "", model.errorcode);
  }
}

}  // namespace

// The default hooks run lumorainitvar, real_spectrum and lumoraparamfree; the second constructor
// accepts other hooks.
BuiltinLayer::BuiltinLayer()
    : BuiltinLayer(Hooks{[] { lumorainitvar(); }, real_spectrum,
                         [](int& status) { lumoraparamfree(status); }}) {}

BuiltinLayer::BuiltinLayer(Hooks hooks) : hooks_(std::move(hooks)) {}

void install_builtin_layer() { install_model_layer(std::make_unique<BuiltinLayer>()); }

void BuiltinLayer::modelinit() {
  Variables& V = variables;
  LumoraCore& lc = lumoracore;
  // The job must match the run before anything expensive happens or any
  // command is sent.
  set_process_count();
  reject_several_y_columns();
  lc.parallelizationmethod = "MPI";
  lc.integrationflag = true;
  // Set before the init hook runs: with alloutputfilesflag false and logflag 0,
  // evaluate_sub_beam_range skips its output-mode work and createpixelmap prints no map.
  lc.alloutputfilesflag = false;
  V.logflag = 0;
  hooks_.init();
  start_workers(*this, "allocstatus = ");
}

void BuiltinLayer::broadcastmpivariables() {
  // Every rank must walk the same sequence in walk_builtin_state for the broadcast to line up.
  set_local_broadcast_settings(true);
  StateWalk w(StateWalk::Mode::Broadcast);
  walk_builtin_state(w);
}

void BuiltinLayer::evaluate_batch(const BatchCall& call) {
  // Workers are told to compute before rank 0 enters modelcalccore, whose broadcasts they must
  // take part in; CommandIdle follows once the batch is done.
  slavework(CommandCompute);
  modelcalccore(call.nfit, lumoracore.totalnumberdatapoints, call.storemodelvaluesflag, call.ma,
                call.colx, call.nf, call.nl, call.ny);
  slavework(CommandIdle);
}

void BuiltinLayer::worker_compute() {
  const Variables& V = variables;
  // Workers pass false for the store flag, but modelcalccore replaces it with rank 0's value by
  // broadcast; the last four arguments are ignored.
  modelcalccore(V.numberfreeparameter, lumoracore.totalnumberdatapoints, false, V.parameternumber,
                V.maxcolx, V.numberexpfiles, V.maxexplength, V.maxcoly);
}

void BuiltinLayer::release(int& status) { hooks_.release(status); }

namespace {

// Rank 0's batch reaches the workers; they (re)allocate their copy first.
void share_batch(int nvec, int nfit) {
  // Rank 0 already holds the batch. A worker keeps its copy when the shape matches nvec by nfit;
  // otherwise it checks the memory request and reallocates.
  auto& g = model.GlobalParamVectorSet;
  if (model.myrank != 0) {
    const bool same = g.allocated() && g.extent(1) == static_cast<size_t>(std::max(nvec, 0)) &&
                      g.extent(2) == static_cast<size_t>(std::max(nfit, 0));
    if (!same) {
      g.deallocate();
      try {
        require_batch_memory(MemoryRequest({nvec, nfit}, sizeof(double)), nvec, "GlobalParamVectorSet");
        g.allocate(nvec, nfit);
      } catch (const std::bad_alloc& e) {
        model_error_block("Error in subroutine ModelCalcChiFunction:",
                          "Can not allocate variable GlobalParamVectorSet for thread = ",
                          "alloc_status = ", 1, refusal_line(e));
      }
    }
    // Workers zero their copy before the broadcast fills it.
    g.fill(0.0);
  }
  StateWalk w(StateWalk::Mode::Broadcast);
  w.doubles<2>("GlobalParamVectorSet", g, {Dim{1, nvec}, Dim{1, nfit}});
}

// The list of one vector into (file, point, y column), walking file, y
// column, point.
void list_to_values(const Array<double, 1>& list, Array<double, 3>& values) {
  const Variables& V = variables;
  // Walks file, then y column, then point, and stops when the list runs out; entries not reached
  // stay 0. Example: files of 3 and 2 points with one y column each take list values 0 to 2 and 3
  // to 4.
  values.fill(0.0);
  size_t next = 0;
  const size_t n = list.size();
  for (int f = 1; f <= V.numberexpfiles; ++f)
    for (int y = 1; y <= V.numberycolumns(f); ++y)
      for (int p = 1; p <= V.lengthexpdata(f) && next < n; ++p) values(f, p, y) = list.storage()[next++];
}

}  // namespace

void BuiltinLayer::modelcalccore(int nfit, int ndata, bool storemodelvaluesflag, int ma, int, int,
                                 int, int) {
  const Variables& V = variables;
  const bool root = model.myrank == 0;
  // A negative data count becomes 0, giving an empty list.
  ndata = std::max(ndata, 0);
  int store = storemodelvaluesflag ? 1 : 0;
  {
    // The store flag travels as an int, so workers adopt rank 0's value before any vector is
    // dealt.
    StateWalk w(StateWalk::Mode::Broadcast);
    w.logical("storemodelvaluesflag", store);
    w.scalar("totalnumparamvectors", model.totalnumparamvectors);
  }
  // Read after its broadcast, so every rank uses rank 0's vector count.
  const int nvec = std::max(model.totalnumparamvectors, 0);
  share_batch(nvec, nfit);
  // Only rank 0 keeps chi-square values, and they are zeroed for each batch.
  if (root) model.LocalChi2ValueVector.fill(0.0);
  clear_modelfunction();

  const Array<int, 1> ia = free_parameter_mask(ma);
  Array<double, 1> list(ndata);
  Array<double, 3> values;
  // The (file, point, y column) table passed to handle_vector_result exists only on rank 0.
  if (root) values.allocate(V.numberexpfiles, V.maxexplength, V.maxcoly);
  std::vector<double> vec(std::max(nfit, 0));
  double chi2 = 0.0;
  deal_batch(
      nvec, V.totalnumberofthreads, model.myrank,
      [&](int m) {
        for (int k = 1; k <= nfit; ++k) vec[k - 1] = model.GlobalParamVectorSet(m, k);
        // A vector outside the parameter limits keeps chi-square kOutsideLimitsChi2 and an
        // all-zero list; only vectors within the limits reach the spectrum hook.
        chi2 = kOutsideLimitsChi2;
        list.fill(0.0);
        if (within_limits(vec, ma)) hooks_.spectrum(nfit, vec, chi2, list);
      },
      [&](int) {
        // A worker sends its chi-square, then its list, to rank 0. Rank 0 receives them in the
        // same order into the same chi2 and list, which the record callback then reads.
        mpi::send_doubles(&chi2, 1, 0);
        mpi::send_doubles(list.data(), list.size(), 0);
      },
      [&](int source, int) {
        mpi::recv_doubles(&chi2, 1, source);
        mpi::recv_doubles(list.data(), list.size(), source);
      },
      [&](int m) {
        model.LocalChi2ValueVector(m) = chi2;
        list_to_values(list, values);
        handle_vector_result(m, chi2, values, store != 0, ia, ma);
      });
}

// ------------------------------------------------------------ the broadcast

void walk_builtin_state(StateWalk& w) {
  // variables first, then functioncalling, then lumoracore, each with scalars before arrays.
  walk_variables_scalars(w);
  walk_variables_arrays(w, 0);
  walk_functioncalling_scalars(w);
  walk_functioncalling_arrays(w);
  walk_lumoracore_state(w);
}

namespace {

// Widths given to the walk for each kind of text field.
constexpr size_t kPath = 8192;
constexpr size_t kFile = 4096;
constexpr size_t kColumn = 40;
constexpr size_t kTable = 128;
constexpr size_t kMolecule = 40;
constexpr size_t kQuantumNumbers = 60;

// A dimension running from 1 to n.
Dim upto(int n) { return Dim{1, n}; }

// Counts, names and flags (they fix the extents of everything after them).
void walk_line_model_scalars(StateWalk& w, LumoraCore& lc) {
  // Travels first: these counts fix the extents of the tables and optional groups walked later.
  w.scalar("errchannelindex", lc.errchannelindex);
  w.scalar("totalnumberdatapoints", lc.totalnumberdatapoints);
  w.scalar("numbermolecules", lc.numbermolecules);
  w.scalar("totalnumbercomponents", lc.totalnumbercomponents);
  w.scalar("totalnumberoffrequencyranges", lc.totalnumberoffrequencyranges);
  w.scalar("numberdistances", lc.numberdistances);
  w.scalar("totalnumberofmolecules", lc.totalnumberofmolecules);
  w.scalar("numberoftemperatures", lc.numberoftemperatures);
  w.scalar("numbermoleculepartfunc", lc.numbermoleculepartfunc);
  w.scalar("firsti", lc.firsti);
  w.scalar("lasti", lc.lasti);
  w.scalar("stepi", lc.stepi);
  w.scalar("totalnumberoftransitions", lc.totalnumberoftransitions);
  w.scalar("column300kpartfunc", lc.column300kpartfunc);
  w.scalar("numberofisomasters", lc.numberofisomasters);
  w.scalar("numberofglobalisoratios", lc.numberofglobalisoratios);
  w.scalar("numbermodelpixelxx", lc.numbermodelpixelxx);
  w.scalar("numbermodelpixelyy", lc.numbermodelpixelyy);
  w.scalar("sizeofpixel_deg", lc.sizeofpixel_deg);
  w.scalar("templow", lc.templow);
  w.scalar("temphigh", lc.temphigh);
  w.text("orvinerootdir", lc.orvinerootdir, kPath);
  w.text("columnnamefornamepartfunc", lc.columnnamefornamepartfunc, kColumn);
  w.text("columnnamefornametransitions", lc.columnnamefornametransitions, kColumn);
  w.text("columnnameforfreqtransitions", lc.columnnameforfreqtransitions, kColumn);
  w.text("columnnameforinttransitions", lc.columnnameforinttransitions, kColumn);
  w.text("columnnameforeinsteinatransitions", lc.columnnameforeinsteinatransitions, kColumn);
  w.text("columnnameforfreqerrtransitions", lc.columnnameforfreqerrtransitions, kColumn);
  w.text("columnnameforelowtransitions", lc.columnnameforelowtransitions, kColumn);
  w.text("columnnameforguptransitions", lc.columnnameforguptransitions, kColumn);
  w.text("nameofpartfunctable", lc.nameofpartfunctable, kTable);
  w.text("nameofradtranstable", lc.nameofradtranstable, kTable);
  w.text("dbname", lc.dbname, kFile);
  w.text("isotablefilename", lc.isotablefilename, kFile);
  w.logical("useregistrationxmlfile", lc.useregistrationxmlfile);
  w.logical("isoflag", lc.isoflag);
  w.logical("subbeamdescriptionflag", lc.subbeamdescriptionflag);
  w.logical("localoverlapflag", lc.localoverlapflag);
}

void walk_line_model_tables(StateWalk& w, LumoraCore& lc) {
  const int c = lc.totalnumbercomponents, r = lc.totalnumberoffrequencyranges;
  const int m = lc.totalnumberofmolecules, n = lc.totalnumberdatapoints;
  const int nt = lc.numberoftemperatures, np = lc.numbermoleculepartfunc;
  // At least one transition row, so the transition tables are never walked empty.
  const int t = std::max(1, lc.totalnumberoftransitions);
  // Molecule names and per-name transition counts have one row per molecule plus two per
  // isotopologue master.
  const int names = lc.numbermolecules + 2 * lc.numberofisomasters;
  const int nfit = variables.numberfreeparameter;
  using Fit = StateWalk::Fit;
  w.ints<1>("compmoleculeindex", lc.compmoleculeindex, {upto(c)});
  w.ints<1>("spectrumindexforfreqrange", lc.spectrumindexforfreqrange, {upto(r)});
  // Rank 0 holds entries for the molecules of the parameter list only; the
  // isotopologues added behind them travel as 0 (the evaluation reads none).
  w.ints<1>("numbercomponentspermolecule", lc.numbercomponentspermolecule, {Dim{0, m}}, Fit::Adopt);
  w.ints<3>("isonfitconversiontable", lc.isonfitconversiontable, {upto(m), upto(m), upto(2)});
  // Rank 0 keeps one row even without free parameters.
  w.ints<2>("conversiontablevelorlumoraparam", lc.conversiontablevelorlumoraparam,
            {upto(std::max(1, nfit)), upto(2)}, Fit::Adopt);
  w.ints<2>("datapointindexfreqrange", lc.datapointindexfreqrange, {upto(r), upto(2)});
  w.ints<2>("distanceorderingarray", lc.distanceorderingarray, {upto(c), upto(c)});
  w.ints<2>("numentriesranges", lc.numentriesranges, {upto(r), upto(m)});
  w.ints<3>("moleculardataindices", lc.moleculardataindices, {upto(r), upto(m), upto(2)});
  w.doubles<1>("temppartfunc", lc.temppartfunc, {upto(nt)});
  w.doubles<1>("startfrequency", lc.startfrequency, {upto(r)});
  w.doubles<1>("endfrequency", lc.endfrequency, {upto(r)});
  w.doubles<1>("stepfrequency", lc.stepfrequency, {upto(r)});
  w.logicals<1>("tbflag", lc.tbflag, {upto(r)});
  w.doubles<1>("backgroundtemperaturerange", lc.backgroundtemperaturerange, {upto(r)});
  w.doubles<1>("temperaturesloperange", lc.temperaturesloperange, {upto(r)});
  w.texts<1>("backgroundfilennames", lc.backgroundfilennames, {upto(r)}, kFile);
  w.doubles<1>("backgroundfromfile", lc.backgroundfromfile, {upto(n)});
  w.doubles<1>("hydrogencolumndensityrange", lc.hydrogencolumndensityrange, {upto(r)});
  w.doubles<1>("dustbetarange", lc.dustbetarange, {upto(r)});
  w.doubles<1>("kapparange", lc.kapparange, {upto(r)});
  // Six values per range.
  w.doubles<2>("contphen_range", lc.contphen_range, {upto(6), upto(r)});
  w.texts<1>("dustfilennames", lc.dustfilennames, {upto(r)}, kFile);
  w.doubles<1>("globalvlsr", lc.globalvlsr, {upto(r)});
  w.doubles<1>("redshift_range", lc.redshift_range, {upto(r)});
  w.doubles<1>("telescopesize", lc.telescopesize, {upto(r)});
  w.doubles<1>("telescopebmin", lc.telescopebmin, {upto(r)});
  w.doubles<1>("telescopebmaj", lc.telescopebmaj, {upto(r)});
  w.doubles<1>("telescopebpa", lc.telescopebpa, {upto(r)});
  w.logicals<1>("interflag", lc.interflag, {upto(r)});
  w.doubles<2>("isoratioconversiontable", lc.isoratioconversiontable, {upto(m), upto(m)});
  w.doubles<2>("moleculardata", lc.moleculardata, {upto(t), upto(9)});
  w.texts<1>("lowerqnstring", lc.lowerqnstring, {upto(t)}, kQuantumNumbers);
  w.texts<1>("upperqnstring", lc.upperqnstring, {upto(t)}, kQuantumNumbers);
  w.doubles<2>("lgq", lc.lgq, {upto(nt), upto(np)});
  // Sixteen rows per component; createpixelmap reads rows 14 to 16.
  w.doubles<2>("lumoraparameter", lc.lumoraparameter, {upto(16), upto(c)});
  w.ints<1>("kindofmolecule", lc.kindofmolecule, {upto(c)});
  w.ints<1>("lineprofilefunction", lc.lineprofilefunction, {upto(c)});
  w.ints<1>("geometryflag", lc.geometryflag, {upto(c)});
  w.logicals<1>("tdflag", lc.tdflag, {upto(c)});
  w.logicals<1>("lteflag", lc.lteflag, {upto(c)});
  w.logicals<1>("thinflag", lc.thinflag, {upto(c)});
  w.logicals<1>("nhflag", lc.nhflag, {upto(c)});
  w.doubles<2>("vwidthlimits", lc.vwidthlimits, {upto(c), upto(4)});
  w.doubles<2>("vofflimits", lc.vofflimits, {upto(c), upto(3)});
  w.doubles<1>("sorteddistances", lc.sorteddistances, {upto(c)});
  w.doubles<2>("observationaldatalist", lc.observationaldatalist, {upto(n), upto(3)});
  w.doubles<1>("puredistances", lc.puredistances, {upto(c)});
  w.doubles<1>("dusttaufromfile", lc.dusttaufromfile, {upto(n)});
  w.texts<1>("molnamepartfunc", lc.molnamepartfunc, {upto(np)}, kMolecule);
  w.texts<1>("columnnamespartfunc", lc.columnnamespartfunc, {upto(nt)}, kColumn);
  w.texts<1>("moleculenames", lc.moleculenames, {upto(names)}, kMolecule);
  w.logicals<1>("dust_flag_range", lc.dust_flag_range, {upto(r)});
  w.logicals<1>("phen_flag_range", lc.phen_flag_range, {upto(r)});
  w.text("emsabspath", lc.emsabspath, kFile);
  // This flag travels in the tables, before walk_line_model_options tests it on every rank.
  w.logical("useemabsfuncflag", lc.useemabsfuncflag);
  // Channel integration and the transition counts it reads: every rank
  // evaluates a vector exactly as rank 0 does.
  w.logical("integrationflag", lc.integrationflag);
  w.ints<2>("numtransfreqperobsfreq", lc.numtransfreqperobsfreq, {upto(names), upto(n)});
}

// The groups that only some jobs have.
void walk_line_model_options(StateWalk& w, LumoraCore& lc) {
  const int c = lc.totalnumbercomponents, n = lc.totalnumberdatapoints;
  const int nx = lc.numbermodelpixelxx, ny = lc.numbermodelpixelyy;
  const int ni = lc.numberofisomasters, ng = lc.numberofglobalisoratios;
  // Each optional group depends on a flag every rank has already received, so all ranks take the
  // same branches.
  if (lc.useemabsfuncflag) {
    w.block("Can not allocate variable EmsAbsFunc for thread = ", "");
    w.sync();
    w.doubles<3>("emsabsfunc", lc.emsabsfunc, {upto(n), upto(lc.numberdistances), upto(2)});
  }
  if (lc.subbeamdescriptionflag) {
    w.block("Can not allocate variables for Module Model for thread = ",
            "Can not deallocate variables for Module Model for thread = ");
    w.sync();
    // configlist travels with nx * ny rows, one per pixel.
    w.logicals<3>("layermap", lc.layermap, {upto(nx), upto(ny), upto(c)});
    w.logicals<2>("configlist", lc.configlist, {upto(nx * ny), upto(c)});
    w.ints<2>("configindex", lc.configindex, {upto(nx), upto(ny)});
    w.doubles<2>("gausssianbeammap", lc.gausssianbeammap, {upto(nx), upto(ny)});
  }
  // This sync runs whether or not the sub-beam group was walked.
  w.sync();
  if (lc.isoflag) {
    w.block("Can not allocate variables IsoMolecule, IsoMasters, and IsoRatio for thread = ",
            "Can not deallocate variables IsoMolecule, IsoMasters, and IsoRatio for thread = ");
    w.texts<1>("isomolecule", lc.isomolecule, {upto(ni)}, kMolecule);
    w.texts<1>("isomasters", lc.isomasters, {upto(ni)}, kMolecule);
    w.doubles<2>("isoratio", lc.isoratio, {upto(ni), upto(2)});
    // Global isotope ratio parameters travel only when there are any.
    if (ng > 0) {
      w.block("Can not allocate variable GlobalIsoRatioParameter for thread = ", "");
      w.ints<3>("globalisoratioparameter", lc.globalisoratioparameter, {upto(ni), upto(ng), upto(2)});
    }
  }
}

}  // namespace

void walk_lumoracore_state(StateWalk& w) {
  LumoraCore& lc = lumoracore;
  // Scalars go first because the tables' extents come from them; the block and sync come before
  // the tables.
  walk_line_model_scalars(w, lc);
  w.block("Can not allocate variables for Module Model for thread = ",
          "Can not deallocate variables for Module Model for thread = ");
  w.sync();
  walk_line_model_tables(w, lc);
  walk_line_model_options(w, lc);
}

}  // namespace velor
