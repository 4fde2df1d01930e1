// The model layer of the external-program fits: every rank evaluates the
// vectors dealt to it by running the registered model program in its own run
// directory, and computes each vector's chi-square from the program's output.
//
// Besides the shared state of modules variables and functioncalling nothing
// is broadcast at set-up; per evaluation the batch travels with the data count,
// the model-value switch, the free-parameter mask, the parameter table and the
// run plan that rank 0 draws from the cache of computed sets.
#pragma once

#include <functional>
#include <span>

#include "model/model.h"
#include "model/state_broadcast.h"
#include "support/array.h"

namespace velor {

class ExternalLayer : public ModelLayer {
 public:
  // One run of the model program for the full parameter vector a(ma): fills
  // slot 0 of variables.atoncefunction; status 1 means the run directory was
  // kept on request (debug flag) and the run must end. The default is
  // fitfunctionatonce; tests replace it to count or fake runs.
  using RunFn = std::function<void(int& status, int ma, std::span<const double> a, int nf, int nl,
                                   int ny, int ncolx)>;
  ExternalLayer();
  explicit ExternalLayer(RunFn run);

  void modelinit() override;
  void broadcastmpivariables() override;
  void evaluate_batch(const BatchCall& call) override;
  void worker_compute() override;
  void release(int& status) override;
  bool consults_calculation_cache() const override { return true; }

  // The collective evaluation of the stored batch, on every rank. Only rank
  // 0's flag and data count count: both are broadcast first.
  void modelcalccore(int nfit, bool modelfunctionflag, int ndata, int ma, int ncolx, int nf,
                     int nl, int ny);

  // Model runs this process started so far.
  long runs() const { return runs_; }

 private:
  RunFn run_;
  long runs_ = 0;
};

// Installs the external layer with the real model run.
void install_external_layer();

// Every item of the external layer's shared-state broadcast in wire order
// (without the local settings): the scalars and arrays of module variables,
// then those of module functioncalling.
void walk_external_state(StateWalk& w);

// The layer's chi-square contribution of one observed point: with weight
// w = 1/e^2 (1 where e is 0), w (y - m)^2 for |detchi2| = 1,
// w (y^2 - m^2)^2 for |detchi2| = 2, otherwise 0.
double external_point_chi2(double y, double e, double m, int detchi2);

// Rank 0, before a batch is dealt: the cached chi-square of vector row `v`
// of model.GlobalParamVectorSet when the cache of computed sets may stand in
// for a run, nothing otherwise. A vector outside its limits never takes a
// cached value; a vector whose model values are needed (modelfunctionflag,
// or a chi-square that could still enter the best-sites table) is run.
bool cached_chi2_for(int v, bool modelfunctionflag, const Array<int, 1>& ia, int ma,
                     double& chi2);

}  // namespace velor
