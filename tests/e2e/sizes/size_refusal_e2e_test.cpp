// Typing mistakes of a front-end that size memory: every program refuses a
// size it cannot hold before it allocates anything, with the input named, and
// a result file that cannot be written whole is not left behind. The programs
// run under an address-space limit of 4 GiB with three processes; every size
// below needs more than that, while each of its arrays alone would fit, so a
// program that allocated first and failed later would grow by gigabytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "small_job.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr const char* kAddressSpace = "4294967296";  // 4 GiB
constexpr long kLargestProcessKiB = 100 * 1024;
constexpr int kProcesses = 3;

using Model = fx::JobModel;

// Algorithm setting 3 (the bees, the objects) set, every other one 0.
fx::AlgorithmSettings setting3(double value) {
  fx::AlgorithmSettings s{};
  s[2] = value;
  return s;
}

struct SizeCase {
  std::string name;
  std::string program;
  Model model = Model::Line;
  std::optional<fx::AlgorithmSettings> settings;  // unset: the job builder's own
  int position = 0;                                // a command-line value to replace (1..8), 0: none
  std::string value;
  // Spoils the written job (its directory and the job as written).
  std::function<void(const fs::path&, JobArgs)> spoil;
  // The texts the program must print (on either standard stream).
  std::function<std::vector<std::string>(const fs::path&)> message;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> size_message(const std::string& input) {
  return {input + " asks for ", "this process may use (address-space limit)"};
}

void negative_point_count(const fs::path& dir, JobArgs job) {
  job.lengthexpdataorg(1) = -3;
  fx::write_text_file(dir / kGeneralJobFile, fx::general_file_text(job));
}

std::vector<std::string> negative_count_message(const fs::path& dir) {
  return {(dir / kGeneralJobFile).string() +
          ", record 7: number of points of observation file 1 is -3; a count cannot be negative"};
}

std::vector<SizeCase> size_cases() {
  const auto points = [](const std::string& program, Model model) {
    return SizeCase{"MaximumPoints", program, model, {}, 2, "150000000", nullptr,
                    [](const fs::path&) { return size_message("Command-line value 2 (maxexplength = 150000000)"); }};
  };
  auto named = [](SizeCase c, const std::string& name) {
    c.name = name;
    return c;
  };
  return {
      named(points(FIT_LM_MPI, Model::Line), "MaximumPointsFitLmMpi"),
      named(points(FIT_LM, Model::Toy), "MaximumPointsFitLm"),
      named(points(FIT_GENETIC_MPI, Model::Line), "MaximumPointsFitGeneticMpi"),
      named(points(FIT_NESTED_MPI, Model::Line), "MaximumPointsFitNestedMpi"),
      named(points(FIT_CALL_MPI, Model::Line), "MaximumPointsFitCallMpi"),
      {"MaximumRangesFitLmMpi", FIT_LM_MPI, Model::Line, {}, 5, "300000000", nullptr,
       [](const fs::path&) { return size_message("Command-line value 5 (maxnumberranges = 300000000)"); }},
      {"BeesFitBeesMpi", FIT_BEES_MPI, Model::Line, setting3(2e8), 0, "", nullptr,
       [](const fs::path&) { return size_message("The number of bees (algorithm setting 3 = 200000000.00000000)"); }},
      {"ObjectsFitNestedMpi", FIT_NESTED_MPI, Model::Line, setting3(2e8), 0, "", nullptr,
       [](const fs::path&) { return size_message("The number of objects (algorithm setting 3 = 200000000)"); }},
      {"ObjectsFitNested", FIT_NESTED, Model::Toy, setting3(2e8), 0, "", nullptr,
       [](const fs::path&) { return size_message("The number of objects (algorithm setting 3 = 200000000)"); }},
      {"NegativePointCountFitLmMpi", FIT_LM_MPI, Model::Line, {}, 0, "", negative_point_count,
       negative_count_message},
      {"NegativePointCountFitGeneticMpi", FIT_GENETIC_MPI, Model::Line, {}, 0, "", negative_point_count,
       negative_count_message},
  };
}

fx::SmallJob write_job(const fx::TempRoot& root, const SizeCase& c) {
  fx::RunOptions o;
  o.processes = kProcesses;
  o.maxiterations = 2;
  if (c.settings) o.algorithmsettings = c.settings;
  return fx::write_small_job(root.path(), c.model, o);
}

class SizeRefusal : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeRefusal, EndsAtOnceNamingTheInput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit these runs have";
#endif
  const SizeCase& c = GetParam();
  fx::TempRoot root;
  fx::SmallJob w = write_job(root, c);
  if (c.spoil) c.spoil(w.dir, w.job);
  if (c.position > 0) w.arguments[static_cast<size_t>(c.position - 1)] = c.value;

  std::vector<std::string> argv{"/usr/bin/prlimit", std::string("--as=") + kAddressSpace, "--",
                                "/bin/bash",        fx::mpirun_script(),                  std::to_string(kProcesses),
                                c.program};
  argv.insert(argv.end(), w.arguments.begin(), w.arguments.end());
  const fx::ProgramRun run = fx::run_program(argv, {{"VELORTempDirectory", root.env_value()}});

  ASSERT_TRUE(run.started);
  EXPECT_NE(run.exit_status, 0) << describe(run);
  EXPECT_EQ(run.signal, 0) << describe(run);
  for (const std::string& text : c.message(w.dir))
    EXPECT_NE((run.out + run.err).find(text), std::string::npos) << "missing: " << text << "\n" << describe(run);
  for (const char* library : {"std::", "bad_alloc", "max_size"})
    EXPECT_EQ((run.out + run.err).find(library), std::string::npos) << library << "\n" << describe(run);
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.dir / kResultFile))) << describe(run);
  EXPECT_LT(run.max_rss_kib, kLargestProcessKiB) << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Programs, SizeRefusal, ::testing::ValuesIn(size_cases()),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return i.param.name; });

}  // namespace
}  // namespace velor
