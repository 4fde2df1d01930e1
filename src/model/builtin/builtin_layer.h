// The model layer of the built-in line model: set-up on rank 0, the
// shared-state broadcast of modules variables, functioncalling and
// lumoracore, and the evaluation core that deals a batch over the ranks and
// evaluates each vector with the line model.
#pragma once

#include <functional>
#include <span>

#include "model/model.h"
#include "model/state_broadcast.h"
#include "support/array.h"

namespace velor {

// One evaluation of the line model: the free values in, the chi-square and
// the model value of every observed channel (the line model's data list) out.
using SpectrumFn = std::function<void(int nfree, std::span<const double> vector, double& chi2,
                                      Array<double, 1>& modelfunclist)>;

class BuiltinLayer : public ModelLayer {
 public:
  // What the layer calls: the line model's set-up, its evaluation and its
  // free-all routine. The defaults are lumorainitvar, modelcalcspectrum and
  // lumoraparamfree; tests replace them to run the protocol without a
  // database.
  struct Hooks {
    std::function<void()> init;
    SpectrumFn spectrum;
    std::function<void(int& status)> release;
  };
  BuiltinLayer();
  explicit BuiltinLayer(Hooks hooks);

  void modelinit() override;
  void broadcastmpivariables() override;
  void evaluate_batch(const BatchCall& call) override;
  void worker_compute() override;
  void release(int& status) override;

  // The collective evaluation of the stored batch, on every rank.
  void modelcalccore(int nfit, int ndata, bool storemodelvaluesflag, int ma, int colx, int nf,
                     int nl, int ny);

 private:
  Hooks hooks_;
};

// Installs the built-in layer with the real line model.
void install_builtin_layer();

// Every item of the shared-state broadcast in wire order (without the local
// settings): variables, functioncalling, then the line model.
void walk_builtin_state(StateWalk& w);
// The line model's part: counts, names and flags, then its tables, then the
// optional groups (emission/absorption functions, sub-beam maps,
// isotopologue ratios).
void walk_lumoracore_state(StateWalk& w);

}  // namespace velor
