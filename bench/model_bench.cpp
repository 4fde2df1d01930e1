// Chi-square throughput of the built-in model layer over MPI: batches of 64
// parameter vectors of the spectrum benchmark's case (b) (4 ranges x 2000
// channels, 5 components of 3 molecules, 200 lines per molecule and range,
// channel integration on, 20 free parameters), evaluated through
// modelcalcchifunctiongeneral on all processes.
//
//   tests/mpirun.sh <N> model_bench [seconds]
//
// Rank 0 prints the time of one batch and the vectors per second; run it with
// 1, 2 and 4 processes (bench/model_bench.sh does, and prints the speed-up).
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/spectrum/model_evaluation.h"
#include "lumora/spectrum/teardown.h"
#include "model/builtin/builtin_layer.h"
#include "model/model.h"
#include "bench_cases.h"
#include "spectrum_fixture.h"

using namespace velor;

namespace {

constexpr int kBatch = 64;

// The job around the line model's tables: one observation file holding every
// channel, every parameter free and registered.
void make_job(const std::vector<double>& start, int processes) {
  Variables& V = variables;
  FunctionCalling& F = functioncalling;
  const LumoraCore& lc = lumoracore;
  const int n = lc.totalnumberdatapoints, np = static_cast<int>(start.size());
  V.numberexpfiles = 1;
  V.maxexplength = n;
  V.maxcolx = V.maxcoly = V.maxnumberranges = 1;
  V.lengthexpdata.allocate(1);
  V.lengthexpdata(1) = n;
  V.numberycolumns.allocate(1);
  V.numberycolumns(1) = 1;
  V.numberxcolumns.allocate(1);
  V.numberxcolumns(1) = 1;
  V.numberranges.allocate(1);
  V.numberranges(1) = 1;
  V.expdatax.allocate(1, n, 1);
  V.expdatay.allocate(1, n, 1);
  V.expdatae.allocate(1, n, 1);
  for (int j = 1; j <= n; ++j) {
    V.expdatax(1, j, 1) = lc.observationaldatalist(j, 1);
    V.expdatay(1, j, 1) = lc.observationaldatalist(j, 2);
    V.expdatae(1, j, 1) = lc.observationaldatalist(j, 3);
  }
  V.parameternumber = V.numberfreeparameter = np;
  V.paramset.allocate(4, np);
  V.fitparametername.allocate(np);
  V.converterinfit.allocate(np);
  V.numberinputfiles = 1;
  V.maxinputlines = np;
  V.maxparameter = 1;
  F.numberparamperline.allocate(1, np);
  F.parametername.allocate(1, np, 1);
  F.parameterformat.allocate(Dim{0, 1}, Dim{0, np}, Dim{0, 1});
  for (int i = 1; i <= np; ++i) {
    V.paramset(1, i) = start[i - 1];
    V.paramset(2, i) = 1.0;
    V.paramset(3, i) = -1e300;
    V.paramset(4, i) = 1e300;
    char name[16];
    std::snprintf(name, sizeof name, "p%d", i);
    V.fitparametername(i) = name;
    V.converterinfit(i) = i;
    F.numberparamperline(1, i) = 1;
    F.parametername(1, i, 1) = V.fitparametername(i);
    F.parameterformat(1, i, 1) = "(ES25.15)";
  }
  V.qualitylimit = 8;
  V.bestsitesparamset.allocate(V.qualitylimit, np + 1);
  for (int r = 1; r <= V.qualitylimit; ++r) V.bestsitesparamset(r, 1) = 1e99;
  V.bestsitesmodelvalues.allocate(V.qualitylimit, 1, n, 1);
  V.bestsiteschi2values.allocate(V.qualitylimit, 1, n, 1);
  V.modelfunction.allocate(1, 1, 1, n);
  V.chisqvalues.allocate(Dim{0, 0});
  V.parallelizationflag = processes;
  F.detchi2 = 1;
}

void spectrum(int nfree, std::span<const double> v, double& chi2, Array<double, 1>& list) {
  LumoraCore& lc = lumoracore;
  modelcalcspectrum(nfree, v, 1, lc.totalnumbercomponents, chi2, lc.compmoleculeindex,
                    lc.lumoraparameter, lc.totalnumberofmolecules, lc.isoratioconversiontable,
                    lc.totalnumberdatapoints, list, model.myrank);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  install_model_layer(std::make_unique<BuiltinLayer>(
      BuiltinLayer::Hooks{[] {}, spectrum, [](int& status) { lumoraparamfree(status); }}));
  if (rank != 0) {
    slaveloop();
    MPI_Finalize();
    return 0;
  }
  const fixture::FixtureModel f = bench::case_b(false);  // case (b) of the spectrum benchmark
  f.install();
  const std::vector<double> start = f.configured_free_values();
  make_job(start, size);
  modelinit();

  const int nfit = static_cast<int>(start.size());
  Array<int, 1> ia(nfit);
  ia.fill(1);
  Array<double, 1> a(nfit), chi2(kBatch);
  Array<double, 2> set(kBatch, nfit);
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  int batches = 0;
  double elapsed = 0.0, checksum = 0.0;
  while (elapsed < seconds || batches < 2) {
    // New vectors every batch, a few per cent around the start values.
    for (int v = 1; v <= kBatch; ++v)
      for (int k = 1; k <= nfit; ++k)
        set(v, k) = start[k - 1] * (1.0 + 0.02 * std::sin(0.7 * v + 1.3 * k + 0.1 * batches));
    modelcalcchifunctiongeneral(nfit, ia, a, kBatch, nfit, 1, variables.maxexplength, 1, set, chi2);
    checksum += chi2(1) + chi2(kBatch);
    ++batches;
    elapsed = std::chrono::duration<double>(clock::now() - t0).count();
  }
  const double per_batch = elapsed / batches;
  std::printf("processes %d: %9.1f ms per batch of %d vectors, %8.1f vectors per second  (%d batches, checksum %.9g)\n",
              size, per_batch * 1e3, kBatch, kBatch / per_batch, batches, checksum / batches);
  int status = 0;
  modelparamfree(status);
  MPI_Finalize();
  return 0;
}
