// A small bees job on the fake model layer: three parameters x, y, z (any of
// them free) written into one model input file, one observation file of a
// few made-up points, and an analytic chi-square of the full parameter
// vector that each test chooses.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "fixtures/probe/in_process_run.h"
#include "model/fake_layer.h"
#include "starter/starter.h"

namespace velor::beestest {

inline constexpr int kJob = 5;

struct Param {
  bool free = false;
  double value = 0.0, lower = -10.0, upper = 10.0;
};

class BeesJob : public fixtures::InProcessRun {
 public:
  BeesJob() : InProcessRun(kJob) {}
  void SetUp() override;
  FakeModel fake_model() override;

  // The job: result sets, processes (batch mode above 1), parameters.
  JobArgs make(int sets, int processes, const std::array<Param, 3>& params);
  // The frame's set-up of a driver run up to modelinit, without a core:
  // shared state, registration, fit flags, model layer; then the bee
  // settings of Q = the job's result sets, the limits of the free parameters
  // and the hive's site tables with every half-width 1.0.
  void prepare(JobArgs& job);

  std::string fit_log_text(const std::string& name) const { return root_file(name); }

  using InProcessRun::err;
  using InProcessRun::layer;
  using InProcessRun::out;
  using InProcessRun::root;
  std::function<double(const Array<double, 1>&)> chi2 = [](const Array<double, 1>& a) { return a(1); };
};

}  // namespace velor::beestest
