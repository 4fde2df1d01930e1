// Emission and absorption function files: naming, header blocks, placement
// on the channels, and the folder that is only read.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/emsabs_import.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "model_state.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {
namespace {

using testing::Capture;
using testing::MiniModel;
using testing::scratch_dir;
using testing::write_file;

std::string header(int layer, int layers) {
  // Each block has the distance index and count in 10-wide integer fields and then a title line,
  // making three lines before the first row.
  return "current distance = " + fmt_i(layer, 10) + "\ntotal number of distances = " + fmt_i(layers, 10) +
         "\n          Frequency [MHz]:                     Emission:                   Absorption:\n";
}

std::string row(double f, double e, double a) {
  return " " + fmt_es(f, 25, 10) + "     " + fmt_es(e, 25, 15, 3) + "     " + fmt_es(a, 25, 15, 3) + "\n";
}

// The files for 1000 and 500 differ only in the distance text between the fixed prefix and ".dat".
std::string name_for(double distance) {
  return "emission_absorption____distance__" + trim(fmt_es(distance, 25, 15)) + ".dat";
}

// Channels 100 .. 108 MHz in two ranges; layers at 1000 and 500.
void install(const std::string& folder, std::vector<double> distances = {1000, 500}) {
  MiniModel m;
  m.ranges = {{100, 104}, {105, 108}};
  // There are nine channels, from 100 to 108 MHz. emsabsfunc has one row per channel, with 100 MHz
  // in row 1.
  for (int k = 0; k <= 8; ++k) m.channels.push_back(100.0 + k);
  m.install();
  auto& lc = lumoracore;
  lc.useemabsfuncflag = true;
  lc.emsabspath = folder;
  lc.numberdistances = static_cast<int>(distances.size());
  // The array is allocated with at least one element, so an empty distance list still leaves a
  // usable array.
  lc.puredistances.allocate(std::max<int>(1, lc.numberdistances));
  // The distance order sets the layer index, so 1000 becomes layer 1 and 500 becomes layer 2.
  for (size_t l = 0; l < distances.size(); ++l) lc.puredistances(static_cast<long>(l) + 1) = distances[l];
}

TEST(EmsAbsNames, DistanceTextAndMatching) {
  EXPECT_EQ(emsabs_distance_text(1000), "1.000000000000000e+03");
  EXPECT_EQ(emsabs_distance_text(500), "5.000000000000000e+02");
  EXPECT_EQ(emsabs_distance_text(-2.5e-7), "-2.500000000000000e-07");
  // With a three-digit exponent the letter e is dropped.
  EXPECT_EQ(emsabs_distance_text(1e100), "1.000000000000000+100");
  struct Case {
    const char* name;
    bool matches;
  } cases[] = {
      {"emission_absorption____distance__1.000000000000000E+03.dat", true},
      {"Emission_Absorption____Distance__1.000000000000000e+03.DAT", true},
      {"emission_absorption_any_distance__1.000000000000000E+03.dat", true},
      {"my_emission_absorption____distance__1.000000000000000E+03.dat", false},
      {"emission_absorption____distance__5.000000000000000E+02.dat", false},
      {"emission_absorption____distance__1.000000000000000E+03.txt", false},
  };
  // Case is ignored, and so are the four characters between "absorption" and "distance". The
  // prefix must start the name, the distance must match, and the extension must be .dat.
  for (const auto& c : cases) EXPECT_EQ(emsabs_file_matches(c.name, "1.000000000000000e+03"), c.matches) << c.name;
}

TEST(EmsAbsImport, EachFileFillsItsLayerOverEveryRange) {
  const auto dir = scratch_dir("emsabs_layers");
  // As the line model writes them: one header block per frequency range.
  std::string far = header(1, 2), near = header(2, 2);
  for (int k = 0; k <= 4; ++k) far += row(100 + k, 10 + k, 0.1 * k);
  for (int k = 0; k <= 4; ++k) near += row(100 + k, 20 + k, 0.2 * k);
  far += header(1, 2);
  near += header(2, 2);
  for (int k = 5; k <= 8; ++k) far += row(100 + k, 10 + k, 0.1 * k);
  for (int k = 5; k <= 8; ++k) near += row(100 + k, 20 + k, 0.2 * k);
  write_file(dir / name_for(1000), far);
  write_file(dir / name_for(500), near);
  // This file carries emission 99 but must be skipped, because its name does not start with the
  // prefix.
  write_file(dir / ("x" + name_for(500)), header(1, 1) + row(100, 99, 99));
  const auto before = list_folder(dir.string());
  install(dir.string() + "/");
  // printflag 1 makes the import print the "Import ASCII file" line checked below.
  variables.printflag = 1;
  Capture cap;
  importemsabsfile();
  const auto& lc = lumoracore;
  ASSERT_EQ(lc.emsabsfunc.extent(1), 9u);
  ASSERT_EQ(lc.emsabsfunc.extent(2), 2u);
  for (int k = 1; k <= 9; ++k) {
    // Channel k is 99 + k MHz, so layer 1's emission 10 + (k - 1) becomes 9 + k. The third index
    // is 1 for emission and 2 for absorption.
    EXPECT_DOUBLE_EQ(lc.emsabsfunc(k, 1, 1), 9 + k) << k;
    EXPECT_DOUBLE_EQ(lc.emsabsfunc(k, 1, 2), 0.1 * (k - 1)) << k;
    EXPECT_DOUBLE_EQ(lc.emsabsfunc(k, 2, 1), 19 + k) << k;
    EXPECT_DOUBLE_EQ(lc.emsabsfunc(k, 2, 2), 0.2 * (k - 1)) << k;
  }
  // The user's folder is only read.
  EXPECT_EQ(list_folder(dir.string()), before);
  EXPECT_NE(cap.out().find("                Import ASCII file " + (dir / name_for(1000)).string() + "\n"),
            std::string::npos)
      << cap.out();
}

TEST(EmsAbsImport, PlacementCases) {
  struct Case {
    const char* what;
    std::string body;                  // after the header
    std::vector<double> expected;      // emission on channels 100 .. 108
  } cases[] = {
      {"header only", "", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"part of a range", row(102, 1, 0) + row(103.4, 2, 0), {0, 0, 1, 2, 0, 0, 0, 0, 0}},
      {"unsorted, halfway takes the earlier row", row(105, 5, 0) + row(104, 4, 0) + row(106, 6, 0),
       {0, 0, 0, 0, 4, 5, 6, 0, 0}},
      {"halfway between two rows", row(101.5, 7, 0) + row(100.5, 3, 0), {0, 7, 0, 0, 0, 0, 0, 0, 0}},
      {"blank lines", "\n" + row(100, 1, 0) + "\n\n" + row(108, 2, 0), {1, 1, 1, 1, 1, 2, 2, 2, 2}},
      {"a fourth number on a line is skipped", " 100 1 0 99\n 108 2 0 99\n", {1, 1, 1, 1, 1, 2, 2, 2, 2}},
      {"a row over two lines", " 100 1\n 0\n 108 2 0\n", {1, 1, 1, 1, 1, 2, 2, 2, 2}},
      {"exponents without their letter", " 1.0+002 1.5-120 0\n", {1.5e-120, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a slash after the absorption", " 100 1 0 /\n 108 2 0/\n", {1, 1, 1, 1, 1, 2, 2, 2, 2}},
      {"text and nulls after the absorption", " 100 1 0 extra\n 108, 2, 0,, x /\n",
       {1, 1, 1, 1, 1, 2, 2, 2, 2}},
      {"a repeat count", " 100 2*1\n 108 2*2\n", {1, 1, 1, 1, 1, 2, 2, 2, 2}},
      // Rows that start with a repeat or with a comma after the frequency
      // are rows, not header lines.
      {"a row that starts with a repeat", " 2*104 0\n 108,2,0\n", {0, 0, 0, 0, 104, 104, 104, 2, 2}},
  };
  const auto dir = scratch_dir("emsabs_cases");
  for (const auto& c : cases) {
    // The folder is emptied for each case, so only that case's file is found.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_file(dir / name_for(1000), header(1, 1) + c.body);
    install(dir.string(), {1000});
    importemsabsfile();
    // Channels outside the span of the rows get 0, and each channel inside takes the nearest row;
    // at a tie the row earlier in the file wins. With rows 101.5 (7) then 100.5 (3), channel 101
    // ties and takes 7, while channel 100 lies below 100.5 and gets 0. For " 2*104 0" the row is
    // frequency 104, emission 104, so channels 104 to 106 take 104 and 107 to 108 take 2.
    for (int k = 1; k <= 9; ++k) EXPECT_EQ(lumoracore.emsabsfunc(k, 1, 1), c.expected[k - 1]) << c.what << " " << k;
  }
}

TEST(EmsAbsImport, FolderWithoutFinalSlashOrMissing) {
  const auto dir = scratch_dir("emsabs_slash");
  write_file(dir / name_for(1000), header(1, 1) + row(100, 1, 2) + row(108, 1, 2));
  install(dir.string(), {1000});  // no final "/"
  importemsabsfile();
  // Channel 5 is 104 MHz, and it reads absorption 2 although the folder has no final slash.
  EXPECT_EQ(lumoracore.emsabsfunc(5, 1, 2), 2.0);
  install((dir / "missing/").string(), {1000});
  // A missing folder ends with zeros and no error.
  importemsabsfile();
  EXPECT_EQ(lumoracore.emsabsfunc(5, 1, 2), 0.0);
  install(dir.string(), {});
  importemsabsfile();
  EXPECT_TRUE(lumoracore.emsabsfunc.allocated());
  // With no distances the array is still allocated but holds no elements.
  EXPECT_EQ(lumoracore.emsabsfunc.size(), 0u);
}

TEST(EmsAbsImport, MalformedLineStops) {
  struct Case {
    const char* what;
    std::string body;
    const char* problem;
  } cases[] = {
      {"a file that ends inside a row", row(100, 1, 2) + " 101 1\n", "The file ends after line 5 while reading value 3 of 3"},
      {"text inside a row", " 101 one 2\n", "Line 4: cannot read \"one\" as a real number"},
      {"text where a row goes on", " 101 1\n two\n", "Line 5: cannot read \"two\" as a real number"},
      // A missing emission or absorption would put a zero on the channels.
      {"a null value", " 101,,1,2\n", "Line 4: value 2 of 3 not given"},
      {"a leading comma", " ,101 1 2\n", "Line 4: value 1 of 3 not given"},
      {"a slash before the absorption", " 101 1 /\n", "Line 4: value 3 of 3 not given"},
      {"a slash where a row goes on", row(100, 1, 2) + " 101 1\n /\n", "Line 6: value 3 of 3 not given"},
      {"a null repeat", " 101 2*\n", "Line 4: value 2 of 3 not given"},
      // A row whose first value ends at a slash is a row, not a header line.
      {"a slash right after the frequency", " 101/ 1 2\n", "Line 4: value 2 of 3 not given"},
  };
  const auto dir = scratch_dir("emsabs_bad");
  for (const auto& c : cases) {
    write_file(dir / name_for(1000), header(1, 1) + c.body);
    install(dir.string(), {1000});
    Capture cap;
    EXPECT_THROW(importemsabsfile(), FatalError) << c.what;
    EXPECT_NE(cap.err().find("Error in subroutine ImportEmsAbsFile!"), std::string::npos);
    EXPECT_NE(cap.err().find((dir / name_for(1000)).string()), std::string::npos);
    // Besides the problem line, stderr must name the routine and the file path.
    EXPECT_NE(cap.err().find(c.problem), std::string::npos) << c.what << ": " << cap.err();
  }
}

}  // namespace
}  // namespace velor
