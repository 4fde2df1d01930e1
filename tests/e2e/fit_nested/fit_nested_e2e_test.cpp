// The nested-sampling programs as the front-end runs them: fit-nested on the
// toy external model and fit-nested-mpi on the line model's example job,
// under tests/mpirun.sh, then the result file, FitFunction.dat,
// Chi2Values.dat, the chi-square log and the model input files of the sites.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/fit_run.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/result_reader.h"
#include "fixtures/jobs/toy_job.h"
#include "lm_example_job.h"
#include "starter/job_files.h"
#include "support/format.h"
#include "support/text.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr int kJob = 9;

// Nested-sampling settings: only setting 3, the number of objects, is read.
fx::AlgorithmSettings objects(double n) {
  fx::AlgorithmSettings s{};
  s[2] = n;
  return s;
}

struct NestedRun : fx::JobRun {
  fs::path dir;
  JobArgs job;
  std::string fitfunction, chi2values;
  std::vector<std::string> site_files;  // the final model input files, by name
};

NestedRun collect(fx::JobRun run, const fs::path& dir, const JobArgs& job, const std::string& input_base) {
  NestedRun r;
  static_cast<fx::JobRun&>(r) = std::move(run);
  r.dir = dir;
  r.job = job;
  r.fitfunction = fx::text_if_there(dir / "FitFunction.dat");
  r.chi2values = fx::text_if_there(dir / "Chi2Values.dat");
  for (int s = 1; fs::exists(dir / (input_base + "__NS__site_" + std::to_string(s) + ".out.input")); ++s)
    r.site_files.push_back(input_base + "__NS__site_" + std::to_string(s) + ".out.input");
  return r;
}

NestedRun toy_run(const fx::TempRoot& root, fx::ToyJobOptions o, int processes) {
  o.jobid = kJob;
  o.processes = processes;
  const fx::ToyJob t = fx::write_linear_job(root.path(), o);
  return collect(fx::run_job(FIT_NESTED, processes, root, t.dir, t.arguments, "fit__NS.log"), t.dir, t.job, "model");
}

NestedRun line_model_run(const fx::TempRoot& root, lmjob::Options o, int processes,
                   std::vector<lmjob::FreeParameter>* free = nullptr) {
  o.processes = processes;
  const lmjob::ExampleJob ex = lmjob::write_example_job(root.path(), o);
  if (free) *free = ex.free;
  return collect(fx::run_job(FIT_NESTED_MPI, processes, root, ex.dir, ex.arguments, "fit__NS.log"), ex.dir, ex.job,
                 "example");
}

std::string describe(const NestedRun& r) {
  return "exit " + std::to_string(r.run.exit_status) + " signal " + std::to_string(r.run.signal) + "\nstdout:\n" +
         r.run.out.substr(0, 4000) + "\nstderr:\n" + r.run.err.substr(0, 4000);
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// FitFunction.dat and Chi2Values.dat against the result file: the header
// N, nf, nl, ny and the values of sites 1..N, in the result file's form.
void expect_result_files_match(const NestedRun& r, int sites) {
  const JobArgs& job = r.job;
  const std::vector<std::string> fit = words(r.fitfunction), chi = words(r.chi2values);
  const fx::ResultFile res = fx::read_result_file(r.dir / kResultFile, job);
  ASSERT_EQ(res.sets.size(), static_cast<size_t>(sites));
  ASSERT_GE(fit.size(), 4u);
  EXPECT_EQ(fit[0], std::to_string(sites));
  EXPECT_EQ(fit[1], std::to_string(job.numberexpfiles));
  EXPECT_EQ(fit[2], std::to_string(job.maxexplength));
  EXPECT_EQ(fit[3], std::to_string(job.maxcoly));
  const size_t values = static_cast<size_t>(job.numberexpfiles * job.maxexplength * job.maxcoly);
  ASSERT_EQ(fit.size(), 4 + sites * values);
  ASSERT_EQ(chi.size(), sites * values);
  // the result file holds 16 significant digits, the two files 17
  auto as_in_result = [](const std::string& v) { return std::stod(fmt_es(std::stod(v), 27, 15, 3)); };
  size_t v = 0;
  for (int s = 0; s < sites; ++s)
    for (int f = 1; f <= job.numberexpfiles; ++f)
      for (int p = 1; p <= job.maxexplength; ++p)
        for (int c = 1; c <= job.maxcoly; ++c, ++v) {
          SCOPED_TRACE("site " + std::to_string(s + 1) + " point " + std::to_string(p));
          EXPECT_EQ(as_in_result(fit[4 + v]), res.sets[s].model(f, p, c));
          EXPECT_EQ(as_in_result(chi[v]), res.sets[s].chi2(f, p, c));
        }
}

// The parameter table comes back as the job gave it, fit flags included.
void expect_job_table(const fx::ResultFile& res, const JobArgs& job) {
  ASSERT_EQ(res.table.size(), static_cast<size_t>(job.parameternumber));
  for (int p = 1; p <= job.parameternumber; ++p)
    for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(res.table[p - 1][k - 1], job.parametersetorg(k, p)) << p << k;
}

fx::ToyJobOptions toy_options(int sets = 3) {
  fx::ToyJobOptions o;
  o.qualitylimit = sets;
  o.maxiterations = 15;
  o.algorithmsettings = objects(8);
  return o;
}

// Runs with one and three processes of a job asking for three sets: the
// same bytes in every file, the result files matching the result file, one
// model input file per site.
void expect_same_files(const NestedRun& one, const NestedRun& three) {
  ASSERT_EQ(one.run.exit_status, 0) << describe(one);
  ASSERT_EQ(three.run.exit_status, 0) << describe(three);
  EXPECT_FALSE(one.fitfunction.empty());
  EXPECT_FALSE(one.chi2log.empty());
  EXPECT_EQ(one.result, three.result);
  EXPECT_EQ(one.fitfunction, three.fitfunction);
  EXPECT_EQ(one.chi2values, three.chi2values);
  EXPECT_EQ(one.chi2log, three.chi2log);
  expect_result_files_match(one, 3);
  EXPECT_EQ(one.site_files.size(), 3u);
}

TEST(FitNested, ToyModelSameFilesForOneAndThreeProcesses) {
  fx::TempRoot one_root, three_root;
  const NestedRun one = toy_run(one_root, toy_options(), 1);
  expect_same_files(one, toy_run(three_root, toy_options(), 3));
  const fx::ResultFile res = fx::read_result_file(one.dir / kResultFile, one.job);
  EXPECT_EQ(res.status, 0);
  expect_job_table(res, one.job);
  for (const auto& f : one.site_files) EXPECT_NE(fx::read_text_file(one.dir / f).find("a = "), std::string::npos);
}

TEST(FitNested, WithoutFreeParameterOneSite) {
  fx::TempRoot root;
  fx::ToyJobOptions o = toy_options(3);
  o.free = std::vector<fx::ParameterRef>{};
  const NestedRun r = toy_run(root, o, 3);
  ASSERT_EQ(r.run.exit_status, 0) << describe(r);
  const fx::ResultFile res = fx::read_result_file(r.dir / kResultFile, r.job);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.sets.size(), 1u);
  EXPECT_EQ(r.site_files.size(), 1u);
}

enum class InTheWay { Nothing, Directory, FullDevice };

struct BadInput {
  const char* what;
  double objects;
  int sets;
  InTheWay fitfunction;  // what stands at FitFunction.dat in the job directory
  std::string message;
};

// Refused inputs under three processes: a message, a non-zero exit, the
// workers released. A number of objects that no machine can hold ends at
// once, naming the setting; a FitFunction.dat that cannot be written (a link
// to a device that takes no data) is not left behind.
TEST(FitNested, BadInputsEndWithAMessage) {
  const std::vector<BadInput> cases{
      {"no objects", 0, 3, InTheWay::Nothing, "algorithm setting 3 = 0"},
      {"negative objects", -5, 3, InTheWay::Nothing, "algorithm setting 3 = -5"},
      {"objects beyond the memory", 2000000000, 3, InTheWay::Nothing,
       "  Can not allocate variables paramset etc.\n  The number of objects (algorithm setting 3 = 2000000000) "
       "asks for "},
      {"no result set", 8, 0, InTheWay::Nothing, "0 result sets"},
      {"directory FitFunction.dat", 8, 3, InTheWay::Directory, "FitFunction.dat"},
      {"FitFunction.dat cannot be written", 8, 3, InTheWay::FullDevice,
       "FitFunction.dat; the incomplete file has been removed."},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempRoot root;
    fx::ToyJobOptions o = toy_options(c.sets);
    o.algorithmsettings = objects(c.objects);
    o.maxiterations = 3;
    const fs::path fitfunction = root.path() / ("job_" + std::to_string(kJob)) / "FitFunction.dat";
    fs::create_directories(fitfunction.parent_path());
    if (c.fitfunction == InTheWay::Directory) fs::create_directories(fitfunction);
    if (c.fitfunction == InTheWay::FullDevice) fs::create_symlink("/dev/full", fitfunction);
    const NestedRun r = toy_run(root, o, 3);
    if (c.fitfunction == InTheWay::FullDevice) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(fitfunction)));
    }
    EXPECT_NE(r.run.exit_status, 0) << describe(r);
    EXPECT_EQ(r.run.signal, 0) << describe(r);
    EXPECT_NE(r.run.out.find(c.message), std::string::npos) << describe(r);
    EXPECT_TRUE(r.site_files.empty());
    if (!r.result.empty()) {
      EXPECT_NE(fx::read_result_file(r.dir / kResultFile, r.job).status, 0);
    }
  }
}

lmjob::Options line_options() {
  lmjob::Options o;
  o.jobid = kJob;
  o.noise = 0.0;
  o.channels_per_range = 21;
  o.qualitylimit = 3;
  o.maxiterations = 15;
  o.algorithmsettings = objects(8);
  return o;
}

TEST(FitNestedMpi, SmallJobSameFilesForOneAndThreeProcesses) {
  fx::TempRoot one_root, three_root;
  expect_same_files(line_model_run(one_root, line_options(), 1), line_model_run(three_root, line_options(), 3));
}

// Without noise the best site lies close to the parameters that made the
// spectrum, and the sites come in ascending chi-square. The free set is the
// CO line's column density, width and offset: with the rotation temperature
// free as well, the twenty objects settle in the long valley of temperature
// against column density far from the truth before the walk can follow it.
TEST(FitNestedMpi, NoiseFreeExampleJobFindsTheTruth) {
  fx::TempRoot root;
  lmjob::Options o;
  o.jobid = kJob;
  o.noise = 0.0;
  o.qualitylimit = 3;
  o.maxiterations = 600;
  o.free = std::vector<fx::ParameterRef>{"N_tot[[1]]", "V_width_Gauss[[1]]", "V_off[[1]]"};
  o.algorithmsettings = objects(20);
  std::vector<lmjob::FreeParameter> free;
  const NestedRun r = line_model_run(root, o, 3, &free);
  ASSERT_EQ(r.run.exit_status, 0) << describe(r);
  const fx::ResultFile res = fx::read_result_file(r.dir / kResultFile, r.job);
  EXPECT_EQ(res.status, 0);
  ASSERT_EQ(res.sets.size(), 3u);
  ASSERT_FALSE(free.empty());
  for (const lmjob::FreeParameter& f : free) {
    SCOPED_TRACE(f.name);
    const double width = r.job.parametersetorg(4, f.index) - r.job.parametersetorg(3, f.index);
    EXPECT_LT(std::fabs(res.sets[0].parameters[f.index - 1] - f.truth), 0.02 * width);
  }
  // sites in ascending chi-square: the per-point chi-square summed per set
  std::vector<double> chi2(3, 0.0);
  for (int s = 0; s < 3; ++s)
    for (double v : res.sets[s].chi2.storage()) chi2[s] += v;
  EXPECT_LE(chi2[0], chi2[1]);
  EXPECT_LE(chi2[1], chi2[2]);
}

}  // namespace
}  // namespace velor
