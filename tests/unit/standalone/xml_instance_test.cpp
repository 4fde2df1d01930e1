#include "standalone/xml_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/variables.h"
#include "standalone/command_line.h"
#include "support/messages.h"

using namespace velor;
namespace fs = std::filesystem;

TEST(XmlInstance, NumberQAndGridCount) {
  for (const char* yes : {"100.0", " 1d3 xyz", "-2,5", "7"}) EXPECT_TRUE(numberq(yes)) << yes;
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
      EXPECT_FALSE(why.empty());
    }
  }
  std::string why;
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
  write(
      "<?xml version=\"1.0\"?>\n<value>orphan</value>\n"
      "  <Parameter><name>Tex</name><value>100.0</value></Parameter>\n"
      "<name>  Molecule</name>\n<value>CO;v=0</value>\n<value>also text</value>\n"
      "<name>N_tot</name>\n<value>1e16</value>\n<value>no number</value>\n");
  readxmlinstancefile();
  const auto& v = variables;
  EXPECT_EQ(v.parameternumber, 3 + 37);
  EXPECT_EQ(v.fitparametername(1), "Tex");
  EXPECT_EQ(v.fitparametervalue(1), "100.0");
  EXPECT_EQ(v.paramset(1, 1), 100.0);
  EXPECT_EQ(v.fitparametername(2), "Molecule");
  EXPECT_EQ(v.fitparametervalue(2), "also text");
  EXPECT_EQ(v.paramset(1, 2), 0.0);
  EXPECT_EQ(v.fitparametervalue(3), "no number");
  EXPECT_EQ(v.paramset(1, 3), 1e16);
  EXPECT_NE(err_.str().find("value before any name"), std::string::npos);
  // 16 settings always, 3 more for N_H.
  EXPECT_EQ(v.fitparametername(4), "VELORImportExpFileNames");
  EXPECT_EQ(v.fitparametername(5), "VELORImportStartFrequency");
  EXPECT_EQ(v.fitparametervalue(5), "      100.000000000000000");
  EXPECT_EQ(v.fitparametername(3 + 9), "VELORImportHydrogenColumnDensity");
  EXPECT_EQ(v.fitparametername(3 + 19), "VELORImportdbFilename");
  EXPECT_EQ(v.fitparametername(3 + 20), "");
  EXPECT_EQ(v.numberfreeparameter, 0);
  ASSERT_EQ(v.lengthexpdata(1), 11);
  EXPECT_DOUBLE_EQ(v.expdatax(1, 11, 1), 101.0);
  EXPECT_EQ(v.expdatay(1, 11, 1), 0.0);
}

TEST_F(XmlFile, MissingFileIsAnErrorAndNotCreated) {
  EXPECT_THROW(readxmlinstancefile(), FatalError);
  EXPECT_FALSE(fs::exists(dir_ / "inst.xml"));
}
