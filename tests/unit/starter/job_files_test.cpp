// Reading the command line and the two job input files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "starter/job_files.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

// The job of the record-count example: two observation files of up to three
// points, one x column, two y columns, one range, four parameters.
JobArgs example_job() {
  // The eight numbers follow the order of CommandLineValues: 2 files, up to 3 points, 1 x column,
  // 2 y columns, 1 range, 4 parameters, quality limit 1 and job id 12.
  JobArgs job = fx::make_job({2, 3, 1, 2, 1, 4, 1, 12});
  fx::fill_observations(job);
  job.lengthexpdataorg(1) = 2;  // the first file holds two real points; the third is padding
  job.printflag = 1;
  job.numberalgorithmcalls = 3;
  job.numberinputfiles = 2;
  job.numberoutputfiles = 1;
  job.maxinputlines = 7;
  job.maxparameter = 5;
  job.fitlog = "/data/fits/run.log";
  job.calculationmethodorg = "pointtopoint";
  job.pathstartscriptorg = "/opt/model/start.sh";
  job.execommandstartscriptorg = "./start.sh --quiet";
  // The leading blanks are deliberate; the read-back test checks that they survive.
  job.currentpathorg = "  /data/fits/";
  const char* names[] = {"Temperature", "ColumnDensity[[1]]", "Width", "Offset"};
  // Parameter p gets value 1.5·p, fit flag p % 2 (giving 1, 0, 1, 0) and limits of -10·p and 10·p.
  // Parameter 3 is therefore written as "4.5 1 -30 30", which a bad-input case searches for.
  for (int p = 1; p <= 4; ++p)
    fx::set_parameter(job, p, names[p - 1], p == 2 ? "nUMnUMnUMnUM" : "value " + std::to_string(p), 1.5 * p,
                      p % 2, -10.0 * p, 10.0 * p);
  // Records 1, 2 and 4 of the specific file hold lastalgorithmflag, maxiterations and detchi2, as
  // the bad-input messages below expect.
  job.lastalgorithmflag = 0;
  job.maxiterations = 250;
  job.parallelizationflag = 3;
  job.detchi2 = -2;
  job.plotiteration = 0;
  job.plottypeglobal = 4;
  job.renormalizedchi2 = 1;
  job.algorithmcallindex = 2;
  job.sortchi2flag = 1;
  job.chi2limit = 1.25e-3;
  // The fifteen settings run from -2.5 to 4.5 in steps of 0.5. A bad-input case cuts the specific
  // file at "4.5", the last setting.
  for (int i = 1; i <= 15; ++i) job.algorithmsettings(i) = 0.5 * i - 3.0;
  job.xaxislabel = "Frequency [MHz]";
  job.yaxislabel = "T_mb [K]";
  job.zaxislabel = "";
  return job;
}

// Reads both files of `dir` into a job allocated like the command line of `ref`.
JobArgs read_back(const fs::path& dir, const JobArgs& ref) {
  JobArgs job;
  // The arrays take their shapes from the same eight numbers as ref, so every array read back
  // matches the one written.
  allocate_job_arrays(job, CommandLineValues{ref.numberexpfiles, ref.maxexplength, ref.maxcolx, ref.maxcoly,
                                             ref.maxnumberranges, ref.parameternumber, ref.qualitylimit,
                                             ref.jobid});
  // The general file is read first and the specific file second; a specific file read to its end
  // is deleted.
  read_general_job_file(dir / kGeneralJobFile, job);
  read_specific_job_file(dir / kSpecificJobFile, job);
  return job;
}

// Compares every value the two job files carry, one field at a time so a failure names the field.
void expect_same_job(const JobArgs& a, const JobArgs& b) {
  EXPECT_EQ(a.printflag, b.printflag);
  EXPECT_EQ(a.numberalgorithmcalls, b.numberalgorithmcalls);
  EXPECT_EQ(a.numberinputfiles, b.numberinputfiles);
  EXPECT_EQ(a.numberoutputfiles, b.numberoutputfiles);
  EXPECT_EQ(a.maxinputlines, b.maxinputlines);
  EXPECT_EQ(a.maxparameter, b.maxparameter);
  EXPECT_EQ(a.lengthexpdataorg, b.lengthexpdataorg);
  EXPECT_EQ(a.numberxcolumnsorg, b.numberxcolumnsorg);
  EXPECT_EQ(a.numberycolumnsorg, b.numberycolumnsorg);
  EXPECT_EQ(a.numberrangesorg, b.numberrangesorg);
  EXPECT_EQ(a.expdataxorg, b.expdataxorg);
  EXPECT_EQ(a.expdatayorg, b.expdatayorg);
  EXPECT_EQ(a.expdataerrororg, b.expdataerrororg);
  EXPECT_EQ(a.minrangeorg, b.minrangeorg);
  EXPECT_EQ(a.maxrangeorg, b.maxrangeorg);
  EXPECT_EQ(a.fitlog, b.fitlog);
  EXPECT_EQ(a.calculationmethodorg, b.calculationmethodorg);
  EXPECT_EQ(a.pathstartscriptorg, b.pathstartscriptorg);
  EXPECT_EQ(a.execommandstartscriptorg, b.execommandstartscriptorg);
  EXPECT_EQ(a.currentpathorg, b.currentpathorg);
  EXPECT_EQ(a.fitparameternamelocal, b.fitparameternamelocal);
  EXPECT_EQ(a.fitparametervaluelocal, b.fitparametervaluelocal);
  EXPECT_EQ(a.lastalgorithmflag, b.lastalgorithmflag);
  EXPECT_EQ(a.maxiterations, b.maxiterations);
  EXPECT_EQ(a.parallelizationflag, b.parallelizationflag);
  EXPECT_EQ(a.detchi2, b.detchi2);
  EXPECT_EQ(a.plotiteration, b.plotiteration);
  EXPECT_EQ(a.plottypeglobal, b.plottypeglobal);
  EXPECT_EQ(a.renormalizedchi2, b.renormalizedchi2);
  EXPECT_EQ(a.algorithmcallindex, b.algorithmcallindex);
  EXPECT_EQ(a.sortchi2flag, b.sortchi2flag);
  EXPECT_EQ(a.chi2limit, b.chi2limit);
  EXPECT_EQ(a.algorithmsettings, b.algorithmsettings);
  EXPECT_EQ(a.parametersetorg, b.parametersetorg);
  EXPECT_EQ(a.xaxislabel, b.xaxislabel);
  EXPECT_EQ(a.yaxislabel, b.yaxislabel);
  EXPECT_EQ(a.zaxislabel, b.zaxislabel);
}

TEST(JobFiles, ExampleGeneralFileHas41RecordsAndReadsBack) {
  fx::TempRoot root;
  const JobArgs job = example_job();
  const std::string general = fx::general_file_text(job);
  // Records 34 to 41 hold the name and value of each of the four parameters in turn, as the
  // bad-input messages show.
  EXPECT_EQ(fx::count_records(general), 41u);
  const fs::path dir = fx::write_job_files(root.path(), job);
  const JobArgs got = read_back(dir, job);
  expect_same_job(job, got);
  EXPECT_EQ(got.lengthexpdataorg(1), 2);  // the count travels as data; padding was still read
  EXPECT_EQ(got.expdataxorg(1, 3, 1), job.expdataxorg(1, 3, 1));
  EXPECT_EQ(got.currentpathorg, "  /data/fits/");  // leading blanks are part of the text
}

TEST(JobFiles, OtherLayoutsOfTheSameValues) {
  // The layouts change how values are split across records, not the values themselves. Counts over
  // two lines add two records, and settings written one per line turn one record into fifteen.
  struct Case {
    const char* what;
    fx::JobFileLayout layout;
    size_t general_records;
    size_t specific_records;
  };
  // Specific file: 9 integers + 1 real + settings + 4 parameters + 3 labels.
  const Case cases[] = {
      {"one read per record", {false, false}, 41, 9 + 1 + 1 + 4 + 3},
      {"counts over two lines", {true, false}, 43, 9 + 1 + 1 + 4 + 3},
      {"settings one per line", {false, true}, 41, 9 + 1 + 15 + 4 + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempRoot root;
    const JobArgs job = example_job();
    // The record counts show the layout was applied, before the read-back shows the values match.
    EXPECT_EQ(fx::count_records(fx::general_file_text(job, c.layout)), c.general_records);
    EXPECT_EQ(fx::count_records(fx::specific_file_text(job, c.layout)), c.specific_records);
    const fs::path dir = fx::write_job_files(root.path(), job, c.layout);
    expect_same_job(job, read_back(dir, job));
  }
}

TEST(JobFiles, NumbersInOtherNotations) {
  // Commas, D exponents, extra values on a record (ignored, null or not), a
  // slash after the last value a read needs, text values with trailing blanks
  // (padding), a text record that is a slash.
  fx::TempRoot root;
  JobArgs job = fx::make_job({1, 1, 1, 1, 1, 1, 1, 5});
  const fs::path dir = root.job_dir(5);
  fs::create_directories(dir);
  // "1 99" gives printflag 1 and ignores 99. "2,," gives 2 before two nulls. "0/" ends its read at
  // the slash. "1.5D2" is 150. The two script records are empty, and the last text record is just
  // a slash.
  fx::write_text_file(dir / kGeneralJobFile,
                      "1 99\n2,,\n0/\n0\n0\n0\n1,1,1,1,,/\n1.5D2\n-2.5E-1, 0.5 /\n1 2,\nlog.txt   \natonce\n\n\n/\n"
                      "name\n3.0\n");
  // "1/ 9" gives lastalgorithmflag 1 and leaves the 9 unread. "1d-3,," gives the chi-square limit.
  // Sixteen settings fill fifteen slots. "-1D1" and "1.0E1" are the lower and upper limit of the
  // parameter.
  fx::write_text_file(dir / kSpecificJobFile,
                      "1/ 9\n10\n1\n1\n1\n0\n0\n1\n0\n1d-3,,\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
                      "2.5, 1, -1D1, 1.0E1,,/\nx\ny\nz\n");
  read_general_job_file(dir / kGeneralJobFile, job);
  read_specific_job_file(dir / kSpecificJobFile, job);
  EXPECT_EQ(job.printflag, 1);
  EXPECT_EQ(job.numberalgorithmcalls, 2);
  EXPECT_EQ(job.numberrangesorg(1), 1);
  EXPECT_EQ(job.lastalgorithmflag, 1);
  EXPECT_EQ(job.expdataxorg(1, 1, 1), 150.0);
  EXPECT_EQ(job.expdatayorg(1, 1, 1), -0.25);
  EXPECT_EQ(job.expdataerrororg(1, 1, 1), 0.5);
  // The trailing blanks of a text record are dropped.
  EXPECT_EQ(job.fitlog, "log.txt");
  EXPECT_EQ(job.pathstartscriptorg, "");
  EXPECT_EQ(job.fitparametervaluelocal(1), "3.0");
  EXPECT_EQ(job.chi2limit, 1e-3);
  // The sixteenth value on the settings record is not read.
  EXPECT_EQ(job.algorithmsettings(15), 15.0);
  EXPECT_EQ(job.parametersetorg(3, 1), -10.0);
  EXPECT_EQ(job.parametersetorg(4, 1), 10.0);
  EXPECT_EQ(job.maxrangeorg(1, 1, 1), 2.0);
  // A record that is only a slash is read as the text "/".
  EXPECT_EQ(job.currentpathorg, "/");
}

TEST(JobFiles, SpecificFileIsDeletedAfterReadingGeneralFileKept) {
  fx::TempRoot root;
  const JobArgs job = example_job();
  const fs::path dir = fx::write_job_files(root.path(), job);
  const std::string general_before = fx::read_text_file(dir / kGeneralJobFile);
  read_back(dir, job);
  // Reading through the specific file deletes it, while the general file stays unchanged byte for
  // byte.
  EXPECT_FALSE(fs::exists(dir / kSpecificJobFile));
  EXPECT_EQ(fx::read_text_file(dir / kGeneralJobFile), general_before);
}

TEST(JobFiles, NegativeOrZeroFileCountReadsNoObservationRecords) {
  for (int c1 : {0, -3}) {
    SCOPED_TRACE(c1);
    fx::TempRoot root;
    JobArgs job = fx::make_job({c1, 4, 2, 2, 1, 1, 1, 9});
    fx::set_parameter(job, 1, "p", "1", 1.0, 1.0, 0.0, 2.0);
    const fs::path dir = fx::write_job_files(root.path(), job);
    // Without observation files, the general file has no count or observation records. It holds
    // only the six leading records, the five text records, and the one parameter's name and value.
    EXPECT_EQ(fx::count_records(fx::general_file_text(job)), 6u + 5u + 2u);
    const JobArgs got = read_back(dir, job);
    // The observation arrays are allocated empty.
    EXPECT_EQ(got.expdataxorg.size(), 0u);
    EXPECT_EQ(got.fitparameternamelocal(1), "p");
  }
}

// Each case spoils a sound job and names what the message must contain.
struct BadCase {
  // In each case below, exactly one of change_job and change_text is set; the other is null.
  const char* what;
  std::function<void(JobArgs&)> change_job;                   // before writing
  std::function<void(std::string&, std::string&)> change_text;  // general, specific
  const char* file;            // the file the message names
  std::vector<std::string> message_parts;
};

TEST(JobFiles, BadInputIsAnErrorNamingFileAndRecord) {
  const std::string long_name(600, 'n');
  // Record numbers follow the example job. In the general file, record 1 is printflag, 7 and 8 are
  // the counts of files 1 and 2, 9 is the first x value, 30 is the calculation method, and 34 to
  // 41 are the parameters. In the specific file, records 12 to 15 are the parameter rows and 17 is
  // the y-axis label. A field that is too long is reported with its length and width, such as 600
  // against 512.
  const BadCase cases[] = {
      {"general file ends early", nullptr,
       [](std::string& g, std::string&) { g = g.substr(0, g.find("value 1")); }, kGeneralJobFile,
       {"record 35", "end of file"}},
      {"malformed integer", nullptr, [](std::string& g, std::string&) { g.replace(0, 1, "x"); },
       kGeneralJobFile, {"record 1", "\"x\""}},
      {"malformed real in the observation block", nullptr,
       [](std::string& g, std::string&) { g.replace(g.find("100.5"), 5, "1o0.5"); }, kGeneralJobFile,
       {"record 9", "1o0.5"}},
      {"integer written as a real", nullptr,
       [](std::string& g, std::string&) { g.replace(g.find("3 1 2 1"), 1, "3.0"); }, kGeneralJobFile,
       {"record 8", "3.0"}},
      {"name longer than its field",
       [&](JobArgs& j) { j.fitparameternamelocal(3) = long_name; }, nullptr, kGeneralJobFile,
       {"record 38", "name of parameter 3", "600", "512"}},
      {"method longer than its field",
       [](JobArgs& j) { j.calculationmethodorg = "pointtopoint-and-more"; }, nullptr, kGeneralJobFile,
       {"record 30", "calculation method", "21", "20"}},
      {"label longer than its field", [](JobArgs& j) { j.yaxislabel = std::string(257, 'y'); }, nullptr,
       kSpecificJobFile, {"record 17", "y-axis label", "257", "256"}},
      {"point count above the maximum", [](JobArgs& j) { j.lengthexpdataorg(2) = 4; }, nullptr, kGeneralJobFile,
       {"record 8", "number of points of observation file 2", "maxexplength"}},
      {"y column count above the maximum", [](JobArgs& j) { j.numberycolumnsorg(1) = 3; }, nullptr,
       kGeneralJobFile, {"record 7", "y columns of observation file 1", "maxcoly"}},
      {"specific file ends in the settings", nullptr,
       [](std::string&, std::string& s) { s = s.substr(0, s.find("4.5")); }, kSpecificJobFile,
       {"end of file"}},
      {"fit flag one half", [](JobArgs& j) { j.parametersetorg(2, 2) = 0.5; }, nullptr, kSpecificJobFile,
       {"record 13", "fit flag of parameter 2", "ColumnDensity[[1]]", "must be 0 or 1"}},
      {"fit flag two", [](JobArgs& j) { j.parametersetorg(2, 4) = 2.0; }, nullptr, kSpecificJobFile,
       {"record 15", "parameter 4", "\"Offset\""}},
      {"fit flag minus one", [](JobArgs& j) { j.parametersetorg(2, 1) = -1.0; }, nullptr, kSpecificJobFile,
       {"record 12", "parameter 1", "-1"}},
      // Values a read needs and never gets: no 0 stands in for them.
      {"null in the counts", nullptr,
       [](std::string& g, std::string&) { g.replace(g.find("\n2 1 2 1\n"), 9, "\n2,,2 1\n"); }, kGeneralJobFile,
       {"record 7", "value 2 of 4 not given"}},
      {"leading comma in the counts", nullptr,
       [](std::string& g, std::string&) { g.replace(g.find("\n2 1 2 1\n"), 9, "\n,1 2 1\n"); }, kGeneralJobFile,
       {"record 7", "value 1 of 4 not given"}},
      {"slash for an x value", nullptr, [](std::string& g, std::string&) { g.replace(g.find("100.5"), 5, "/"); },
       kGeneralJobFile, {"record 9", "value 1 of 1 not given"}},
      {"slash for an error", nullptr,
       [](std::string& g, std::string&) {
         // The record after the first x value is the one spoiled.
         const size_t x = g.find("100.5\n");
         const size_t y = x + 6, end = g.find('\n', y);
         // Its first number is kept and a slash replaces the rest, so its second value is never
         // given.
         g.replace(y, end - y, g.substr(y, g.find(' ', y) - y) + " /");
       },
       kGeneralJobFile, {"record 10", "value 2 of 2 not given"}},
      {"null repeat for a range", nullptr,
       [](std::string& g, std::string&) {
         // Finds the newline that ends the record before the fit log path, which is the last range
         // record.
         const size_t at = g.rfind('\n', g.find("/data/fits/run.log") - 1);
         const size_t start = g.rfind('\n', at - 1) + 1;
         // "2*" is a null repeated twice, so neither bound of the range is given.
         g.replace(start, at - start, "2*");
       },
       kGeneralJobFile, {"value 1 of 2 not given"}},
      {"slash for the iteration limit", nullptr,
       [](std::string&, std::string& s) { s.replace(s.find("\n250\n"), 5, "\n/\n"); }, kSpecificJobFile,
       {"record 2", "value 1 of 1 not given"}},
      {"null for the chi-square rule", nullptr,
       [](std::string&, std::string& s) { s.replace(s.find("\n-2\n"), 4, "\n,\n"); }, kSpecificJobFile,
       {"record 4", "value 1 of 1 not given"}},
      {"null for a fit flag", nullptr,
       [](std::string&, std::string& s) { s.replace(s.find("\n4.5 1 -30 30\n"), 14, "\n4.5,,-30 30\n"); },
       kSpecificJobFile, {"record 14", "value 2 of 4 not given"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempRoot root;
    JobArgs job = example_job();
    // A case spoils either the job before it is written or the text after it is formatted.
    if (c.change_job) c.change_job(job);
    std::string general = fx::general_file_text(job), specific = fx::specific_file_text(job);
    if (c.change_text) c.change_text(general, specific);
    const fs::path dir = root.job_dir(job.jobid);
    fs::create_directories(dir);
    // The texts are written directly, so spoiled text reaches the reader as is.
    fx::write_text_file(dir / kGeneralJobFile, general);
    fx::write_text_file(dir / kSpecificJobFile, specific);
    try {
      read_back(dir, job);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      const std::string msg = e.what();
      // Each message carries the full path of the file it names.
      EXPECT_NE(msg.find((dir / c.file).string()), std::string::npos) << msg;
      for (const auto& part : c.message_parts) EXPECT_NE(msg.find(part), std::string::npos) << part << " in " << msg;
    }
    // A specific file that was not read through stays for inspection.
    EXPECT_TRUE(fs::exists(dir / kSpecificJobFile));
  }
}

TEST(JobFiles, MissingFileIsNotCreated) {
  fx::TempRoot root;
  JobArgs job = example_job();
  for (const char* name : {kGeneralJobFile, kSpecificJobFile}) {
    SCOPED_TRACE(name);
    // Under a fresh root, neither the job directory nor the file exists.
    const fs::path path = root.job_dir(12) / name;
    try {
      if (std::string(name) == kGeneralJobFile)
        read_general_job_file(path, job);
      else
        read_specific_job_file(path, job);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
    // A failed read must not create the file it looked for.
    EXPECT_FALSE(fs::exists(path));
  }
  // Nor may it create the job directory.
  EXPECT_FALSE(fs::exists(root.job_dir(12)));
}

TEST(CommandLine, EightIntegers) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<int> values;  // when ok
    std::string message;      // when not
  };
  // Values after the eighth are ignored. Blanks, a plus sign, and text after a comma or blank that
  // follows an integer are accepted. A missing value is named by position and name. A fraction, an
  // empty string, or a number too large for int stops the read.
  const Case cases[] = {
      {{"2", "3", "1", "2", "1", "4", "7", "12"}, true, {2, 3, 1, 2, 1, 4, 7, 12}, ""},
      {{"0", "-1", "1", "1", "1", "1", "1", "-7", "extra", "ignored"}, true, {0, -1, 1, 1, 1, 1, 1, -7}, ""},
      {{" 5 ", "+3", "1,", "2 9", "1", "4", "1", "3"}, true, {5, 3, 1, 2, 1, 4, 1, 3}, ""},
      {{"2", "3", "1"}, false, {}, "command-line argument 4 (maxcoly) is missing"},
      {{"2", "3", "1", "2", "1", "4", "1"}, false, {}, "command-line argument 8 (jobid) is missing"},
      {{"2", "3", "x", "2", "1", "4", "1", "1"}, false, {}, "command-line argument 3 (maxcolx) \"x\" is not an integer"},
      {{"2", "3", "1", "2", "1", "4.5", "1", "1"}, false, {}, "argument 6"},
      {{"2", "3", "1", "2", "1", "", "1", "1"}, false, {}, "argument 6"},
      {{"2", "3", "1", "2", "1", "4", "1", "99999999999"}, false, {}, "argument 8"},
  };
  for (const auto& c : cases) {
    // storage owns the strings, so the pointers in argv stay valid during the call; its first
    // entry stands for the program name.
    std::vector<std::string> storage{"prog"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    // A closing null pointer, as in the argv that main receives.
    argv.push_back(nullptr);
    // argc counts the program name as well as the eight or more values.
    const int argc = static_cast<int>(storage.size());
    SCOPED_TRACE(storage.size());
    if (c.ok) {
      const CommandLineValues v = read_command_line(argc, argv.data());
      EXPECT_EQ((std::vector<int>{v.numberexpfiles, v.maxexplength, v.maxcolx, v.maxcoly, v.maxnumberranges,
                                  v.parameternumber, v.qualitylimit, v.jobid}),
                c.values);
    } else {
      try {
        read_command_line(argc, argv.data());
        ADD_FAILURE() << "no error";
      } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
  }
}

TEST(JobArrays, AllocatedClearedNegativeExtentsEmpty) {
  JobArgs job;
  // The range count is -1 and the job id is -7; both are negative.
  allocate_job_arrays(job, CommandLineValues{2, 3, 1, 2, -1, 4, 7, -7});
  EXPECT_EQ(job.jobid, -7);
  EXPECT_EQ(job.maxnumberranges, -1);  // the driver gets the value as given
  // A negative range count makes the range arrays empty instead of failing.
  EXPECT_EQ(job.minrangeorg.extent(2), 0u);
  EXPECT_EQ(job.minrangeorg.size(), 0u);
  // The first extent is the quality limit of 7, and the array holds 7 × 2 × 3 × 2 = 84 values.
  EXPECT_EQ(job.fitfunctionout.extent(1), 7u);
  EXPECT_EQ(job.fitfunctionout.size(), 7u * 2 * 3 * 2);
  EXPECT_EQ(job.finalparameterset.extent(2), 4u);
  EXPECT_EQ(job.fitparameternamelocal(4), "");
  // Freshly allocated arrays start at zero.
  for (double v : job.chi2values.storage()) EXPECT_EQ(v, 0.0);
  // There are always 15 algorithm settings, whatever the eight numbers say.
  EXPECT_EQ(job.algorithmsettings.size(), 15u);
}

TEST(JobArrays, ExtentsBeyondMemoryAreAnAllocationFailure) {
  // Products of such extents cannot be allocated, so allocate_job_arrays is expected to throw
  // std::bad_alloc.
  const int big = 2'000'000'000;
  for (const CommandLineValues& c : {CommandLineValues{big, big, big, 1, 1, 1, 1, 1},
                                     CommandLineValues{1, big, 1, 1, 1, 1, big, 1}}) {
    JobArgs job;
    EXPECT_THROW(allocate_job_arrays(job, c), std::bad_alloc);
  }
}

}  // namespace
}  // namespace velor
