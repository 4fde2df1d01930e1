// The last step of `make example`: examples/run-spectrum-model.sh runs
// spectrum-model on the two instance files of examples/ with the example
// job's database. Here the job is written without noise, so its observed
// spectrum is the line model's spectrum of the true values: the first
// instance file must give that spectrum, channel by channel, and the
// sub-beam file a cube whose emission lies where its source does.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "lm_example_job.h"

namespace fs = std::filesystem;
using velor::fixtures::ProgramRun;
using Spectrum = std::vector<std::pair<double, double>>;  // frequency (MHz), intensity (K)

namespace {

class ExampleSpectrumModel : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velor_example_spectrum_model_" + std::to_string(getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  ProgramRun run_script() const {
    return velor::fixtures::run_program(
        {"/bin/bash", VELOR_SOURCE_DIR "/examples/run-spectrum-model.sh", VELOR_BINARY_DIR, root_.string()});
  }

  fs::path root_;
};

Spectrum read_spectrum(const fs::path& file) {
  Spectrum rows;
  std::ifstream f(file);
  for (std::string line; std::getline(f, line);) {
    std::istringstream in(line);
    double nu = 0, v = 0;
    if (in >> nu >> v) rows.emplace_back(nu, v);
  }
  return rows;
}

// The observed channels of range r of the example job (1: 13CO, 2: CO).
Spectrum example_range(const velor::lmjob::ExampleJob& ex, int r, int channels) {
  Spectrum rows;
  for (int j = 1; j <= channels; ++j) {
    const int point = (r - 1) * channels + j;
    rows.emplace_back(ex.job.expdataxorg(1, point, 1), ex.job.expdatayorg(1, point, 1));
  }
  return rows;
}

double peak(const Spectrum& s) {
  double p = -1e300;
  for (const auto& row : s) p = std::max(p, row.second);
  return p;
}

// The same channels, and the same intensities to `tolerance` K.
void expect_same_spectrum(const Spectrum& got, const Spectrum& want, double tolerance, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-6) << what << ", channel " << i;
    EXPECT_NEAR(got[i].second, want[i].second, tolerance) << what << ", channel " << i << " at " << want[i].first;
  }
}

}  // namespace

TEST_F(ExampleSpectrumModel, InstanceFilesGiveTheExampleModelAndItsCube) {
  velor::lmjob::Options o;
  o.noise = 0.0;
  const velor::lmjob::ExampleJob ex = velor::lmjob::write_example_job(root_, o);
  const int n = o.channels_per_range;

  const ProgramRun r = run_script();
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const fs::path dir = root_ / "spectrum-model", sub = dir / "sub-beam";
  const fs::path cube = sub / "ModelCube__total-intensities.fits";
  // The closing note names every file the two runs wrote.
  for (const fs::path& f : {dir / "orvine_spectrum_output.dat", dir / "orvine_spectrum.log",
                            sub / "orvine_spectrum_output.dat", sub / "orvine_spectrum.log", cube}) {
    EXPECT_NE(r.out.find(" " + f.string() + "\n"), std::string::npos) << f << '\n' << r.out;
    EXPECT_TRUE(fs::exists(f)) << f;
  }
  EXPECT_FALSE(fs::exists(dir / "orvine_spectrum.err"));
  EXPECT_FALSE(fs::exists(sub / "orvine_spectrum.err"));
  EXPECT_FALSE(fs::exists(dir / "ModelCube__total-intensities.fits"));  // the whole beam is filled

  // The first file over the fit's CO range is the example's model. In the
  // two-range job the channel next to the line centre is integrated over a
  // few more sub-channels (the 13CO line counts in that job's channel list),
  // which moves it by 3e-4 K; every other channel agrees to rounding.
  const Spectrum co = read_spectrum(dir / "orvine_spectrum_output.dat");
  expect_same_spectrum(co, example_range(ex, 2, n), 1e-3, "CO range");
  EXPECT_GT(peak(co), 6.0);

  // The same file over the 13CO range, which has no background in the job,
  // gives the example's 13CO line.
  const fs::path dir13 = dir / "13CO";
  fs::create_directories(dir13);
  const Spectrum want13 = example_range(ex, 1, n);
  auto key = [](const char* name, double mhz) {
    char text[64];
    std::snprintf(text, sizeof text, "--%s=%.1f", name, mhz);
    return std::string(text);
  };
  const fs::path old = fs::current_path();
  fs::current_path(dir13);
  const ProgramRun r13 = velor::fixtures::run_program(
      {SPECTRUM_MODEL, "--in=" VELOR_SOURCE_DIR "/examples/co-13co.xml", "--dbFile=../lines.db",
       key("FreqMin", want13.front().first), key("FreqMax", want13.back().first), "--FreqStep=0.1",
       "--TelescopeSize=30"});
  fs::current_path(old);
  ASSERT_EQ(r13.exit_status, 0) << r13.out << r13.err;
  const Spectrum line13 = read_spectrum(dir13 / "orvine_spectrum_output.dat");
  expect_same_spectrum(line13, want13, 1e-3, "13CO range");
  EXPECT_GT(peak(line13), 0.2);

  // The sub-beam file: the grid's channels, the line diluted in the beam.
  const Spectrum compact = read_spectrum(sub / "orvine_spectrum_output.dat");
  ASSERT_EQ(compact.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(compact[i].first, co[i].first, 1e-6) << "channel " << i;
  // The background far from the line, to the few mK that the convolution
  // of the finite map takes off.
  EXPECT_NEAR(compact.front().second, 2.0, 0.01);
  EXPECT_LT(peak(compact) - 2.0, 0.5 * (peak(co) - 2.0));
  const size_t line_channel = static_cast<size_t>(
      std::max_element(compact.begin(), compact.end(), [](auto& a, auto& b) { return a.second < b.second; }) -
      compact.begin());

  // The cube opens, holds the 64 x 64 map for every channel, and its
  // brightest pixel in the line channel lies 6 arcsec (about 6 pixels of
  // 3 beams / 64) along +x from the map centre, on the centre row.
  fitsfile* f = nullptr;
  int st = 0;
  fits_open_file(&f, cube.c_str(), READONLY, &st);
  ASSERT_EQ(st, 0) << "CFITSIO cannot open " << cube;
  int naxis = 0;
  long naxes[4] = {0, 0, 0, 0};
  fits_get_img_dim(f, &naxis, &st);
  fits_get_img_size(f, 4, naxes, &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(naxis, 4);
  EXPECT_EQ(naxes[0], 64);
  EXPECT_EQ(naxes[1], 64);
  ASSERT_EQ(naxes[2], n);
  EXPECT_EQ(naxes[3], 1);
  std::vector<double> plane(64 * 64);
  const LONGLONG first = static_cast<LONGLONG>(line_channel) * 64 * 64 + 1;
  fits_read_img_dbl(f, 0, first, static_cast<LONGLONG>(plane.size()), 0, plane.data(), nullptr, &st);
  fits_close_file(f, &st);
  ASSERT_EQ(st, 0);
  const size_t brightest = static_cast<size_t>(std::max_element(plane.begin(), plane.end()) - plane.begin());
  const double x = static_cast<double>(brightest % 64) + 1, y = static_cast<double>(brightest / 64) + 1;
  EXPECT_GT(x - 32.5, 3.0) << "x " << x << ", y " << y;
  EXPECT_LT(x - 32.5, 9.0) << "x " << x << ", y " << y;
  EXPECT_LE(std::fabs(y - 32.5), 1.5) << "x " << x << ", y " << y;
}

TEST_F(ExampleSpectrumModel, WithoutTheExampleJobNothingRuns) {
  const ProgramRun r = run_script();
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find((root_ / "job_1" / "lines.db").string() + " is missing"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root_ / "spectrum-model"));
}
