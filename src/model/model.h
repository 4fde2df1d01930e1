// Module `model`: the one door from the algorithm drivers to the model.
//
// Every driver reaches the model only through the free functions below; which
// model stands behind them (the built-in line model, an external program, or
// the in-process fake of the tests) is the layer the program installs with
// install_model_layer() before it calls run_job. The chi-square entries, the
// best-sites table, the chi-square log and the gradient vectors are written
// once, here; a layer supplies its set-up, its state broadcast, its batch
// evaluation and its teardown.
//
// Worker protocol: rank 0 sends single integer commands (tag 0, world
// communicator) to ranks 1..N-1, N = variables.totalnumberofthreads, which
// must equal the MPI world size; batches travel by broadcast, results come
// back point to point in rank order.
#pragma once

#include <mpi.h>

#include <cmath>
#include <memory>
#include <string>

#include "support/array.h"

namespace velor {

// Worker commands.
inline constexpr int CommandStop = 1;
inline constexpr int CommandBroadcast = 2;
inline constexpr int CommandCompute = 3;
inline constexpr int CommandIdle = 4;

// Chi-square of a vector that lies outside its limits (never evaluated).
inline constexpr double kOutsideLimitsChi2 = 1e99;

// A row of the best-sites tables holds the chi-square 1e99, the value of a
// vector outside its limits, until an evaluation fills it. An evaluation may
// give more than 1e99 (observations in other units than the model): such a
// chi-square is a result like any other and fills an empty row, while a
// vector outside its limits never takes a row.
inline constexpr double kEmptySiteChi2 = kOutsideLimitsChi2;

// True when a row with chi-square `site` has been filled by an evaluation.
inline bool site_filled_chi2(double site) { return site != kEmptySiteChi2 && std::isfinite(site); }

// True when an evaluation's `chi2` is better than the row with chi-square
// `site` (an empty row is worse than every evaluation).
inline bool beats_site(double chi2, double site) {
  if (chi2 == kOutsideLimitsChi2 || !(chi2 < HUGE_VAL)) return false;
  return site == kEmptySiteChi2 || chi2 < site;
}

struct ModelState {
  int myrank = 0;     // this process's rank in the world communicator
  int nsize = 1;      // world size; must equal variables.totalnumberofthreads
  int ierr = 0;       // status of the last MPI call
  int errorcode = 1;  // code of every MPI abort of the layer (never 0)
  MPI_Request ireq0 = MPI_REQUEST_NULL;  // a worker's pending command receive
  MPI_Status istatus0{};
  int totalnumparamvectors = 0;           // vectors of the current batch
  Array<double, 2> GlobalParamVectorSet;  // (nvec, nfit) the current batch
  Array<double, 1> LocalChi2ValueVector;  // (nvec) chi-square per vector, rank 0
  // How the layer shares the work ("MPI"), set by modelinit; the drivers
  // print it in their start banner.
  std::string parallelizationmethod;

  void reset();
};

// The process-wide instance.
extern ModelState model;

// ----------------------------------------------------------------- the layer

// Arguments of one batch evaluation, as the drivers hand them over.
struct BatchCall {
  int nfit = 0;
  int nvec = 0;
  const Array<double, 2>* parametervectorset = nullptr;  // rows 1..nvec used
  bool storemodelvaluesflag = false;
  int ma = 0;
  const Array<double, 1>* a = nullptr;
  const Array<int, 1>* ia = nullptr;
  int colx = 0;
  int nf = 0;
  int nl = 0;
  int ny = 0;
};

class ModelLayer {
 public:
  virtual ~ModelLayer() = default;
  // Rank 0: sets the model up and hands the shared state to the workers
  // (commands 2 and 4 around the broadcast).
  virtual void modelinit() = 0;
  // Every rank: the layer's shared-state broadcast (rank 0 from modelinit,
  // workers on command 2).
  virtual void broadcastmpivariables() = 0;
  // Rank 0: evaluates the batch that modelcalcchifunction has stored in
  // model.GlobalParamVectorSet on all ranks, bracketed by commands 3 and 4.
  // Fills model.LocalChi2ValueVector(1..nvec); with storemodelvaluesflag the
  // model values of vector v go to variables.modelfunction(v, ...), otherwise
  // the best-sites table is updated.
  virtual void evaluate_batch(const BatchCall& call) = 0;
  // A worker's part of one batch (command 3).
  virtual void worker_compute() = 0;
  // Every rank: frees the model's and the framework's arrays; sets status to
  // 0 when anything was freed.
  virtual void release(int& status) = 0;
  // Whether the layer looks vectors up in the computed-set cache; only then
  // is the cache worth rebuilding from the chi-square log.
  virtual bool consults_calculation_cache() const { return false; }
};

// Installs the program's layer; the previous one is destroyed.
void install_model_layer(std::unique_ptr<ModelLayer> layer);
// The installed layer; ends the run with a message when none is installed.
ModelLayer& model_layer();
bool model_layer_installed();

// ------------------------------------------------------ interface of drivers

// Rank 0, once per driver, after the registration step.
void modelinit();
// Every rank other than 0, called by the job starter: serves commands until
// the stop command.
void slaveloop();
// Rank 0, last step with the model: stops the workers and frees everything.
void modelparamfree(int& status);

// Batch entry: one chi-square per vector (row v of parametervectorset, rows
// 1..nvec, columns 1..nfit); keeps the best-sites table and, with
// writechi2flag, writes one chi-square log line per vector (and leaves the
// free entries of `a` holding the last vector).
void modelcalcchifunctiongeneral(int ma, const Array<int, 1>& ia, Array<double, 1>& a, int nvec,
                                 int nfit, int nf, int nl, int ny,
                                 const Array<double, 2>& parametervectorset,
                                 Array<double, 1>& chi2valuesvector);

// Levenberg-Marquardt entry: the trial vector `fitparam` and, with
// variables.gradientflag, its nfit varied neighbours in one batch; returns the
// model values (file, point, y column), the per-point chi-square, the
// curvature matrix `alpha` (leading nfit x nfit block of an ma x ma array) and
// the gradient vector `beta2`; the total chi-square goes to chisqvalues(0).
void modelcalcchifunctionlm(int ma, Array<double, 1>& a, const Array<int, 1>& ia, int nfit,
                            const Array<double, 1>& fitparam, int colx, int numberexpfiles,
                            int maxexplength, int maxcoly, Array<double, 3>& fitfunctionout,
                            Array<double, 3>& chi2perpoint, Array<double, 2>& alpha,
                            Array<double, 1>& beta2);

// The layer's batch evaluation with the system's argument list; both entries
// above go through it. chi2valuesvector(1..nvec) receives the chi-squares (it
// is allocated to nvec entries when it is smaller).
void modelcalcchifunction(int nfit, int nvec, const Array<double, 2>& parametervectorset,
                          bool storemodelvaluesflag, int ma, const Array<double, 1>& a,
                          const Array<int, 1>& ia, int colx, int nf, int nl, int ny,
                          Array<double, 1>& chi2valuesvector);

// Sends `command` to ranks 1..N-1 in order (nothing when N <= 1). Rank 0 only.
void slavework(int command);

}  // namespace velor
