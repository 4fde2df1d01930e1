/*
 * Tests write_line_model_files. It writes spectrum records to the spectrum channel and log records
 * to the line-log channel. Depending on lumoracore's flags it also writes per-component intensity
 * and optical-depth files, one emission/absorption file per layer, and transition_energies.dat.
 * OutputDir gives each test an empty working directory and string streams as channels, and
 * restores the process afterwards. install_writer_case fills every table the writer reads, and
 * golden files plus a few hand-written records pin its output. Other tests cover the file-name
 * helpers, reading emission files back, shared files under local overlap, fatal errors and a full
 * evaluation.
 */
#include "lumora/spectrum/line_model_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/emsabs_import.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "subbeam_fixture.h"
#include "support/channels.h"
#include "support/messages.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

// Reads in binary so line endings are compared byte for byte; a file that cannot be opened reads
// as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// Counts overlapping matches, since each search restarts one past the last hit: "aa" occurs 3
// times in "aaaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs a test body in a fresh working directory with the spectrum and log
// channels attached, and puts everything back afterwards.
class OutputDir : public ::testing::Test {
 protected:
  // The directory is named after the test and removed first, so files() counts only this run's
  // output. The working directory moves there because the writer uses bare file names.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::path(VELOR_BINARY_DIR) / "lumora_subbeam_output" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    channels::attach(channels::kSpectrum, &spectrum_);
    channels::attach(channels::kLineLog, &log_);
  }
  // Detaches the channels before the streams they point to are destroyed, and undoes every global
  // setting the tests change.
  void TearDown() override {
    channels::attach(channels::kSpectrum, nullptr);
    channels::attach(channels::kLineLog, nullptr);
    fs::current_path(old_);
    variables.logflag = 0;
    variables.printflag = 0;
    set_fatal_throws(false);
    set_std_streams(nullptr, nullptr);
  }
  std::string file(const std::string& name) const { return read_file(dir_ / name); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
  // Counts every entry, directories included.
  size_t files() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{})); }

  fs::path old_, dir_;
  std::ostringstream spectrum_, log_;
};

// ------------------------------------------------------------ the writer alone

// Two ranges, two molecules tied by an isotopologue ratio, three components
// in two layers; every work array filled with made-up values, so that each
// field of the files can be checked against the record formats.
struct WriterCase {
  EvaluationCopies ev;
  Array<double, 1> model;
};

// Range 1 has channels 100000, 100000.5 and 100001, holding lines a and b of CH3OH;v=0 (transition
// rows 1 and 2); line c of CO lies in range 2 (row 3). Components 1 and 2 at distance 1000 share
// layer 2, and component 3 at 1500 is layer 1.
WriterCase install_writer_case() {
  FixtureModel f;
  f.molecules = {"CH3OH;v=0", "CO"};
  FixtureLine a, b, c;
  a.freq = 100000.6;
  a.e_low = 12.5;
  a.g_up = 7.0;
  a.einstein_a = 2.5e-6;
  b.freq = 100000.9;
  c.molecule = 2;
  c.freq = 200000.5;
  f.lines = {a, b, c};
  FixtureRange r1;
  r1.start = 100000.0;
  r1.step = 0.5;
  r1.channels = 3;
  r1.telescope = 12.0;
  FixtureRange r2 = fixture::beam_range(2.0, 2, 200000.0);
  r2.step = 1.0;
  r2.tb = true;
  f.ranges = {r1, r2};
  FixtureComponent c1, c2, c3;
  c1.distance = c2.distance = 1000.0;
  c2.voff = 2.0;
  c3.molecule = 2;
  c3.distance = 1500.0;
  f.comps = {c1, c2, c3};
  f.install();
  auto& lc = lumoracore;
  // Set after install, which copies every range's vlsr from the fixture.
  lc.globalvlsr(1) = -3.0;
  lc.lowerqnstring(1) = "J=2, K=1";
  lc.upperqnstring(1) = "J=1, K=1";
  lc.lowerqnstring(2) = "J=5";
  lc.upperqnstring(2) = "J=4";
  lc.lowerqnstring(3) = "v=0, J=2";
  lc.upperqnstring(3) = "v=0, J=1";
  lc.isoflag = true;
  // Ratio 4 from molecule 1 to 2 and its inverse; the log must show 0.25 for CO against CH3OH;v=0.
  lc.isoratioconversiontable(1, 2) = 4.0;
  lc.isoratioconversiontable(2, 1) = 0.25;

  WriterCase w;
  w.ev.ncomp = 3;
  w.ev.nmol = 2;
  w.ev.copycompmoleculeindex = lc.compmoleculeindex;
  w.ev.copylumoraparameter = lc.lumoraparameter;
  w.ev.copyisoratioconversiontable = lc.isoratioconversiontable;
  // Two slots per component, matching the last dimension of the arrays below.
  lc.maxnumiso = 2;
  const int n = lc.totalnumberdatapoints;
  w.model.allocate(n);
  lc.tauemabsarray.allocate(n, 3, 2);
  lc.intpercomparray.allocate(n, 3, 2);
  lc.taupercomparray.allocate(n, 3, 2);
  lc.tdpercomparray.allocate(n, 3);
  lc.intensityperpeak.allocate(2, 3, 2, 2);
  for (int i = 1; i <= n; ++i) {
    // Point 1 gets 10.125, the value in the first spectrum record.
    w.model(i) = 10.0 + i / 8.0;
    for (int d = 1; d <= 2; ++d) {
      // At point 1, layer 2, this gives 2.125 emission and −1/6 absorption, the first data record
      // of the distance-1000 file.
      lc.tauemabsarray(i, d, 1) = 0.125 * i + d;
      lc.tauemabsarray(i, d, 2) = -1.0 / (i * d * 3.0);
    }
    for (int c = 1; c <= 3; ++c) {
      // Component 3 gets 21.75 at point 1 and 23.75 at point 3, the dust temperatures logged for
      // range 1.
      lc.tdpercomparray(i, c) = 20.0 + i + 0.25 * c;
      for (int s = 1; s <= 2; ++s) {
        // Point 1, component 1, slot 1 gives 111, the first record of
        // intensity__CH3OH_v=0__comp__1.dat.
        lc.intpercomparray(i, c, s) = 100.0 * i + 10.0 * c + s;
        lc.taupercomparray(i, c, s) = 1e-3 * (100.0 * i + 10.0 * c + s);
      }
    }
  }
  for (int c = 1; c <= 3; ++c)
    for (int p = 1; p <= 2; ++p) {
      lc.intensityperpeak(1, c, 1, p) = 0.5 * c + p;
      lc.intensityperpeak(2, c, 1, p) = 7.0 + c;
    }
  lc.alloutputfilesflag = true;
  lc.emabsflag = true;
  // Set after install, which clears logflag.
  variables.logflag = 1;
  return w;
}

// The exact set of files the full case must produce; the test also checks that the directory holds
// no other file.
const char* const kGoldenFiles[] = {
    "transition_energies.dat",
    "emission_absorption____distance__1.500000000000000E+03.dat",
    "emission_absorption____distance__1.000000000000000E+03.dat",
    "intensity__CH3OH_v=0__comp__1.dat",
    "optical_depth__CH3OH_v=0__comp__1.dat",
    "intensity__CH3OH_v=0__comp__2.dat",
    "optical_depth__CH3OH_v=0__comp__2.dat",
    "intensity__CO__comp__1.dat",
    "optical_depth__CO__comp__1.dat",
    "intensity__CO__comp__2.dat",
    "optical_depth__CO__comp__2.dat",
};

fs::path golden_dir() { return fs::path(VELOR_SOURCE_DIR) / "tests/unit/lumora_subbeam/golden"; }

// Golden files pin the record formats byte for byte. After a deliberate
// change of a format, VELOR_UPDATE_GOLDEN=1 rewrites them; review the diff.
void compare_with_golden(const std::string& name, const std::string& produced) {
  // In update mode the file is rewritten before the comparison, so that run always passes; a
  // missing golden file reads as empty and fails.
  const fs::path golden = golden_dir() / name;
  if (std::getenv("VELOR_UPDATE_GOLDEN")) {
    fs::create_directories(golden_dir());
    std::ofstream(golden, std::ios::binary) << produced;
  }
  EXPECT_EQ(produced, read_file(golden)) << name;
}

TEST_F(OutputDir, GoldenFilesOfTwoRanges) {
  WriterCase w = install_writer_case();
  write_line_model_files(w.model, w.ev);
  for (const char* name : kGoldenFiles) compare_with_golden(name, file(name));
  // Catches files written beyond the golden list.
  EXPECT_EQ(files(), std::size(kGoldenFiles));
  compare_with_golden("spectrum_records.txt", spectrum_.str());
  compare_with_golden("log_records.txt", log_.str());
  // The names of the last slot of each component are kept for the caller.
  EXPECT_EQ(lumoracore.intcompfilename(1), "intensity__CO__comp__1.dat");
  EXPECT_EQ(lumoracore.taucompfilename(2), "optical_depth__CO__comp__2.dat");
  EXPECT_EQ(lumoracore.intcompfilename(3), "intensity__CO__comp__1.dat");
}

TEST_F(OutputDir, RecordsByHand) {
  // A few records spelled out, so that the golden files are anchored.
  WriterCase w = install_writer_case();
  write_line_model_files(w.model, w.ev);
  const std::string spectrum = spectrum_.str();
  EXPECT_EQ(spectrum.substr(0, spectrum.find('\n') + 1),
            "          1.0000000000E+05   1.0125000000000000E+001\n");
  // Distance 1000 is layer 2 of 2 because layers are numbered from the largest distance.
  EXPECT_PRED2(starts_with, file("emission_absorption____distance__1.000000000000000E+03.dat"),
            "current distance =          2\n"
            "total number of distances =          2\n"
            "          Frequency [MHz]:                     Emission:                   Absorption:\n"
            "          1.0000000000E+05        2.125000000000000E+000       -1.666666666666667E-001\n");
  // CH3OH;v=0 has two components, hence the total of 2; the record value comes from
  // intpercomparray.
  EXPECT_PRED2(starts_with, file("intensity__CH3OH_v=0__comp__1.dat"),
            "name of current molecule = CH3OH;v=0\n"
            "current component =          1total number of components =          2\n"
            "          Frequency [MHz]:                     T_mb [K]:\n"
            "          1.0000000000E+05        1.110000000000000E+002\n");
  const std::string log = log_.str();
  EXPECT_NE(log.find("Beginning of frequency range (\\nu = 100000.000 MHz):\n \n"
                     "  Telescope beam FWHM size:                       \\theta_T (\\nu) = 62.86724arcsec\n \n"
                     "End of frequency range (\\nu = 100001.000 MHz):\n"),
            std::string::npos);
  EXPECT_NE(log.find(" \nMolecule: CO, component: 1\n"
                     "  Dust temperature (beginning of frequency range):       T_d (\\nu_{min}) = "
                     "            21.75000 K\n"
                     "  Dust temperature (end of frequency range):             T_d (\\nu_{max}) = "
                     "            23.75000 K\n"),
            std::string::npos);
  EXPECT_NE(log.find("    CO                                                "
                     "CH3OH;v=0                                                       2.50000E-01\n"),
            std::string::npos);
  // A range without a single-dish beam writes only the empty record.
  EXPECT_EQ(count_of(log, "Beginning of frequency range"), 1u);
}

// Each character outside the kept set becomes one underscore, so slashes turn into underscores and
// a two-byte UTF-8 letter becomes two.
TEST(LineModelFileNames, SpecialCharactersBecomeUnderscores) {
  struct Case {
    const char* name;
    const char* part;
  } cases[] = {
      {"CH3OH;v=0", "CH3OH_v=0"},
      {"CH3OH;v=0;", "CH3OH_v=0_"},
      {"HC3N,v7=1", "HC3N,v7=1"},
      {"HCO+;v=0", "HCO+_v=0"},
      {"C-13-O", "C-13-O"},
      {"H2C(O)'s x", "H2C_O__s_x"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b*c?d", "a_b_c_d"},
      {"\xc3\xa9t\xc3\xa9", "__t__"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_part(c.name), c.part) << c.name;
  EXPECT_EQ(emsabs_output_name(1500.0), "emission_absorption____distance__1.500000000000000E+03.dat");
  // The expected text shows a three-digit exponent written without the letter E.
  EXPECT_EQ(emsabs_output_name(-2.5e-120), "emission_absorption____distance__-2.500000000000000-120.dat");
}

TEST_F(OutputDir, EmissionAbsorptionFilesReadBack) {
  WriterCase w = install_writer_case();
  lumoracore.alloutputfilesflag = false;
  write_line_model_files(w.model, w.ev);
  // Only the two emission/absorption files, one per layer, because emabsflag is still on.
  EXPECT_EQ(files(), 2u);
  const std::string name = "emission_absorption____distance__1.500000000000000E+03.dat";
  EXPECT_TRUE(emsabs_file_matches(name, emsabs_distance_text(1500.0)));
  // The set-up's importer reads what the writer wrote, both ranges' blocks.
  auto& lc = lumoracore;
  // A copy of what was written, compared against what the importer fills into emsabsfunc.
  const Array<double, 3> written = lc.tauemabsarray;
  // Points the importer at this directory, with the trailing slash as part of the path.
  lc.emsabspath = dir_.string() + "/";
  lc.useemabsfuncflag = true;
  importemsabsfile();
  for (int i = 1; i <= lc.totalnumberdatapoints; ++i)
    for (int d = 1; d <= 2; ++d)
      for (int k = 1; k <= 2; ++k)
        EXPECT_NEAR(lc.emsabsfunc(i, d, k), written(i, d, k), 1e-15 * std::fabs(written(i, d, k))) << i << d << k;
}

TEST_F(OutputDir, OnlyTheSpectrumWithoutTheFileFlags) {
  WriterCase w = install_writer_case();
  lumoracore.alloutputfilesflag = false;
  lumoracore.emabsflag = false;
  write_line_model_files(w.model, w.ev);
  EXPECT_EQ(files(), 0u);
  EXPECT_EQ(log_.str(), "");
  // One record per data point: three channels of range 1 plus two of range 2.
  EXPECT_EQ(count_of(spectrum_.str(), "\n"), 5u);
}

TEST_F(OutputDir, SharedFilesKeepEveryBlock) {
  // With local overlap the two components of CH3OH;v=0 in one layer share
  // their files: each range holds both components' blocks.
  WriterCase w = install_writer_case();
  lumoracore.localoverlapflag = true;
  lumoracore.isoflag = false;
  lumoracore.maxnumiso = 1;
  // Four blocks after two rounds shows that a repeat call rewrites the shared file rather than
  // appending: two ranges times two components.
  for (int round = 0; round < 2; ++round) write_line_model_files(w.model, w.ev);
  const std::string shared = file("intensity__CH3OH_v=0__distance__2.dat");
  EXPECT_EQ(count_of(shared, "name of current molecule = CH3OH;v=0\n"), 4u);
  EXPECT_EQ(count_of(shared, "current distance =          2total number of distances =          2\n"), 4u);
  // CO has one component in layer 1, so two ranges give two blocks.
  EXPECT_EQ(count_of(file("optical_depth__CO__distance__1.dat"), "tau:"), 2u);
  // Integrated intensities are not given with local overlap.
  EXPECT_NE(file("transition_energies.dat").find(std::string(24, ' ') + "-     "), std::string::npos);
}

TEST_F(OutputDir, FailedOpenNamesTheFile) {
  WriterCase w = install_writer_case();
  // A directory with the name of an output file makes its open fail.
  fs::create_directory(dir_ / "intensity__CO__comp__1.dat");
  // Fatal errors throw FatalError instead of ending the process, and messages go to the string
  // streams.
  set_fatal_throws(true);
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  EXPECT_THROW(write_line_model_files(w.model, w.ev), FatalError);
  EXPECT_NE(err.str().find("Can not open file intensity__CO__comp__1.dat!"), std::string::npos);
}

TEST_F(OutputDir, SpectrumChannelMustBeOpen) {
  WriterCase w = install_writer_case();
  channels::attach(channels::kSpectrum, nullptr);
  set_fatal_throws(true);
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  EXPECT_THROW(write_line_model_files(w.model, w.ev), FatalError);
  EXPECT_NE(err.str().find("unit 2222 is not open"), std::string::npos);
}

TEST_F(OutputDir, FailedWriteToAChannelStops) {
  WriterCase w = install_writer_case();
  // badbit makes every later write to the spectrum stream fail.
  spectrum_.setstate(std::ios::badbit);
  set_fatal_throws(true);
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  EXPECT_THROW(write_line_model_files(w.model, w.ev), FatalError);
  EXPECT_NE(err.str().find("Can not write to the model spectrum file!"), std::string::npos);
}

// ------------------------------------------------------- through an evaluation

TEST_F(OutputDir, EvaluationWritesItsFiles) {
  FixtureModel f;
  f.molecules = {"CH3OH;v=0"};
  FixtureLine line;
  line.freq = 100001.0;
  f.lines = {line};
  // 20 and 10 channels give 30 data points, hence 30 spectrum records.
  f.ranges = {fixture::beam_range(32.0, 20), fixture::beam_range(32.0, 10, 100003.0)};
  FixtureComponent near, far;
  // Distances 1 (default) and 2 make two layers, hence two emission/absorption files.
  far.distance = 2.0;
  far.t = 50.0;
  near.size = 15.0;
  f.comps = {near, far};
  f.install();
  fixture::use_sub_beam(16, 16, {1, 0});
  auto& lc = lumoracore;
  lc.alloutputfilesflag = true;
  lc.emabsflag = true;
  variables.logflag = 1;
  // With no free parameters, the model uses the component table as installed.
  const fixture::Evaluation e = fixture::evaluate({});
  EXPECT_EQ(count_of(spectrum_.str(), "\n"), 30u);
  EXPECT_TRUE(exists("transition_energies.dat"));
  for (const char* name : {"intensity__CH3OH_v=0__comp__1.dat", "optical_depth__CH3OH_v=0__comp__2.dat",
                           "emission_absorption____distance__2.000000000000000E+00.dat",
                           "emission_absorption____distance__1.000000000000000E+00.dat"})
    EXPECT_EQ(count_of(file(name), "\n"), 36u) << name;  // two blocks of three header records
  EXPECT_NE(log_.str().find("Model map for CH3OH;v=0, component 2:"), std::string::npos);
  // The record of channel 1 holds the model value handed back.
  std::istringstream first(spectrum_.str());
  double nu = 0, v = 0;
  // Reads the frequency and value of the first spectrum record.
  first >> nu >> v;
  EXPECT_EQ(nu, 100000.0);
  EXPECT_NEAR(v, e.values[0], 1e-15 * std::fabs(e.values[0]));
  EXPECT_EQ(lc.inttotalsubbeam.extent(3), 10u);  // the range computed last
}

}  // namespace
}  // namespace velor
