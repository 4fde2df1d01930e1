// The external-program layer under MPI, started by the tests through
// tests/mpirun.sh with 1, 2 or 3 processes. Rank 0 builds a job in the
// shared modules (six observed points of y = 2 x + 1, the parameters a and b
// registered in one model input file, the toy model program as start
// command) the way a driver leaves it, and drives the layer; the other ranks
// serve in the worker loop.
//
//   external_mpi_probe batch <job root> <output file>
//       three evaluations: a batch with vectors outside their limits, the
//       model values of three vectors, and a batch that the cache of
//       computed sets partly answers; rank 0 writes chi-square values, best
//       sites, model values, the number of model runs of all ranks and the
//       run directories left behind.
//   external_mpi_probe digest <job root> <slice limit>
//       the set-up broadcast alone, with messages cut at <slice limit>
//       elements; every rank hashes its state, rank 0 compares.
//   external_mpi_probe mismatch <job root> <processes>
//       the job asks for <processes>; the run must end with a message.
//   external_mpi_probe debug <job root> <output file>
//       the registration's debug flag is set; the first model run ends the
//       whole run.
//
// VELORTempDirectory must name <job root>.
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "framework/functioncalling.h"
#include "framework/registration.h"
#include "framework/variables.h"
#include "model/external/external_layer.h"
#include "model/layer_kit.h"
#include "model/model.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/mpi_util.h"

using namespace velor;
namespace fs = std::filesystem;

namespace {

constexpr int kJob = 17;
constexpr int kPoints = 6;

double observed(int p) { return 2.0 * p + 1.0; }

void observations() {
  Variables& V = variables;
  V.numberexpfiles = 1;
  V.maxexplength = kPoints;
  V.maxcolx = 1;
  V.maxcoly = 1;
  V.maxnumberranges = 1;
  V.lengthexpdata.allocate(1);
  V.lengthexpdata(1) = kPoints;
  V.numberxcolumns.allocate(1);
  V.numberxcolumns(1) = 1;
  V.numberycolumns.allocate(1);
  V.numberycolumns(1) = 1;
  V.numberranges.allocate(1);
  V.numberranges(1) = 1;
  V.expdatax.allocate(1, kPoints, 1);
  V.expdatay.allocate(1, kPoints, 1);
  V.expdatae.allocate(1, kPoints, 1);
  for (int p = 1; p <= kPoints; ++p) {
    V.expdatax(1, p, 1) = p;
    V.expdatay(1, p, 1) = observed(p);
    V.expdatae(1, p, 1) = p == 3 ? 0.0 : 0.25 * p;
  }
  V.minrange.allocate(1, 1, 1);
  V.maxrange.allocate(1, 1, 1);
  V.minrange(1, 1, 1) = 1;
  V.maxrange(1, 1, 1) = kPoints;
  V.firstpointexpdata.allocate(1, 1);
  V.lastpointexpdata.allocate(1, 1);
  V.firstpointexpdata(1, 1) = 1;
  V.lastpointexpdata(1, 1) = kPoints;
  V.expdata_reversed_flag.allocate(1);
}

void parameters() {
  Variables& V = variables;
  V.parameternumber = 2;
  V.paramset.allocate(4, 2);
  V.fitparametername.allocate(2);
  V.fitparametervalue.allocate(2);
  const char* names[] = {"a[[1]]", "b[[1]]"};
  for (int i = 1; i <= 2; ++i) {
    V.fitparametername(i) = names[i - 1];
    V.fitparametervalue(i) = "nUMnUMnUMnUM";  // the value comes from the vector
    V.paramset(1, i) = 1.0;
    V.paramset(2, i) = 1.0;
    V.paramset(3, i) = -10.0;
    V.paramset(4, i) = 10.0;
  }
  V.numberfreeparameter = 2;
  V.converterinfit.allocate(2);
  V.converterinfit(1) = 1;
  V.converterinfit(2) = 2;
}

void registration(bool debug) {
  Variables& V = variables;
  const fs::path dir = fs::path(job_directory(V.tempdirectory, V.jobid));
  fixtures::InputRegistration in;
  in.fit_function_in = "model.in";
  in.input_data_path = "xdata.dat";
  in.debug = debug;
  in.parameters = {{0, 0, "a", "ES25.15", "a = ", "", "true"},
                   {1, 0, "b", "ES25.15", "b = ", "", "true"}};
  fixtures::write_input_registration(dir, 1, in);
  fixtures::OutputRegistration out;
  out.output_file_name = "model.out";
  fixtures::write_output_registration(dir, 1, out);
  V.numberinputfiles = 1;
  V.numberoutputfiles = 1;
  V.maxinputlines = 2;
  V.maxparameter = 1;
  int status = -1;
  registrationmask(status);
  if (status != 0) stop_run(1);
  const fs::path script = dir / "start_toy.sh";
  fixtures::write_text_file(script, "#!/bin/sh\nexec '" VELOR_TOY_MODEL "' model=linear\n");
  functioncalling.pathstartscript = script.string();
  functioncalling.execommandstartscript = "sh start_toy.sh";
}

void build_job(int processes, int qualitylimit, bool debug) {
  Variables& V = variables;
  const char* root = std::getenv("VELORTempDirectory");
  V.tempdirectory = root ? root : "";
  V.jobid = kJob;
  observations();
  parameters();
  registration(debug);
  V.qualitylimit = qualitylimit;
  V.bestsitesparamset.allocate(qualitylimit, 3);
  for (int r = 1; r <= qualitylimit; ++r) V.bestsitesparamset(r, 1) = 1e99;
  V.bestsitesmodelvalues.allocate(qualitylimit, 1, kPoints, 1);
  V.bestsiteschi2values.allocate(qualitylimit, 1, kPoints, 1);
  V.modelfunction.allocate(3, 1, 1, kPoints);
  V.chisqvalues.allocate(Dim{0, 0});
  V.parallelizationflag = processes;
  functioncalling.detchi2 = 1;
}

Array<double, 2> vectors(const std::vector<std::pair<double, double>>& rows) {
  Array<double, 2> b(static_cast<int>(rows.size()), 2);
  for (int v = 1; v <= static_cast<int>(rows.size()); ++v) {
    b(v, 1) = rows[v - 1].first;
    b(v, 2) = rows[v - 1].second;
  }
  return b;
}

std::string e(double x) { return fmt_es(x, 25, 16); }

// One batch through the batch entry; the chi-square values go to `out`.
void general(std::ostream& out, const char* title, const std::vector<std::pair<double, double>>& rows) {
  Array<int, 1> ia = free_parameter_mask(2);
  Array<double, 1> a(2);
  Array<double, 2> b = vectors(rows);
  Array<double, 1> chi2(static_cast<int>(rows.size()));
  modelcalcchifunctiongeneral(2, ia, a, static_cast<int>(rows.size()), 2, 1, kPoints, 1, b, chi2);
  out << title << "\n";
  for (int v = 1; v <= static_cast<int>(rows.size()); ++v) out << "  chi2 " << v << e(chi2(v)) << "\n";
}

void best_sites(std::ostream& out) {
  const Variables& V = variables;
  for (int r = 1; r <= V.qualitylimit; ++r) {
    out << "site " << r;
    for (int k = 1; k <= 3; ++k) out << e(V.bestsitesparamset(r, k));
    out << "\n  model";
    for (int p = 1; p <= kPoints; ++p) out << e(V.bestsitesmodelvalues(r, 1, p, 1));
    out << "\n  chi2 ";
    for (int p = 1; p <= kPoints; ++p) out << e(V.bestsiteschi2values(r, 1, p, 1));
    out << "\n";
  }
}

void model_values(std::ostream& out) {
  Array<int, 1> ia = free_parameter_mask(2);
  Array<double, 1> a(2);
  Array<double, 2> b = vectors({{2.0, 1.0}, {11.0, 0.0}, {-1.5, 0.25}});
  Array<double, 1> chi2(3);
  modelcalcchifunction(2, 3, b, true, 2, a, ia, 1, 1, kPoints, 1, chi2);
  out << "model values\n";
  for (int v = 1; v <= 3; ++v) {
    out << "  vector " << v << e(chi2(v)) << "\n   ";
    for (int p = 1; p <= kPoints; ++p) out << e(variables.modelfunction(v, 1, 1, p));
    out << "\n";
  }
}

// Cache lines {chi2, a, b} in slice 1, as the drivers load them.
void cache(const std::vector<std::vector<double>>& lines) {
  Variables& V = variables;
  V.usecalculationreduction = 1;
  V.currentnumberlinescalcreduction = static_cast<int>(lines.size());
  V.calculatedparametersets.allocate(1, static_cast<int>(lines.size()), 3);
  for (int l = 1; l <= static_cast<int>(lines.size()); ++l)
    for (int c = 1; c <= 3; ++c) V.calculatedparametersets(1, l, c) = lines[l - 1][c - 1];
}

std::vector<std::string> leftover_run_directories() {
  std::vector<std::string> names;
  const fs::path dir = job_directory(variables.tempdirectory, kJob);
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  return names;
}

long total_runs(const ExternalLayer& layer) {
  long mine = layer.runs(), all = 0;
  MPI_Reduce(&mine, &all, 1, MPI_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  return all;
}

int batch(const std::string& path, ExternalLayer& layer) {
  const int n = mpi::world_size();
  if (model.myrank != 0) {
    slaveloop();
    total_runs(layer);
    return 0;
  }
  build_job(n, 2, false);
  modelinit();
  std::ofstream out(path);
  // Vectors 3 and 6 lie beyond a limit; vector 5 sits on one.
  general(out, "batch", {{1.0, 0.5}, {2.0, 1.0}, {10.5, 1.0}, {1.5, 2.0}, {-10.0, 10.0},
                         {0.0, -11.0}, {2.0, 1.25}});
  best_sites(out);
  model_values(out);
  // The cache answers vectors whose chi-square cannot enter the sites; its
  // values are made up, so a run would show.
  cache({{123.0, 3.0, 3.0}, {0.5, 2.0, 1.5}, {456.0, 4.0, 4.0}});
  general(out, "cached", {{3.0, 3.0}, {2.0, 1.5}, {4.0, 4.0}, {0.0, 0.0}});
  best_sites(out);
  int status = -1;
  modelparamfree(status);
  out << "free status " << status << "\n";
  out << "runs " << total_runs(layer) << "\n";
  for (const auto& d : leftover_run_directories()) out << "left behind " << d << "\n";
  return 0;
}

int digest(long slice_limit) {
  const int n = mpi::world_size();
  if (model.myrank == 0) {
    build_job(n, 3, false);
    variables.usecalculationreduction = 1;
    variables.currentnumberlinescalcreduction = 4;
    functioncalling.idum = -7;
    functioncalling.gradientvariationvalue = 1e-4;
    // Texts longer than one piece of a cut message, different all along, so
    // that a piece in the wrong place shows.
    std::string tail;
    for (int k = 0; k < 700; ++k) tail += std::to_string(k % 97) + ",";
    functioncalling.execommandstartscript = "sh start_toy.sh # " + tail;
    functioncalling.fitfktinput(1) = "model_" + tail.substr(0, 1500) + ".in";
    functioncalling.trailingstring(1, 2, 1) = tail.substr(100, 2500) + "|";
  }
  set_broadcast_slice_limit(static_cast<size_t>(slice_limit));
  ExternalLayer& layer = static_cast<ExternalLayer&>(model_layer());
  layer.broadcastmpivariables();
  StateWalk w(StateWalk::Mode::Digest);
  walk_external_state(w);
  uint64_t mine = w.digest();
  std::vector<uint64_t> all(static_cast<size_t>(n));
  MPI_Gather(&mine, 1, MPI_UINT64_T, all.data(), 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  const Variables& V = variables;
  int ok = V.dontstoremodelfuncvaluesflag == 0 && V.parallezitionmethod == 2 &&
           V.myrankofmpi == model.myrank;
  // A worker's cache copy starts at slice 1 with the line count of rank 0.
  if (model.myrank != 0)
    ok = ok && V.calculatedparametersets.allocated() && V.calculatedparametersets.lbound(1) == 1 &&
         V.calculatedparametersets.extent(2) == 4;
  int all_ok = 0;
  MPI_Reduce(&ok, &all_ok, 1, MPI_INT, MPI_LAND, 0, MPI_COMM_WORLD);
  if (model.myrank != 0) return 0;
  for (int r = 1; r < n; ++r)
    if (all[static_cast<size_t>(r)] != all[0]) {
      std::cerr << "rank " << r << " holds another state than rank 0\n";
      return 1;
    }
  if (!all_ok) {
    std::cerr << "a rank's local settings are wrong\n";
    return 1;
  }
  std::cout << "digest " << all[0] << " on " << n << " ranks\n";
  return 0;
}

int mismatch(int processes) {
  if (model.myrank != 0) {
    slaveloop();
    return 0;
  }
  build_job(processes, 1, false);
  modelinit();
  std::cerr << "modelinit accepted a job of " << processes << " processes\n";
  return 3;
}

int debug(const std::string& path) {
  if (model.myrank != 0) {
    slaveloop();
    return 0;
  }
  build_job(mpi::world_size(), 1, true);
  modelinit();
  std::ofstream out(path);
  general(out, "debug", {{1.0, 1.0}, {2.0, 1.0}, {3.0, 1.0}});
  out << "the run went on\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (argc < 4) {
    std::cerr << "usage: external_mpi_probe <mode> <job root> <argument>\n";
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  model.myrank = mpi::world_rank();
  auto owned = std::make_unique<ExternalLayer>();
  ExternalLayer& layer = *owned;
  install_model_layer(std::move(owned));
  const std::string mode = argv[1];
  int code = 2;
  if (mode == "batch") code = batch(argv[3], layer);
  else if (mode == "digest") code = digest(std::stol(argv[3]));
  else if (mode == "mismatch") code = mismatch(std::stoi(argv[3]));
  else if (mode == "debug") code = debug(argv[3]);
  MPI_Finalize();
  return code;
}
