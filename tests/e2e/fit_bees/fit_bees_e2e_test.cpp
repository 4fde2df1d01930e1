// fit-bees-mpi run under tests/mpirun.sh on the line-model example job.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/fit_run.h"
#include "fixtures/jobs/job_writer.h"
#include "lm_example_job.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

// The job's settings for a bees run.
struct BeesJob {
  int processes = 1;
  int sets = 1;
  int calls = 1;
  int callindex = 1;
  int maxiterations = 3;
  double bees = 0.0;   // algorithm setting 3
  double noise = 0.05;
  std::string only_free;  // when set, every other parameter is fixed at its true value
};

// One result set of a result file: the parameter values and the summed
// chi-square of its points.
struct ResultSet {
  std::vector<double> values;
  double chi2 = 0.0;
};

struct BeesRun : fixtures::JobRun {
  lmjob::ExampleJob ex;
  lmjob::ResultTable table;
  std::vector<ResultSet> sets;
};

std::vector<ResultSet> result_sets(const std::string& text, int np, int points) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<ResultSet> sets;
  const size_t per_set = static_cast<size_t>(np + points);
  for (size_t first = 1; first + per_set + static_cast<size_t>(np) <= lines.size(); first += per_set) {
    ResultSet s;
    for (int p = 0; p < np; ++p) s.values.push_back(std::stod(lines[first + p]));
    for (int j = 0; j < points; ++j) {
      std::istringstream row(lines[first + np + j]);
      double model = 0.0, chi2 = 0.0;
      row >> model >> chi2;
      s.chi2 += chi2;
    }
    sets.push_back(s);
  }
  return sets;
}

BeesRun fit(const fixtures::TempRoot& root, const BeesJob& b) {
  lmjob::Options o;
  o.processes = b.processes;
  o.noise = b.noise;
  o.maxiterations = b.maxiterations;
  o.channels_per_range = 41;
  BeesRun r;
  r.ex = lmjob::write_example_job(root.path(), o);
  JobArgs& job = r.ex.job;
  job.qualitylimit = b.sets;
  job.numberalgorithmcalls = b.calls;
  job.algorithmcallindex = b.callindex;
  job.plotiteration = 1;
  job.algorithmsettings(2) = 0.0;
  job.algorithmsettings(3) = b.bees;
  if (!b.only_free.empty()) {
    std::vector<lmjob::FreeParameter> kept;
    for (const auto& f : r.ex.free) {
      if (f.name == b.only_free) {
        kept.push_back(f);
        continue;
      }
      job.parametersetorg(1, f.index) = f.truth;
      job.parametersetorg(2, f.index) = 0.0;
    }
    r.ex.free = kept;
  }
  fixtures::write_job_files(root.path(), job);
  r.ex.arguments = fixtures::command_line(job);
  const std::string call = b.calls > 1 ? "__call_" + std::to_string(b.callindex) : "";
  static_cast<fixtures::JobRun&>(r) =
      fixtures::run_job(FIT_BEES_MPI, b.processes, root, r.ex.dir, r.ex.arguments, "fit__Bees" + call + ".log");
  if (r.result_exists) {
    r.table = lmjob::read_result_table(r.ex.dir / kResultFile, job.parameternumber);
    r.sets = result_sets(r.result, job.parameternumber, job.maxexplength);
  }
  return r;
}

// Two result sets of a chained call: best first, the job's table handed
// back as given, one model input file per site; one process (single mode)
// and three (batch mode) give the same bytes.
TEST(FitBeesMpi, TwoSitesWithOneAndThreeProcesses) {
  BeesJob b;
  b.sets = 2;
  b.calls = 2;
  b.callindex = -3;
  fixtures::TempRoot one, three;
  const BeesRun a = fit(one, b);
  b.processes = 3;
  const BeesRun c = fit(three, b);
  ASSERT_EQ(a.run.exit_status, 0) << a.run.out << a.run.err;
  ASSERT_EQ(c.run.exit_status, 0) << c.run.out << c.run.err;
  EXPECT_EQ(a.table.status, 0);
  ASSERT_EQ(a.sets.size(), 2u) << a.result;
  EXPECT_LE(a.sets[0].chi2, a.sets[1].chi2);
  const JobArgs& job = a.ex.job;
  ASSERT_EQ(a.table.rows.size(), static_cast<size_t>(job.parameternumber));
  for (int p = 1; p <= job.parameternumber; ++p)
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(a.table.rows[p - 1][row - 1], job.parametersetorg(row, p)) << p;
  for (const auto& f : a.ex.free) EXPECT_NE(a.sets[0].values[f.index - 1], f.start) << f.name;
  EXPECT_TRUE(fs::exists(a.ex.dir / "fit__Bees__call_-3.log"));
  EXPECT_TRUE(fs::exists(a.ex.dir / "example__Bees__call_-3__site_1.out.input"));
  EXPECT_TRUE(fs::exists(a.ex.dir / "example__Bees__call_-3__site_2.out.input"));
  EXPECT_FALSE(fs::exists(a.ex.dir / "example__Bees__call_-3__site_3.out.input"));
  EXPECT_TRUE(fixtures::same_results(a, c));
}

// With only the CO velocity offset free and noise-free data the search
// finds the true offset.
TEST(FitBeesMpi, FindsTheVelocityOffset) {
  BeesJob b;
  b.processes = 2;
  b.noise = 0.0;
  b.maxiterations = 150;
  b.only_free = "V_off[[1]]";
  fixtures::TempRoot root;
  const BeesRun r = fit(root, b);
  ASSERT_EQ(r.run.exit_status, 0) << r.run.out << r.run.err;
  ASSERT_EQ(r.ex.free.size(), 1u);
  ASSERT_EQ(r.sets.size(), 1u);
  const lmjob::FreeParameter& f = r.ex.free.front();
  EXPECT_NEAR(r.sets[0].values[f.index - 1], f.truth, 0.01);
}

// Refused before the search: a message naming the cause, a non-zero status
// in the result file and a non-zero exit, the workers released.
TEST(FitBeesMpi, RefusedInputs) {
  struct Case {
    const char* what;
    int sets;
    double bees;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"hive beyond the integer range", 7000, 0.0, "lies beyond the range of whole numbers"},
           {"bee count not a number", 1, std::numeric_limits<double>::quiet_NaN(),
            "The algorithm setting 3 (= NaN) is not a finite number."},
           {"no result set", 0, 0.0, "at least one is needed"}}) {
    SCOPED_TRACE(c.what);
    BeesJob b;
    b.processes = 3;
    b.sets = c.sets;
    b.bees = c.bees;
    fixtures::TempRoot root;
    const BeesRun r = fit(root, b);
    EXPECT_NE(r.run.exit_status, 0);
    EXPECT_EQ(r.run.signal, 0);
    EXPECT_NE(r.table.status, 0);
    EXPECT_NE(r.run.out.find(c.message), std::string::npos) << r.run.out << r.run.err;
    EXPECT_TRUE(r.chi2log.empty());
    EXPECT_FALSE(fs::exists(r.ex.dir / "example__Bees__site_1.out.input"));
  }
}

}  // namespace
}  // namespace velor
