// A value that a file of a fit does not give where the program needs one (an
// empty value between two commas) is never read as 0: each kind of file the
// fitting programs read gets such a row, and the run ends naming the file and
// the row, except for a model output line, which is reported and skipped
// while the fit goes on. The chi-square log is written by the programs
// themselves; only a registered display format can put such a row into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/toy_job.h"
#include "lm_example_job.h"
#include "small_job.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr int kProcesses = 2;

// How the run ends.
enum class Ends {
  WithoutResult,      // before the result file is written
  WithFailedResult,   // the driver gives up: a result file whose status says so
  WithResult,         // the row is skipped and the fit ends normally
};

fx::RunOptions short_run() {
  fx::RunOptions o;
  o.processes = kProcesses;
  o.maxiterations = 2;
  return o;
}

struct NotGivenCase {
  std::string name;
  std::string program;
  fx::JobModel model = fx::JobModel::Line;
  std::string toy_args;  // further arguments of the toy model
  // Puts the row without its value into the job written.
  std::function<void(const fx::SmallJob&)> spoil;
  // Texts standard error, standard output and the fit log must hold; "@"
  // stands for the job directory.
  std::vector<std::string> err, out, log;
  Ends ends = Ends::WithoutResult;
  fx::RunOptions run = short_run();
};

void PrintTo(const NotGivenCase& c, std::ostream* os) { *os << c.name; }

std::string text17(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// Replaces record `record` (from 1) of the file.
void replace_record(const fs::path& file, size_t record, const std::string& text) {
  std::istringstream in(fx::read_text_file(file));
  std::string out;
  size_t n = 0;
  for (std::string line; std::getline(in, line);) out += (++n == record ? text : line) + '\n';
  ASSERT_GE(n, record) << file;
  fx::write_text_file(file, out);
}

// The general job file: six single values, then the four counts of the
// first observation file (points, x columns, y columns, ranges).
void counts_without_x_columns(const fx::SmallJob& w) {
  replace_record(w.dir / kGeneralJobFile, 7, std::to_string(w.job.lengthexpdataorg(1)) + ",,1 1");
}

// The specific job file: ten single values and the fifteen settings on one
// line, then per parameter its value, fit flag and limits.
void first_parameter_without_fit_flag(const fx::SmallJob& w) {
  const auto& t = w.job.parametersetorg;
  replace_record(w.dir / kSpecificJobFile, 12, text17(t(1, 1)) + ",," + text17(t(3, 1)) + " " + text17(t(4, 1)));
}

// The call mode's one set: the start values, the second left out
// ("v1,,v3 v4 ...").
void call_set_without_second_value(const fx::SmallJob& w) {
  ASSERT_EQ(w.job.qualitylimit, 1);
  std::string set = text17(w.job.parametersetorg(1, 1)) + ",,";
  for (int j = 3; j <= w.job.parameternumber; ++j) set += text17(w.job.parametersetorg(1, j)) + " ";
  fx::write_text_file(w.dir / "new-parameters.dat", set + "\n");
}

// Parameter a of the toy job shown with two commas after its value: every
// line of the chi-square log then lacks the value after a's. Written without
// a comma before the literal, the format keeps within the ten characters
// (parentheses included) that the workers' copy of a format holds.
void display_format_with_commas(const fx::SmallJob& w) {
  const fs::path file = w.dir / "Registration_Input_1.txt";
  std::string text = fx::read_text_file(file);
  const std::string plain = "ParameterFormat = ES25.15|";
  const size_t at = text.find(plain);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, plain.size(), "ParameterFormat = F9.6',,'|");
  fx::write_text_file(file, text);
}

// The sorter says what it does on the screen: the error that follows is its own.
fx::RunOptions sorted_on_screen() {
  fx::RunOptions o = short_run();
  o.printflag = 1;
  // A variation the format's six decimals show: the fit moves, the log grows.
  o.algorithmsettings = fx::lm_settings(1, 1e-3);
  return o;
}

std::vector<NotGivenCase> cases() {
  const fx::JobModel line = fx::JobModel::Line, toy = fx::JobModel::Toy;
  return {
      // Before the driver: no fit log yet.
      {"GeneralJobFile", FIT_LM_MPI, line, "", counts_without_x_columns,
       {"@/" + std::string(kGeneralJobFile) + ", record 7: value 2 of 4 not given"}, {}, {}},
      {"SpecificJobFile", FIT_LM_MPI, line, "", first_parameter_without_fit_flag,
       {"@/" + std::string(kSpecificJobFile) + ", record 12: value 2 of 4 not given"}, {}, {}},
      // The model output file lives in the run directory, which is gone when
      // the run ends: its name is enough.
      {"ModelOutputLine", FIT_LM, toy, "nullline=3", nullptr, {}, {},
       {"Can not read line     3 of the    1th model output file!", "model.out",
        "Reason: value 2 of 2 not given"},
       Ends::WithResult},
      // The call mode's driver reports its failures where it reports its run.
      {"CallModeSets", FIT_CALL_MPI, line, "", call_set_without_second_value, {},
       {"Parameter set 1 of 1 cannot be read: file @/new-parameters.dat, record 1: value 2 of"},
       {"Parameter set 1 of 1 cannot be read: file @/new-parameters.dat, record 1: value 2 of"},
       Ends::WithFailedResult},
      {"ChiSquareLogSorted", FIT_LM, toy, "", display_format_with_commas,
       {"Error: line 1 of the chi-square log @/fit__LM.log.chi2", "value 3 of 3 not given"},
       {"Sorting chi2-log file .. "},
       {"Error: line 1 of the chi-square log @/fit__LM.log.chi2", "value 3 of 3 not given"}, Ends::WithoutResult,
       sorted_on_screen()},
  };
}

fx::SmallJob write_job(const fx::TempRoot& root, const NotGivenCase& c) {
  if (c.model == fx::JobModel::Line) return fx::write_small_job(root.path(), c.model, c.run);
  fx::ToyJobOptions o;
  static_cast<fx::RunOptions&>(o) = c.run;
  o.extra_toy_args = c.toy_args;
  const fx::ToyJob t = fx::write_linear_job(root.path(), o);
  return {t.job, t.dir, t.arguments};
}

// The fit log under whichever name the program gave it.
std::string fit_logs(const fs::path& dir) {
  std::string text;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".log") text += fx::read_text_file(e.path());
  return text;
}

class ValueNotGiven : public ::testing::TestWithParam<NotGivenCase> {};

TEST_P(ValueNotGiven, IsNeverReadAsZero) {
  const NotGivenCase& c = GetParam();
  fx::TempRoot root;
  const fx::SmallJob w = write_job(root, c);
  if (c.spoil) c.spoil(w);
  ASSERT_FALSE(HasFatalFailure());

  const fx::ProgramRun run =
      fx::run_mpi(kProcesses, c.program, w.arguments, {{"VELORTempDirectory", root.env_value()}});

  ASSERT_TRUE(run.started);
  const fs::path result = w.dir / kResultFile;
  const std::string log = fit_logs(w.dir);
  for (const auto& [where, said, texts] : {std::tuple{"standard error", &run.err, &c.err},
                                           std::tuple{"standard output", &run.out, &c.out},
                                           std::tuple{"the fit log", &log, &c.log}})
    for (const std::string& text : *texts)
      EXPECT_NE(said->find(fx::with_path(text, w.dir)), std::string::npos)
          << "missing in " << where << ": " << fx::with_path(text, w.dir) << "\n" << describe(run) << "\nlog:\n" << log;
  const std::string said = run.out + run.err + log;
  if (c.ends == Ends::WithResult) {
    EXPECT_EQ(run.exit_status, 0) << describe(run);
    ASSERT_TRUE(fs::is_regular_file(result)) << describe(run);
    EXPECT_EQ(lmjob::read_result_table(result, 0).status, 0) << describe(run);
    return;
  }
  EXPECT_NE(run.exit_status, 0) << describe(run);
  EXPECT_EQ(run.signal, 0) << describe(run);
  for (const char* library : {"std::", "what()", "terminate called"})
    EXPECT_EQ(said.find(library), std::string::npos) << library << "\n" << describe(run);
  if (c.ends == Ends::WithFailedResult) {
    ASSERT_TRUE(fs::is_regular_file(result)) << describe(run);
    EXPECT_NE(lmjob::read_result_table(result, 0).status, 0) << describe(run);
  } else {
    EXPECT_FALSE(fs::exists(result)) << describe(run);
  }
}

INSTANTIATE_TEST_SUITE_P(EachKindOfFile, ValueNotGiven, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<NotGivenCase>& i) { return i.param.name; });

}  // namespace
}  // namespace velor
