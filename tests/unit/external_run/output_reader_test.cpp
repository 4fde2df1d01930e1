// Reading text output files of an external model back into model values.
#include "framework/output_reader.h"

#include <gtest/gtest.h>

#include "ext_test_support.h"
#include "support/text.h"

using namespace velor;
using namespace velor::test;
using velor::fixtures::OutputRegistration;

namespace {

// Fixture for text output files. read registers one "model.out", writes the given text into the
// run directory, runs read_run_output and returns the first observation file's values.
class OutputReader : public Captured {
 protected:
  void SetUp() override {
    Captured::SetUp();
    job = std::make_unique<TempJob>();
  }
  void TearDown() override {
    job.reset();
    Captured::TearDown();
  }
  // Registers one output file "model.out" with `reg` and reads `text` as it.
  std::vector<double> read(const Points& obs, OutputRegistration reg, const std::string& text, int ny = 1) {
    set_observations({obs}, ny);
    reg.output_file_name = "model.out";
    // A registration that tests false here gets -3, so an empty file shows as -3. Points with no
    // line still read as 0, as the "fewer lines than points" case shows.
    if (!reg.value_empty_output_file) reg.value_empty_output_file = -3.0;
    register_outputs({reg}, job->job_dir());
    write_output_file(*job, "model.out", text);
    read_run_output();
    return model_values(1);
  }
  std::unique_ptr<TempJob> job;
};

// EXPECT_DOUBLE_EQ allows only a few units in the last place, which is stricter than a fixed
// tolerance.
void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << "point " << i + 1;
}

// One text layout: the number of header lines, the comment character ("" for none), the file text
// and the four expected values.
struct TextCase {
  const char* what;
  int headers;
  const char* comment;
  const char* text;
  std::vector<double> want;
};

class TextLayouts : public OutputReader, public ::testing::WithParamInterface<TextCase> {};

// A correctly read layout also leaves no "Can not read line" in the log.
TEST_P(TextLayouts, DataLinesAreReadWhereverTheyStand) {
  const TextCase& c = GetParam();
  OutputRegistration reg;
  reg.number_header_lines = c.headers;
  reg.character_for_comments = c.comment;
  expect_values(read(grid(1, 1, 4), reg, c.text), c.want);
  EXPECT_EQ(log.str().find("Can not read line"), std::string::npos) << log.str();
}

// The name generator turns every character other than a letter or digit into "_", so each label
// becomes a valid test name. In the blank header case, the empty first line and "# head" are the
// two header lines.
INSTANTIATE_TEST_SUITE_P(
    Table, TextLayouts,
    ::testing::Values(
        TextCase{"plain", 0, "", "1 10\n2 20\n3 30\n4 40\n", {10, 20, 30, 40}},
        TextCase{"two header lines", 2, "", "x y\nmodel\n1 10\n2 20\n3 30\n4 40\n", {10, 20, 30, 40}},
        TextCase{"blank and comment lines anywhere", 1, "#",
                 "title\n\n# c\n1 10\n\n2 20 # note\n# between\n   \n3 30\n4 40\n# end\n\n", {10, 20, 30, 40}},
        TextCase{"blank header line counts as header", 2, "#", "\n# head\n1 10\n2 20\n3 30\n4 40\n",
                 {10, 20, 30, 40}},
        TextCase{"comment after leading blanks is no data", 0, "#", "1 10\n   # indented\n2 20\n3 30\n4 40\n",
                 {10, 20, 30, 40}},
        TextCase{"commas and D exponents", 0, "!", "1,10\n2, 2.0D1\n3 , 30 ! c\n4 4E1\n", {10, 20, 30, 40}},
        TextCase{"fewer lines than points", 0, "", "1 10\n2 20\n", {10, 20, 0, 0}},
        TextCase{"NaN replaced", 0, "", "1 NaN\n2 20\n3 30\n4 40\n", {0, 20, 30, 40}},
        TextCase{"slash or nulls after the values", 0, "", "1 10 /\n2 20,,\n3 30/ 9\n4, 40, , 7\n",
                 {10, 20, 30, 40}},
        TextCase{"x within 1e-4 is the same point", 0, "", "1.00005 10\n2 20\n3 30\n4 40\n", {10, 20, 30, 40}}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A model program written in Fortran drops the exponent letter when the
// exponent needs three digits; such a file gives the same model values as the
// file written with the letter.
TEST_F(OutputReader, ThreeDigitExponentsWithoutTheLetterReadAsWithIt) {
  const auto without = read(grid(1, 1, 4), {},
                            " 1.000000000000000E+00  2.599999999999999+121\n"
                            " 2.000000000000000E+00  1.000000000000000-120\n"
                            " 3.000000000000000E+00 -4.500000000000000-300\n"
                            " 4.000000000000000E+00  3.000000000000000+100\n");
  // The numbers without the letter are not treated as unreadable lines.
  EXPECT_EQ(log.str().find("Can not read line"), std::string::npos) << log.str();
  const auto with = read(grid(1, 1, 4), {},
                         " 1.000000000000000E+00  2.599999999999999E+121\n"
                         " 2.000000000000000E+00  1.000000000000000E-120\n"
                         " 3.000000000000000E+00 -4.500000000000000E-300\n"
                         " 4.000000000000000E+00  3.000000000000000E+100\n");
  expect_values(without, with);
  expect_values(without, {2.599999999999999e121, 1e-120, -4.5e-300, 3e100});
}

TEST_F(OutputReader, XOffByMoreThanTheToleranceIsResampled) {
  OutputRegistration reg;
  reg.interpolation_method = "linear";
  // The model lies 1e-3 to the right: x = 1 lies before it and takes its
  // first value; x = 2 is interpolated between 2.001 (20) and 1.001 (10).
  const auto v = read(grid(1, 1, 3), reg, "1.001 10\n2.001 20\n3.001 30\n");
  // At x = 2 the value is 10 + (2 - 1.001) * 10 = 19.99, and at x = 3 it is likewise 29.99.
  EXPECT_NEAR(v[0], 10, 1e-9);
  EXPECT_NEAR(v[1], 19.99, 1e-9);
  EXPECT_NEAR(v[2], 29.99, 1e-9);
}

TEST_F(OutputReader, UnreadableLineIsReportedOnceAndSkipped) {
  // Two y columns: the reading of every column must not report the line again.
  const auto v = read(grid(1, 1, 3), {}, "1 10 100\n2 abc 200\n2 20 200\n3 30 300\n", 2);
  expect_values(v, {10, 20, 30});
  expect_values(model_values(1, 2), {100, 200, 300});
  const std::string l = log.str();
  EXPECT_EQ(count_substring(l, "Can not read line"), 1u) << l;
  EXPECT_NE(l.find("Can not read line     2 of the    1th model output file!"), std::string::npos) << l;
  EXPECT_NE(l.find((job->run_dir() / "model.out").string()), std::string::npos) << l;
}

// A line that leaves a value it needs ungiven (a null, a null repeat, a
// slash) is a line that cannot be read: reported, skipped, never a 0.
TEST_F(OutputReader, LineWithAValueNotGivenIsReportedAndSkipped) {
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {{"2,,", "value 2 of 2 not given"},
               {"2 /", "value 2 of 2 not given"},
               {",20", "value 1 of 2 not given"},
               {"2 2*", "value 2 of 2 not given"},
               {"/", "value 1 of 2 not given"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log.str("");
    const auto v = read(grid(1, 1, 3), {}, std::string("1 10\n") + c.line + "\n2 20\n3 30\n");
    expect_values(v, {10, 20, 30});
    const std::string l = log.str();
    EXPECT_NE(l.find("Can not read line     2 of the    1th model output file!"), std::string::npos) << l;
    EXPECT_NE(l.find(c.why), std::string::npos) << l;
  }
}

// A missing file, no lines, only comments and blank lines, and header lines past the file's end
// all count as empty. Every point gets -3, and out says so.
TEST_F(OutputReader, MissingOrEmptyFileGivesTheEmptyValue) {
  struct Empty {
    const char* what;
    bool write;
    int headers;
    const char* text;
  };
  for (const Empty& e : {Empty{"missing", false, 0, ""}, Empty{"no lines", true, 0, ""},
                         Empty{"only comments", true, 0, "# nothing\n\n"},
                         Empty{"only header lines", true, 5, "a\nb\n"}}) {
    out.str("");
    set_observations({grid(1, 1, 3)});
    OutputRegistration reg;
    reg.output_file_name = "model.out";
    reg.value_empty_output_file = -3.0;
    reg.number_header_lines = e.headers;
    reg.character_for_comments = "#";
    register_outputs({reg}, job->job_dir());
    // Removing the file first makes sure each pass sees only the file it writes, or none.
    std::filesystem::remove(job->run_dir() / "model.out");
    if (e.write) write_output_file(*job, "model.out", e.text);
    read_run_output();
    expect_values(model_values(1), {-3, -3, -3});
    EXPECT_NE(out.str().find("is empty. Set all model function values for this output file to"), std::string::npos)
        << e.what;
  }
}

// A directory in the file's place cannot be opened as a file. Every point gets the empty value 8,
// and out names the path.
TEST_F(OutputReader, FileThatCannotBeOpened) {
  set_observations({grid(1, 1, 2)});
  OutputRegistration reg;
  reg.output_file_name = "model.out";
  reg.value_empty_output_file = 8.0;
  register_outputs({reg}, job->job_dir());
  std::filesystem::create_directories(job->run_dir() / "model.out");
  read_run_output();
  expect_values(model_values(1), {8, 8});
  EXPECT_NE(out.str().find("Can not open output file " + (job->run_dir() / "model.out").string()),
            std::string::npos);
}

// With only a y column, lines are taken in order, and the lines after the fourth point are not
// used.
TEST_F(OutputReader, OnlyYColumnTakesTheFirstLinesInOrder) {
  OutputRegistration reg;
  reg.only_y_column = "y";
  expect_values(read(grid(1, 1, 4), reg, "10\n20\n30\n40\n50\n60\n"), {10, 20, 30, 40});
}

// Lines are dealt to the observation files in order by their point counts: 3 lines to file 1, then
// 2 to file 2.
TEST_F(OutputReader, AllInOneFileIsDealtToTheObservationFiles) {
  set_observations({grid(1, 1, 3), grid(10, 1, 2)});
  OutputRegistration reg;
  reg.output_file_name = "model.out";
  reg.all_in_one_output_file = "yes";
  register_outputs({reg}, job->job_dir());
  write_output_file(*job, "model.out", columns({{1, 1}, {2, 2}, {3, 3}, {10, 4}, {11, 5}}));
  read_run_output();
  expect_values(model_values(1), {1, 2, 3});
  expect_values(model_values(2), {4, 5});
  // A sixth line falls to point 3 of the last file.
  write_output_file(*job, "model.out", columns({{1, 1}, {2, 2}, {3, 3}, {10, 4}, {11, 5}, {0, 6}}));
  read_run_output();
  // Point 3 of file 2 lies beyond its 2 observed points, yet it gets the value 6.
  EXPECT_DOUBLE_EQ(variables.atoncefunction(0, 2, 1, 3), 6.0);
}

// With one file per observation file, registration n reads "model_<n>.out" for observation file n.
TEST_F(OutputReader, OneOutputFilePerObservationFile) {
  set_observations({grid(1, 1, 2), grid(5, 1, 2)});
  OutputRegistration reg;
  reg.output_file_name = "model.out";
  reg.num_output_files_equal_num_exp_files = "yes";
  register_outputs({reg, reg}, job->job_dir());
  write_output_file(*job, "model_1.out", columns({{1, 1}, {2, 2}}));
  write_output_file(*job, "model_2.out", columns({{5, 50}, {6, 60}}));
  read_run_output();
  expect_values(model_values(1), {1, 2});
  expect_values(model_values(2), {50, 60});
}

// Without per-file output the name is used as registered. With it, leading blanks are dropped and
// "_n" goes before the last extension, or at the end when there is none.
TEST_F(OutputReader, OutputFileNames) {
  struct Name {
    const char* registered;
    bool per_file;
    int n;
    const char* want;
  };
  set_observations({grid(1, 1, 1)});
  functioncalling.fitfktoutput.allocate(1);
  for (const Name& c : {Name{"model.out", false, 1, "model.out"}, Name{"  model.out", true, 2, "model_2.out"},
                        Name{"a.b.dat", true, 2, "a.b_2.dat"}, Name{"model", true, 3, "model_3"}}) {
    // The name array is resized to n in each pass so that entry n exists.
    functioncalling.fitfktoutput.allocate(c.n);
    functioncalling.fitfktoutput(c.n) = c.registered;
    variables.numoutputfilesequalnumexpfiles = c.per_file;
    EXPECT_EQ(output_file_name(c.n), c.want) << c.registered;
  }
}

// A fit parameter named "VELOROutputLSRAdjustementName1", leading blanks allowed, replaces the
// registered shift of 1.0. Its value is taken from paramset(1, 2), the row-1 value of parameter 2,
// with the flag set here.
TEST_F(OutputReader, LsrShiftComesFromTheParameterOrTheRegistration) {
  set_observations({grid(1, 1, 3)});
  Variables& v = variables;
  v.parameternumber = 2;
  v.paramset.allocate(4, 2);
  v.fitparametername.allocate(2);
  v.fitparametervalue.allocate(2);
  v.fitparametername(1) = "other";
  v.fitparametername(2) = "  VELOROutputLSRAdjustementName1";
  v.paramset(1, 2) = 2.5;
  OutputRegistration reg;
  reg.output_file_name = "model.out";
  reg.lsr_adjustement = 1.0;
  reg.lsr_adjustement_flag = "y";
  register_outputs({reg}, job->job_dir());
  // Model x values 2.5 above the observed ones: lowered by the parameter's 2.5.
  write_output_file(*job, "model.out", columns({{3.5, 1}, {4.5, 2}, {5.5, 3}}));
  read_run_output();
  expect_values(model_values(1), {1, 2, 3});
  EXPECT_DOUBLE_EQ(v.lsradjustement(1), 2.5);

  // Without such a parameter the registered shift applies.
  v.fitparametername(2) = "something else";
  // The output is registered again after the rename. Model x 2, 3, 4 minus the registered 1.0 land
  // on 1, 2, 3.
  register_outputs({reg}, job->job_dir());
  write_output_file(*job, "model.out", columns({{2, 1}, {3, 2}, {4, 3}}));
  read_run_output();
  expect_values(model_values(1), {1, 2, 3});
  EXPECT_DOUBLE_EQ(v.lsradjustement(1), 1.0);
}

// One tracker case: points in two x columns, the value per point, and the expected lowest and
// highest point with their values.
struct TrackerCase {
  const char* what;
  std::vector<std::pair<double, double>> points;  // two x columns
  std::vector<double> values;
  double first0, first1, firstvalue, last0, last1, lastvalue;
};

// A point replaces the lowest only when it is lower or equal in every column, and the highest
// likewise. An equal point replaces, so the later value 11 wins, while {1, 3} after {2, 2} changes
// neither.
TEST(ModelPointTrackerTest, LowestAndHighestPoint) {
  const std::vector<TrackerCase> cases{
      {"rising", {{1, 1}, {2, 2}, {3, 3}}, {10, 20, 30}, 1, 1, 10, 3, 3, 30},
      {"falling: lowest is the last line", {{3, 3}, {2, 2}, {1, 1}}, {30, 20, 10}, 1, 1, 10, 3, 3, 30},
      {"equal point replaces", {{1, 1}, {1, 1}}, {10, 11}, 1, 1, 11, 1, 1, 11},
      {"lower in one column, higher in the other changes neither", {{2, 2}, {1, 3}}, {20, 13}, 2, 2, 20, 2, 2, 20},
  };
  for (const TrackerCase& c : cases) {
    ModelPointTracker t;
    // start(2) readies the tracker for two x columns before any update.
    t.start(2);
    for (size_t i = 0; i < c.points.size(); ++i) {
      const double x[2] = {c.points[i].first, c.points[i].second};
      t.update_extremes(2, x, c.values[i]);
    }
    EXPECT_EQ(t.firstpointoutputfile(1), c.first0) << c.what;
    EXPECT_EQ(t.firstpointoutputfile(2), c.first1) << c.what;
    EXPECT_EQ(t.firstpointvalue, c.firstvalue) << c.what;
    EXPECT_EQ(t.lastpointoutputfile(1), c.last0) << c.what;
    EXPECT_EQ(t.lastpointoutputfile(2), c.last1) << c.what;
    EXPECT_EQ(t.lastpointvalue, c.lastvalue) << c.what;
  }
}

// checkresamplingflag compares x with the observed point exactly, so 1 + 1e-12 already sets the
// flag. Point 3 lies past the two observed points. The value 5.0 becomes firstpointvalue in every
// case.
TEST_F(OutputReader, CheckResamplingFlagComparesExactly) {
  set_observations({grid(1, 1, 2)});
  struct Flag {
    int point;
    double x;
    int want;
  };
  for (const Flag& c : {Flag{1, 1.0, 0}, Flag{2, 2.0, 0}, Flag{1, 1.0 + 1e-12, 1}, Flag{3, 3.0, 1}}) {
    ModelPointTracker t;
    t.start(1);
    Array<double, 1> x(1);
    x(1) = c.x;
    checkresamplingflag(1, 1, c.point, x, 5.0, t);
    EXPECT_EQ(t.resamplingflag, c.want) << c.point << " " << c.x;
    EXPECT_EQ(t.firstpointvalue, 5.0);
  }
}

}  // namespace
