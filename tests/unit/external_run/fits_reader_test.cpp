// Reading model output written as a FITS image.
#include "framework/fits_reader.h"

#include <gtest/gtest.h>

#include "ext_test_support.h"

using namespace velor;
using namespace velor::test;
using velor::fixtures::OutputRegistration;

namespace {

// Fixture for reading a FITS image directly. setup registers the output file and starts the
// tracker, image writes a test image with the toy writer, and read passes both to readfitsfile.
// The resulting point count and x columns are then checked through x and value.
class FitsReader : public Captured {
 protected:
  void SetUp() override {
    Captured::SetUp();
    job = std::make_unique<TempJob>();
  }
  void TearDown() override {
    job.reset();
    Captured::TearDown();
  }
  // Writes an image with the toy writer; returns its path.
  std::string image(const std::vector<std::string>& args) {
    // The counter gives every image of a test its own file name: image1.fits, image2.fits and so
    // on.
    const std::string path = (job->root() / ("image" + std::to_string(++images) + ".fits")).string();
    std::vector<std::string> argv{VELOR_TOY_FITS, "out=" + path};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = fixtures::run_program(argv);
    // A failed writer is reported, but the path is still returned, so the read after it fails too.
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return path;
  }
  // Registers one FITS output file with the given settings for `obs`.
  void setup(const std::vector<Points>& obs, OutputRegistration reg = {}) {
    set_observations(obs);
    reg.output_file_name = "model.fits";
    reg.output_file_format = 2;
    register_outputs({reg}, job->job_dir());
    // tracker.start is given the number of x columns, so setup must follow set_observations.
    tracker.start(variables.maxcolx);
  }
  // count is both input and output. On success it becomes the number of pixels read; on a refused
  // file it keeps its value, as the refusal test checks with 17.
  int read(const std::string& path, int count = -5) {
    const Variables& v = variables;
    readfitsfile(variables.atoncefunction, 1, path, count, tracker, 1, v.numberexpfiles, v.maxcoly, v.maxexplength,
                 v.maxcolx);
    return count;
  }
  double x(int p, int c) const { return functioncalling.xpointsmodel_output(0, p, c); }
  double value(int p) const { return functioncalling.valuesmodel_output(0, p); }

  std::unique_ptr<TempJob> job;
  ModelPointTracker tracker;
  int images = 0;
};

// Pixel p lies at 1000 + 0.5 (p - 1), and the 2.0 shift brings pixel 1 to 998, the first observed
// x. Pixel 200 holds 2*200+1 = 401, the tracker's last value.
TEST_F(FitsReader, OneAxisWithShift) {
  OutputRegistration reg;
  reg.lsr_adjustement = 2.0;
  // Observed exactly at the shifted coordinates: no resampling needed.
  setup({grid(998, 0.5, 200)}, reg);
  const std::string path = image({"axes=200", "crval1=1000", "cdelt1=0.5", "crpix1=1", "ctype1=FREQ", "a=2", "b=1"});
  EXPECT_EQ(read(path), 200);
  for (int p : {1, 2, 200}) {
    EXPECT_DOUBLE_EQ(x(p, 1), 998 + 0.5 * (p - 1)) << p;
    EXPECT_DOUBLE_EQ(value(p), 2.0 * p + 1) << p;
    EXPECT_DOUBLE_EQ(variables.atoncefunction(0, 1, 1, p), 2.0 * p + 1) << p;
  }
  EXPECT_EQ(tracker.resamplingflag, 0);
  EXPECT_DOUBLE_EQ(tracker.firstpointoutputfile(1), 998);
  EXPECT_DOUBLE_EQ(tracker.lastpointvalue, 401);
}

TEST_F(FitsReader, CubeWithAFinalOnePixelAxis) {
  // Twelve observed points in two x columns, all at zero, so the image's coordinates differ from
  // them and resampling is flagged. The third axis has one pixel and is dropped.
  setup({Points(12, {0.0, 0.0})});
  const std::string path = image({"axes=4,3,1", "crval1=10", "cdelt1=2", "crpix1=2", "crval2=-5", "cdelt2=0.25",
                                  "crpix2=1", "ctype1=RA", "ctype2=DEC", "ctype3=FREQ"});
  EXPECT_EQ(read(path), 12);
  // Point 5 is pixel (1, 2).
  EXPECT_DOUBLE_EQ(x(5, 1), 10 + (1 - 2) * 2.0);
  EXPECT_DOUBLE_EQ(x(5, 2), -5 + (2 - 1) * 0.25);
  EXPECT_DOUBLE_EQ(x(12, 1), 10 + (4 - 2) * 2.0);
  EXPECT_DOUBLE_EQ(x(12, 2), -5 + (3 - 1) * 0.25);
  EXPECT_EQ(tracker.resamplingflag, 1);
}

TEST_F(FitsReader, EachAxisKeywordIsReadOnItsOwn) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    double x2_at_point_5;
  };
  // Point 5 of a 4 x 3 image is pixel (1, 2).
  const std::vector<Case> cases{
      {"all keywords", {"ctype2=DEC", "crpix2=1", "crval2=7", "cdelt2=3"}, 7 + 3.0},
      {"CTYPE2 missing", {"crpix2=1", "crval2=7", "cdelt2=3"}, 7 + 3.0},
      {"CRPIX2 missing: 0", {"crval2=7", "cdelt2=3"}, 7 + 2 * 3.0},
      {"CDELT2 missing: 1", {"crpix2=1", "crval2=7"}, 7 + 1.0},
      {"CRPIX2 between pixels", {"crpix2=1.5", "crval2=7", "cdelt2=2"}, 7 + 0.5 * 2.0},
  };
  for (const Case& c : cases) {
    setup({Points(12, {0.0, 0.0})});
    // Axis 1 is the same in every case, so only the axis-2 keywords vary.
    std::vector<std::string> args{"axes=4,3", "crpix1=1", "crval1=0", "cdelt1=1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(read(image(args)), 12) << c.what;
    EXPECT_DOUBLE_EQ(x(5, 2), c.x2_at_point_5) << c.what;
  }
}

// The leading one-pixel axis is skipped, so axis 2 becomes x column 1. Pixel p then lies at 100 +
// 10 (p - 1), the observed grid, and no resampling is needed.
TEST_F(FitsReader, OnePixelAxisInFrontIsSkipped) {
  setup({grid(100, 10, 4)});
  const std::string path = image({"axes=1,4", "crval2=100", "cdelt2=10", "crpix2=1", "a=1", "b=0"});
  EXPECT_EQ(read(path), 4);
  for (int p = 1; p <= 4; ++p) EXPECT_DOUBLE_EQ(x(p, 1), 100 + 10.0 * (p - 1));
  EXPECT_EQ(tracker.resamplingflag, 0);
}

// The plain image and the one carrying BSCALE and BZERO must both read back as 100 + 0.5 p, so the
// scaling keywords are applied on reading.
TEST_F(FitsReader, ScalingKeywordsAreApplied) {
  setup({grid(1, 1, 5)});
  const std::string plain = image({"axes=5", "crval1=1", "crpix1=1", "cdelt1=1", "a=0.5", "b=100"});
  const std::string scaled =
      image({"axes=5", "crval1=1", "crpix1=1", "cdelt1=1", "a=0.5", "b=100", "bscale=0.5", "bzero=100"});
  for (const std::string& path : {plain, scaled}) {
    EXPECT_EQ(read(path), 5);
    for (int p = 1; p <= 5; ++p) EXPECT_DOUBLE_EQ(variables.atoncefunction(0, 1, 1, p), 100 + 0.5 * p) << path;
  }
}

// Six pixels against three observed points: all six are read, and observed point 3 gets the pixel
// at x = 3. The mismatch sets the resampling flag.
TEST_F(FitsReader, ImageLargerThanTheObservation) {
  setup({grid(1, 1, 3)});
  EXPECT_EQ(read(image({"axes=6", "crval1=1", "crpix1=1", "cdelt1=1", "a=1", "b=0"})), 6);
  EXPECT_DOUBLE_EQ(value(6), 6.0);
  EXPECT_DOUBLE_EQ(variables.atoncefunction(0, 1, 1, 3), 3.0);
  EXPECT_EQ(tracker.resamplingflag, 1);
}

// With only a y column, no coordinates are computed and x stays 0, while the value of pixel 4
// still arrives.
TEST_F(FitsReader, OnlyYColumnComputesNoCoordinates) {
  OutputRegistration reg;
  reg.only_y_column = "y";
  setup({grid(1, 1, 4)}, reg);
  EXPECT_EQ(read(image({"axes=4", "crval1=50", "crpix1=1", "cdelt1=1", "a=1", "b=0"})), 4);
  EXPECT_DOUBLE_EQ(x(4, 1), 0.0);
  EXPECT_DOUBLE_EQ(variables.atoncefunction(0, 1, 1, 4), 4.0);
}

// Each refused file keeps the count of 17, puts its reason in the log or on err, and puts its path
// in the log. After all cases the error header is on out.
TEST_F(FitsReader, RefusedFilesLeaveThePointCount) {
  struct Case {
    const char* what;
    std::string path;
    const char* message;
  };
  setup({grid(1, 1, 4)});
  const std::vector<Case> cases{
      {"missing file", (job->root() / "none.fits").string(), "Can not open the FITS file: "},
      {"five axes", image({"axes=2,2,1,1,1"}), "at most four are supported"},
      {"more long axes than x columns", image({"axes=2,2"}), "axes longer than one pixel"},
  };
  // Clearing log and err per case makes each message check see only that case's output.
  for (const Case& c : cases) {
    log.str("");
    err.str("");
    EXPECT_EQ(read(c.path, 17), 17) << c.what;
    EXPECT_NE((log.str() + err.str()).find(c.message), std::string::npos) << c.what << "\n" << log.str();
    EXPECT_NE(log.str().find(c.path), std::string::npos) << c.what;
  }
  EXPECT_NE(out.str().find(" Error in subroutine ReadFitsFile:"), std::string::npos);
}

// Image pixel p lies at 0.5 + (p - 1) * 0.5 = 0.5 p and holds p. The image is copied into the run
// directory because read_run_output reads the registered file there. At observed x = 3 the grid
// hits pixel 6, which gives 6.
TEST_F(FitsReader, ThroughTheOutputReader) {
  OutputRegistration reg;
  reg.interpolation_method = "linear";
  setup({grid(1, 1, 5)}, reg);
  // The image's grid runs at half steps from 0.5: the reader resamples.
  const std::string path = image({"axes=12", "crval1=0.5", "crpix1=1", "cdelt1=0.5", "a=1", "b=0"});
  std::filesystem::create_directories(job->run_dir());
  std::filesystem::copy_file(path, job->run_dir() / "model.fits");
  read_run_output();
  // Pixel p lies at x = 0.5 p and holds p, so the value at x is 2 x.
  const auto v = model_values(1);
  for (int p = 1; p <= 5; ++p) EXPECT_DOUBLE_EQ(v[p - 1], 2.0 * p) << p;
}

}  // namespace
