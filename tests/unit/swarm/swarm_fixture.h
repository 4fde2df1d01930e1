// A small job for the swarm's phases and run, set up in the shared modules
// the way the driver frame leaves them before the core runs: nfit free
// parameters with their limits and one fixed parameter, the fake model layer
// with a chi-square that the test chooses (or scripts in evaluation order),
// and every evaluated vector recorded.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/swarm/pso_variables.h"
#include "fixtures/probe/in_process_run.h"
#include "framework/variables.h"
#include "model/fake_layer.h"
#include "model/model.h"
#include "model_fixture.h"
#include "support/messages.h"

namespace velor::testing {

struct Limits {
  double lo, hi;
};

class SwarmJob : public fixtures::InProcessRun {
 protected:
  SwarmJob() : InProcessRun(7) {}
  void SetUp() override {
    InProcessRun::SetUp();
    set_log_stream(&fitlog);
    set_fatal_throws(true);
  }
  void TearDown() override {
    int status = 0;
    modelparamfree(status);
    psovariables.reset();
    set_fatal_throws(false);
    InProcessRun::TearDown();
  }
  FakeModel fake_model() override {
    FakeModel m;
    m.values = [](const Array<double, 1>&, Array<double, 3>&) {};
    m.chi2 = [this](const Array<double, 1>& a) {
      std::vector<double> free;
      for (int i = 1; i <= static_cast<int>(a.size()); ++i)
        if (variables.paramset(2, i) == 1.0) free.push_back(a(i));
      EXPECT_EQ(a(2), 7.0);  // the fixed parameter comes from the start values
      evaluated.push_back(free);
      if (!script.empty()) {
        const double f = script.front();
        script.pop_front();
        return f;
      }
      return chi2_of ? chi2_of(free) : 1.0;
    };
    return m;
  }

  // Free parameters with the given limits (start value at their middle) and
  // one fixed parameter 7 in between, on the data y = 0 at x = 1, 2; the
  // channels captured afresh.
  void job(const std::vector<Limits>& limits, int qualitylimit = 3) {
    SetUp();
    fixtures::LineJobOptions o;
    o.qualitylimit = qualitylimit;
    o.points = {{1, 2}, {0, 0}, {1, 1}};
    o.parameters.clear();
    for (size_t k = 0; k < limits.size(); ++k) {
      o.parameters.push_back({"p" + std::to_string(k + 1), 0.5 * (limits[k].lo + limits[k].hi), true, limits[k].lo,
                              limits[k].hi});
      if (k == 0) o.parameters.push_back({"fixed", 7.0, false, 0.0, 10.0});
    }
    o.input_files = {"model.in"};
    const JobArgs args = line_job(o);
    evaluated.clear();
    prepare(args);
    out.str("");
    err.str("");
    fitlog.str("");
  }

  static Array<double, 2> rows(const std::vector<std::vector<double>>& r) { return batch(r); }
  static Array<double, 1> values(const std::vector<double>& v) {
    Array<double, 1> a(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a(static_cast<int>(i) + 1) = v[i];
    return a;
  }
  static std::vector<double> row(const Array<double, 2>& r, int i) {
    std::vector<double> v;
    for (int k = 1; k <= static_cast<int>(r.extent(2)); ++k) v.push_back(r(i, k));
    return v;
  }

  std::ostringstream fitlog;  // the fit's log
  std::vector<std::vector<double>> evaluated;
  std::deque<double> script;
  std::function<double(const std::vector<double>&)> chi2_of;

 private:
  // The frame's set-up of a swarm run up to modelinit, without the core;
  // then the swarm's module: the fit flags, the start values and the limits
  // of the free parameters.
  void prepare(const JobArgs& args) {
    const fixtures::FrameStart f = prepare_frame(args, DriverKind::Swarm);
    ASSERT_TRUE(f.registered);
    PsoVariables& P = psovariables;
    P.reset();
    P.ia = f.ia;
    P.a = f.a;
    P.optimizedparameterlowlimit = f.lower;
    P.optimizedparameterupperlimit = f.upper;
    modelinit();
    variables.writechi2flag = 1;
  }
};

}  // namespace velor::testing
