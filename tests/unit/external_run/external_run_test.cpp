// One run of an external model program: a toy model in a fixture job
// directory, from the model input files to the model values.
#include "framework/external_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ext_test_support.h"
#include "support/format.h"
#include "support/text.h"

using namespace velor;
using namespace velor::test;
using velor::fixtures::InputRegistration;
using velor::fixtures::OutputRegistration;
using velor::fixtures::RegisteredParameter;

namespace fs = std::filesystem;

namespace {

// Fixture for whole-run tests. Captured::SetUp runs first, and then each test starts with job 5 at
// rank 0. The helpers below fill job, record and params, which run() and the checks then read.
// TearDown drops the temporary job before Captured::TearDown runs.
class ExternalRun : public Captured {
 protected:
  void SetUp() override {
    Captured::SetUp();
    // Job 5 at rank 0 is where the expected working directory ".../job_5/0" in the tests comes
    // from.
    make_job(5, 0);
  }
  void TearDown() override {
    job.reset();
    Captured::TearDown();
  }
  void make_job(int jobid, int rank) {
    // Resetting first destroys the old temporary job before the new one is built. A plain
    // assignment would build the new job while the old one still exists.
    job.reset();
    job = std::make_unique<TempJob>(jobid, rank);
    // The toy model gets this path as its record= argument and writes its working directory, file
    // list and input copies there. That place is under the root but outside the run directory,
    // which the run removes.
    record = job->root() / "record";
  }
  // The usual model input file: "a = " and "b = " on lines 0 and 1, and a
  // third line with the point counts of the observation files.
  static InputRegistration model_input(bool debug = false) {
    InputRegistration in;
    in.fit_function_in = "model.in";
    // Only the trailing words set this apart from a plain path. The run directory still holds the
    // x-data as "xdata.dat", as the file list in the first test shows.
    in.input_data_path = "data/in/xdata.dat and more words";
    in.debug = debug;
    // The third entry is filled per run from the observation point counts: "counts = 5" for one
    // file of five points, and "counts = 3, 2" for two files. With "F10.4", a = 2 is written as "
    // 2.0000": four blanks and six characters fill the ten-wide field.
    in.parameters = {RegisteredParameter{0, 0, "a", "F10.4", "a = ", "", "true"},
                     RegisteredParameter{1, 0, "b", "F10.4", "b = ", "", "true"},
                     RegisteredParameter{2, 0, "NumberXValueAll", "", "counts = ", "", "true"}};
    return in;
  }
  // outs is taken by value, so the "model.out" default for empty names changes only this copy. All
  // settings go to the shared variables and to the job directory, and every test calls this after
  // set_observations and before run().
  void register_model(const InputRegistration& in, std::vector<OutputRegistration> outs, int nin = 1) {
    Variables& v = variables;
    v.numberinputfiles = nin;
    v.maxinputlines = 3;
    v.maxparameter = 1;
    const fs::path dir = job_directory();
    // With nin = 0 no input registration is written, and the run directory then holds only
    // start.sh.
    if (nin > 0) fixtures::write_input_registration(dir, 1, in);
    for (auto& o : outs)
      if (o.output_file_name.empty()) o.output_file_name = "model.out";
    register_outputs(outs, dir);
  }
  void set_parameters(double a, double b) {
    Variables& v = variables;
    v.parameternumber = 2;
    v.paramset.allocate(4, 2);
    v.fitparametername.allocate(2);
    v.fitparametervalue.allocate(2);
    v.fitparametername(1) = "a[[1]]";
    v.fitparametername(2) = "b[[1]]";
    v.fitparametervalue(1) = v.fitparametervalue(2) = "nUMnUMnUMnUM";
    // run() hands these values to fitfunctionatonce. The model input file shows them in the
    // registered format, so 2 and 1 appear as "2.0000" and "1.0000".
    params = {a, b};
  }
  // The start script runs `program` with the arguments; the start command
  // runs the copy of the script in the run directory.
  void start_with(const std::string& program, const std::string& args) {
    const fs::path script = job->root() / "scripts" / "start.sh";
    // The program path is single-quoted. args stay unquoted so that each name=value word reaches
    // the program as its own argument; start_toy quotes the record path inside args itself.
    write_file(script, "#!/bin/sh\nexec '" + program + "' " + args + "\n");
    functioncalling.pathstartscript = script.string();
    // The blanks around the command are part of the registered text. The exit-status test only
    // looks for "sh start.sh" inside the messages.
    functioncalling.execommandstartscript = "  sh start.sh  ";
  }
  void start_toy(const std::string& args) { start_with(VELOR_TOY_MODEL, "record='" + record.string() + "' " + args); }
  // status starts at -1, so a call that never sets it returns -1. The tests expect 0 for a
  // finished run and 1 when the debug flag keeps the run directory.
  int run() {
    const Variables& v = variables;
    int status = -1;
    // The file, length and column sizes come from set_observations, so observations must be set
    // before run().
    fitfunctionatonce(status, v.parameternumber, params, v.numberexpfiles, v.maxexplength, v.maxcoly, v.maxcolx);
    return status;
  }
  // The standard set-up: observation x = 1 .. 5, a x + b with a = 2, b = 1.
  void standard(const std::string& toy_args = "", std::vector<OutputRegistration> outs = {{}}) {
    // With a = 2 and b = 1 the expected model values run from 2*1+1 = 3 up to 2*5+1 = 11. The
    // default outs, one empty registration, becomes a single "model.out".
    set_observations({grid(1, 1, 5)});
    register_model(model_input(), outs);
    set_parameters(2, 1);
    start_toy(toy_args);
  }
  std::unique_ptr<TempJob> job;
  fs::path record;
  std::vector<double> params;
};

// ASSERT_EQ on the size ends only this helper, not the calling test. Values are compared within an
// absolute 1e-12.
void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "point " << i + 1;
}

// Builds the expected x-data text: one line per point, with each coordinate formatted by
// list_item. Several observation files are passed as one list, file 1 first.
std::string xdata_lines(const Points& pts) {
  std::string s;
  for (const auto& p : pts) {
    for (double x : p) s += list_item(x);
    s += "\n";
  }
  return s;
}

TEST_F(ExternalRun, OneEvaluationFromInputFilesToModelValues) {
  standard();
  EXPECT_EQ(run(), 0);
  expect_values(model_values(1), {3, 5, 7, 9, 11});
  // The model ran in the rank's run directory, which held the copied start
  // script, the model input file and the x-data file, and is gone afterwards.
  EXPECT_EQ(trim(read_file(record / "cwd.txt")), fs::canonical(job->root()).string() + "/job_5/0");
  EXPECT_EQ(read_file(record / "files.txt"), "model.in\nstart.sh\nxdata.dat\n");
  // F10.4 right-aligns in ten characters, so "a = " is followed by "    2.0000". Each line ends in
  // a blank, and counts is 5, the point count of the one observation file.
  EXPECT_EQ(read_file(record / "model.in"), "a =     2.0000 \nb =     1.0000 \ncounts = 5 \n");
  EXPECT_EQ(read_file(record / "xdata.dat"), xdata_lines(grid(1, 1, 5)));
  // The run directory is removed after its output is read, while the job directory around it
  // stays.
  EXPECT_FALSE(fs::exists(job->run_dir()));
  EXPECT_TRUE(fs::exists(job->job_dir()));
  EXPECT_EQ(err.str(), "");
}

// The root without its final "/" names the same job directory: the
// registration is found there and the run directory is made and removed
// inside it, nothing beside the root.
TEST_F(ExternalRun, RootWithoutFinalSlashNamesTheSameJobDirectory) {
  // The temp directory is set to the root with no trailing "/".
  variables.tempdirectory = job->root().string();
  standard();
  EXPECT_EQ(run(), 0);
  expect_values(model_values(1), {3, 5, 7, 9, 11});
  EXPECT_EQ(trim(read_file(record / "cwd.txt")), fs::canonical(job->root()).string() + "/job_5/0");
  EXPECT_FALSE(fs::exists(job->run_dir()));
  // Joining the root and "job_5" as plain strings would name a sibling of the root; this checks
  // that nothing was made there.
  EXPECT_FALSE(fs::exists(job->root().string() + "job_5"));
  EXPECT_EQ(err.str(), "");
}

TEST_F(ExternalRun, XDataFileOfTwoObservationFiles) {
  // Two observation files of 3 and 2 points in one x column. The x-data file lists all five
  // points, file 1 first, and 1e-20 checks that a tiny value is written as list_item writes it.
  const std::vector<Points> obs{{{1.5}, {2.5}, {3.5}}, {{-7.25}, {1e-20}}};
  set_observations(obs);
  register_model(model_input(), {{}, {}});
  set_parameters(1, 0);
  // With nooutput=1 only the input side is checked here, and the return value is ignored.
  start_toy("nooutput=1");
  run();
  EXPECT_EQ(read_file(record / "xdata.dat"), xdata_lines({{1.5}, {2.5}, {3.5}, {-7.25}, {1e-20}}));
  EXPECT_EQ(read_file(record / "model.in"), "a =     1.0000 \nb =     0.0000 \ncounts = 3, 2 \n");
}

TEST_F(ExternalRun, NonZeroExitIsAWarningAndTheOutputIsStillRead) {
  standard("exit=3");
  // A nonzero exit status of the model does not fail the run: status stays 0 and the output is
  // still read.
  EXPECT_EQ(run(), 0);
  expect_values(model_values(1), {3, 5, 7, 9, 11});
  for (const std::string& text : {err.str(), log.str()}) {
    EXPECT_NE(text.find("ended with exit status 3"), std::string::npos) << text;
    EXPECT_NE(text.find("sh start.sh"), std::string::npos) << text;
  }
}

TEST_F(ExternalRun, MissingOutputGivesTheEmptyValueAndTheDirectoryGoes) {
  OutputRegistration reg;
  // The empty-output value fills every point of the file when the model writes nothing.
  reg.value_empty_output_file = -1.5;
  standard("nooutput=1", {reg});
  EXPECT_EQ(run(), 0);
  expect_values(model_values(1), {-1.5, -1.5, -1.5, -1.5, -1.5});
  EXPECT_NE(out.str().find("is empty."), std::string::npos);
  // The run directory goes even when no output came.
  EXPECT_FALSE(fs::exists(job->run_dir()));
}

TEST_F(ExternalRun, DebugFlagKeepsTheRunDirectory) {
  set_observations({grid(1, 1, 5)});
  register_model(model_input(true), {{}});
  set_parameters(2, 1);
  start_toy("");
  // Filling with 99 first shows that the zeros below were written by the run.
  variables.atoncefunction.fill(99.0);
  // With debug set, the run returns 1 and leaves every value at 0. It keeps the run directory with
  // the start script, inputs and model output, names that directory on err and notes it in the
  // log.
  EXPECT_EQ(run(), 1);
  expect_values(model_values(1), {0, 0, 0, 0, 0});
  for (const char* name : {"start.sh", "model.in", "xdata.dat", "model.out"})
    EXPECT_TRUE(fs::exists(job->run_dir() / name)) << name;
  EXPECT_NE(err.str().find(job->run_dir().string()), std::string::npos) << err.str();
  EXPECT_NE(log.str().find("run directory is kept"), std::string::npos) << log.str();
}

TEST_F(ExternalRun, WithoutInputFilesTheCommandStillRuns) {
  set_observations({grid(1, 1, 2)});
  // nin = 0 writes no input registration, so the empty InputRegistration is never written out.
  // set_parameters(0, 4) still sets up the two fit parameters.
  register_model({}, {{}}, 0);
  set_parameters(0, 4);
  start_toy("");
  run();
  EXPECT_EQ(read_file(record / "files.txt"), "start.sh\n");
  // Without an x-data file the toy writes an empty output file.
  expect_values(model_values(1), {0, 0});
}

TEST_F(ExternalRun, VariantsOfTheToyModel) {
  struct Case {
    const char* what;
    std::string toy;
    OutputRegistration reg;
    std::vector<double> want;
  };
  // Each registration matches the toy arguments of its case: two header lines with "#" comments,
  // linear interpolation for the model's own grid, and a 0.25 shift.
  OutputRegistration commented;
  commented.number_header_lines = 2;
  commented.character_for_comments = "#";
  OutputRegistration linear;
  linear.interpolation_method = "linear";
  OutputRegistration shifted;
  shifted.lsr_adjustement = 0.25;
  // Every case expects 3, 5, 7, 9, 11, except the NaN case, where point 2 reads as 0.
  const std::vector<Case> cases{
      {"header, comment and blank lines", "header=2 comments=1", commented, {3, 5, 7, 9, 11}},
      {"NaN at point 2", "nan=2", {}, {3, 0, 7, 9, 11}},
      {"own x grid, linear interpolation", "grid=0:10:41", linear, {3, 5, 7, 9, 11}},
      {"x written shifted by the registered LSR shift", "shift=0.25", shifted, {3, 5, 7, 9, 11}},
      {"falling x", "reverse=1", {}, {3, 5, 7, 9, 11}},
      {"y values only", "onlyy=1", [] {
         OutputRegistration r;
         r.only_y_column = "y";
         return r;
       }(), {3, 5, 7, 9, 11}},
  };
  for (const Case& c : cases) {
    // standard() re-registers and restarts for each case in the same job. The check below shows
    // that each run removed its directory before the next case began.
    standard(c.toy, {c.reg});
    EXPECT_EQ(run(), 0) << c.what;
    expect_values(model_values(1), c.want);
    EXPECT_FALSE(fs::exists(job->run_dir())) << c.what;
  }
}

TEST_F(ExternalRun, AllDataOfTwoObservationFilesInOneOutputFile) {
  set_observations({grid(1, 1, 3), grid(10, 1, 2)});
  OutputRegistration reg;
  // One output file holds the points of both observation files. File 2 starts at x = 10, so its
  // values are 2*10+1 = 21 and 2*11+1 = 23.
  reg.all_in_one_output_file = "yes";
  register_model(model_input(), {reg});
  set_parameters(2, 1);
  start_toy("");
  run();
  expect_values(model_values(1), {3, 5, 7});
  expect_values(model_values(2), {21, 23});
}

TEST_F(ExternalRun, OneOutputFilePerObservationFile) {
  set_observations({grid(1, 1, 3), grid(10, 1, 2)});
  OutputRegistration reg;
  // One output file per observation file: both registrations are the same, and the toy runs with
  // split=1.
  reg.num_output_files_equal_num_exp_files = "yes";
  register_model(model_input(), {reg, reg});
  set_parameters(2, 1);
  start_toy("split=1");
  run();
  expect_values(model_values(1), {3, 5, 7});
  expect_values(model_values(2), {21, 23});
}

TEST_F(ExternalRun, ModelWritingAFitsImage) {
  set_observations({grid(1, 1, 4)});
  OutputRegistration reg;
  reg.output_file_name = "model.fits";
  // Format 2 reads the output as a FITS image. a and b are given to the image writer itself, so
  // the fit parameters are 0.
  reg.output_file_format = 2;
  register_model(model_input(), {reg});
  set_parameters(0, 0);
  start_with(VELOR_TOY_FITS, "out=model.fits axes=4 crval1=1 crpix1=1 cdelt1=1 a=3 b=0.5");
  EXPECT_EQ(run(), 0);
  // Pixel p lies at x = 1 + (p - 1) * 1 = p and holds 3 p + 0.5, giving 3.5, 6.5, 9.5 and 12.5.
  expect_values(model_values(1), {3.5, 6.5, 9.5, 12.5});
  EXPECT_FALSE(fs::exists(job->run_dir()));
}

TEST_F(ExternalRun, DirectoryOfTheRankAndPathsWithBlanksAndQuotes) {
  // Job 12 at rank 3 gives the run directory job_12/3.
  make_job(12, 3);
  const fs::path odd = job->root() / "odd dir 'with' \"quotes\"";
  // The job directory is made by hand below the odd path, which then becomes the temp directory
  // with its final "/". Blanks, single quotes and double quotes must pass through to the model's
  // working directory.
  fs::create_directories(odd / "job_12");
  variables.tempdirectory = odd.string() + "/";
  record = job->root() / "record";
  standard();
  EXPECT_EQ(run(), 0);
  // The rank's directory lies below the canonical odd path, and it is gone after the run.
  EXPECT_EQ(trim(read_file(record / "cwd.txt")), fs::canonical(odd).string() + "/job_12/3");
  expect_values(model_values(1), {3, 5, 7, 9, 11});
  EXPECT_FALSE(fs::exists(odd / "job_12" / "3"));
}

TEST_F(ExternalRun, FailuresToMakeOrCopyNameThePath) {
  // A plain file where a directory is needed makes creating the run directory below it fail.
  const fs::path blocker = job->root() / "plainfile";
  write_file(blocker, "x");
  // Each case names itself and spoils one setting after standard(). It returns the path that the
  // fatal error's message must contain.
  const std::vector<std::pair<std::string, std::function<std::string()>>> cases{
      {"start script missing",
       [&] {
         functioncalling.pathstartscript = (job->root() / "nowhere" / "start.sh").string();
         return functioncalling.pathstartscript;
       }},
      {"run directory cannot be made",
       [&] {
         variables.tempdirectory = blocker.string() + "/";
         return blocker.string() + "/job_5/0";
       }},
  };
  for (const auto& [what, spoil] : cases) {
    // standard() runs first in each pass and rewrites the start script path, so the first case's
    // broken path does not carry into the second.
    standard();
    const std::string path = spoil();
    try {
      run();
      // This is reached only if run() returns instead of throwing FatalError.
      ADD_FAILURE() << what << ": no stop";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << what << "\n" << e.what();
    }
  }
}

TEST_F(ExternalRun, ALinkedRunDirectoryIsNotRemoved) {
  standard();
  const fs::path elsewhere = job->root() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "keep.txt", "precious");
  // The run directory's place holds a link to another directory with a file in it. The run still
  // reads the output, leaves the linked file in place and reports that the directory is not
  // removed.
  fs::create_directory_symlink(elsewhere, job->run_dir());
  EXPECT_EQ(run(), 0);
  expect_values(model_values(1), {3, 5, 7, 9, 11});
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "precious");
  EXPECT_NE(err.str().find("is not removed"), std::string::npos) << err.str();
}

// expsave gives exp(x) up to 700 and exp(700) above it. -800 gives 0, and NaN gives exp(700), the
// same as a large argument.
TEST(ExpSave, CapsTheArgumentAt700) {
  struct Case {
    double x;
    double want;
  };
  for (const Case& c : {Case{0.0, 1.0}, Case{1.0, std::exp(1.0)}, Case{700.0, std::exp(700.0)},
                        Case{800.0, std::exp(700.0)}, Case{-800.0, 0.0}, Case{std::nan(""), std::exp(700.0)}})
    EXPECT_EQ(expsave(c.x), c.want) << c.x;
}

TEST(ThreadNumbers, SlotAndDirectoryNumber) {
  struct Case {
    int method;
    int threads;
    int rank;
    int slot;
    int dir;
  };
  for (const Case& c : {Case{2, 1, 4, 0, 4}, Case{2, 3, 2, 0, 2}, Case{1, 1, 4, 0, 0}, Case{1, 4, 4, 0, 0},
                        Case{0, 1, 4, 0, 0}}) {
    // Method 2 gives the MPI rank as the directory number. Methods 1 and 0 give 0 whatever the
    // rank and thread count.
    variables.parallezitionmethod = c.method;
    variables.myrankofmpi = c.rank;
    functioncalling.numberofusedthreads = c.threads;
    // Outside a parallel region the thread number is 0.
    EXPECT_EQ(getthreadnumber(), c.slot) << c.method << " " << c.threads;
    EXPECT_EQ(getthreadnumberfortempdir(), c.dir) << c.method << " " << c.threads;
  }
  // Restores the globals so later tests do not see the method, rank or thread count set here.
  variables.reset();
  functioncalling.reset();
}

}  // namespace
