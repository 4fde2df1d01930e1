// A small job in the shared modules for the swarm's phases and run: nfit
// free parameters with their limits and one fixed parameter, the fake model
// layer with a chi-square that the test chooses (or scripts in evaluation
// order), and every evaluated vector recorded.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "algorithms/swarm/pso_variables.h"
#include "model/fake_layer.h"
#include "model_fixture.h"

namespace velor::testing {

struct Limits {
  double lo, hi;
};

class SwarmJob : public ::testing::Test {
 protected:
  void TearDown() override {
    int status = 0;
    modelparamfree(status);
    psovariables.reset();
    variables.reset();
    functioncalling.reset();
  }

  // Free parameters with the given limits (start value at their middle) and
  // one fixed parameter 7 in between.
  void job(const std::vector<Limits>& limits, int qualitylimit = 3) {
    JobSpec s;
    s.x = {1, 2};
    s.y = {0, 0};
    s.e = {1, 1};
    for (size_t k = 0; k < limits.size(); ++k) {
      s.params.push_back({"p" + std::to_string(k + 1), 0.5 * (limits[k].lo + limits[k].hi), true, limits[k].lo,
                          limits[k].hi});
      if (k == 0) s.params.push_back({"fixed", 7.0, false, 0.0, 10.0});
    }
    s.qualitylimit = qualitylimit;
    build_job(s);
    complete_registration();
    evaluated.clear();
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
    fake = &install_fake_layer(m);
    modelinit();
    variables.writechi2flag = 1;
    PsoVariables& P = psovariables;
    P.reset();
    P.ia = free_flags();
    P.a = values_row();
    const int n = static_cast<int>(limits.size());
    P.optimizedparameterlowlimit.allocate(n);
    P.optimizedparameterupperlimit.allocate(n);
    for (int k = 1; k <= n; ++k) {
      P.optimizedparameterlowlimit(k) = limits[k - 1].lo;
      P.optimizedparameterupperlimit(k) = limits[k - 1].hi;
    }
  }

  // Every parameter visible on line 1 of input file "model.in" as "name=value".
  static void complete_registration() {
    FunctionCalling& F = functioncalling;
    const int ma = variables.parameternumber;
    F.fitfktinput.allocate(1);
    F.fitfktinput(1) = "model.in";
    F.leadingstring.allocate(1, 1, ma);
    F.trailingstring.allocate(1, 1, ma);
    F.paramvisible.allocate(1, 1, ma);
    for (int i = 1; i <= ma; ++i) {
      F.leadingstring(1, 1, i) = " " + F.parametername(1, 1, i) + "=|";
      F.paramvisible(1, 1, i) = "true|";
    }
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

  Capture capture;
  FakeLayer* fake = nullptr;
  std::vector<std::vector<double>> evaluated;
  std::deque<double> script;
  std::function<double(const std::vector<double>&)> chi2_of;
};

}  // namespace velor::testing
