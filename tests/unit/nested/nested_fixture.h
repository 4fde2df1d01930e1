// The in-process set-up of the nested-sampling tests: the driver on the
// fake model layer with one observation file of a few made-up points, the
// free parameters x and y and a fixed z, registered in one model input file;
// the chi-square is a function of the parameters that each test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/nested/nestedsamplingvariables.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "framework/variables.h"
#include "model/fake_layer.h"
#include "support/messages.h"

namespace velor::nested_fixture {

namespace fs = std::filesystem;
using fixtures::read_text_file;

inline constexpr int kJob = 5;
inline constexpr int kPoints = 4;
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Chi2Fn = std::function<double(const Array<double, 1>&)>;

// The evidence line on the screen: ln Z and its error, or nothing.
struct Evidence {
  bool found = false;
  std::string logz_text, error_text;
  double logz = 0.0, error = 0.0;
};

inline Evidence evidence_line(const std::string& screen) {
  Evidence e;
  std::smatch m;
  if (!std::regex_search(screen, m, std::regex(" {11}Evidence: ln\\(Z\\) = (.{20}) \\+/- (.{20})\n"))) return e;
  e.found = true;
  e.logz_text = m[1];
  e.error_text = m[2];
  e.logz = std::strtod(e.logz_text.c_str(), nullptr);
  e.error = std::strtod(e.error_text.c_str(), nullptr);
  return e;
}

class NestedDriver : public fixtures::InProcessRun {
 protected:
  NestedDriver() : InProcessRun(kJob) {}
  void SetUp() override {
    InProcessRun::SetUp();
    nestedsamplingvariables.reset();
    out.str("");
    set_fatal_throws(true);
  }
  void TearDown() override {
    set_fatal_throws(false);
    InProcessRun::TearDown();
  }
  // Model value at point p (x = p): x + y p; the per-point chi-square
  // follows from the observed values, the chi-square itself from the test's
  // function.
  FakeModel fake_model() override {
    FakeModel m = InProcessRun::fake_model();
    m.chi2 = [this](const Array<double, 1>& a) { return chi2(a); };
    return m;
  }

  // x in [xl, xu] and y in [0, 4] free (y fixed at 1 when one_free), z = 2
  // fixed; `objects` live objects, `iterations` iterations, `sets` result sets.
  JobArgs make(int objects, int iterations, int sets = 3, bool one_free = false, double xl = -2.0,
               double xu = 6.0, const std::string& xformat = "ES25.15") {
    fixtures::LineData data;
    data.points = kPoints;
    data.step = 1.0;
    data.a = 1.0;
    data.b = 0.5;
    data.error = [](int) { return 0.25; };
    fixtures::LineJobOptions o;
    o.qualitylimit = sets;
    o.maxiterations = iterations;
    o.sortchi2flag = 0;
    o.algorithmsettings = fixtures::AlgorithmSettings{};
    (*o.algorithmsettings)[2] = objects;
    o.points = fixtures::line_points(data);
    o.parameters = {{"x", 0.5, true, xl, xu, xformat},
                    {"y", 1.0, !one_free, 0.0, 4.0},
                    {"z", 2.0, false, 0.0, 5.0, "F8.3"}};
    o.input_files = {"models/toy.in"};
    o.fitlog = job_dir() / "fit.log";
    return line_job(o);
  }

  fs::path dir() const { return job_dir(); }
  std::string fit_log() const { return read_text_file(dir() / "fit__NS.log"); }
  size_t chi2_log_lines() const { return fixtures::count_records(read_text_file(dir() / "fit__NS.log.chi2")); }

  Chi2Fn chi2 = [](const Array<double, 1>&) { return 1.0; };
};

}  // namespace velor::nested_fixture
