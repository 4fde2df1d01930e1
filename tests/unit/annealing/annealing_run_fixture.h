// The in-process set-up of the annealing driver tests: the fake model layer
// with the line y = a + b x through made-up points, a and b free, c fixed,
// registered in one model input file. Where a case needs a known landscape
// the fake layer's analytic chi-square replaces the data.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/annealing/annealing_driver.h"
#include "algorithms/annealing/annealing_variables.h"
#include "algorithms/driver_frame.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "model/fake_layer.h"
#include "support/format.h"
#include "support/messages.h"

namespace velor {
namespace annealing_fixture {

using fixtures::read_text_file;

namespace fs = std::filesystem;

constexpr int kJob = 4;
constexpr int kPoints = 6;
inline const std::string kNumeric = "nUMnUMnUMnUM";
constexpr int kSchedule = 1, kSimplex = 0;
constexpr int kFast = 1, kCauchy = 2, kBoltzmann = 3;

inline double line_at(double a, double b, int p) { return a + b * 0.5 * p; }
inline double observed(int p) { return line_at(1.0, 2.0, p); }
constexpr double kError = 0.5;

struct Settings {
  int core = kSchedule;
  int schedule = kFast;
  double temperature = 1.0;
  double factor = 0.5;  // temperature factor / learning rate
  int steps = 0;        // dwell / simplex steps per phase
  int reheatings = 0;
};

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// While it lives, PATH holds only the test's root: the live-plot program is
// not found and no plot process starts.
class NoPlotProgram {
 public:
  explicit NoPlotProgram(const fixtures::TempRoot& root) {
    if (const char* p = std::getenv("PATH")) path_ = p;
    setenv("PATH", root.path().c_str(), 1);
  }
  ~NoPlotProgram() { setenv("PATH", path_.c_str(), 1); }
  NoPlotProgram(const NoPlotProgram&) = delete;
  NoPlotProgram& operator=(const NoPlotProgram&) = delete;

 private:
  std::string path_;
};

class AnnealingRun : public fixtures::InProcessRun {
 protected:
  AnnealingRun() : InProcessRun(kJob) {}
  void SetUp() override {
    simulatedannealing_variables.reset();
    simulatedannealing_scipy.reset();
    evaluated.clear();
    chi2 = nullptr;
    // The logs and final files of an earlier case in the same test go.
    for (const auto& e : fs::directory_iterator(root.path()))
      if (e.is_regular_file()) fs::remove(e.path());
    out.str("");
    err.str("");
    InProcessRun::SetUp();
  }
  FakeModel fake_model() override {
    FakeModel m = InProcessRun::fake_model();
    m.values = [this, line = m.values](const Array<double, 1>& a, Array<double, 3>& v) {
      evaluated.push_back({a(1), a(2)});
      line(a, v);
    };
    m.chi2 = [this](const Array<double, 1>& a) {
      if (chi2) return chi2(a(1), a(2));
      double s = 0.0;
      for (int p = 1; p <= kPoints; ++p) s += std::pow((observed(p) - line_at(a(1), a(2), p)) / kError, 2);
      return s;
    };
    return m;
  }

  // y = 1 + 2 x with errors 0.5; a and b free from (a0, b0), c fixed at 7.
  JobArgs make(const Settings& s, double a0 = 1.0, double b0 = 0.0) {
    fixtures::LineData data;
    data.points = kPoints;
    data.a = 1.0;
    data.b = 2.0;
    data.error = [](int) { return kError; };
    fixtures::LineJobOptions o;
    o.qualitylimit = 2;
    o.maxiterations = 1000;
    o.printflag = 1;
    o.sortchi2flag = 0;
    o.algorithmsettings = fixtures::AlgorithmSettings{0.0, static_cast<double>(s.core), static_cast<double>(s.schedule),
                                                      s.temperature, s.factor, static_cast<double>(s.steps),
                                                      static_cast<double>(s.reheatings)};
    o.points = fixtures::line_points(data);
    o.parameters = {{"a", a0, true, -10.0, 10.0, "F8.3"},
                    {"b", b0, true, -10.0, 10.0, "F8.3"},
                    {"c", 7.0, false, 0.0, 10.0, "F6.2"}};
    return line_job(o);
  }

  // Runs the driver; fatal stops become test failures.
  void run(JobArgs& job) {
    set_fatal_throws(true);
    try {
      annealing::mainalg(job);
    } catch (const FatalError& f) {
      ADD_FAILURE() << f.what();
    }
    set_fatal_throws(false);
  }

  // A run in which every vector gets the chi-square 1e99: one move or step
  // per iteration, two iterations, one reheating phase.
  JobArgs run_without_valid_point(int core) {
    chi2 = [](double, double) { return 1e99; };
    Settings s;
    s.core = core;
    s.steps = 1;
    s.reheatings = 1;
    JobArgs job = make(s);
    job.maxiterations = 2;
    run(job);
    return job;
  }

  std::string fit_log() { return read_text_file(root.path() / "fit__SA.log"); }
  std::string parameter_log() { return read_text_file(root.path() / "fit__SA.log.param"); }
  size_t chi2_log_lines() { return lines_of(read_text_file(root.path() / "fit__SA.log.chi2")).size(); }

  // The temperatures of the iteration lines of the fit log.
  std::vector<double> reported_temperatures() {
    std::vector<double> t;
    for (const std::string& l : lines_of(fit_log()))
      if (l.size() > 67 && l.compare(0, 11, std::string(11, ' ')) == 0 && l[20] != ' ' &&
          l.find("Iteration") == std::string::npos && l.find("Limit") == std::string::npos &&
          l.find("Start") == std::string::npos && l.find("Using") == std::string::npos)
        t.push_back(std::stod(l.substr(47, 20)));
    return t;
  }

  std::vector<std::pair<double, double>> evaluated;
  std::function<double(double, double)> chi2;
};

// A landscape with its minimum 0 at (1.1, 1).
inline double bowl(double a, double b) { return (a - 1.1) * (a - 1.1) + (b - 1.0) * (b - 1.0); }

// Checks result set 1 and the parameter table against the point (a, b): the
// model values and per-point chi-square are those of that point.
inline void expect_result_point(const JobArgs& job, double a, double b) {
  EXPECT_DOUBLE_EQ(job.parametersetorg(1, 1), a);
  EXPECT_DOUBLE_EQ(job.parametersetorg(1, 2), b);
  EXPECT_EQ(job.parametersetorg(1, 3), 7.0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(job.parametersetorg(2, i), 0.0) << i;  // fit flags cleared
    EXPECT_EQ(job.finalparameterset(1, i), job.parametersetorg(1, i)) << i;
    EXPECT_EQ(job.finalparameterset(2, i), 0.0) << i;
  }
  for (int p = 1; p <= kPoints; ++p) {
    const double m = line_at(a, b, p);
    EXPECT_NEAR(job.fitfunctionout(1, 1, p, 1), m, 1e-12) << p;
    EXPECT_NEAR(job.chi2values(1, 1, p, 1), std::pow((observed(p) - m) / kError, 2), 1e-12) << p;
    EXPECT_EQ(job.fitfunctionout(2, 1, p, 1), 0.0);
  }
}

}  // namespace annealing_fixture
}  // namespace velor
