// fit-annealing-mpi run under tests/mpirun.sh on the line-model example job
// (the job builder of the Levenberg-Marquardt tests, with the annealing
// settings).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "example_run.h"
#include "fixtures/jobs/fit_run.h"
#include "fixtures/jobs/job_writer.h"
#include "lm_example_job.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

constexpr int kScheduleCore = 1, kSimplexCore = 0;

using FitRun = lmjob::ExampleRun;

FitRun fit(const fixtures::TempRoot& root, const lmjob::Options& o, int processes) {
  return lmjob::run_example(FIT_ANNEALING_MPI, root, o, processes, "fit__SA.log");
}

size_t line_count(const std::string& text) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

// Both cores give the same files with one and three processes; the fit
// flags come back cleared and the final model input file carries the call
// index of a job of one call.
TEST(FitAnnealingMpi, SameFilesWithOneAndThreeProcesses) {
  for (int core : {kScheduleCore, kSimplexCore}) {
    SCOPED_TRACE(core);
    lmjob::Options o;
    o.noise = 0.05;
    o.maxiterations = 6;
    o.algorithmsettings = fixtures::annealing_settings(core, 1, core == kScheduleCore ? 1.0 : 0.05, 0.9, 3, 1);
    fixtures::TempRoot one, three;
    o.processes = 1;
    const FitRun a = fit(one, o, 1);
    o.processes = 3;
    const FitRun b = fit(three, o, 3);
    ASSERT_EQ(a.run.exit_status, 0) << a.run.out << a.run.err;
    ASSERT_EQ(b.run.exit_status, 0) << b.run.out << b.run.err;
    EXPECT_EQ(a.table.status, 0);
    EXPECT_TRUE(fixtures::same_results(a, b));
    ASSERT_EQ(a.table.rows.size(), static_cast<size_t>(a.ex.job.parameternumber));
    for (const auto& row : a.table.rows) EXPECT_EQ(row[1], 0.0);
    EXPECT_TRUE(fs::exists(a.ex.dir / "example__SA__call_1.out.input"));
    EXPECT_TRUE(fs::exists(a.ex.dir / "fit__SA.log"));
  }
}

// The annealed simplex on the noise-free spectrum finds all five values.
TEST(FitAnnealingMpi, SimplexFindsTheNoiseFreeValues) {
  lmjob::Options o;
  o.noise = 0.0;
  o.sortchi2flag = 0;  // one chi-square log line per evaluation
  // Offsets of 10 % around the best point at every reheating, 100 steps per
  // phase, five phases.
  o.maxiterations = 2000;
  o.algorithmsettings = fixtures::annealing_settings(kSimplexCore, 0, 0.1, 0.9, 100, 5);
  o.processes = 3;
  fixtures::TempRoot root;
  const FitRun r = fit(root, o, 3);
  ASSERT_EQ(r.run.exit_status, 0) << r.run.out << r.run.err;
  EXPECT_EQ(r.table.status, 0);
  const size_t evaluations = line_count(r.chi2log);
  EXPECT_LE(evaluations, 2000u);
  for (const lmjob::FreeParameter& p : r.ex.free) {
    const double v = r.table.rows[p.index - 1][0];
    EXPECT_NEAR(v, p.truth, 0.01 * std::fabs(p.truth)) << p.name;
  }
}

}  // namespace
}  // namespace velor
