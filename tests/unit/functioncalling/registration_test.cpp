/*
 * Tests registrationmask, which reads the numbered input and output registration files from the
 * directory of a temporary job. It allocates the function-calling tables to the sizes held in
 * variables and fills them and the per-output-file settings. The Registration fixture creates the
 * job in SetUp and sets the sizes. Its helpers write the files with the closing line appended and
 * run the reader, expecting either status 0 or a fatal stop. Cases cover keyword parsing,
 * numbering and visibility of repeated names, output defaults, removal of the files after the last
 * algorithm, rebuilding on a second call, the messages of rejected input, and path building.
 */
#include "framework/registration.h"

#include <gtest/gtest.h>

#include "fc_test_support.h"
#include "support/text.h"

using namespace velor;
using namespace velor::test;

namespace {

class Registration : public Captured {
 protected:
  // The job directory must exist before any file is written. The default sizes give one input file
  // of 4 lines by 4 positions and no output files.
  void SetUp() override {
    Captured::SetUp();
    job = std::make_unique<TempJob>();
    sizes(1, 0, 4, 4);
  }
  // The job directory is removed before the capture fixture resets both modules.
  void TearDown() override {
    job.reset();
    Captured::TearDown();
  }
  // registrationmask reads these sizes from variables and allocates the tables itself, unlike
  // set_registration.
  void sizes(int nin, int nout, int lines, int positions) {
    variables.numberinputfiles = nin;
    variables.numberoutputfiles = nout;
    variables.maxinputlines = lines;
    variables.maxparameter = positions;
  }
  void input(int n, const std::vector<std::string>& lines) {
    write_file(job->file("Registration_Input_" + std::to_string(n) + ".txt"), registration_text(lines));
  }
  void output(int n, const std::vector<std::string>& lines) {
    write_file(job->file("Registration_Output_" + std::to_string(n) + ".txt"), registration_text(lines));
  }
  // An ASSERT inside a void helper ends only this helper on failure, and the calling test goes on.
  void run() {
    int status = -1;
    registrationmask(status);
    ASSERT_EQ(status, 0);
  }
  // The message of a stop during registration.
  std::string run_expecting_stop() {
    // A stop arrives as FatalError because the capture fixture makes fatal stops throw. If none
    // comes, the test is marked failed and the message is empty.
    int status = -1;
    try {
      registrationmask(status);
    } catch (const FatalError& e) {
      return e.what();
    }
    ADD_FAILURE() << "registration did not stop";
    return {};
  }
  // Lines registering one position per entry on line 0 of an input file.
  static std::vector<std::string> one_line(const std::vector<std::pair<std::string, std::string>>& name_visible) {
    std::vector<std::string> l{"FitFunctionIn = in.txt|", "LineIndex = 0|",
                               "NumberParameterLine = " + std::to_string(name_visible.size()) + "|"};
    int c = 0;
    for (const auto& [name, vis] : name_visible) {
      l.push_back("ColumnIndex = " + std::to_string(c++) + "|");
      l.push_back("ParameterName = " + name + "|");
      l.push_back("ParameterFormat = F8.3|");
      if (!vis.empty()) l.push_back("ParamVisible = " + vis + "|");
    }
    return l;
  }
  std::unique_ptr<TempJob> job;
};

struct NumberingCase {
  const char* what;
  // Each pair gives the name and the ParamVisible text written for one position, in column order.
  std::vector<std::pair<std::string, std::string>> positions;  // name, ParamVisible
  std::vector<std::pair<std::string, std::string>> expected;   // final name, "true|"/"false|"
  friend void PrintTo(const NumberingCase& c, std::ostream* os) { *os << c.what; }
};

class RegistrationNumbering : public Registration,
                              public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(RegistrationNumbering, NamesAndVisibility) {
  const NumberingCase& c = GetParam();
  sizes(1, 0, 2, 4);
  input(1, one_line(c.positions));
  run();
  const FunctionCalling& fc = functioncalling;
  ASSERT_EQ(fc.numberparamperline(1, 1), static_cast<int>(c.expected.size()));
  for (size_t k = 0; k < c.expected.size(); ++k) {
    const int pos = static_cast<int>(k) + 1;
    EXPECT_EQ(fc.parametername(1, 1, pos), c.expected[k].first) << c.what << " position " << pos;
    EXPECT_EQ(fc.paramvisible(1, 1, pos), c.expected[k].second) << c.what << " position " << pos;
  }
}

// Repeated names get [[k]] counters, and a hidden occurrence can share its counter with the next
// one. tft gives T[[1]], then a hidden T[[2]], then a visible T[[2]]. false gives a hidden X[[1]]
// and a visible X[[1]], while f gives two hidden ones numbered 1 and 2. Names ending in [[]] stay
// as written, whereas [[note]] and Z each get [[1]].
INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationNumbering,
    ::testing::Values(
        NumberingCase{"tft hides the second of three",
                      {{"T", "tft"}, {"T", "tft"}, {"T", "tft"}},
                      {{"T[[1]]", "true|"}, {"T[[2]]", "false|"}, {"T[[2]]", "true|"}}},
        NumberingCase{"A, B, A all visible",
                      {{"A", ""}, {"B", ""}, {"A", ""}},
                      {{"A[[1]]", "true|"}, {"B[[1]]", "true|"}, {"A[[2]]", "true|"}}},
        NumberingCase{"false hides the first occurrence only",
                      {{"X", "false"}, {"X", "false"}},
                      {{"X[[1]]", "false|"}, {"X[[1]]", "true|"}}},
        NumberingCase{"f alone hides every occurrence",
                      {{"X", "f"}, {"X", "f"}},
                      {{"X[[1]]", "false|"}, {"X[[2]]", "false|"}}},
        NumberingCase{"segments separated by semicolons",
                      {{"Y", "tt;tf"}, {"Y", "tt;tf"}},
                      {{"Y[[1]]", "true|"}, {"Y[[2]]", "false|"}}},
        NumberingCase{"placeholders take no part in the numbering",
                      {{"[[note]]", ""}, {"X[[]]", ""}, {"[[]]", ""}, {"Z", ""}},
                      {{"[[note]][[1]]", "true|"}, {"X[[]]", "true|"}, {"[[]]", "true|"},
                       {"Z[[1]]", "true|"}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Registration, KeywordsFillTheTables) {
  sizes(1, 0, 3, 4);
  // A value is taken after "= " up to the bar. Names, file names and formats lose their outer
  // blanks, and a format is wrapped in parentheses. Leading and trailing strings keep their inner
  // blanks and the bar, so "  x = |" becomes " x = |" and a lone blank becomes empty.
  input(1, {"FitFunctionIn =   model.in  |",
            "InputDataPath = data/xvalues.dat more words|",
            "LineIndex = 0|",
            "ColumnIndex = 2|",
            "ParameterName =   T|",
            "ParameterFormat =  F10.4 |",
            "LeadingString =  x = |",
            "TrailingString = , |",
            "LineIndex = 1|",
            "NumberParameterLine = 2|",
            "ColumnIndex = 0|",
            "ParameterFormat = F10.4,1X|",
            "LeadingString = |",
            "debugflag =  true|"});
  run();
  const FunctionCalling& fc = functioncalling;
  EXPECT_EQ(fc.fitfktinput(1), "model.in");
  EXPECT_EQ(fc.inputdatapath, "data/xvalues.dat more words");
  // xdata_file_name keeps the last path component of the first word of the path.
  EXPECT_EQ(xdata_file_name(fc.inputdatapath), "xvalues.dat");
  // Line 0 never got NumberParameterLine: its name is stored but not numbered.
  EXPECT_EQ(fc.parametername(1, 1, 3), "T");
  EXPECT_EQ(fc.parameterformat(1, 1, 3), "(F10.4)");
  EXPECT_EQ(fc.leadingstring(1, 1, 3), " x = |");
  EXPECT_EQ(fc.trailingstring(1, 1, 3), ", |");
  EXPECT_EQ(fc.numberparamperline(1, 2), 2);
  // A format that fills its field of ten characters is kept whole.
  EXPECT_EQ(fc.parameterformat(1, 2, 1), "(F10.4,1X)");
  EXPECT_EQ(fc.leadingstring(1, 2, 1), "");
  EXPECT_EQ(fc.debugflag, 1);
  // calculationmethod reads atonce although no line of the file sets it.
  EXPECT_EQ(fc.calculationmethod, "atonce");
  // With no output files, element (0,0,0) stays empty. In OutputSettings, with output files, it
  // reads (E20.10).
  EXPECT_EQ(fc.parameterformat(0, 0, 0), "");
}

TEST_F(Registration, OnlyLinesBeforeTheClosingLineCount) {
  sizes(2, 0, 2, 2);
  // The closing line written by the test helper follows the FitFunctionIn line
  // here; a file whose only line carries a keyword sets nothing.
  input(1, {"FitFunctionIn = a.in|"});
  // Written without the helper, so the keyword line is the file's last and carries no closing line
  // after it.
  write_file(job->file("Registration_Input_2.txt"), "FitFunctionIn = b.in|\n");
  run();
  EXPECT_EQ(functioncalling.fitfktinput(1), "a.in");
  EXPECT_EQ(functioncalling.fitfktinput(2), "");
  // The keyword on the last line of a longer file has no effect either.
  write_file(job->file("Registration_Input_1.txt"), "FitFunctionIn = a.in|\nInputDataPath = x.dat|\n");
  run();
  EXPECT_EQ(functioncalling.fitfktinput(1), "a.in");
  EXPECT_EQ(functioncalling.inputdatapath, "");
}

TEST_F(Registration, ValuesNeedTheClosingBar) {
  sizes(2, 0, 2, 2);
  input(1, {"FitFunctionIn = a.in"});
  // The closing bar matters line by line: file 2 sets its name, while file 1, whose line has no
  // bar, does not.
  input(2, {"debugflag = true|", "FitFunctionIn = b.in|"});
  run();
  EXPECT_EQ(functioncalling.fitfktinput(1), "");
  EXPECT_EQ(functioncalling.fitfktinput(2), "b.in");
  EXPECT_EQ(functioncalling.debugflag, 0) << "debugflag counts in input file 1 only";
}

TEST_F(Registration, OutputSettings) {
  sizes(0, 2, 1, 1);
  // Flags compare case-sensitively: "Yes" gives 0 while "y" gives 1. OutputFileFormat 2.9 is cut
  // to 2.
  output(1, {"OutputFileName =  out1.dat|", "OutputFileFormat = 2.9|", "OnlyYColumn = Yes|",
             "NumberHeaderLines = 3|", "CharacterForComments =  #|", "AllInOneOutputFile = yes|",
             "NumOutputFilesEqualNumExpFiles = true|", "NormalizationFlag = y|"});
  output(2, {"OutputFileName = out2.dat|", "OnlyYColumn = y|", "LSRAdjustement = 1.5|",
             "LSRAdjustementFlag = yes|", "ResamplingMethod =  simple |",
             "InterpolationMethod = linear|", "ValueEmptyOutputFile = -2.5|",
             "AllInOneOutputFile = |"});
  run();
  const Variables& v = variables;
  EXPECT_EQ(functioncalling.fitfktoutput(1), "out1.dat");
  EXPECT_EQ(functioncalling.fitfktoutput(2), "out2.dat");
  EXPECT_EQ(v.outputfileformat(1), 2);
  EXPECT_EQ(v.onlyycolumn(1), 0) << "case matters";
  EXPECT_EQ(v.onlyycolumn(2), 1);
  EXPECT_EQ(v.numberheaderlines(1), 3);
  EXPECT_EQ(v.characterforcomments(1), "#");
  EXPECT_EQ(v.normalizationflag(1), 1);
  EXPECT_EQ(v.normalizationflag(2), 0);
  EXPECT_EQ(v.resamplingmethod(1), "simple");
  // File 1 names neither method, so it reads simple for resampling and nearest-neighbor for
  // interpolation. File 2's padded " simple " is trimmed.
  EXPECT_EQ(v.resamplingmethod(2), "simple");
  EXPECT_EQ(v.interpolationmethod(1), "nearest-neighbor");
  EXPECT_EQ(v.interpolationmethod(2), "linear");
  EXPECT_EQ(v.lsradjustement(1), 0.0);
  EXPECT_EQ(v.lsradjustement(2), 1.5);
  EXPECT_EQ(v.lsradjustementfitflag(2), 1);
  EXPECT_EQ(v.valueemptyoutputfile(2), -2.5);
  EXPECT_EQ(v.numoutputfilesequalnumexpfiles, 1);
  // nanreplacestring gets "0.00" although no line names it.
  EXPECT_EQ(v.allinoneoutputfile, 0) << "the last line naming it wins; blank is false";
  EXPECT_EQ(v.nanreplacestring, "0.00");
  EXPECT_EQ(functioncalling.parameterformat(0, 0, 0), "(E20.10)");
}

TEST_F(Registration, LastAlgorithmRemovesTheFiles) {
  sizes(1, 1, 1, 1);
  input(1, {"FitFunctionIn = a.in|"});
  output(1, {"OutputFileName = a.out|"});
  // After an ordinary run the files stay, so a later call can read them again.
  run();
  EXPECT_TRUE(std::filesystem::exists(job->file("Registration_Input_1.txt")));
  EXPECT_TRUE(std::filesystem::exists(job->file("Registration_Output_1.txt")));
  variables.lastalgorithmflag = 1;
  // With lastalgorithmflag set, the files are read once more and then deleted, and the tables keep
  // what was read.
  run();
  EXPECT_FALSE(std::filesystem::exists(job->file("Registration_Input_1.txt")));
  EXPECT_FALSE(std::filesystem::exists(job->file("Registration_Output_1.txt")));
  EXPECT_EQ(functioncalling.fitfktinput(1), "a.in");
}

TEST_F(Registration, ASecondCallRebuildsEverything) {
  sizes(1, 0, 2, 2);
  input(1, one_line({{"A", ""}, {"B", ""}}));
  run();
  sizes(1, 0, 3, 3);
  input(1, one_line({{"C", ""}}));
  // The second call reallocates the tables to 3 by 3 and drops the first call's entries, so
  // position 2 no longer holds B[[1]].
  run();
  EXPECT_EQ(functioncalling.parametername.extent(3), 3u);
  EXPECT_EQ(functioncalling.numberparamperline(1, 1), 1);
  EXPECT_EQ(functioncalling.parametername(1, 1, 1), "C[[1]]");
  EXPECT_EQ(functioncalling.parametername(1, 1, 2), "");
}

struct BadInput {
  const char* what;
  std::vector<std::string> lines;
  const char* expected;  // part of the message
  friend void PrintTo(const BadInput& b, std::ostream* os) { *os << b.what; }
};

class RegistrationErrors : public Registration, public ::testing::WithParamInterface<BadInput> {};

// Every bad keyword sits on the last line of its case, so the message must name that line counted
// from 1, along with the file.
TEST_P(RegistrationErrors, StopNamingFileAndLine) {
  const BadInput& b = GetParam();
  sizes(1, 0, 2, 3);
  input(1, b.lines);
  const std::string msg = run_expecting_stop();
  EXPECT_NE(msg.find("Registration_Input_1.txt"), std::string::npos) << b.what << "\n" << msg;
  EXPECT_NE(msg.find("In line " + std::to_string(b.lines.size())), std::string::npos) << b.what << "\n" << msg;
  EXPECT_NE(msg.find(b.expected), std::string::npos) << b.what << "\n" << msg;
}

// E1200.5 and 1001PE9.3 break the limits on field width and scale factor. Nested repeats of 100000
// need more than 10000 edits in one pass. ES25.15E3 has nine characters against the eight left
// inside the parentheses of a ten-character field. With 2 lines and 3 positions counted from 0,
// LineIndex 2 and ColumnIndex 3 are out of range, and a count of 4 exceeds 3. Seven names exceed
// the 2 * 3 = 6 places. Absolute names and names leaving the directory are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationErrors,
    ::testing::Values(
        BadInput{"format", {"LineIndex = 0|", "ColumnIndex = 0|", "ParameterFormat = F8.3.2|"}, "F8.3.2"},
        BadInput{"field width",
                 {"LineIndex = 0|", "ColumnIndex = 0|", "ParameterFormat = E1200.5|"},
                 "\"E1200.5\" is no valid edit descriptor: bad format \"(E1200.5)\": field width 1200 is beyond"},
        BadInput{"scale factor",
                 {"LineIndex = 0|", "ColumnIndex = 0|", "ParameterFormat = 1001PE9.3|"},
                 "\"1001PE9.3\" is no valid edit descriptor: bad format \"(1001PE9.3)\": scale factor 1001"},
        BadInput{"nested repeat counts",
                 {"LineIndex = 0|", "ColumnIndex = 0|", "ParameterFormat = 100000(100000(1X))|"},
                 "\"100000(100000(1X))\" is no valid edit descriptor: bad format \"(100000(100000(1X)))\": one pass "
                 "through it takes more than 10000 edits"},
        // Beyond its field a format would not reach the workers whole.
        BadInput{"format longer than its field",
                 {"LineIndex = 0|", "ColumnIndex = 0|", "ParameterFormat = ES25.15E3|"},
                 "the parameter format \"ES25.15E3\" is longer than its field of 8 characters within the "
                 "parentheses."},
        BadInput{"line index", {"LineIndex = 2|"}, "LineIndex 2"},
        BadInput{"column index", {"LineIndex = 0|", "ColumnIndex = 3|"}, "ColumnIndex 3"},
        BadInput{"count", {"LineIndex = 0|", "NumberParameterLine = 4|"}, "NumberParameterLine 4"},
        BadInput{"number", {"LineIndex = zero|"}, "is no number"},
        BadInput{"absolute input name", {"FitFunctionIn = /etc/passwd|"}, "/etc/passwd"},
        BadInput{"input name leaving the directory", {"FitFunctionIn = ../a.in|"}, "../a.in"},
        BadInput{"x-data name", {"InputDataPath = /data/..|"}, "InputDataPath"},
        BadInput{"too many names",
                 {"LineIndex = 0|", "ColumnIndex = 0|", "ParameterName = a|", "ParameterName = b|",
                  "ParameterName = c|", "ParameterName = d|", "ParameterName = e|", "ParameterName = f|",
                  "ParameterName = g|"},
                 "MaxInputLines * MaxParameter"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Registration, UnsafeOutputNameAndMissingFileStop) {
  sizes(0, 1, 1, 1);
  output(1, {"OutputFileName = sub/../../out.dat|"});
  std::string msg = run_expecting_stop();
  EXPECT_NE(msg.find("Registration_Output_1.txt"), std::string::npos) << msg;
  EXPECT_NE(msg.find("In line 1"), std::string::npos) << msg;
  std::filesystem::remove(job->file("Registration_Output_1.txt"));
  msg = run_expecting_stop();
  EXPECT_NE(msg.find("Can not open the registration file"), std::string::npos) << msg;
}

TEST_F(Registration, PathsFollowTheJobDirectory) {
  // The path joins tempdirectory, job_ followed by the job id, and the numbered file name.
  EXPECT_EQ(registration_file_path(true, 12).string(),
            variables.tempdirectory + "job_7/Registration_Input_12.txt");
  EXPECT_EQ(registration_file_path(false, 3).filename().string(), "Registration_Output_3.txt");
  // The root without its final "/" names the same job directory.
  const std::string root = job->root().string();
  for (const std::string& value : {root, "  " + root + "  ", root + "/"}) {
    variables.tempdirectory = value;
    EXPECT_EQ(registration_file_path(true, 12), job->file("Registration_Input_12.txt")) << value;
  }
  // Only the first blank-separated word counts, and a value of blanks only gives an empty name.
  EXPECT_EQ(xdata_file_name("  /a/b/c.dat  x"), "c.dat");
  EXPECT_EQ(xdata_file_name("   "), "");
}

}  // namespace
