// The external-program layer under MPI: the probe program runs with 1, 2 and
// 3 processes; results, best sites and run counts must not depend on the
// process count, every rank must hold rank 0's state after the set-up
// broadcast, and the failures end the whole run with a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"

namespace {

using velor::fixtures::ProgramRun;
using velor::fixtures::read_text_file;
using velor::fixtures::run_mpi;
using velor::fixtures::TempRoot;

struct ProbeRun {
  ProgramRun run;
  std::string output;
};

ProbeRun probe(int processes, const std::string& mode, const std::string& argument = "") {
  TempRoot root;
  std::filesystem::create_directories(root.job_dir(17));
  const std::string out = (root.path() / "probe.out").string();
  ProbeRun r;
  r.run = run_mpi(processes, EXTERNAL_MPI_PROBE,
                  {mode, root.path().string(), argument.empty() ? out : argument},
                  {{"VELORTempDirectory", root.env_value()}});
  if (std::filesystem::exists(out)) r.output = read_text_file(out);
  return r;
}

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The value printed after "  chi2 <v>" in the named section.
double chi2_of(const std::string& text, const std::string& section, int v) {
  std::istringstream in(text.substr(text.find(section + "\n")));
  std::string line;
  std::getline(in, line);
  const std::string key = "  chi2 " + std::to_string(v);
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
  ADD_FAILURE() << "no " << key << " in " << section;
  return -1;
}

TEST(ExternalLayerMpi, SameResultsForOneTwoAndThreeProcesses) {
  std::vector<ProbeRun> runs;
  for (int n : {1, 2, 3}) {
    runs.push_back(probe(n, "batch"));
    const ProbeRun& r = runs.back();
    ASSERT_EQ(r.run.exit_status, 0) << n << " processes:\n" << r.run.out << r.run.err;
  }
  const std::string& text = runs[0].output;
  EXPECT_EQ(runs[1].output, text);
  EXPECT_EQ(runs[2].output, text);

  // The exact vector fits, the vectors beyond a limit are not run.
  EXPECT_EQ(chi2_of(text, "batch", 2), 0.0);
  EXPECT_EQ(chi2_of(text, "batch", 3), 1e99);
  EXPECT_EQ(chi2_of(text, "batch", 6), 1e99);
  EXPECT_GT(chi2_of(text, "batch", 5), 0.0);
  // The cache answers the vectors that cannot enter the sites, whichever
  // rank they were dealt to; the one that could enter is run.
  EXPECT_EQ(chi2_of(text, "cached", 1), 123.0);
  EXPECT_GT(chi2_of(text, "cached", 2), 0.5);
  EXPECT_EQ(chi2_of(text, "cached", 3), 456.0);
  // 5 + 2 + 2 vectors were run, on all ranks together.
  EXPECT_TRUE(has(text, "runs 9\n")) << text;
  EXPECT_TRUE(has(text, "free status 0\n")) << text;
  EXPECT_FALSE(has(text, "left behind")) << text;
}

TEST(ExternalLayerMpi, EveryRankHoldsRankZerosState) {
  for (int n : {2, 3})
    for (const char* limit : {"2147483647", "1000"}) {
      const ProbeRun r = probe(n, "digest", limit);
      EXPECT_EQ(r.run.exit_status, 0) << n << " processes, limit " << limit << ":\n"
                                      << r.run.out << r.run.err;
      EXPECT_TRUE(has(r.run.out, "digest ")) << r.run.out;
    }
}

TEST(ExternalLayerMpi, ProcessCountOfTheJobMustMatchTheRun) {
  struct Case {
    int job, run;
  } cases[] = {{3, 2}, {1, 2}, {2, 1}};
  for (const Case& c : cases) {
    const ProbeRun r = probe(c.run, "mismatch", std::to_string(c.job));
    EXPECT_NE(r.run.exit_status, 0) << c.job << " in " << c.run;
    EXPECT_NE(r.run.exit_status, 3) << c.job << " in " << c.run;
    EXPECT_TRUE(has(r.run.out, "The job asks for " + std::to_string(c.job) +
                                   " processes, but the run has " + std::to_string(c.run) +
                                   " MPI processes."))
        << r.run.out << r.run.err;
  }
}

TEST(ExternalLayerMpi, DebugFlagEndsTheWholeRunAfterTheFirstModelRun) {
  for (int n : {1, 3}) {
    const ProbeRun r = probe(n, "debug");
    EXPECT_NE(r.run.exit_status, 0) << n << " processes";
    EXPECT_TRUE(has(r.run.err, "run directory is kept")) << r.run.err;
    EXPECT_FALSE(has(r.output, "the run went on")) << r.output;
  }
}

}  // namespace
