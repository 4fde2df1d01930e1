/*
 * Tests writemodelcube, which writes a three-dimensional map as a four-axis FITS cube named
 * kModelCubeName in the current directory; the tests check it by reading the cube back with
 * CFITSIO. The fixture moves into its own temporary directory, sends standard output into out_ and
 * resets globalvariables. It fills a 4×3×2 map with 100·k + 10·y + x, so each pixel value tells
 * its own position. TearDown returns to the old directory before deleting the temporary one.
 */
#include "standalone/model_cube.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "standalone/command_line.h"
#include "support/messages.h"

using namespace velor;
namespace fs = std::filesystem;

class Cube : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The process id in the name keeps concurrent test processes apart.
    dir_ = fs::temp_directory_path() / ("velor_cube_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    set_std_streams(&out_, nullptr);
    globalvariables.reset();
    map_.allocate(4, 3, 2);
    for (int k = 1; k <= 2; ++k)
      for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 4; ++x) map_(x, y, k) = 100 * k + 10 * y + x;
    in_.map = &map_;
    in_.sizeofpixel_deg = 1e-4;
    in_.first_frequency = 230000;
    in_.second_frequency = 230000.5;
    in_.last_frequency = 230000.5;
    in_.step = 0.5;
  }
  void TearDown() override {
    set_std_streams(nullptr, nullptr);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  double key(fitsfile* f, const char* name) {
    double v = 0;
    int st = 0;
    // Records a test failure when the keyword is missing and returns 0 in that case.
    fits_read_key_dbl(f, name, &v, nullptr, &st);
    EXPECT_EQ(st, 0) << name;
    return v;
  }
  fs::path old_, dir_;
  std::ostringstream out_;
  Array<double, 3> map_;
  CubeInput in_;
};

TEST_F(Cube, AxesPixelsKeywordsAndBeam) {
  globalvariables.telescope_size = 12;
  std::ofstream(kModelCubeName) << "stale";  // not FITS: cannot be replaced
  EXPECT_FALSE(writemodelcube(2, 4, 3, in_));
  // The failure is reported on standard output with the CFITSIO status, and the stale file is left
  // in place.
  EXPECT_NE(out_.str().find("FITSIO Error Status = "), std::string::npos);
  EXPECT_TRUE(fs::exists(kModelCubeName));
  fs::remove(kModelCubeName);

  ASSERT_TRUE(writemodelcube(2, 4, 3, in_));
  ASSERT_TRUE(writemodelcube(2, 4, 3, in_));  // an earlier cube is replaced
  fitsfile* f = nullptr;
  int st = 0;
  fits_open_file(&f, kModelCubeName, READONLY, &st);
  ASSERT_EQ(st, 0);
  int naxis = 0;
  long naxes[4] = {0};
  fits_get_img_dim(f, &naxis, &st);
  fits_get_img_size(f, 4, naxes, &st);
  EXPECT_EQ(naxis, 4);
  EXPECT_EQ(naxes[0], 4);
  EXPECT_EQ(naxes[1], 3);
  EXPECT_EQ(naxes[2], 2);
  EXPECT_EQ(naxes[3], 1);
  std::vector<double> pix(24);
  fits_read_img_dbl(f, 0, 1, 24, 0, pix.data(), nullptr, &st);
  EXPECT_EQ(pix[0], 111);
  EXPECT_EQ(pix[1], 112);   // x fastest
  EXPECT_EQ(pix[4], 121);   // then y
  EXPECT_EQ(pix[12], 211);  // then channel
  // With no explicit beam, BMAJ is derived from the first frequency and the telescope size. For
  // 230000 and 12 it comes to about 27.334 arcseconds.
  EXPECT_NEAR(key(f, "BMAJ"), 365.74679876 / (230000 * 12.0) * 206264.80624709636, 1e-9);
  EXPECT_NEAR(key(f, "BMAJ"), 27.334, 1e-3);
  EXPECT_EQ(key(f, "BPA"), 0.0);
  // CDELT1 is the pixel size in degrees, CRVAL3 is the first frequency and CDELT3 is the step.
  EXPECT_EQ(key(f, "CDELT1"), 1e-4);
  EXPECT_EQ(key(f, "CRVAL3"), 230000.0);
  EXPECT_EQ(key(f, "CDELT3"), 0.5);
  EXPECT_EQ(key(f, "CRPIX4"), 1.0);
  char unit[FLEN_VALUE] = {0};
  fits_read_key_str(f, "BUNIT", unit, nullptr, &st);
  EXPECT_STREQ(unit, "KELVIN");
  fits_close_file(f, &st);
}

TEST_F(Cube, ExplicitBeamAndSingleChannel) {
  globalvariables.telescope_bmaj = 1.5;
  globalvariables.telescope_bmin = 1.0;
  globalvariables.telescope_bpa = 30;
  Array<double, 3> one(4, 3, 1);
  in_.map = &one;
  in_.second_frequency = 999;  // beyond the range: must not be used
  ASSERT_TRUE(writemodelcube(1, 4, 3, in_));
  fitsfile* f = nullptr;
  int st = 0;
  fits_open_file(&f, kModelCubeName, READONLY, &st);
  EXPECT_EQ(key(f, "BMAJ"), 1.5);
  EXPECT_EQ(key(f, "BMIN"), 1.0);
  EXPECT_EQ(key(f, "BPA"), 30.0);
  // With one channel, CDELT3 still equals step, so it is not taken from the second frequency.
  EXPECT_EQ(key(f, "CDELT3"), 0.5);
  fits_close_file(f, &st);
}
