// The fixture jobs every optimiser program is tested on: the run options
// reach the job files and the command line, a free set frees exactly the
// parameters it names, the result reader gives back every result set, and
// the linear toy job with its fixed third parameter runs through fit-lm.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/result_reader.h"
#include "fixtures/jobs/run_options.h"
#include "fixtures/jobs/toy_job.h"
#include "lm_example_job.h"
#include "starter/job_files.h"
#include "starter/result_file.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

// What a builder hands back, whichever builder it is.
struct Written {
  JobArgs job;
  fs::path dir;
  std::vector<std::string> arguments;
};

using Builder = std::function<Written(const fs::path& root, const fx::RunOptions& o)>;

Written write_example(const fs::path& root, const fx::RunOptions& run) {
  lmjob::Options o;
  static_cast<fx::RunOptions&>(o) = run;
  o.channels_per_range = 21;  // the spectrum's size does not matter here
  lmjob::ExampleJob ex = lmjob::write_example_job(root, o);
  return {std::move(ex.job), ex.dir, ex.arguments};
}

Written write_linear(const fs::path& root, const fx::RunOptions& run) {
  fx::ToyJobOptions o;
  static_cast<fx::RunOptions&>(o) = run;
  fx::ToyJob t = fx::write_linear_job(root, o);
  return {std::move(t.job), t.dir, t.arguments};
}

// The job as a program reads it: the command line, then both job files.
JobArgs read_back(const Written& w) {
  std::vector<std::string> args{"program"};
  args.insert(args.end(), w.arguments.begin(), w.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  JobArgs job;
  allocate_job_arrays(job, read_command_line(static_cast<int>(argv.size()), argv.data()));
  read_general_job_file(w.dir / kGeneralJobFile, job);
  read_specific_job_file(w.dir / kSpecificJobFile, job);
  return job;
}

std::vector<std::string> free_names(const JobArgs& job) {
  std::vector<std::string> names;
  for (int p = 1; p <= job.parameternumber; ++p)
    if (job.parametersetorg(2, p) == 1.0) names.push_back(job.fitparameternamelocal(p));
  return names;
}

struct BuilderCase {
  const char* title;
  Builder write;
  std::vector<fx::ParameterRef> free;        // a free set other than the builder's own
  std::vector<std::string> free_names;       // the names it frees, in list order
  // Values under that free set: fixed parameters at their true values, freed
  // ones at their start values.
  std::vector<std::pair<std::string, double>> values;
  std::vector<std::string> own_free_names;   // the builder's own free set
  fx::AlgorithmSettings own_settings;
};

void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.title; }

std::vector<BuilderCase> builders() {
  // 13CO's N_tot and T_rot (the latter by position) and CO's source size.
  return {{"LineModelExample",
           write_example,
           {"N_tot[[2]]", 28, "source_size[[1]]"},
           {"source_size[[1]]", "T_rot[[2]]", "N_tot[[2]]"},
           {{"T_rot[[1]]", 30.0}, {"V_off[[1]]", 0.7}, {"T_rot[[2]]", 30.0}, {"N_tot[[2]]", 15.8}},
           {"T_rot[[1]]", "N_tot[[1]]", "V_width_Gauss[[1]]", "V_off[[1]]", "N_tot[[2]]"},
           fx::lm_settings(2, 1e-4)},
          {"LinearToyModel",
           write_linear,
           {"c", 1},
           {"a[[1]]", "c[[1]]"},
           {{"a[[1]]", 1.0}, {"b[[1]]", -1.25}, {"c[[1]]", 0.5}},
           {"a[[1]]", "b[[1]]"},
           fx::lm_settings(1, 1e-10)}};
}

class FixtureJob : public ::testing::TestWithParam<BuilderCase> {};

// The run values of the job as the options and the settings give them.
void expect_run_values(const JobArgs& job, const fx::RunOptions& o, const fx::AlgorithmSettings& settings) {
  EXPECT_EQ(job.qualitylimit, o.qualitylimit);
  EXPECT_EQ(job.jobid, o.jobid);
  EXPECT_EQ(job.parallelizationflag, o.processes);
  EXPECT_EQ(job.printflag, o.printflag);
  EXPECT_EQ(job.maxiterations, o.maxiterations);
  EXPECT_EQ(job.chi2limit, o.chi2limit);
  EXPECT_EQ(job.sortchi2flag, o.sortchi2flag);
  EXPECT_EQ(job.numberalgorithmcalls, o.numberalgorithmcalls);
  EXPECT_EQ(job.algorithmcallindex, o.algorithmcallindex);
  EXPECT_EQ(job.lastalgorithmflag, o.lastalgorithmflag);
  EXPECT_EQ(job.plotiteration, o.plotiteration);
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(job.algorithmsettings(i), settings[i - 1]) << "setting " << i;
}

TEST_P(FixtureJob, RunOptionsReachTheJobFilesAndTheCommandLine) {
  const BuilderCase& c = GetParam();
  fx::AlgorithmSettings settings;
  for (int i = 0; i < 15; ++i) settings[i] = 0.75 * i - 4.0 + (i == 7 ? 1e-9 : 0.0);
  const fx::RunOptions o{.jobid = 5,
                         .processes = 3,
                         .printflag = 1,
                         .maxiterations = 17,
                         .chi2limit = 2.5e-3,
                         .sortchi2flag = 0,
                         .qualitylimit = 4,
                         .numberalgorithmcalls = 3,
                         .algorithmcallindex = 2,
                         .lastalgorithmflag = 0,
                         .plotiteration = 0,
                         .algorithmsettings = settings,
                         .free = c.free};
  fx::TempRoot root;
  const Written w = c.write(root.path(), o);
  EXPECT_EQ(w.dir, root.job_dir(5));
  ASSERT_EQ(w.arguments.size(), 8u);
  EXPECT_EQ(w.arguments[6], "4");
  EXPECT_EQ(w.arguments[7], "5");

  const JobArgs job = read_back(w);
  expect_run_values(job, o, settings);
  EXPECT_EQ(free_names(job), c.free_names);
  for (const auto& [name, value] : c.values) {
    const int p = fx::parameter_positions(job, {name}).front();
    EXPECT_EQ(job.parametersetorg(1, p), value) << name;
  }
  // The job files hold what the builder says it wrote.
  EXPECT_EQ(job.parametersetorg, w.job.parametersetorg);
  EXPECT_EQ(job.expdatayorg, w.job.expdatayorg);
  for (int p = 1; p <= job.parameternumber; ++p) {
    if (job.parametersetorg(2, p) != 1.0) continue;
    SCOPED_TRACE(job.fitparameternamelocal(p));
    EXPECT_LT(job.parametersetorg(3, p), job.parametersetorg(4, p));
    EXPECT_GE(job.parametersetorg(1, p), job.parametersetorg(3, p));
    EXPECT_LE(job.parametersetorg(1, p), job.parametersetorg(4, p));
  }
}

TEST_P(FixtureJob, DefaultsAreTheBuildersOwn) {
  const BuilderCase& c = GetParam();
  fx::TempRoot root;
  const Written w = c.write(root.path(), fx::RunOptions{});
  EXPECT_EQ(w.arguments[6], "1");
  const JobArgs job = read_back(w);
  expect_run_values(job, fx::RunOptions{}, c.own_settings);
  EXPECT_EQ(free_names(job), c.own_free_names);
}

// The drivers' error for a result-set count below 1 needs jobs that carry one.
TEST_P(FixtureJob, ResultSetCountBelowOneIsWrittenAsGiven) {
  const BuilderCase& c = GetParam();
  for (int sets : {0, -2}) {
    SCOPED_TRACE(sets);
    fx::TempRoot root;
    fx::RunOptions o;
    o.qualitylimit = sets;
    const Written w = c.write(root.path(), o);
    EXPECT_EQ(w.arguments[6], std::to_string(sets));
    EXPECT_EQ(read_back(w).qualitylimit, sets);
  }
}

// The data do not depend on the free set: the same observations whichever
// parameters a test frees.
TEST_P(FixtureJob, FreeSetLeavesTheDataAlone) {
  const BuilderCase& c = GetParam();
  fx::TempRoot own_root, other_root;
  fx::RunOptions other;
  other.free = c.free;
  const Written own = c.write(own_root.path(), fx::RunOptions{});
  const Written freed = c.write(other_root.path(), other);
  EXPECT_EQ(own.job.expdatayorg, freed.job.expdatayorg);
  EXPECT_NE(own.job.parametersetorg, freed.job.parametersetorg);
}

INSTANTIATE_TEST_SUITE_P(Builders, FixtureJob, ::testing::ValuesIn(builders()),
                         [](const ::testing::TestParamInfo<BuilderCase>& info) { return std::string(info.param.title); });

TEST(FixtureJobFreeSet, BadReferencesAreErrorsThatNameThem) {
  struct Bad {
    Builder write;
    std::vector<fx::ParameterRef> free;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {write_example, {"T_rot"}, "parameter \"T_rot\" names 2 parameters (T_rot[[1]], T_rot[[2]])"},
      {write_example, {"LayerDistance[[2]]"}, "LayerDistance[[2]] (33) cannot be free in the example job"},
      {write_example, {"VELORImportdbFilename"}, "cannot be free in the example job"},
      {write_example, {0}, "parameter 0: the job has parameters 1 to 33"},
      {write_linear, {"d"}, "parameter \"d\" is not in the job"},
      {write_linear, {"a", 1}, "parameter 1 (a[[1]]) is named twice"},
      {write_linear, {4}, "parameter 4: the job has parameters 1 to 3"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.message);
    fx::TempRoot root;
    fx::RunOptions o;
    o.free = b.free;
    try {
      b.write(root.path(), o);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(root.job_dir(1) / kGeneralJobFile));
  }
}

TEST(ResultReader, GivesBackEverySetTheFileHolds) {
  // Two files of three points, two y columns, four parameters; the driver
  // filled two of the three sets asked for.
  JobArgs job = fx::make_job({2, 3, 1, 2, 1, 4, 3, 1});
  job.status = 2;
  for (int s = 1; s <= 3; ++s)
    for (int p = 1; p <= 4; ++p) job.finalparameterset(s, p) = 0.5 * p - s + (p == 4 ? 1.5e200 : 0.0);
  for (int s = 1; s <= 3; ++s)
    for (int f = 1; f <= 2; ++f)
      for (int j = 1; j <= 3; ++j)
        for (int k = 1; k <= 2; ++k) {
          job.fitfunctionout(s, f, j, k) = 1000 * s + 100 * f + 10 * j + k;
          job.chi2values(s, f, j, k) = -0.25 * (1000 * s + 100 * f + 10 * j + k);
        }
  for (int p = 1; p <= 4; ++p)
    for (int r = 1; r <= 4; ++r) job.parametersetorg(r, p) = 10 * r + p + 0.125;
  job.qualitylimit = 2;
  fx::TempRoot root;
  const fs::path path = root.path() / kResultFile;
  write_result_file(path, job);

  const fx::ResultFile r = fx::read_result_file(path, job);
  EXPECT_EQ(r.status, 2);
  ASSERT_EQ(r.sets.size(), 2u);
  for (int s = 1; s <= 2; ++s) {
    SCOPED_TRACE(s);
    const fx::ResultSet& set = r.sets[s - 1];
    ASSERT_EQ(set.parameters.size(), 4u);
    for (int p = 1; p <= 4; ++p) EXPECT_EQ(set.parameters[p - 1], job.finalparameterset(s, p));
    for (int f = 1; f <= 2; ++f)
      for (int j = 1; j <= 3; ++j)
        for (int k = 1; k <= 2; ++k) {
          EXPECT_EQ(set.model(f, j, k), job.fitfunctionout(s, f, j, k));
          EXPECT_EQ(set.chi2(f, j, k), job.chi2values(s, f, j, k));
        }
  }
  ASSERT_EQ(r.table.size(), 4u);
  for (int p = 1; p <= 4; ++p)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(r.table[p - 1][c - 1], job.parametersetorg(c, p));
}

TEST(ResultReader, FileThatDoesNotFitTheJobIsAnErrorNamingIt) {
  JobArgs job = fx::make_job({1, 2, 1, 1, 1, 2, 1, 1});
  fx::TempRoot root;
  const fs::path path = root.path() / kResultFile;
  write_result_file(path, job);
  const std::string text = fx::read_text_file(path);
  struct Bad {
    std::string text;
    std::string message;
  };
  const std::string zero = "     0.000000000000000E+000\n";
  const std::vector<Bad> cases = {
      {text.substr(0, text.rfind('\n', text.size() - 2) + 1), "records are no status, whole result sets"},
      {text + zero, "records are no status, whole result sets"},
      {"x\n" + text.substr(text.find('\n') + 1), "record 1: \"x\" is not an integer"},
      {text.substr(0, text.find('\n') + 1) + "     1.0E+000 2\n" + text.substr(text.find('\n') + 29),
       "record 2: 2 values where 1 belong"},
      {text.substr(0, text.find('\n') + 1) + "     1.0Q+000\n" + text.substr(text.find('\n') + 29),
       "record 2: \"1.0Q+000\" is not a number"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.message);
    fx::write_text_file(path, b.text);
    try {
      fx::read_result_file(path, job);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(fx::read_result_file(root.path() / "none", job), std::runtime_error);
}

struct LinearFit {
  fx::ProgramRun run;
  fx::ResultFile result;
};

LinearFit fit_linear(const fx::ToyModel& model, const fx::ToyJobOptions& o) {
  fx::TempRoot root;
  const fx::ToyJob t = fx::write_toy_job(root.path(), model, o);
  LinearFit f;
  f.run = fx::run_mpi(1, FIT_LM, t.arguments, {{"VELORTempDirectory", root.env_value()}});
  if (fs::exists(t.dir / kResultFile)) f.result = fx::read_result_file(t.dir / kResultFile, t.job);
  return f;
}

fx::ToyJobOptions exact_fit() {
  fx::ToyJobOptions o;
  o.chi2limit = 1e-16;
  return o;
}

// c fixed at 0 comes back as 0 and the fit finds a and b; it is the very
// fit of the same job without c: c fixed at its job value leaves the model
// as it is.
TEST(LinearToyJob, FixedThirdParameterComesBackUnchangedAndLeavesTheFitAlone) {
  const LinearFit with_c = fit_linear(fx::linear_model(), exact_fit());
  ASSERT_EQ(with_c.run.exit_status, 0) << with_c.run.out << with_c.run.err;
  ASSERT_EQ(with_c.result.status, 0);
  ASSERT_EQ(with_c.result.sets.size(), 1u);
  const std::vector<double>& v = with_c.result.sets[0].parameters;
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], 2.5, 1e-6);
  EXPECT_NEAR(v[1], -1.25, 1e-6);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(with_c.result.table[2][0], 0.0);

  fx::ToyModel without = fx::linear_model();
  without.params.pop_back();
  const LinearFit no_c = fit_linear(without, exact_fit());
  ASSERT_EQ(no_c.run.exit_status, 0) << no_c.run.out << no_c.run.err;
  ASSERT_EQ(no_c.result.sets.size(), 1u);
  EXPECT_EQ(no_c.result.sets[0].parameters, std::vector<double>(v.begin(), v.begin() + 2));
  EXPECT_EQ(no_c.result.sets[0].model, with_c.result.sets[0].model);
  EXPECT_EQ(no_c.result.sets[0].chi2, with_c.result.sets[0].chi2);
}

// Freed, c starts at 0.5 and the quadratic fit finds the line again (to
// within what the relative variation step allows for c near 0).
TEST(LinearToyJob, FreedThirdParameterIsFittedToo) {
  fx::ToyJobOptions o = exact_fit();
  o.free = std::vector<fx::ParameterRef>{"a", "b", "c"};
  const LinearFit f = fit_linear(fx::linear_model(), o);
  ASSERT_EQ(f.run.exit_status, 0) << f.run.out << f.run.err;
  ASSERT_EQ(f.result.status, 0);
  const std::vector<double>& v = f.result.sets.at(0).parameters;
  EXPECT_NEAR(v[0], 2.5, 1e-4);
  EXPECT_NEAR(v[1], -1.25, 1e-4);
  EXPECT_NEAR(v[2], 0.0, 1e-4);
}

}  // namespace
}  // namespace velor
