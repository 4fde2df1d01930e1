// One whole generation of the genetic algorithm pinned draw by draw: the
// seed, the operator draws before the operators' own draws, the children of
// the parent pairs (an odd parent count leaves a cleared child that the
// repair moves onto the lower limit), the mutants drawn from the distinct
// children, and the batches in the order children, mutants, re-evaluated
// site, as the chi-square log shows them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/genetic/genetic_driver.h"
#include "algorithms/genetic/genvariables.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "framework/random.h"
#include "model/fake_layer.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

constexpr int kJob = 6;

// The first free value of every chi-square log line.
std::vector<double> logged_first_values(const std::string& log) {
  std::vector<double> values;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string chi2, a;
    fields >> chi2 >> a;
    values.push_back(std::stod(a));
  }
  return values;
}

// The model is the constant a, the data 6 at x = 1, 2, 3; c is fixed.
class GeneticGeneration : public fixtures::InProcessRun {
 protected:
  GeneticGeneration() : InProcessRun(kJob) {}
  void SetUp() override {
    InProcessRun::SetUp();
    genvariables.reset();
  }
  double line_value(const Array<double, 1>& a, double) override { return a(1); }
  FakeModel fake_model() override {
    FakeModel m = InProcessRun::fake_model();
    m.chi2 = [](const Array<double, 1>& a) { return (a(1) - 6.0) * (a(1) - 6.0) + 1.0; };
    return m;
  }
};

TEST_F(GeneticGeneration, OneGenerationDrawByDraw) {
  // One free gene in [2, 10]: the whole start population sits on 2 without
  // a draw. Four chromosomes: three parents, two mutants.
  fixtures::LineData data;
  data.points = 3;
  data.step = 1.0;
  data.a = 6.0;
  data.b = 0.0;
  data.error = [](int) { return 1.0; };
  fixtures::LineJobOptions o;
  o.maxiterations = 1;
  o.sortchi2flag = 0;
  o.algorithmsettings = fixtures::AlgorithmSettings{};
  (*o.algorithmsettings)[2] = 4;
  o.points = fixtures::line_points(data);
  o.parameters = {{"a", 5.0, true, 2.0, 10.0}, {"c", 1.0, false, 0.0, 5.0, "F8.3"}};
  o.input_files = {"models/one.in"};
  JobArgs job = line_job(o);

  ScriptedDeviates script({
      0.3,                 // the seeding draw
      0.105,               // selection draw 10: random selection
      0.0, 0.5, 0.9,       // parents: rows 1, 2, 3 (row 3 then replaced by the best)
      0.105,               // crossover draw 10: discrete crossover
      0.5,                 // pair (1, 2), equal genes: child 2 = 2 + 8 x 0.5
      0.7, 0.25,           // mutant 1: child row 2, gene 1 := 4 (no gene draw for one gene)
      0.2, 0.75,           // mutant 2: child row 1, gene 1 := 8
  });
  genetic::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(script.used(), 11u);

  // start population; children 2, 6 and the cleared third child moved onto
  // the lower limit; mutants 4 and 8; site 1 (= 6) evaluated once more
  const std::vector<double> expected{2, 2, 2, 2, 2, 6, 2, 4, 8, 6};
  EXPECT_EQ(logged_first_values(fixtures::read_text_file(root.path() / "fit__Genetic.log.chi2")), expected);
  EXPECT_EQ(job.finalparameterset(1, 1), 6.0);
  EXPECT_EQ(job.parametersetorg(1, 1), 6.0);
}

}  // namespace
}  // namespace velor
