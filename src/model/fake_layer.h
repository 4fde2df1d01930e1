// An in-process model layer for testing algorithm cores without MPI.
//
// The model is a plain function of the full parameter vector; everything
// around it is the real code: the limit test, the chi-square entries, the
// best-sites table, the chi-square log and the gradient vectors. Runs on one
// process (N = 1, no commands are sent).
#pragma once

#include <functional>

#include "model/model.h"
#include "support/array.h"

namespace velor {

struct FakeModel {
  // Model values for the full parameter vector a(1..ma): values(file, point,
  // y column) for every observed point, shaped (numberexpfiles, maxexplength,
  // maxcoly) and zeroed before the call.
  std::function<void(const Array<double, 1>& a, Array<double, 3>& values)> values;
  // Optional analytic chi-square of a(1..ma); when set it replaces the
  // chi-square against the observed data (sum of w (y - m)^2).
  std::function<double(const Array<double, 1>& a)> chi2;
};

class FakeLayer : public ModelLayer {
 public:
  explicit FakeLayer(FakeModel model);

  void modelinit() override;
  void broadcastmpivariables() override;
  void evaluate_batch(const BatchCall& call) override;
  void worker_compute() override;
  void release(int& status) override;

  // Model evaluations so far (vectors outside their limits are not counted).
  long evaluations() const { return evaluations_; }
  // Batches so far.
  long batches() const { return batches_; }

 private:
  double evaluate(int m, const Array<int, 1>& ia, int ma, Array<double, 3>& values);

  FakeModel model_;
  long evaluations_ = 0;
  long batches_ = 0;
};

// Installs a FakeLayer and returns it (owned by the model module).
FakeLayer& install_fake_layer(FakeModel model);

}  // namespace velor
