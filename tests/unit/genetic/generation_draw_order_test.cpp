// One whole generation of the genetic algorithm pinned draw by draw: the
// seed, the operator draws before the operators' own draws, the children of
// the parent pairs (an odd parent count leaves a cleared child that the
// repair moves onto the lower limit), the mutants drawn from the distinct
// children, and the batches in the order children, mutants, re-evaluated
// site, as the chi-square log shows them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/genetic/genetic_driver.h"
#include "algorithms/genetic/genvariables.h"
#include "fixtures/jobs/job_writer.h"
#include "framework/functioncalling.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "model/fake_layer.h"
#include "model/model.h"
#include "support/messages.h"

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

TEST(GeneticGeneration, OneGenerationDrawByDraw) {
  fixtures::TempRoot root;
  variables.reset();
  functioncalling.reset();
  model.reset();
  genvariables.reset();
  set_last_driver_status(0);
  setenv("VELORTempDirectory", root.env_value().c_str(), 1);
  fs::create_directories(root.job_dir(kJob));
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  FakeModel m;
  m.values = [](const Array<double, 1>& a, Array<double, 3>& v) {
    for (int p = 1; p <= variables.lengthexpdata(1); ++p) v(1, p, 1) = a(1);
  };
  m.chi2 = [](const Array<double, 1>& a) { return (a(1) - 6.0) * (a(1) - 6.0) + 1.0; };
  install_fake_layer(m);

  // One free gene in [2, 10]: the whole start population sits on 2 without
  // a draw. Four chromosomes: three parents, two mutants.
  fixtures::JobSizes sz;
  sz.maxexplength = 3;
  sz.parameternumber = 2;
  sz.qualitylimit = 1;
  sz.jobid = kJob;
  JobArgs job = fixtures::make_job(sz);
  fixtures::set_one_observation_file(job, {1, 2, 3}, {6, 6, 6}, {1, 1, 1});
  fixtures::set_parameter(job, 1, "a[[1]]", "nUMnUMnUMnUM", 5.0, 1.0, 2.0, 10.0);
  fixtures::set_parameter(job, 2, "c[[1]]", "nUMnUMnUMnUM", 1.0, 0.0, 0.0, 5.0);
  job.algorithmsettings(3) = 4;
  job.maxiterations = 1;
  job.chi2limit = 0.0;
  job.plotiteration = 1;
  job.sortchi2flag = 0;
  job.numberinputfiles = 1;
  job.numberoutputfiles = 0;
  job.maxinputlines = 1;
  job.maxparameter = 2;
  job.fitlog = (root.path() / "fit.log").string();
  fixtures::InputRegistration reg;
  reg.fit_function_in = "models/one.in";
  reg.parameters = {{0, 0, "a", "ES25.15", "a=", "", "true"}, {0, 1, "c", "F8.3", " c=", "", "true"}};
  fixtures::write_input_registration(root.job_dir(kJob), 1, reg);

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
  set_std_streams(nullptr, nullptr);
  set_log_stream(nullptr);
  unsetenv("VELORTempDirectory");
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
