/*
 * Tests the XML instance file reader and two helpers. numberq says whether a text begins with a
 * number. grid_point_count counts the points of a frequency grid, or returns -1 with a reason.
 * readxmlinstancefile pairs each <value> with the most recent <name> in the fit-parameter arrays
 * of variables, stores a number or a note when the value gives none, and appends settings from the
 * command line. The XmlFile fixture captures both streams, makes fatal errors throw and runs
 * getcommandlinearguments first, since --in gives the file path and the frequency keys give the
 * grid; each test writes inst.xml in a per-process temporary directory.
 */
#include "standalone/xml_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/variables.h"
#include "standalone/command_line.h"
#include "support/messages.h"

using namespace velor;
namespace fs = std::filesystem;

TEST(XmlInstance, NumberQAndGridCount) {
  // Leading blanks, a D exponent, and trailing text after a blank or comma still count as a
  // number.
  for (const char* yes : {"100.0", " 1d3 xyz", "-2,5", "7"}) EXPECT_TRUE(numberq(yes)) << yes;
  // Empty or blank text, a word and two decimal points do not count as a number.
  for (const char* no : {"", "   ", "CO;v=0", "1.2.3"}) EXPECT_FALSE(numberq(no)) << no;
  struct Case {
    double lo, hi, step;
    long n;
  } cases[] = {{100, 101, 0.1, 11}, {100, 100.95, 0.1, 10}, {100, 100, 1, 1},
               {0, 0.9999999, 0.1, 11},  // 9.999999 lands just below 10: the last point is kept
               {100, 101, 0, -1},    {100, 99, 0.1, -1},   {100, 1e30, 1e-30, -1}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(grid_point_count(c.lo, c.hi, c.step, why), c.n) << c.lo << " " << c.hi << " " << c.step;
    if (c.n < 0) {
      // Every -1 comes with a reason in why.
      EXPECT_FALSE(why.empty());
    }
  }
  std::string why;
  // A NaN edge is refused as well.
  EXPECT_EQ(grid_point_count(std::nan(""), 1, 1, why), -1);
}

class XmlFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velor_xml_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    set_std_streams(&out_, &err_);
    set_fatal_throws(true);
    variables.reset();
    int status = 0;
    // FreqMin 100 to FreqMax 101 at 0.1 sets the 11-point grid checked below, and N_H adds three
    // appended settings.
    getcommandlinearguments({"--FreqMin=100", "--FreqMax=101", "--FreqStep=0.1", "--N_H=1e24",
                             "--in=" + (dir_ / "inst.xml").string()},
                            status);
  }
  void TearDown() override {
    set_std_streams(nullptr, nullptr);
    set_fatal_throws(false);
    fs::remove_all(dir_);
    variables.reset();
  }
  void write(const std::string& text) { std::ofstream(dir_ / "inst.xml") << text; }
  fs::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(XmlFile, NamesValuesAndAppendedSettings) {
  // The file holds a value before any name, a name with leading blanks, and two names that are
  // each followed by two values.
  write(
      "<?xml version=\"1.0\"?>\n<value>orphan</value>\n"
      "  <Parameter><name>Tex</name><value>100.0</value></Parameter>\n"
      "<name>  Molecule</name>\n<value>CO;v=0</value>\n<value>also text</value>\n"
      "<name>N_tot</name>\n<value>1e16</value>\n<value>no number</value>\n");
  readxmlinstancefile();
  const auto& v = variables;
  // Three entries come from the file, plus 37 appended slots.
  EXPECT_EQ(v.parameternumber, 3 + 37);
  EXPECT_EQ(v.fitparametername(1), "Tex");
  EXPECT_EQ(v.fitparametervalue(1), "100.0");
  EXPECT_EQ(v.paramset(1, 1), 100.0);
  EXPECT_EQ(v.fitparametername(2), "Molecule");
  // The second value replaces the first. Neither is a number, so paramset stays 0.
  EXPECT_EQ(v.fitparametervalue(2), "also text");
  EXPECT_EQ(v.paramset(1, 2), 0.0);
  EXPECT_EQ(v.fitparametervalue(3), "no number");
  // "no number" replaces the text, but paramset keeps 1e16 from the earlier value.
  EXPECT_EQ(v.paramset(1, 3), 1e16);
  EXPECT_NE(err_.str().find("value before any name"), std::string::npos);
  // 16 settings always, 3 more for N_H.
  EXPECT_EQ(v.fitparametername(4), "VELORImportExpFileNames");
  EXPECT_EQ(v.fitparametername(5), "VELORImportStartFrequency");
  // Appended numbers are written right-aligned with 15 decimals.
  EXPECT_EQ(v.fitparametervalue(5), "      100.000000000000000");
  EXPECT_EQ(v.fitparametername(3 + 9), "VELORImportHydrogenColumnDensity");
  EXPECT_EQ(v.fitparametername(3 + 19), "VELORImportdbFilename");
  // The slot after the nineteenth appended setting stays unnamed.
  EXPECT_EQ(v.fitparametername(3 + 20), "");
  EXPECT_EQ(v.numberfreeparameter, 0);
  // Eleven grid points run from 100 to 101, with y values of 0.
  ASSERT_EQ(v.lengthexpdata(1), 11);
  EXPECT_DOUBLE_EQ(v.expdatax(1, 11, 1), 101.0);
  EXPECT_EQ(v.expdatay(1, 11, 1), 0.0);
}

TEST_F(XmlFile, MissingFileIsAnErrorAndNotCreated) {
  // A missing file throws FatalError, and the reader must not create it.
  EXPECT_THROW(readxmlinstancefile(), FatalError);
  EXPECT_FALSE(fs::exists(dir_ / "inst.xml"));
}

// A value that gives no number must not reach the line model as the 0 (or
// earlier number) left in paramset: the entry carries a sentence naming the
// key and the line, which the line model stops with when it needs the number.
TEST_F(XmlFile, EntriesWithoutANumberAreNoted) {
  // When a name has no value, the note cites the line of the name; otherwise it cites the line of
  // the value.
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after the first line of the file
    const char* note;                // "@" stands for the file's path; "" for none
    double number;
    const char* value;
  } cases[] = {
      {"a leading comma", {"<name>N_tot</name>", "<value>,16.8</value>"},
       "The value \",16.8\" of N_tot in line 3 of the instance file \"@\" is not a number!", 0, ",16.8"},
      {"a slash", {"<name>N_tot</name>", "<value>/</value>"},
       "The value \"/\" of N_tot in line 3 of the instance file \"@\" is not a number!", 0, "/"},
      {"a null repeat", {"<name>N_tot</name>", "<value>2*</value>"},
       "The value \"2*\" of N_tot in line 3 of the instance file \"@\" is not a number!", 0, "2*"},
      {"an empty value", {"<name>N_tot</name>", "<value></value>"},
       "The value of N_tot in line 3 of the instance file \"@\" is empty, where a number is needed!", 0, ""},
      {"a word", {"<name>N_tot</name>", "<value>high</value>"},
       "The value \"high\" of N_tot in line 3 of the instance file \"@\" is not a number!", 0, "high"},
      {"two points", {"<name>N_tot</name>", "<value>16..8</value>"},
       "The value \"16..8\" of N_tot in line 3 of the instance file \"@\" is not a number!", 0, "16..8"},
      {"name and value on one line", {"", "<Parameter><name> N_tot </name><value>x</value></Parameter>"},
       "The value \"x\" of N_tot in line 3 of the instance file \"@\" is not a number!", 0, "x"},
      {"no value line", {"<name>N_tot</name>", "<name>T_rot</name>", "<value>30</value>"},
       "The entry N_tot in line 2 of the instance file \"@\" has no value, where a number is needed!", 0, ""},
      {"a text value", {"<name>Molecule_Name</name>", "<value>CO</value>"},
       "The value \"CO\" of Molecule_Name in line 3 of the instance file \"@\" is not a number!", 0, "CO"},
      // numberq reads up to a blank, comma or slash
      {"a number", {"<name>N_tot</name>", "<value>16.8</value>"}, "", 16.8, "16.8"},
      {"a slash after the number", {"<name>N_tot</name>", "<value>16.8/</value>"}, "", 16.8, "16.8/"},
      {"text after a comma", {"<name>N_tot</name>", "<value>16.8, x</value>"}, "", 16.8, "16.8, x"},
      {"an exponent without its letter", {"<name>N_tot</name>", "<value> 1.5-5</value>"}, "", 1.5e-5,
       "1.5-5"},
      {"a later number clears the note", {"<name>N_tot</name>", "<value>x</value>", "<value>16.8</value>"},
       "", 16.8, "16.8"},
  };
  const std::string path = (dir_ / "inst.xml").string();
  for (const auto& c : cases) {
    std::string text = "<?xml version=\"1.0\"?>\n";
    for (const auto& l : c.lines) text += l + "\n";
    write(text);
    // reset clears the previous case's entries before each read.
    variables.reset();
    readxmlinstancefile();
    const auto& v = variables;
    std::string note = c.note;
    // The expected note quotes the full path wherever the case has "@".
    if (const size_t at = note.find('@'); at != std::string::npos) note.replace(at, 1, path);
    // The note array exists even in the cases that expect no note.
    ASSERT_TRUE(v.fitparameternumbermissing.allocated()) << c.what;
    EXPECT_EQ(v.fitparameternumbermissing(1), note) << c.what;
    // A value that gives no number leaves 0, while the raw text is kept in fitparametervalue.
    EXPECT_EQ(v.paramset(1, 1), c.number) << c.what;
    EXPECT_EQ(v.fitparametervalue(1), c.value) << c.what;
    // The settings appended from the command line carry their numbers.
    for (int p = 2; p <= v.parameternumber; ++p)
      EXPECT_EQ(v.fitparameternumbermissing(p), "") << c.what << " " << p;
  }
}
