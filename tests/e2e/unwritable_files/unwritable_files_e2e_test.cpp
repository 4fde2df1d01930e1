// A file of a fit that cannot be written ends the run: each kind of file the
// fitting programs write is made a link to /dev/full (a device that refuses
// every byte, as a full disk does) where the program will write it. The run
// must end with a non-zero exit status and a message naming the file, with
// its worker released, and without a result file that reports success, also
// when an earlier call of the job left one. A device or a FIFO that takes the
// data (a chi-square log the user keeps on /dev/null or streams to another
// program) is no failure: those runs end with their result, and a FIFO's
// reader gets every line once. A FIFO whose reader leaves early is a failed
// write like a full disk, never a signal. Every run has a time limit, so a
// run that waits fails its row instead of holding the suite.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/fifo_reader.h"
#include "fixtures/jobs/job_writer.h"
#include "lm_example_job.h"
#include "small_job.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr int kProcesses = 2;
// Far beyond what any of these runs takes; only a run that waits reaches it.
constexpr std::chrono::seconds kTimeLimit{180};

// What stays where the link was.
enum class Left {
  Link,     // a log: kept as far as it was written
  Nothing,  // a file written whole or not at all: removed
  Any,      // not looked at
};

struct WriteCase {
  std::string name;
  std::string program;
  fx::JobModel model = fx::JobModel::Line;
  fx::RunOptions run;        // algorithm settings unset: the job builder's own
  std::string file;          // relative to the job directory
  std::vector<std::string> message;  // "@" stands for the file's full path
  Left left = Left::Link;
  // Puts something other than a link to the device in the file's place.
  std::function<void(const fs::path&)> spoil;
  std::string device = "/dev/full";
  bool succeeds = false;   // the run must end normally, with its result
  bool run_before = false; // an earlier call of the job ran to its end first
  fx::Reader reader = fx::Reader::None;  // a FIFO in the file's place, read so
  // The FIFO's reader must get what the same job writes into a regular
  // chi-square log without sorting, and the run the result of that job.
  bool gets_the_raw_log = false;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

fx::RunOptions short_run(int maxiterations = 2) {
  fx::RunOptions o;
  o.processes = kProcesses;
  o.maxiterations = maxiterations;
  return o;
}

fx::RunOptions with_setting3(fx::RunOptions o, double value) {
  fx::AlgorithmSettings s{};
  s[2] = value;
  o.algorithmsettings = s;
  return o;
}

fx::RunOptions genetic_run() {
  fx::RunOptions o = with_setting3(short_run(3), 8);  // a population of 8
  (*o.algorithmsettings)[1] = 1;
  return o;
}

fx::RunOptions unsorted(fx::RunOptions o) {
  o.sortchi2flag = 0;
  return o;
}

fx::RunOptions with_plot(fx::RunOptions o) {
  o.plotiteration = 0;
  return o;
}

// A log: the run ends naming it, and the log stays as far as it was written.
WriteCase log_case(std::string name, std::string program, fx::JobModel model, fx::RunOptions run, std::string file) {
  return {std::move(name), std::move(program), model, std::move(run), std::move(file), {"Can not write the file @."},
          Left::Link, nullptr};
}

// A file written whole or not at all: the run ends naming it, and it is gone.
WriteCase whole_case(std::string name, std::string program, fx::JobModel model, fx::RunOptions run, std::string file) {
  return {std::move(name),
          std::move(program),
          model,
          std::move(run),
          std::move(file),
          {"Can not write the file @; the incomplete file has been removed."},
          Left::Nothing,
          nullptr};
}

WriteCase said_also(WriteCase c, std::string text) {
  c.message.push_back(std::move(text));
  return c;
}

// The log on /dev/null: read back, it is the empty log it is.
WriteCase null_log_case(std::string name, std::string program, fx::JobModel model, fx::RunOptions run,
                        std::string file) {
  WriteCase c{std::move(name), std::move(program), model, std::move(run), std::move(file), {}, Left::Link, nullptr};
  c.device = "/dev/null";
  c.succeeds = true;
  return c;
}

// Another device in the log's place: never read back, so the run ends as on
// /dev/null.
WriteCase device_log_case(std::string name, std::string program, fx::JobModel model, fx::RunOptions run,
                          std::string file, std::string device) {
  WriteCase c = null_log_case(std::move(name), std::move(program), model, std::move(run), std::move(file));
  c.device = std::move(device);
  return c;
}

// The chi-square log streamed through a FIFO: the reader gets each line the
// run writes, once, and the run ends with the result of the same job.
WriteCase streamed_log_case(std::string name, std::string program, fx::JobModel model, fx::RunOptions run,
                            std::string file, fx::Reader how) {
  WriteCase c = null_log_case(std::move(name), std::move(program), model, std::move(run), std::move(file));
  c.device.clear();
  c.reader = how;
  c.gets_the_raw_log = true;
  c.left = Left::Any;
  return c;
}

// A FIFO whose reader leaves after three lines: the next write fails as on a
// full disk, and the run ends naming the file.
WriteCase left_early_case(std::string name, std::string program, fx::JobModel model, fx::RunOptions run,
                          std::string file) {
  WriteCase c = log_case(std::move(name), std::move(program), model, std::move(run), std::move(file));
  c.device.clear();
  c.reader = fx::Reader::FirstLines;
  c.left = Left::Any;
  return c;
}

// The second call of a job fails: the first call's result file must not stay.
WriteCase after_a_good_call(WriteCase c) {
  c.run_before = true;
  return c;
}

void non_empty_directory(const fs::path& p) {
  fs::create_directory(p);
  fx::write_text_file(p / "kept", "x\n");
}

std::vector<WriteCase> write_cases() {
  const fx::RunOptions lm = short_run();
  const fx::RunOptions bees = with_setting3(short_run(), 6);
  const fx::RunOptions nested = with_setting3(short_run(), 8);
  // A chi-square log of more than 20 kB, and a fit log of more than 8 kB:
  // either fills a pipe of one page (4 kB) after its reader has left.
  const fx::RunOptions long_nested = with_setting3(short_run(30), 8);
  const fx::RunOptions longer_nested = with_setting3(short_run(80), 8);
  const fx::RunOptions call = short_run();
  const fx::JobModel line = fx::JobModel::Line, toy = fx::JobModel::Toy;
  return {
      log_case("FitLogFitLmMpi", FIT_LM_MPI, line, lm, "fit__LM.log"),
      log_case("ParameterLogFitLmMpi", FIT_LM_MPI, line, lm, "fit__LM.log.param"),
      whole_case("FinalInputFileFitLmMpi", FIT_LM_MPI, line, lm, "example__LM__call_1.out.input"),
      whole_case("LivePlotDataFitLmMpi", FIT_LM_MPI, line, with_plot(lm), "plot_data_1.dat"),
      {"PlotFileThatCannotBeRemovedFitLmMpi", FIT_LM_MPI, line, lm, "chi2_Values.dat",
       {"Can not remove the file @: "}, Left::Any, non_empty_directory},
      log_case("ParameterLogFitLm", FIT_LM, toy, lm, "fit__LM.log.param"),
      whole_case("FinalInputFileFitLm", FIT_LM, toy, lm, "model__LM__call_1.out.input"),
      {"ModelInputFileInTheRunDirectoryFitLm", FIT_LM, toy, lm, "0/model.in",
       {"Can not write the model input file", "@"}, Left::Any, nullptr},
      {"XDataFileInTheRunDirectoryFitLm", FIT_LM, toy, lm, "0/xdata.dat", {"Can not write the x-data file", "@"},
       Left::Any, nullptr},
      log_case("ChiSquareLogSortedFitGeneticMpi", FIT_GENETIC_MPI, line, genetic_run(), "fit__Genetic.log.chi2"),
      whole_case("FinalInputFileFitGeneticMpi", FIT_GENETIC_MPI, line, genetic_run(), "example__Genetic.out.input"),
      log_case("FitLogFitBeesMpi", FIT_BEES_MPI, line, bees, "fit__Bees.log"),
      whole_case("FinalInputFileFitBeesMpi", FIT_BEES_MPI, line, bees, "example__Bees__site_1.out.input"),
      log_case("FitLogFitNestedMpi", FIT_NESTED_MPI, line, nested, "fit__NS.log"),
      // The external layer reads the log back for its cache of computed sets.
      said_also(log_case("ChiSquareLogReadBackFitNested", FIT_NESTED, toy, unsorted(nested), "fit__NS.log.chi2"),
                "Error in subroutine CheckCalculatedParameterSets:"),
      said_also(log_case("ChiSquareLogSortedFitLmMpi", FIT_LM_MPI, line, lm, "fit__LM.log.chi2"),
                "Error in subroutine SortChi2File:"),
      log_case("ChiSquareLogClosedFitLmMpi", FIT_LM_MPI, line, unsorted(lm), "fit__LM.log.chi2"),
      whole_case("FinalInputFileFitNestedMpi", FIT_NESTED_MPI, line, nested, "example__NS__site_1.out.input"),
      log_case("FitLogFitCallMpi", FIT_CALL_MPI, line, call, "fit.log"),
      whole_case("ChiSquareLogFitCallMpi", FIT_CALL_MPI, line, call, "log_chi2_single_call.dat"),
      after_a_good_call(log_case("ParameterLogOfASecondCallFitLm", FIT_LM, toy, lm, "fit__LM.log.param")),
      // An earlier call's result file that is a link to a device is replaced
      // by this call's.
      {"EarlierResultFileOnAFullDiskFitLmMpi", FIT_LM_MPI, line, lm, "result-variables__output.dat", {}, Left::Any,
       nullptr, "/dev/full", true},
      null_log_case("ChiSquareLogOnDevNullSortedFitLmMpi", FIT_LM_MPI, line, lm, "fit__LM.log.chi2"),
      null_log_case("ChiSquareLogOnDevNullSortedFitGeneticMpi", FIT_GENETIC_MPI, line, genetic_run(),
                    "fit__Genetic.log.chi2"),
      // Read back for the cache of computed sets, and not sorted.
      null_log_case("ChiSquareLogOnDevNullCachedFitNested", FIT_NESTED, toy, unsorted(nested), "fit__NS.log.chi2"),
      // Cached and sorted: neither reads /dev/zero.
      device_log_case("ChiSquareLogOnDevZeroCachedAndSortedFitNested", FIT_NESTED, toy, nested, "fit__NS.log.chi2",
                      "/dev/zero"),
      streamed_log_case("ChiSquareLogOnAFifoReadToItsEndSortedFitLm", FIT_LM, toy, lm, "fit__LM.log.chi2",
                        fx::Reader::ToItsEnd),
      streamed_log_case("ChiSquareLogOnAFifoReopenedCachedAndSortedFitNested", FIT_NESTED, toy, long_nested,
                        "fit__NS.log.chi2", fx::Reader::Reopening),
      left_early_case("ChiSquareLogOnAFifoLeftEarlyFitNested", FIT_NESTED, toy, long_nested, "fit__NS.log.chi2"),
      left_early_case("FitLogOnAFifoLeftEarlyFitNested", FIT_NESTED, toy, longer_nested, "fit__NS.log"),
  };
}

// The call mode evaluates the sets the front-end leaves: here the start values.
void write_call_sets(const fx::SmallJob& w) {
  std::ostringstream sets;
  sets.precision(17);
  for (int s = 1; s <= w.job.qualitylimit; ++s) {
    for (int j = 1; j <= w.job.parameternumber; ++j) sets << w.job.parametersetorg(1, j) << ' ';
    sets << '\n';
  }
  fx::write_text_file(w.dir / "new-parameters.dat", sets.str());
}

class UnwritableFile : public ::testing::TestWithParam<WriteCase> {};

fx::ProgramRun run_case(const WriteCase& c, const fx::TempRoot& root, const fx::SmallJob& w) {
  if (c.program == FIT_CALL_MPI) write_call_sets(w);
  return fx::run_mpi(kProcesses, c.program, w.arguments, {{"VELORTempDirectory", root.env_value()}}, kTimeLimit);
}

TEST_P(UnwritableFile, EndsTheRunNamingTheFile) {
  const WriteCase& c = GetParam();
  fx::TempRoot root;
  fx::SmallJob w = fx::write_small_job(root.path(), c.model, c.run);
  const fs::path result = w.dir / kResultFile;
  if (c.run_before) {
    const fx::ProgramRun first = run_case(c, root, w);
    ASSERT_EQ(first.exit_status, 0) << describe(first);
    ASSERT_EQ(lmjob::read_result_table(result, 0).status, 0);
    w = fx::write_small_job(root.path(), c.model, c.run);  // the front-end's files of the next call
  }
  const fs::path file = w.dir / c.file;
  fs::create_directories(file.parent_path());
  fs::remove(file);
  std::unique_ptr<fx::FifoReader> reader;
  if (c.reader != fx::Reader::None) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
    reader = std::make_unique<fx::FifoReader>(file, c.reader);
    ASSERT_TRUE(reader->opened());
  } else if (c.spoil) {
    c.spoil(file);
  } else {
    fs::create_symlink(c.device, file);
  }

  const fx::ProgramRun run = run_case(c, root, w);
  const std::string streamed = reader ? reader->finish() : std::string();

  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out) << "the run waited\n" << describe(run);
  if (c.succeeds) {
    EXPECT_EQ(run.exit_status, 0) << describe(run);
    ASSERT_TRUE(fs::is_regular_file(result)) << describe(run);
    EXPECT_EQ(lmjob::read_result_table(result, 0).status, 0) << describe(run);
    if (c.left == Left::Link) {
      EXPECT_TRUE(fs::is_symlink(file));
    }
    if (c.gets_the_raw_log) {
      // The same job with a regular log, not sorted: its log holds the raw
      // lines, and the cache finds no set in them that the job evaluates
      // anew with other values.
      fx::TempRoot plain_root;
      fx::RunOptions plain = c.run;
      plain.sortchi2flag = 0;
      const fx::SmallJob p = fx::write_small_job(plain_root.path(), c.model, plain);
      const fx::ProgramRun reference = run_case(c, plain_root, p);
      ASSERT_EQ(reference.exit_status, 0) << describe(reference);
      const std::string raw = fx::read_text_file(p.dir / c.file);
      EXPECT_NE(raw, "");
      EXPECT_EQ(streamed, raw);
      EXPECT_EQ(fx::read_text_file(result), fx::read_text_file(p.dir / kResultFile));
    }
    return;
  }
  if (c.reader == fx::Reader::FirstLines) {
    EXPECT_EQ(std::count(streamed.begin(), streamed.end(), '\n'), 3) << streamed;
  }
  EXPECT_NE(run.exit_status, 0) << describe(run);
  const std::string said = run.out + run.err;
  for (const std::string& text : c.message)
    EXPECT_NE(said.find(fx::with_path(text, file)), std::string::npos)
        << "missing: " << fx::with_path(text, file) << "\n" << describe(run);
  EXPECT_EQ(run.signal, 0) << describe(run);
  for (const char* library : {"std::", "what()", "terminate called"})
    EXPECT_EQ(said.find(library), std::string::npos) << library << "\n" << describe(run);
  if (fs::exists(result)) {
    EXPECT_NE(lmjob::read_result_table(result, 0).status, 0) << describe(run);
  }
  if (c.left == Left::Link) {
    EXPECT_TRUE(fs::is_symlink(file));
  } else if (c.left == Left::Nothing) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, UnwritableFile, ::testing::ValuesIn(write_cases()),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return i.param.name; });

}  // namespace
}  // namespace velor
