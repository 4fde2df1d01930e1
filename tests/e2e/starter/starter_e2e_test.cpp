// The job starter as a whole program under MPI, with a stand-in driver and
// worker loop: result file against its golden file, the job files afterwards,
// and every start-up failure ending non-zero with the workers released.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

// Two observation files of two points, three parameters, two result sets.
JobArgs stub_job(int processes) {
  JobArgs job = fx::make_job({2, 2, 1, 1, 1, 3, 2, 31});
  fx::fill_observations(job);
  fx::set_parameter(job, 1, "Temperature", "nUMnUMnUMnUM", 150.0, 1, 10.0, 500.0);
  fx::set_parameter(job, 2, "Width", "nUMnUMnUMnUM", 2.5, 0, 0.5, 10.0);
  fx::set_parameter(job, 3, "Offset", "nUMnUMnUMnUM", -3.75, 1, -20.0, 20.0);
  job.parallelizationflag = processes;
  return job;
}

fx::ProgramRun run_stub(int processes, const std::vector<std::string>& args, const fx::EnvChanges& env) {
  return fx::run_mpi(processes, STUB_PROGRAM, args, env);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(StarterProgram, ResultEqualsGoldenFileForOneAndThreeProcesses) {
  const std::string golden = fx::read_text_file(fs::path(GOLDEN_DIR) / "stub_two_files.dat");
  struct Case {
    int processes;
    bool trailing_slash;
  };
  for (const Case c : {Case{1, true}, Case{3, true}, Case{1, false}}) {
    SCOPED_TRACE("processes " + std::to_string(c.processes) + (c.trailing_slash ? " with" : " without") +
                 " final slash");
    fx::TempRoot root;
    const JobArgs job = stub_job(c.processes);
    const fs::path dir = fx::write_job_files(root.path(), job);
    const std::string general = fx::read_text_file(dir / kGeneralJobFile);
    const std::string env = c.trailing_slash ? root.env_value() : root.path().string();
    const auto run = run_stub(c.processes, fx::command_line(job), {{"VELORTempDirectory", env}});
    ASSERT_EQ(run.exit_status, 0) << describe(run);
    EXPECT_EQ(run.out, "");  // the normal path prints nothing
    ASSERT_TRUE(fs::exists(dir / kResultFile));
    EXPECT_EQ(fx::read_text_file(dir / kResultFile), golden);
    EXPECT_FALSE(fs::exists(dir / kSpecificJobFile));
    EXPECT_EQ(fx::read_text_file(dir / kGeneralJobFile), general);
  }
}

TEST(StarterProgram, NoArgumentsPrintsItsBlockAndFails) {
  for (int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    fx::TempRoot root;
    const auto run = run_stub(processes, {}, {{"VELORTempDirectory", root.env_value()}});
    EXPECT_NE(run.exit_status, 0) << describe(run);
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(contains(run.out, " \nError in program Starter:\n  There are no comment line arguments defined.\n \n"))
        << describe(run);
    EXPECT_TRUE(contains(run.err, "STOP  Program aborted!")) << describe(run);
  }
}

// Start-up failures after the command line: each ends non-zero, names its
// cause, writes no result file, and releases the workers (no hang). One test
// per case so that the runs can go in parallel.
struct FailureCase {
  std::string name;
  int processes;
  std::function<void(const fs::path& job_dir)> spoil;
  std::function<std::vector<std::string>(std::vector<std::string>)> args;
  std::function<fx::EnvChanges(const fx::TempRoot&)> env;
  std::function<std::string(const fs::path& job_dir)> message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Spoils the job with maxiterations (record 2 of the specific job file) = n,
// which the stub driver reads as an order to fail.
std::function<void(const fs::path&)> set_maxiterations(int n) {
  return [n](const fs::path& d) {
    std::string s = fx::read_text_file(d / kSpecificJobFile);
    s.replace(s.find("\n0\n"), 3, "\n" + std::to_string(n) + "\n");
    fx::write_text_file(d / kSpecificJobFile, s);
  };
}

std::vector<FailureCase> failure_cases() {
  const auto keep_args = [](std::vector<std::string> a) { return a; };
  const auto root_env = [](const fx::TempRoot& r) { return fx::EnvChanges{{"VELORTempDirectory", r.env_value()}}; };
  return {
      {"MissingGeneralJobFile", 3, [](const fs::path& d) { fs::remove(d / kGeneralJobFile); }, keep_args, root_env,
       [](const fs::path& d) { return "cannot open file " + (d / kGeneralJobFile).string(); }},
      {"MissingSpecificJobFile", 1, [](const fs::path& d) { fs::remove(d / kSpecificJobFile); }, keep_args,
       root_env, [](const fs::path& d) { return "cannot open file " + (d / kSpecificJobFile).string(); }},
      {"ShortGeneralJobFile", 3,
       [](const fs::path& d) {
         std::string g = fx::read_text_file(d / kGeneralJobFile);
         fx::write_text_file(d / kGeneralJobFile, g.substr(0, g.find("Width")));
       },
       keep_args, root_env, [](const fs::path& d) { return (d / kGeneralJobFile).string() + ", record 26"; }},
      {"FitFlagNotZeroOrOne", 3,
       [](const fs::path& d) {
         std::string s = fx::read_text_file(d / kSpecificJobFile);
         s.replace(s.find("2.5 0 "), 6, "2.5 0.5 ");
         fx::write_text_file(d / kSpecificJobFile, s);
       },
       keep_args, root_env, [](const fs::path&) { return "fit flag of parameter 2 (\"Width\")"; }},
      // Nothing is sized from a negative count: it is refused where it is read.
      {"NegativePointCount", 3,
       [](const fs::path& d) {
         JobArgs job = stub_job(3);
         job.lengthexpdataorg(1) = -3;
         fx::write_text_file(d / kGeneralJobFile, fx::general_file_text(job));
       },
       keep_args, root_env,
       [](const fs::path& d) {
         return (d / kGeneralJobFile).string() +
                ", record 7: number of points of observation file 1 is -3; a count cannot be negative";
       }},
      {"ThreeCommandLineValues", 3, nullptr,
       [](std::vector<std::string> a) { return std::vector<std::string>(a.begin(), a.begin() + 3); }, root_env,
       [](const fs::path&) { return "command-line argument 4 (maxcoly) is missing"; }},
      {"TempDirectoryUnset", 1, nullptr, keep_args,
       [](const fx::TempRoot&) { return fx::EnvChanges{{"VELORTempDirectory", std::nullopt}}; },
       [](const fs::path&) { return "VELORTempDirectory is not set or empty"; }},
      {"TempDirectoryBlank", 3, nullptr, keep_args,
       [](const fx::TempRoot&) { return fx::EnvChanges{{"VELORTempDirectory", "   "}}; },
       [](const fs::path&) { return "VELORTempDirectory is not set or empty"; }},
      {"ProcessCountDiffersFromJob", 1, nullptr, keep_args, root_env,
       [](const fs::path&) { return "the job asks for 3 processes"; }},
      {"DriverThrows", 3, set_maxiterations(-1), keep_args, root_env,
       [](const fs::path&) { return "The algorithm driver failed: stub driver asked to fail"; }},
      // The library's failure in the system's words, with the step it broke.
      {"DriverRunsOutOfMemory", 3, set_maxiterations(-2), keep_args, root_env,
       [](const fs::path&) {
         return "The algorithm driver failed while running the stub core: memory could not be allocated";
       }},
  };
}

class StartUpFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartUpFailure, EndsNonZeroNamingTheCause) {
  const FailureCase& c = GetParam();
  fx::TempRoot root;
  const JobArgs job = stub_job(3);
  const fs::path dir = fx::write_job_files(root.path(), job);
  if (c.spoil) c.spoil(dir);
  const auto run = run_stub(c.processes, c.args(fx::command_line(job)), c.env(root));
  EXPECT_NE(run.exit_status, 0) << describe(run);
  EXPECT_EQ(run.signal, 0);
  EXPECT_TRUE(contains(run.err, " \nError in program Starter:\n")) << describe(run);
  EXPECT_TRUE(contains(run.err, c.message(dir))) << describe(run);
  EXPECT_FALSE(fs::exists(dir / kResultFile));
}

INSTANTIATE_TEST_SUITE_P(StarterProgram, StartUpFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return i.param.name; });

// A result file that cannot be written whole is not left behind for the
// front-end to read as a finished run. The disk fills while the driver runs
// (the stub driver links the result file to /dev/full).
TEST(StarterProgram, ResultFileThatCannotBeWrittenIsRemoved) {
  fx::TempRoot root;
  const JobArgs job = stub_job(3);
  const fs::path dir = fx::write_job_files(root.path(), job);
  set_maxiterations(-3)(dir);
  const auto run = run_stub(3, fx::command_line(job), {{"VELORTempDirectory", root.env_value()}});
  EXPECT_NE(run.exit_status, 0) << describe(run);
  EXPECT_TRUE(contains(run.err, "Can not write the file " + (dir / kResultFile).string() +
                                    "; the incomplete file has been removed."))
      << describe(run);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kResultFile)));
}


// The front-end runs the calls of a job one after another in one directory
// and reads the result file after each: what an earlier call left there is
// gone before the driver runs, so a call that stops leaves no result of the
// call before it. What cannot be removed ends the run naming it, before the
// driver, with the workers released.
TEST(StarterProgram, EarlierResultFileIsRemovedBeforeTheDriverRuns) {
  fx::TempRoot root;
  const JobArgs job = stub_job(3);
  const fx::EnvChanges env{{"VELORTempDirectory", root.env_value()}};
  fs::path dir = fx::write_job_files(root.path(), job);
  ASSERT_EQ(run_stub(3, fx::command_line(job), env).exit_status, 0);
  ASSERT_TRUE(fs::is_regular_file(dir / kResultFile));

  dir = fx::write_job_files(root.path(), job);
  set_maxiterations(-1)(dir);
  const auto failed = run_stub(3, fx::command_line(job), env);
  EXPECT_NE(failed.exit_status, 0) << describe(failed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kResultFile))) << describe(failed);

  // A directory in the result file's place cannot be removed.
  fs::create_directories(dir / kResultFile / "kept");
  dir = fx::write_job_files(root.path(), job);
  const auto refused = run_stub(3, fx::command_line(job), env);
  EXPECT_NE(refused.exit_status, 0) << describe(refused);
  EXPECT_EQ(refused.signal, 0);
  EXPECT_TRUE(contains(refused.err, "Can not remove the file " + (dir / kResultFile).string() + ": "))
      << describe(refused);
  EXPECT_TRUE(fs::exists(dir / kResultFile / "kept"));
}

}  // namespace
}  // namespace velor
