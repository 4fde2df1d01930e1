// fit-lm-mpi run under tests/mpirun.sh on a job of the real line model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "example_run.h"
#include "fixtures/jobs/fit_run.h"
#include "fixtures/jobs/job_writer.h"
#include "lm_example_job.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

using FitRun = lmjob::ExampleRun;

// final_slash: VELORTempDirectory ends in "/" (as the front-end writes it) or
// names the root without it.
FitRun fit(const fixtures::TempRoot& root, const lmjob::Options& o, int processes, bool final_slash = true) {
  return lmjob::run_example(FIT_LM_MPI, root, o, processes, "fit__LM.log", final_slash);
}

// Both variants on noisy data give the same numbers with one and three
// processes; the damping-factor variant finds the true values within three
// error estimates.
TEST(FitLmMpi, SameResultWithOneAndThreeProcesses) {
  for (int version : {2, 1}) {
    SCOPED_TRACE(version);
    lmjob::Options o;
    o.version = version;
    o.noise = 0.05;
    o.maxiterations = 40;
    fixtures::TempRoot one, three;
    o.processes = 1;
    const FitRun a = fit(one, o, 1);
    o.processes = 3;
    const FitRun b = fit(three, o, 3);
    ASSERT_EQ(a.run.exit_status, 0) << a.run.out << a.run.err;
    ASSERT_EQ(b.run.exit_status, 0) << b.run.out << b.run.err;
    EXPECT_EQ(a.table.status, 0);
    EXPECT_TRUE(fixtures::same_results(a, b));
    EXPECT_TRUE(fs::exists(a.ex.dir / "example__LM__call_1.out.input"));
    EXPECT_FALSE(fs::exists(a.ex.dir / "specific-alg-variables__input.dat"));
    if (version != 2) continue;
    for (const auto& f : a.ex.free) {
      const auto& row = a.table.rows[f.index - 1];
      SCOPED_TRACE(f.name);
      EXPECT_GT(row[1], 0.0);
      EXPECT_LT(std::fabs(row[0] - f.truth), 3.0 * row[1]);
    }
  }
}

// Without noise both variants find the true values. The trust-region
// Jacobian is a forward difference of the chi-square contributions, whose
// curvature term limits how close to the minimum it leads: a small variation
// step lets it reach the true values to far better than 1e-4.
TEST(FitLmMpi, NoiseFreeRecoveryByBothVariants) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    lmjob::Options o;
    o.version = version;
    o.noise = 0.0;
    o.processes = 2;
    o.maxiterations = version == 1 ? 60 : 100;
    if (version == 1) o.gradient_variation = 1e-7;
    fixtures::TempRoot root;
    const FitRun r = fit(root, o, 2);
    ASSERT_EQ(r.run.exit_status, 0) << r.run.out << r.run.err;
    ASSERT_EQ(r.table.status, 0);
    for (const auto& f : r.ex.free) {
      SCOPED_TRACE(f.name);
      EXPECT_NEAR(r.table.rows[f.index - 1][0], f.truth, 1e-4 * std::fabs(f.truth));
      if (version == 1) {
        EXPECT_EQ(r.table.rows[f.index - 1][1], 0.0);
      }
    }
  }
}

// What the root holds besides the job directory, by name.
std::vector<std::string> entries_beside(const fixtures::TempRoot& root, const fs::path& job_dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root.path()))
    if (e.path() != job_dir) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The job directory is the same whether or not VELORTempDirectory ends in
// "/": the same result file, chi-square log and final model input file, and
// nothing written beside the job directory.
TEST(FitLmMpi, RootWithoutFinalSlashGivesTheSameResultFiles) {
  lmjob::Options o;
  o.noise = 0.05;
  o.maxiterations = 10;
  for (int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    o.processes = processes;
    fixtures::TempRoot with_root, without_root;
    const FitRun with = fit(with_root, o, processes);
    const FitRun without = fit(without_root, o, processes, false);
    ASSERT_EQ(with.run.exit_status, 0) << with.run.out << with.run.err;
    ASSERT_EQ(without.run.exit_status, 0) << without.run.out << without.run.err;
    EXPECT_FALSE(without.result.empty());
    EXPECT_EQ(without.result, with.result);
    EXPECT_EQ(without.chi2log, with.chi2log);
    // The final model input file names the database inside the job root.
    const auto input = [](const FitRun& r, const fixtures::TempRoot& root) {
      const fs::path path = r.ex.dir / "example__LM__call_1.out.input";
      if (!fs::exists(path)) return std::string("(missing)");
      std::string text = fixtures::read_text_file(path);
      for (size_t at; (at = text.find(root.path().string())) != std::string::npos;)
        text.replace(at, root.path().string().size(), "<root>");
      return text;
    };
    EXPECT_EQ(input(without, without_root), input(with, with_root));
    EXPECT_EQ(entries_beside(without_root, without.ex.dir), entries_beside(with_root, with.ex.dir));
  }
}

// A version that names no variant ends the run with a failure: non-zero
// status in the result file and a non-zero exit, workers released.
TEST(FitLmMpi, UnknownVersionFails) {
  lmjob::Options o;
  o.version = 5;
  o.processes = 3;
  fixtures::TempRoot root;
  const FitRun r = fit(root, o, 3);
  EXPECT_NE(r.run.exit_status, 0);
  EXPECT_EQ(r.run.signal, 0);
  EXPECT_NE(r.table.status, 0);
  EXPECT_NE(r.run.out.find("must be 1 (MINPACK) or 2 (Numerical Recipes)"), std::string::npos) << r.run.out;
  EXPECT_FALSE(fs::exists(r.ex.dir / "example__LM__call_1.out.input"));
}

}  // namespace
}  // namespace velor
