// The program fit-annealing as the front-end runs it: a job directory with
// the registration of the toy external model program (the line a x + b with
// a fixed third parameter), fit-annealing under tests/mpirun.sh, then the
// result file, the chi-square log and the final model input file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/fit_run.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/toy_job.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr int kJob = 9;
constexpr int kScheduleCore = 1, kSimplexCore = 0;

struct FitRun : fx::JobRun {
  std::string final_input;
};

FitRun fit(fx::ToyJobOptions o, int processes) {
  fx::TempRoot root;
  o.jobid = kJob;
  o.processes = processes;
  const fx::ToyJob job = fx::write_linear_job(root.path(), o);
  FitRun r;
  static_cast<fx::JobRun&>(r) = fx::run_job(FIT_ANNEALING, processes, root, job.dir, job.arguments, "fit__SA.log");
  if (fs::exists(job.dir / "model__SA__call_1.out.input"))
    r.final_input = fx::read_text_file(job.dir / "model__SA__call_1.out.input");
  return r;
}

std::string describe(const FitRun& r) {
  return "exit " + std::to_string(r.run.exit_status) + "\nstdout:\n" + r.run.out + "\nstderr:\n" + r.run.err +
         "\nresult:\n" + r.result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The status and the parameter table at the end of the result file (one line
// per parameter: value, fit flag, lower and upper limit).
struct ResultTable {
  int status = -1;
  std::vector<std::vector<double>> rows;
};

ResultTable read_table(const std::string& text, size_t np) {
  const std::vector<std::string> lines = lines_of(text);
  ResultTable t;
  if (lines.empty() || lines.size() < np) return t;
  t.status = std::stoi(lines.front());
  for (size_t i = lines.size() - np; i < lines.size(); ++i) {
    std::istringstream s(lines[i]);
    std::vector<double> row(4);
    for (double& v : row) s >> v;
    t.rows.push_back(row);
  }
  return t;
}

// Both cores give the same files with one and three processes; the fit flags
// come back cleared and the final model input file carries the call index of
// a job of one call.
TEST(FitAnnealing, BothCoresGiveTheSameFilesWithOneAndThreeProcesses) {
  for (int core : {kScheduleCore, kSimplexCore}) {
    SCOPED_TRACE(core);
    fx::ToyJobOptions o;
    o.maxiterations = 5;
    o.algorithmsettings = fx::annealing_settings(core, 2, core == kScheduleCore ? 1.0 : 0.1, 0.5, 2, 1);
    const FitRun one = fit(o, 1);
    ASSERT_EQ(one.run.exit_status, 0) << describe(one);
    const ResultTable t = read_table(one.result, 3);
    EXPECT_EQ(t.status, 0);
    ASSERT_EQ(t.rows.size(), 3u);
    for (const auto& row : t.rows) EXPECT_EQ(row[1], 0.0);  // fit flags cleared
    EXPECT_FALSE(one.chi2log.empty());
    EXPECT_NE(one.final_input.find("a = "), std::string::npos) << one.final_input;

    const FitRun three = fit(o, 3);
    ASSERT_EQ(three.run.exit_status, 0) << describe(three);
    EXPECT_TRUE(fx::same_results(one, three));
    EXPECT_EQ(three.final_input, one.final_input);
  }
}

// The Fast schedule finds the true line within 1 %.
TEST(FitAnnealing, FastScheduleFindsTheLine) {
  fx::ToyJobOptions o;
  o.sortchi2flag = 0;  // one chi-square log line per evaluation
  // Start temperature 1: 32 iterations to the first reheating; ten moves per
  // iteration, two reheatings.
  o.maxiterations = 3000;
  o.algorithmsettings = fx::annealing_settings(kScheduleCore, 1, 1.0, 1.0, 10, 2);
  const FitRun r = fit(o, 1);
  ASSERT_EQ(r.run.exit_status, 0) << describe(r);
  const ResultTable table = read_table(r.result, 3);
  EXPECT_EQ(table.status, 0);
  const size_t evaluations = lines_of(r.chi2log).size();
  EXPECT_LE(evaluations, 3000u);
  EXPECT_NEAR(table.rows[0][0], 2.5, 0.025);
  EXPECT_NEAR(table.rows[1][0], -1.25, 0.0125);
  EXPECT_EQ(table.rows[2][0], 0.0);
}

}  // namespace
}  // namespace velor
