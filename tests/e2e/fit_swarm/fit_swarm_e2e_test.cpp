// fit-swarm-mpi run under tests/mpirun.sh on the line-model example job.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "example_run.h"
#include "fixtures/jobs/fit_run.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/result_reader.h"
#include "lm_example_job.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

struct SwarmRun : lmjob::ExampleRun {
  fixtures::ResultFile file;  // the result file read back
};

SwarmRun fit(const fixtures::TempRoot& root, lmjob::Options o, int processes) {
  o.processes = processes;
  o.algorithmsettings = fixtures::AlgorithmSettings{};  // setting 3 = 0: 3 nfit + 1 particles
  SwarmRun r;
  static_cast<lmjob::ExampleRun&>(r) = lmjob::run_example(FIT_SWARM_MPI, root, o, processes, "fit__PSO.log");
  if (r.result_exists) r.file = fixtures::read_result_file(r.ex.dir / kResultFile, r.ex.job);
  return r;
}

TEST(FitSwarmMpi, SameResultWithOneAndThreeProcesses) {
  lmjob::Options o;
  o.noise = 0.05;
  o.maxiterations = 2;
  o.qualitylimit = 3;
  fixtures::TempRoot one, three;
  const SwarmRun a = fit(one, o, 1);
  const SwarmRun b = fit(three, o, 3);
  ASSERT_EQ(a.run.exit_status, 0) << a.run.out << a.run.err;
  ASSERT_EQ(b.run.exit_status, 0) << b.run.out << b.run.err;
  EXPECT_EQ(a.file.status, 0);
  EXPECT_TRUE(fixtures::same_results(a, b));
  EXPECT_EQ(a.file.sets.size(), 3u);
  for (int s = 1; s <= 4; ++s)
    EXPECT_EQ(fs::exists(a.ex.dir / ("example__PSO__site_" + std::to_string(s) + ".out.input")), s <= 3) << s;
}

// The first value of a text line, and the values after it.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// Without noise, CO's column density and velocity offset free: the result
// set 1 is the best vector of the whole run (the first line of the sorted
// chi-square log, its values in the registered ES20.12 form), its per-point
// chi-squares add up to that line's chi-square, and the run has lowered the
// chi-square of its first report by more than a factor of ten. (The sorted log
// begins with a header line; each line then holds its number first.)
TEST(FitSwarmMpi, NoiseFreeFitOfTwoParameters) {
  lmjob::Options o;
  o.noise = 0.0;
  o.maxiterations = 100;
  o.free = std::vector<fixtures::ParameterRef>{"N_tot[[1]]", "V_off[[1]]"};
  fixtures::TempRoot root;
  const SwarmRun r = fit(root, o, 2);
  ASSERT_EQ(r.run.exit_status, 0) << r.run.out << r.run.err;
  ASSERT_EQ(r.ex.free.size(), 2u);
  const size_t second = r.chi2log.find('\n') + 1;
  std::vector<double> best = numbers(r.chi2log.substr(second, r.chi2log.find('\n', second) - second));
  ASSERT_EQ(best.size(), 4u) << r.chi2log.substr(0, 300);
  EXPECT_EQ(best.front(), 1.0);
  best.erase(best.begin());
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(r.ex.free[k].name);
    EXPECT_NEAR(r.file.sets.at(0).parameters.at(r.ex.free[k].index - 1), best[k + 1], 1e-11 * std::fabs(best[k + 1]) + 1e-12);
  }
  double chi2 = 0.0;
  const auto& per_point = r.file.sets.at(0).chi2;
  for (size_t i = 0; i < per_point.size(); ++i) chi2 += per_point.data()[i];
  EXPECT_NEAR(chi2, best[0], 1e-9 * best[0]);
  const std::string& log = r.log;
  const std::string report1 = "\n" + std::string(20, ' ') + "1     ";
  const size_t at = log.find(report1);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_LT(best[0], 0.1 * numbers(log.substr(at + report1.size(), 30)).at(0));
  EXPECT_NE(log.find("Number of iterations is equal to max. number of iterations =    100"), std::string::npos);
}

}  // namespace
}  // namespace velor
