// Frame of the parameter reader: key recognition, first pass, start values,
// array shapes, the notes of values that gave no number, banners, the text
// routines and the module reset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader.h"
#include "reader_job.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor::testing {
namespace {

// A molecule with one component in one distance layer: the least a list
// needs to pass the layer check.
ParamList& one_component(ParamList& p) {
  p.molecule("CO", 1, 1).component().num("LayerDistance", 0.0);
  return p;
}

// After each match the search skips one more character. In ",,," it matches at 0, skips 1 and
// matches at 2, which counts 2. In "abab" it matches at 0 and skips the 'a' at 2, which counts 1.
// An empty string or an empty pattern counts 0.
TEST(CountSubstring, SkipsTheCharacterAfterEachMatch) {
  struct Case { const char* s; const char* sub; int count; };
  const Case cases[] = {
      {"2, 1, 3, 2", ",", 3}, {"1,2", ",", 1},  {"1,,2", ",", 1},  {",x,", ",", 2},
      {"abab", "ab", 1},      {"ab-ab", "ab", 2}, {"", ",", 0},     {"1,2", "", 0},
      {"no comma", ",", 0},   {",", ",", 1},     {"a b c", " ", 2}, {",,,", ",", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(countsubstring(c.s, c.sub), c.count) << c.s << " / " << c.sub;
}

// Leading blanks move to the end, so the length stays the same: two leading plus two trailing
// spaces become four trailing ones. Only ASCII letters are lowered, and the two UTF-8 bytes pass
// through unchanged.
TEST(ConverStringToLowerCase, LeftAdjustsAndLowersAsciiOnly) {
  std::string s = "  CO;V=0 \xC3\x84X  ";
  converstringtolowercase(s);
  EXPECT_EQ(s, "co;v=0 \xC3\x84x    ");
}

// Partner codes 1-7 are matched case-insensitively, with leading blanks ignored and '_' taken as
// '-'. Anything else returns 0 and prints the list of known species, which the sink catches.
// removeduplicates keeps the first occurrence of each value in its original order.
TEST(NameToolbox, CollisionPartnersAndDistinctValues) {
  const std::pair<const char*, int> cases[] = {
      {"H2", 1}, {" p-H2", 2}, {"p_h2", 2}, {"O-H2", 3}, {"o_h2", 3}, {"e", 4},
      {"H", 5},  {"He", 6},    {"H+", 7},   {"CO", 0},   {"", 0},
  };
  std::ostringstream sink;
  set_std_streams(&sink, &sink);
  for (const auto& [name, index] : cases) {
    std::string n = name;
    EXPECT_EQ(checkcollisionpartner(n), index) << name;
  }
  set_std_streams(nullptr, nullptr);
  EXPECT_NE(sink.str().find("Unknown species. Choose from: H2 p-H2 o-H2 e H He H+!"), std::string::npos);
  EXPECT_EQ(removeduplicates({3, 1, 3, 2, 1, 3}), (std::vector<double>{3, 1, 2}));
  EXPECT_TRUE(removeduplicates({}).empty());
}

// A key is cut at "[[", and leading blanks are dropped before it is compared. A lower-case key or
// one with trailing characters is not recognised. So only the pairs (100, 101) and (102, 103)
// count, giving two ranges with the second starting at 102.
TEST(FirstPass, KeysAreCutAtBracketsLeftAdjustedAndCaseSensitive) {
  ParamList p;
  p.text("VELORImportExpFileNames", "a.dat")
      .num("VELORImportStartFrequency[[1]]", 100)
      .num("VELORImportEndFrequency", 101)
      .num("   VELORImportStartFrequency", 102)
      .num("VELORImportEndFrequency", 103)
      .num("velorimportstartfrequency", 104)
      .num("VELORImportStartFrequencyX", 105);
  one_component(p);
  auto run = run_reader(p, {channels(100, 1, 5)});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  EXPECT_EQ(lumoracore.totalnumberoffrequencyranges, 2);
  EXPECT_EQ(lumoracore.startfrequency(2), 102);
}

// A blank or empty value leaves the database path as it was, while any other value replaces it
// with leading blanks removed.
TEST(FirstPass, DatabasePathKeepsDefaultOnBlankAndLastValueWins) {
  struct Case { std::vector<std::string> values; std::string expected; };
  const Case cases[] = {
      {{}, "../../../Database/lynd_sqlite.db"},
      {{"   "}, "../../../Database/lynd_sqlite.db"},
      {{"first.db", "  second.db"}, "second.db"},
      {{"first.db", ""}, "first.db"},
  };
  for (const auto& c : cases) {
    ParamList p;
    for (const auto& v : c.values) p.text("VELORImportdbFilename", v);
    one_component(p);
    auto run = run_reader(p, {});
    ASSERT_FALSE(run.stopped) << run.stop_message;
    EXPECT_EQ(lumoracore.dbname, c.expected);
  }
}

// Two channel sets of 5 and 4 points give 9 data points. The assertions fix the table shapes
// derived from them: 6 by 1 continuum cells for the one range, and a conversion table with one
// column for the single free T_rot.
TEST(FirstPass, SizesAndShapesOfTheAllocatedTables) {
  ParamList p;
  p.num("Number_Molecules", 3).num("NumberOfISOLines", 2).num("ORVINERootDir", 0);
  p.file_with_range(100, 104);
  p.molecule("CO", 1, 1).component().num("LayerDistance", 0.0).num("T_rot", 10, 1);
  auto run = run_reader(p, {channels(100, 1, 5), channels(200, 1, 4)});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  const LumoraCore& lc = lumoracore;
  EXPECT_EQ(lc.totalnumberdatapoints, 9);
  EXPECT_EQ(lc.moleculenames.extent(1), 3u + 4u);
  EXPECT_EQ(lc.numtransfreqperobsfreq.extent(1), 7u);
  EXPECT_EQ(lc.numtransfreqperobsfreq.extent(2), 9u);
  EXPECT_EQ(lc.observationaldatalist.extent(1), 9u);
  EXPECT_EQ(lc.contphen_range.extent(1), 6u);
  EXPECT_EQ(lc.contphen_range.extent(2), 1u);
  EXPECT_EQ(lc.conversiontablevelorlumoraparam.extent(1), 1u);
  EXPECT_EQ(lc.tbflag(1), 1);
  EXPECT_EQ(lc.numbermodelpixelxx, 0);
  // Only the first file was named by a file key: its channels fill the list.
  EXPECT_EQ(lc.observationaldatalist(5, 1), 104);
  EXPECT_EQ(lc.observationaldatalist(6, 1), 0);
}

// An empty list still runs the first pass, so the range table is allocated with size zero before
// the missing layer or cf-flag stops the run.
TEST(FirstPass, ListWithoutComponentsStopsAtTheLayerCheckWithEmptyTables) {
  auto run = run_reader(ParamList{}, {});
  EXPECT_TRUE(run.stopped);
  EXPECT_NE(run.err.find("neither a definition of a cf-flag"), std::string::npos);
  const LumoraCore& lc = lumoracore;
  EXPECT_EQ(lc.totalnumberoffrequencyranges, 0);
  EXPECT_TRUE(lc.startfrequency.allocated());
  EXPECT_EQ(lc.startfrequency.size(), 0u);
  EXPECT_EQ(lc.conversiontablevelorlumoraparam.extent(1), 1u);
  EXPECT_EQ(lc.dbname, "../../../Database/lynd_sqlite.db");
}

// 1e30 cannot be held as an integer, so the reader stops and names the key.
TEST(FirstPass, IntegerKeysRejectValuesThatAreNoIntegers) {
  ParamList p;
  p.num("Number_Molecules", 1e30);
  one_component(p);
  auto run = run_reader(p, {});
  EXPECT_TRUE(run.stopped);
  EXPECT_NE(run.stop_message.find("Number_Molecules"), std::string::npos);
}

// The list spectrum-model hands over for one range with a background file
// and one molecule with one component; `layered` picks a distance layer
// over a cf-flag, which cannot stand together.
ParamList instance_list(const std::string& background, bool layered = true) {
  // One file range from 100 to 104 with background flag 1 and a background file. The CO component
  // sets every text flag plus T_rot, N_tot, width, T_dOff and source size.
  ParamList p;
  p.num("Number_Molecules", 1).file_with_range(100, 104);
  p.num("VELORImportTBackFlag", 1).text("VELORImportBackgroundFileName", background);
  p.text("VELORImportdbFilename", "lines.db").text("Comment", "made up by hand");
  p.molecule("CO", 1, 1).component();
  p.text("GeometryFlag", "CC").text("MoleculeFlag", "D").text("LineWidthFlag", "F");
  p.text("tdFlag", "T").text("keyword", "  warm");
  p.num("T_rot", 20).num("N_tot", 15).num("V_width_Gauss", 3).num("T_dOff", 5).num("source_size", 12);
  if (layered)
    p.num("LayerDistance", 1);
  else
    p.text("CFFlag", "a");
  return p;
}

// The note text exactly as the tests expect it in the stop message and error stream.
std::string not_a_number(const std::string& key) {
  return "The value \"x\" of " + key + " in line 9 of the instance file \"inst.xml\" is not a number!";
}

// Each process writes its own background file with the two points (90, 1) and (110, 3), in a
// directory named by its pid, and TearDown deletes it.
class NumberNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("velor_number_notes_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "background.dat") << "90 1\n110 3\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string background() const { return (dir_ / "background.dat").string(); }
  std::filesystem::path dir_;
};

// The number behind a note is whatever row 1 of paramset held: a key read
// as a number must stop with the note rather than model with that.
TEST_F(NumberNotes, AKeyReadAsANumberStopsWithTheNote) {
  const char* const keys[] = {
      "Number_Molecules",    "VELORImportStartFrequency", "VELORImportEndFrequency",
      "VELORImportTBackFlag", "VELORImportTelescopeSize",  "VELORImportInterferrometerFlag",
      "Molecule_Inex",       "Number_MolLine",            "T_rot",
      "N_tot",               "V_width_Gauss",             "T_dOff",
      "source_size",         "LayerDistance",
  };
  // Without notes (the fit programs leave the array unallocated) every
  // number is read.
  const auto plain = run_reader(instance_list(background()), {channels(100, 1, 5)});
  ASSERT_FALSE(plain.stopped) << plain.stop_message;
  ASSERT_FALSE(variables.fitparameternumbermissing.allocated());
  EXPECT_EQ(lumoracore.lumoraparameter(2, 1), 1e15);
  for (const char* key : keys) {
    ParamList p = instance_list(background());
    p.note(key, not_a_number(key));
    const auto run = run_reader(p, {channels(100, 1, 5)});
    EXPECT_TRUE(run.stopped) << key;
    // The stop message must carry the note on a line of its own, indented by three blanks.
    EXPECT_NE(run.stop_message.find("\n" + indent(3, not_a_number(key)) + "\n"), std::string::npos)
        << key << ": " << run.stop_message;
    EXPECT_NE(run.err.find(not_a_number(key)), std::string::npos) << key;
  }
}

// spectrum-model notes every value that is no number, so every text key
// carries a note in its lists; and an entry without any value line is noted
// whatever it is.
TEST_F(NumberNotes, TextKeysAndUnreadEntriesKeepTheirTexts) {
  const char* const text_keys[] = {"VELORImportExpFileNames", "VELORImportBackgroundFileName",
                                   "VELORImportdbFilename", "Comment", "Molecule_Name",
                                   "GeometryFlag", "MoleculeFlag", "LineWidthFlag", "tdFlag", "keyword"};
  const std::string no_value =
      "The entry MolfitFileFormatVersion in line 12 of the instance file \"inst.xml\" has no value, where a "
      "number is needed!";
  // Both variants are run because the cf-flag text is noted only when the list uses one.
  for (bool layered : {true, false}) {
    ParamList p = instance_list(background(), layered);
    for (const char* key : text_keys) p.note(key, not_a_number(key));
    p.note("MolfitFileFormatVersion", no_value);
    if (!layered) p.note("CFFlag", not_a_number("CFFlag"));
    const auto run = run_reader(p, {channels(100, 1, 5)});
    ASSERT_FALSE(run.stopped) << layered << ": " << run.stop_message;
    ASSERT_TRUE(variables.fitparameternumbermissing.allocated());
    const LumoraCore& lc = lumoracore;
    EXPECT_EQ(lc.backgroundfilennames(1), background());
    EXPECT_DOUBLE_EQ(lc.backgroundfromfile(3), 2.2);  // 102 MHz on the line from (90, 1) to (110, 3)
    EXPECT_EQ(lc.dbname, "lines.db");
    EXPECT_EQ(lc.moleculenames(1), "CO");
    EXPECT_EQ(lc.totalnumbercomponents, 1);
    EXPECT_EQ(lc.geometryflag(1), 1);
    EXPECT_EQ(lc.kindofmolecule(1), 3);
    EXPECT_EQ(lc.tdflag(1), 1);
    EXPECT_EQ(lc.lumoraparameter(7, 1), 5);
    // Row 13 is the cf-flag code: 0 with a distance layer, and 2.0 for CFFlag "a".
    EXPECT_EQ(lc.lumoraparameter(13, 1), layered ? 0.0 : 2.0);
    EXPECT_EQ(lc.lumoraparameter(2, 1), 1e15);
  }
}

TEST(StartBanner, PrintedOnlyWithPrintFlagOutsideTheStandaloneProgram) {
  ParamList p;
  one_component(p);
  // The banner appears only with the print flag on and the second flag off; the "MPI" text is
  // echoed into the first line.
  auto run = run_reader(p, {}, true, false, "MPI");
  const std::string head =
      " \n \n         Using optimized version of VELOR for LUMORA (MPI).\n \n \n"
      "         Initialize LUMORA program:\n \n \n"
      "              Reading parameter for LUMORA from paramset variable .. done!\n";
  EXPECT_EQ(run.out.substr(0, head.size()), head);
  EXPECT_EQ(run_reader(p, {}, true, true, "NoVELOR").out.find("Initialize"), std::string::npos);
  EXPECT_EQ(run_reader(p, {}, false, false, "MPI").out, "");
}

// The first reset frees the arrays and clears counters such as numberofisomasters. It returns true
// and leaves allerrchannels[1] at 11. A second reset finds nothing to release and returns false.
TEST(ModuleReset, ReleasesEverythingOnce) {
  ParamList p;
  one_component(p);
  ASSERT_FALSE(run_reader(p, {channels(1, 1, 3)}).stopped);
  lumoracore.numberofisomasters = 4;
  EXPECT_TRUE(lumoracore.reset());
  EXPECT_FALSE(lumoracore.lumoraparameter.allocated());
  EXPECT_EQ(lumoracore.numberofisomasters, 0);
  EXPECT_EQ(lumoracore.allerrchannels[1], 11);
  EXPECT_FALSE(lumoracore.reset());
}

TEST(Reader, SecondReadingInTheSameProcessRebuildsTheTables) {
  ParamList p;
  p.file_with_range(100, 102);
  one_component(p);
  ASSERT_FALSE(run_reader(p, {channels(100, 1, 3)}).stopped);
  // A second call without resetting the module in between.
  variables.reset();
  ParamList q;
  q.file_with_range(200, 201).file_with_range(300, 301);
  q.molecule("CS", 1, 2).component().num("LayerDistance", 1).component().num("LayerDistance", 2);
  install(q, {channels(200, 1, 2), channels(300, 1, 2)}, false);
  set_fatal_throws(true);
  std::ostringstream sink;
  set_std_streams(&sink, &sink);
  // getlumoraparameter is called directly with output captured. The asserted values come from the
  // second list only: two ranges, two components, CS and two distances.
  getlumoraparameter();
  set_std_streams(nullptr, nullptr);
  EXPECT_EQ(lumoracore.totalnumberoffrequencyranges, 2);
  EXPECT_EQ(lumoracore.totalnumbercomponents, 2);
  EXPECT_EQ(lumoracore.moleculenames(1), "CS");
  EXPECT_EQ(lumoracore.numberdistances, 2);
}

}  // namespace
}  // namespace velor::testing
