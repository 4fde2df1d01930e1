// spectrum-model as a user runs it: command-line keys, an instance file and
// the physics database in, spectrum, log and (for a sub-beam description) a
// FITS cube out.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/fifo_reader.h"
#include "fixtures/jobs/job_writer.h"
#include "specdb/specdb.h"

namespace fs = std::filesystem;
using velor::fixtures::ProgramRun;

namespace {

class SpectrumModel : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // a case of a table
    dir_ = fs::temp_directory_path() / ("velor_spectrum_model_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = (dir_ / "rotors.db").string();
    velor::specdb::write_standard_database(db_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One CO component; `extra` adds instance entries (name, value).
  void write_instance(double t, double log_n, double width,
                      const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::ofstream f(dir_ / "inst.xml");
    auto entry = [&](const std::string& name, const std::string& value) {
      f << "    <Parameter>\n      <name>" << name << "</name>\n      <value>" << value << "</value>\n    </Parameter>\n";
    };
    f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModelParameters>\n";
    entry("Number_Molecules", "1");
    entry("Molecule_Name", "CO");
    entry("Molecule_Inex", "1");
    entry("Number_MolLine", "1");
    entry("MolfitFileFormatVersion", "1");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", t);
    entry("T_rot", buf);
    entry("N_tot", std::to_string(log_n));
    entry("V_width_Gauss", std::to_string(width));
    entry("V_off", "0.0");
    for (const auto& [n, v] : extra) entry(n, v);
    f << "</ModelParameters>\n";
  }

  // `prefix` runs the program under another one (prlimit).
  ProgramRun run(std::vector<std::string> args, const std::vector<std::string>& prefix = {},
                 std::optional<std::chrono::seconds> time_limit = std::nullopt) {
    // The program writes into its working directory: run it through a shell
    // wrapper-free chdir by passing absolute paths and changing ours.
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    args.insert(args.begin(), SPECTRUM_MODEL);
    args.insert(args.begin(), prefix.begin(), prefix.end());
    ProgramRun r = velor::fixtures::run_program(args, {}, time_limit);
    fs::current_path(old);
    return r;
  }

  std::vector<std::pair<double, double>> spectrum() {
    std::vector<std::pair<double, double>> rows;
    std::ifstream f(dir_ / "orvine_spectrum_output.dat");
    for (std::string line; std::getline(f, line);) {
      std::istringstream in(line);
      double nu = 0, v = 0;
      in >> nu >> v;
      rows.emplace_back(nu, v);
    }
    return rows;
  }

  fs::path dir_;
  std::string db_;
};

// The detection equation of one LTE CO component in the first layer, written
// out from its physics: Gaussian opacity profile, radiation temperatures,
// background and cosmic background, J_cmb taken off at the end.
struct DirectCO {
  double t, n, width, tback;
  double q;  // partition function at t
  std::vector<velor::specdb::Transition> lines;

  static double j(double nu, double temp) {
    const double hk = 4.7992433484894915e-05 * nu;
    return hk / (std::exp(hk / temp) - 1.0);
  }
  double tau(double nu) const {
    double sum = 0;
    for (const auto& l : lines) {
      const double nu0 = l.frequency_mhz;
      if (std::fabs(nu0 - nu) > 200) continue;
      const double elow_k = l.elow_cm * 1.438769;
      const double tau0 = 8.987551787368176e16 / (nu0 * nu0 * 25.132741228718345) * l.einstein_a * n *
                          static_cast<double>(l.gup) * (std::exp(-elow_k / t) / q) *
                          (1 - std::exp(-4.7992433484894915e-05 * nu0 / t)) * 1e-8;
      const double fwhm = width / 299792.458 * nu0;
      const double s = fwhm / 2.3548200450309493;
      sum += tau0 * std::exp(-(nu - nu0) * (nu - nu0) / (2 * s * s)) / (s * 2.5066282746310002) * 1e-6;
    }
    return sum;
  }
  double intensity(double nu) const {
    const double jcmb = j(nu, 2.725);
    const double i0 = jcmb + tback;
    const double a = tau(nu);
    return j(nu, t) * (1 - std::exp(-a)) + i0 * std::exp(-a) - jcmb;
  }
  // The channel value as the program defines it: the trapezoid rule over the
  // channel's sub-frequencies. A channel without the line nearby takes its two
  // edges; the channel nearest to the line centre is split into
  // 3 x trunc(width / sigma) + 2 points (at least 5), the first N - 1 spaced by
  // width / N and the last at the far edge.
  double channel(double lo, double hi, bool holds_line, double nu) const {
    std::vector<double> f;
    if (!holds_line) {
      f = {lo, hi};
    } else {
      const double delta = hi - lo;
      const double sigma = width / 299792.458 * nu / 2.3548200450309493;
      int s = static_cast<int>(delta / sigma);
      if (s <= 0) s = 1;
      const int n = std::min(3 * s + 2, 10);
      for (int m = 1; m < n; ++m) f.push_back(lo + (m - 1) * (delta / n));
      f.push_back(hi);
    }
    double sum = 0;
    for (size_t m = 0; m + 1 < f.size(); ++m)
      sum += std::fabs(f[m + 1] - f[m]) * (intensity(f[m]) + intensity(f[m + 1])) * 0.5;
    return sum / (hi - lo);
  }
};

}  // namespace

TEST_F(SpectrumModel, SingleComponentCOAgreesWithTheDetectionEquation) {
  // A grid temperature, so the partition function is the tabulated value.
  const auto& grid = velor::specdb::grid_temperatures();
  size_t k = 0;
  for (size_t i = 0; i < grid.size(); ++i)
    if (std::fabs(grid[i] - 25) < std::fabs(grid[k] - 25)) k = i;
  const double t = grid[k];
  write_instance(t, 16.0, 3.0, {{"LayerDistance", "1000"}});
  const ProgramRun r = run({"--in=inst.xml", "--FreqMin=115260", "--FreqMax=115282", "--FreqStep=0.05",
                            "--TelescopeSize=30", "--dbFile=" + db_, "--tBack=2.7", "--t_back_flag=T"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Calculate spectrum .. "), std::string::npos);
  EXPECT_NE(r.out.find("LUMORA finished!"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "orvine_spectrum.err"));
  EXPECT_FALSE(fs::exists(dir_ / "ModelCube__total-intensities.fits"));

  const auto& co = velor::specdb::standard_rotor("CO");
  DirectCO direct{t, 1e16, 3.0, 2.7, velor::specdb::partition_function_grid(co)[k], velor::specdb::transitions(co)};
  const auto rows = spectrum();
  ASSERT_EQ(rows.size(), 441u);
  // The channel nearest to the CO 1-0 rest frequency holds the line.
  const double rest = direct.lines.front().frequency_mhz;
  size_t line_channel = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double x = 115260 + 0.05 * static_cast<double>(i);
    if (std::fabs(x - rest) < std::fabs(115260 + 0.05 * static_cast<double>(line_channel) - rest)) line_channel = i;
  }
  double peak = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double nu = 115260 + 0.05 * static_cast<double>(i);
    EXPECT_NEAR(rows[i].first, nu, 1e-6);
    const double h = 0.025;  // half the step: neighbouring channels share their edge
    const double expected = direct.channel(nu - h, nu + h, i == line_channel, nu);
    peak = std::max(peak, expected);
    EXPECT_NEAR(rows[i].second, expected, 1e-10 * expected) << "channel " << i << " at " << nu;
  }
  EXPECT_GT(peak, 2.7 + 1.0);  // the line stands well above the background
  // Far from the line only the background remains, to the last digits.
  EXPECT_NEAR(rows.front().second, 2.7, 1e-10 * 2.7);

  // The log's skeleton.
  std::ifstream log(dir_ / "orvine_spectrum.log");
  std::stringstream ls;
  ls << log.rdbuf();
  const std::string text = ls.str();
  EXPECT_EQ(text.rfind("\nLUMORA log-file for the calculation of the spectrum:\n" + std::string(54, '-') + "\n\n\n"
                       "Calculation starts at Date: ",
                       0),
            0u);
  EXPECT_NE(text.find("\n\n\nCommand line arguments:\n  First frequency:"), std::string::npos);
  EXPECT_NE(text.find("\n\n\n\nNumber of frequency points of the modelled spectrum = 441\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n\nCalculation ends at Date: "), std::string::npos);
}

TEST_F(SpectrumModel, SubBeamDescriptionWritesTheModelCube) {
  // A source smaller than the beam and off its centre needs pixel maps.
  write_instance(25, 16, 3, {{"source_size", "5.0"}, {"source_center_x", "3.0"}, {"LayerDistance", "1000"}});
  const ProgramRun r = run({"--in=inst.xml", "--FreqMin=115265", "--FreqMax=115277", "--FreqStep=0.5",
                            "--TelescopeSize=30", "--dbFile=" + db_, "--NumModelPixelXX=16", "--NumModelPixelYY=12"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Calculate spectrum .. "), std::string::npos);
  EXPECT_EQ(spectrum().size(), 25u);

  fitsfile* f = nullptr;
  int st = 0;
  fits_open_file(&f, (dir_ / "ModelCube__total-intensities.fits").c_str(), READONLY, &st);
  ASSERT_EQ(st, 0);
  long naxes[4] = {0};
  int naxis = 0;
  fits_get_img_dim(f, &naxis, &st);
  fits_get_img_size(f, 4, naxes, &st);
  EXPECT_EQ(naxis, 4);
  EXPECT_EQ(naxes[0], 16);
  EXPECT_EQ(naxes[1], 12);
  EXPECT_EQ(naxes[2], 25);
  EXPECT_EQ(naxes[3], 1);
  double cdelt1 = 0, crval3 = 0, cdelt3 = 0, bmaj = 0;
  char cunit1[FLEN_VALUE] = {0};
  fits_read_key_dbl(f, "CDELT1", &cdelt1, nullptr, &st);
  fits_read_key_str(f, "CUNIT1", cunit1, nullptr, &st);
  fits_read_key_dbl(f, "CRVAL3", &crval3, nullptr, &st);
  fits_read_key_dbl(f, "CDELT3", &cdelt3, nullptr, &st);
  fits_read_key_dbl(f, "BMAJ", &bmaj, nullptr, &st);
  EXPECT_STREQ(cunit1, "deg");
  // The pixel edge is a fraction of the ~22 arcsec beam, written in degrees.
  EXPECT_GT(cdelt1, 0.0);
  EXPECT_LT(cdelt1, 22.0 / 3600.0);
  EXPECT_EQ(crval3, 115265.0);
  EXPECT_EQ(cdelt3, 0.5);
  EXPECT_NEAR(bmaj, 365.74679876 / (115265 * 30.0) * 206264.80624709636, 1e-9);
  std::vector<double> cube(16 * 12 * 25);
  fits_read_img_dbl(f, 0, 1, static_cast<LONGLONG>(cube.size()), 0, cube.data(), nullptr, &st);
  EXPECT_EQ(st, 0);
  double peak = 0;
  for (double v : cube) peak = std::max(peak, v);
  EXPECT_GT(peak, 0.1);  // the line shows in the convolved map
  fits_close_file(f, &st);
}

// Misspelt keys are ignored, each with a warning on standard error naming it;
// the run goes on with the defaults.
TEST_F(SpectrumModel, MisspeltKeysAreIgnoredWithOneWarningEach) {
  write_instance(25, 16, 3, {{"LayerDistance", "1000"}});
  const ProgramRun r = run({"--in=inst.xml", "--FreqMin=115270", "--FreqMax=115272", "--FreqStep=0.5",
                            "--TelescopeSize=30", "--dbFile=" + db_, "--tBak=5", "--t_back_flg=T"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  for (const char* arg : {"--tBak=5", "--t_back_flg=T"})
    EXPECT_NE(r.err.find("The command-line argument \"" + std::string(arg) + "\" is ignored"), std::string::npos)
        << r.err;
  EXPECT_NE(r.out.find("  Background temperature flag:      F\n"), std::string::npos) << r.out;
}

TEST_F(SpectrumModel, FailuresExitNonZeroAndCreateNothing) {
  {
    const ProgramRun r = run({});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("No command-line arguments are specified!"), std::string::npos);
  }
  {
    const ProgramRun r = run({"--in=missing.xml", "--FreqMin=1", "--FreqMax=2", "--FreqStep=0.1"});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_FALSE(fs::exists(dir_ / "missing.xml"));
  }
  write_instance(25, 16, 3, {{"LayerDistance", "1000"}});
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--in=inst.xml", "--FreqMin=abc"},
        std::vector<std::string>{"--in=inst.xml", "--FreqMin=2", "--FreqMax=1", "--FreqStep=0.1"},
        std::vector<std::string>{"--in=inst.xml", "--FreqMin=1", "--FreqMax=2", "--FreqStep=0"}}) {
    const ProgramRun r = run(bad);
    EXPECT_NE(r.exit_status, 0) << bad[1];
    EXPECT_FALSE(fs::exists(dir_ / "orvine_spectrum.log"));
  }
  {
    const ProgramRun r = run({"--in=inst.xml", "--BMIN=1", "--BMAJ=2", "--BPA=inf", "--FreqMin=1", "--FreqMax=2",
                              "--FreqStep=0.1", "--dbFile=" + db_});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("key --BPA as a finite number"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "orvine_spectrum.log"));
  }
  {
    const ProgramRun r = run({"--in=inst.xml", "--FreqMin=115260", "--FreqMax=115282", "--FreqStep=0.5",
                              "--TelescopeSize=30", "--dbFile=" + (dir_ / "none.db").string()});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "orvine_spectrum.err"));  // the error file keeps the report
    EXPECT_FALSE(fs::exists(dir_ / "none.db"));
  }
}

// ------------------------------------------------------------ failed writes

// The library's words for a failure that was not caught; a run must explain
// itself in its own.
void expect_no_library_text(const ProgramRun& r) {
  for (const char* library : {"std::", "what()", "terminate called", "basic_ios", "bad_alloc", "exception"})
    EXPECT_EQ((r.out + r.err).find(library), std::string::npos) << library << "\n" << r.err;
}

// A line of standard error that names the file and says it could not be
// written, closed or created.
bool names_the_failed_file(const std::string& err, const std::string& file) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.find(file) != std::string::npos &&
        (line.find("Can not") != std::string::npos || line.find("Cannot") != std::string::npos))
      return true;
  return false;
}

// Huge: the plain instance followed by 400 MiB of zero bytes (a sparse file).
enum class Instance { Plain, ZeroTemperature, SubBeam, Huge };

struct FullDiskCase {
  std::string name;
  std::string file;  // what the program writes, pointed at /dev/full
  Instance instance = Instance::Plain;
  std::vector<std::string> keys;  // further command-line keys
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public SpectrumModel, public testing::WithParamInterface<FullDiskCase> {};

// /dev/full takes every open and fails every write, so a buffered file fails
// only when it is flushed or closed: each file must be checked then too.
TEST_P(FullDisk, AFileThatCannotBeWrittenFailsTheRunNamingIt) {
  const FullDiskCase& c = GetParam();
  switch (c.instance) {
    case Instance::Plain:
    case Instance::Huge: write_instance(25, 16, 3, {{"LayerDistance", "1000"}}); break;
    // A zero temperature is replaced with a warning, which goes to the error file.
    case Instance::ZeroTemperature: write_instance(0, 16, 3, {{"LayerDistance", "1000"}}); break;
    case Instance::SubBeam:
      write_instance(25, 16, 3, {{"source_size", "5.0"}, {"source_center_x", "3.0"}, {"LayerDistance", "1000"}});
      break;
  }
  fs::create_symlink("/dev/full", dir_ / c.file);
  std::vector<std::string> args{"--in=inst.xml",      "--FreqMin=115265", "--FreqMax=115277", "--FreqStep=0.5",
                                "--TelescopeSize=30", "--dbFile=" + db_};
  args.insert(args.end(), c.keys.begin(), c.keys.end());
  const ProgramRun r = run(args);
  ASSERT_TRUE(r.started);
  EXPECT_NE(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_TRUE(names_the_failed_file(r.err, c.file)) << r.err;
  EXPECT_EQ(r.out.find("LUMORA finished!"), std::string::npos) << r.out;
  expect_no_library_text(r);
}

INSTANTIATE_TEST_SUITE_P(
    EachFile, FullDisk,
    testing::Values(FullDiskCase{"ErrorFile", "orvine_spectrum.err", Instance::ZeroTemperature, {}},
                    FullDiskCase{"LogFile", "orvine_spectrum.log", Instance::Plain, {}},
                    FullDiskCase{"SpectrumFile", "orvine_spectrum_output.dat", Instance::Plain, {}},
                    FullDiskCase{"TransitionFile", "transition_energies.dat", Instance::Plain, {"--log=-1"}},
                    FullDiskCase{"IntensityFile", "intensity__CO__comp__1.dat", Instance::Plain, {"--log=-1"}},
                    FullDiskCase{"OpticalDepthFile", "optical_depth__CO__comp__1.dat", Instance::Plain, {"--log=-1"}},
                    FullDiskCase{"EmissionAbsorptionFile",
                                 "emission_absorption____distance__1.000000000000000E+03.dat",
                                 Instance::Plain,
                                 {"--EmAbsFlag=T"}},
                    FullDiskCase{"ModelCube",
                                 "ModelCube__total-intensities.fits",
                                 Instance::SubBeam,
                                 {"--NumModelPixelXX=16", "--NumModelPixelYY=12"}}),
    [](const testing::TestParamInfo<FullDiskCase>& i) { return i.param.name; });

// ------------------------------------------------------------------- FIFOs

// A file on a FIFO (a user streaming it to another program) gets its records
// once and is never opened again, so a reader that ends at the end of its
// input gets them all and the run never waits for one. Under local overlap
// two components of one layer share their intensity file: the second block
// follows the first. The cube cannot be written into a FIFO at all: the run
// ends naming it, without waiting.
TEST_F(SpectrumModel, FilesOnAFifoGetTheirRecordsOnceAndAreNeverWaitedOn) {
  constexpr std::chrono::seconds kLimit{120};
  {
    std::ofstream f(dir_ / "two.xml");
    f << "<ModelParameters>\n";
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Number_Molecules", "1"}, {"Molecule_Name", "CO"}, {"Molecule_Inex", "1"},
             {"Number_MolLine", "2"}, {"MolfitFileFormatVersion", "0"}, {"T_rot", "25.0"},
             {"N_tot", "16.0"}, {"V_width_Gauss", "3.0"}, {"V_off", "0.0"},
             {"LayerDistance", "1000"}, {"MolfitFileFormatVersion", "0"}, {"T_rot", "15.0"},
             {"N_tot", "15.0"}, {"V_width_Gauss", "2.0"}, {"V_off", "1.0"},
             {"LayerDistance", "1000"}})
      f << "  <Parameter><name>" << name << "</name><value>" << value << "</value></Parameter>\n";
    f << "</ModelParameters>\n";
  }
  const std::vector<std::string> args{"--in=two.xml",      "--FreqMin=115265",  "--FreqMax=115277",
                                      "--FreqStep=0.5",    "--TelescopeSize=30", "--dbFile=" + db_,
                                      "--log=-1",          "--LocalOverlapFlag=T"};
  const fs::path shared = dir_ / "intensity__CO__distance__1.dat";
  const ProgramRun plain = run(args, {}, kLimit);
  ASSERT_EQ(plain.exit_status, 0) << plain.out << plain.err;
  const std::string blocks = velor::fixtures::read_text_file(shared);
  const size_t first = blocks.find("name of current molecule");
  ASSERT_NE(first, std::string::npos) << blocks;
  ASSERT_NE(blocks.find("name of current molecule", first + 1), std::string::npos) << "a block per component:\n"
                                                                                   << blocks;

  fs::remove(shared);
  ASSERT_EQ(::mkfifo(shared.c_str(), 0600), 0);
  velor::fixtures::FifoReader reader(shared, velor::fixtures::Reader::ToItsEnd);
  ASSERT_TRUE(reader.opened());
  const ProgramRun streamed = run(args, {}, kLimit);
  const std::string got = reader.finish();
  ASSERT_FALSE(streamed.timed_out) << "the run waited";
  EXPECT_EQ(streamed.exit_status, 0) << streamed.out << streamed.err;
  EXPECT_EQ(got, blocks);

  write_instance(25, 16, 3, {{"source_size", "5.0"}, {"source_center_x", "3.0"}, {"LayerDistance", "1000"}});
  const fs::path cube = dir_ / "ModelCube__total-intensities.fits";
  ASSERT_EQ(::mkfifo(cube.c_str(), 0600), 0);
  const ProgramRun r = run({"--in=inst.xml", "--FreqMin=115265", "--FreqMax=115277", "--FreqStep=0.5",
                            "--TelescopeSize=30", "--dbFile=" + db_, "--NumModelPixelXX=16", "--NumModelPixelYY=12"},
                           {}, kLimit);
  ASSERT_FALSE(r.timed_out) << "the run waited";
  EXPECT_NE(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(names_the_failed_file(r.err, cube.filename().string())) << r.err;
  EXPECT_NE(r.out.find("is no regular file"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_fifo(cube));
}

// ---------------------------------------------------------- sizes from input

struct SizeCase {
  std::string name;
  Instance instance = Instance::Plain;
  std::vector<std::string> keys;
  std::vector<std::string> message;  // texts standard error must hold
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeRefusal : public SpectrumModel, public testing::WithParamInterface<SizeCase> {};

// Under an address-space limit of 300 MB, sizes below the caps of the keys
// that the process cannot hold are refused before anything is made from
// them, naming the input, the memory it needs and the memory there is.
TEST_P(SizeRefusal, EndsAtOnceNamingTheInput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit these runs have";
#endif
  const SizeCase& c = GetParam();
  if (c.instance == Instance::SubBeam)
    write_instance(25, 16, 3, {{"source_size", "5.0"}, {"source_center_x", "3.0"}, {"LayerDistance", "1000"}});
  else
    write_instance(25, 16, 3, {{"LayerDistance", "1000"}});
  if (c.instance == Instance::Huge) fs::resize_file(dir_ / "inst.xml", 400u << 20);
  std::vector<std::string> args{"--in=inst.xml", "--TelescopeSize=30", "--dbFile=" + db_};
  args.insert(args.end(), c.keys.begin(), c.keys.end());
  const ProgramRun r = run(args, {"/usr/bin/prlimit", "--as=314572800", "--"});
  ASSERT_TRUE(r.started);
  const std::string seen = "exit " + std::to_string(r.exit_status) + ", signal " + std::to_string(r.signal) +
                           ", largest process " + std::to_string(r.max_rss_kib) + " KiB\n" + r.err;
  EXPECT_NE(r.exit_status, 0) << seen;
  EXPECT_EQ(r.signal, 0) << seen;
  for (const std::string& text : c.message) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << seen;
  EXPECT_NE(r.err.find("this process may use (address-space limit)."), std::string::npos) << seen;
  EXPECT_LT(r.max_rss_kib, 100 * 1024) << seen;
  EXPECT_FALSE(fs::exists(dir_ / "orvine_spectrum_output.dat") && fs::file_size(dir_ / "orvine_spectrum_output.dat"))
      << "a spectrum was written";
  expect_no_library_text(r);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SizeRefusal,
    testing::Values(
        // 19 million points, below the cap of 20 million grid points.
        SizeCase{"Grid",
                 Instance::Plain,
                 {"--FreqMin=115000", "--FreqMax=133999.999", "--FreqStep=0.001"},
                 {"Can not allocate variables expdatax and expdatay!",
                  "The frequency grid of 19000000 points (FreqMin = 115000, FreqMax = 133999.999, "
                  "FreqStep = 0.001) asks for "}},
        SizeCase{"InstanceFile",
                 Instance::Huge,
                 {"--FreqMin=115265", "--FreqMax=115277", "--FreqStep=0.5"},
                 {"Can not allocate the lines of the instance file \"inst.xml\"!",
                  "The instance file \"inst.xml\" of 419430400 bytes asks for 400.0 MiB of memory"}},
        SizeCase{"ModelMap",
                 Instance::SubBeam,
                 {"--FreqMin=115265", "--FreqMax=115277", "--FreqStep=0.5", "--NumModelPixelXX=1500",
                  "--NumModelPixelYY=1500"},
                 {"Can not allocate variables IntTotalSubBeam and WorkingMap!",
                  "The model map of 1500 x 1500 pixels (NumModelPixelXX, NumModelPixelYY) over 25 channels asks "
                  "for "}},
        // Few channels: the maps alone would fit, the convolution's tables
        // per pixel (the FFT grid, the beam, the layers) would not.
        SizeCase{"ModelMapOfFewChannels",
                 Instance::SubBeam,
                 {"--FreqMin=115265", "--FreqMax=115277", "--FreqStep=4", "--NumModelPixelXX=2000",
                  "--NumModelPixelYY=2000"},
                 {"Can not allocate variables IntTotalSubBeam and WorkingMap!",
                  "The model map of 2000 x 2000 pixels (NumModelPixelXX, NumModelPixelYY) over 4 channels asks "
                  "for "}}),
    [](const testing::TestParamInfo<SizeCase>& i) { return i.param.name; });

// ---------------------------------------------------------- values not given

// The input that holds the value under test.
enum class Holder { Instance, Background, Dust, EmissionAbsorption };

struct NotGivenCase {
  std::string name;
  Holder holder = Holder::Instance;
  // Instance: the value of N_tot. Otherwise the second data row of the file,
  // whose neighbours are well-formed rows around the CO 1-0 line.
  std::string row;
  // Texts standard error and the error file must hold between them; none:
  // the row is well-formed and the run ends with its spectrum.
  std::vector<std::string> message;
};

void PrintTo(const NotGivenCase& c, std::ostream* os) { *os << c.name; }

class ValueNotGiven : public SpectrumModel, public testing::WithParamInterface<NotGivenCase> {
 protected:
  // Replaces the value of the instance entry `name`.
  void set_instance_value(const std::string& name, const std::string& value) {
    std::vector<std::string> lines;
    {
      std::ifstream in(dir_ / "inst.xml");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::ofstream out(dir_ / "inst.xml", std::ios::trunc);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0 && lines[i - 1].find("<name>" + name + "</name>") != std::string::npos)
        lines[i] = "      <value>" + value + "</value>";
      out << lines[i] << '\n';
    }
  }
};

// The emission/absorption file of the layer at 1000 (LayerDistance): the
// distance in its name is written as the line model writes distances.
constexpr const char* kEmAbsFolder = "emabs";
constexpr const char* kEmAbsFile = "emission_absorption__distance__1.000000000000000e+03.dat";

// A value a row needs but does not give (an empty value between separators,
// a null repeat, a slash before it) stops the run at once, naming the file or
// key and the line; a value the row gives more than needed, or a slash after
// the needed ones, changes nothing.
TEST_P(ValueNotGiven, StopsTheRunNamingTheFileOrKeyAndTheLine) {
  const NotGivenCase& c = GetParam();
  write_instance(25, 16, 3, {{"LayerDistance", "1000"}});
  std::vector<std::string> args{"--in=inst.xml",      "--FreqMin=115265", "--FreqMax=115277", "--FreqStep=0.5",
                                "--TelescopeSize=30", "--dbFile=" + db_};
  switch (c.holder) {
    case Holder::Instance: set_instance_value("N_tot", c.row); break;
    case Holder::Background:
      velor::fixtures::write_text_file(dir_ / "background.dat",
                                       "115200.0  2.0\n" + c.row + "\n115300.0  2.4\n115350.0  2.6\n");
      args.push_back("--BackgroundFileName=background.dat");
      break;
    case Holder::Dust:
      velor::fixtures::write_text_file(dir_ / "dust.dat", "115200.0  0.010\n" + c.row + "\n115300.0  0.014\n");
      args.push_back("--DustFileName=dust.dat");
      args.push_back("--N_H=1e22");  // without it the dust file is not used
      break;
    case Holder::EmissionAbsorption:
      fs::create_directory(dir_ / kEmAbsFolder);
      velor::fixtures::write_text_file(dir_ / kEmAbsFolder / kEmAbsFile,
                                       "% emission and absorption of the layer at 1000\n"
                                       "% frequency (MHz)   emission   absorption\n"
                                       "%\n"
                                       "115260.0  0.40  0.10\n" +
                                           c.row + "\n115282.0  0.60  0.30\n");
      args.push_back(std::string("--EmAbsPATH=") + kEmAbsFolder);
      break;
  }
  const ProgramRun r = run(args);
  ASSERT_TRUE(r.started);
  const fs::path spectrum_file = dir_ / "orvine_spectrum_output.dat";
  if (c.message.empty()) {
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(spectrum().size(), 25u);
    return;
  }
  std::string reported = r.err;
  if (fs::exists(dir_ / "orvine_spectrum.err"))
    reported += velor::fixtures::read_text_file(dir_ / "orvine_spectrum.err");
  EXPECT_NE(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.signal, 0) << r.err;
  for (const std::string& text : c.message)
    EXPECT_NE(reported.find(text), std::string::npos) << text << "\n" << reported;
  EXPECT_FALSE(fs::exists(spectrum_file) && fs::file_size(spectrum_file)) << "a spectrum was written";
  EXPECT_EQ(r.out.find("LUMORA finished!"), std::string::npos) << r.out;
  expect_no_library_text(r);
}

INSTANTIATE_TEST_SUITE_P(
    EachKindOfFile, ValueNotGiven,
    testing::Values(
        // The value line of N_tot is line 29 of the instance file.
        NotGivenCase{"InstanceLeadingComma",
                     Holder::Instance,
                     ",16.8",
                     {"The value \",16.8\" of N_tot in line 29 of the instance file \"inst.xml\" is not a number!"}},
        NotGivenCase{"InstanceSlashOnly",
                     Holder::Instance,
                     "/",
                     {"The value \"/\" of N_tot in line 29 of the instance file \"inst.xml\" is not a number!"}},
        NotGivenCase{"InstanceNullRepeat",
                     Holder::Instance,
                     "2*",
                     {"The value \"2*\" of N_tot in line 29 of the instance file \"inst.xml\" is not a number!"}},
        NotGivenCase{"InstanceSlashAfterTheValue", Holder::Instance, "16.8/", {}},
        NotGivenCase{"InstanceWordAfterTheValue", Holder::Instance, "16.8, x", {}},
        NotGivenCase{"BackgroundEmptyValue",
                     Holder::Background,
                     "115250.0,,2.2",
                     {"Can not import the background file of frequency range 1:", "background.dat",
                      "Line 2: value 2 of 2 not given"}},
        NotGivenCase{"BackgroundSlashBeforeTheValue",
                     Holder::Background,
                     "115250.0 /",
                     {"Can not import the background file of frequency range 1:", "background.dat",
                      "Line 2: value 2 of 2 not given"}},
        NotGivenCase{"BackgroundExtraColumn", Holder::Background, "115250.0  2.2  9.9", {}},
        NotGivenCase{"BackgroundSlashAfterTheValues", Holder::Background, "115250.0, 2.2/", {}},
        NotGivenCase{"DustNullRepeat",
                     Holder::Dust,
                     "115250.0 2*",
                     {"Can not import the dust file of frequency range 1:", "dust.dat",
                      "Line 2: value 2 of 2 not given"}},
        NotGivenCase{"DustNullsAfterTheValues", Holder::Dust, "115250.0, 0.012, 2*", {}},
        NotGivenCase{"EmissionAbsorptionEmptyValue",
                     Holder::EmissionAbsorption,
                     "115271.0,,0.5,0.2",
                     {"Can not import the emission/absorption file", std::string(kEmAbsFolder) + "/" + kEmAbsFile,
                      "Line 5: value 2 of 3 not given"}},
        NotGivenCase{"EmissionAbsorptionNullAfterTheValues", Holder::EmissionAbsorption, "115271.0,0.5,0.2,", {}},
        NotGivenCase{"EmissionAbsorptionSlashAfterTheValues", Holder::EmissionAbsorption, "115271.0 0.5 0.2 /",
                     {}}),
    [](const testing::TestParamInfo<NotGivenCase>& i) { return i.param.name; });
