// The natural cubic spline and the background and dust file imports.
#include <gtest/gtest.h>

#include "lumora/lumoracore.h"
#include "lumora/setup/background_dust.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "model_state.h"
#include "support/messages.h"

namespace velor {
namespace {

using testing::Capture;
using testing::MiniModel;
using testing::scratch_dir;
using testing::write_file;

// End slopes of 1e38 select natural ends, where the second derivative is zero at the first and
// last knot.
double spline_at(const std::vector<double>& x, const std::vector<double>& y, double at) {
  std::vector<double> fpp;
  radexsplcoeff(x, y, 1e38, 1e38, fpp);
  return radexsplintrp(x, y, fpp, at);
}

TEST(Spline, Cases) {
  struct Case {
    const char* what;
    std::vector<double> x, y;
    double at, expected;
  } cases[] = {
      {"two points, inside", {1, 3}, {10, 20}, 2.5, 17.5},
      {"two points, below", {1, 3}, {10, 20}, -1, 0},
      {"two points, above", {1, 3}, {10, 20}, 7, 40},
      {"collinear, inside", {0, 1, 2.5, 4, 10}, {1, 3, 6, 9, 21}, 3.3, 7.6},
      {"collinear, beyond", {0, 1, 2.5, 4, 10}, {1, 3, 6, 9, 21}, 12, 25},
      {"knot", {0, 1, 2, 4}, {5, -1, 7, 2}, 2, 7},
      {"first knot", {0, 1, 2, 4}, {5, -1, 7, 2}, 0, 5},
      {"last knot", {0, 1, 2, 4}, {5, -1, 7, 2}, 4, 2},
      // Natural spline through (0,0), (1,1), (2,0): -x^3/2 + 3x/2 on [0, 1].
      {"hat, inside", {0, 1, 2}, {0, 1, 0}, 0.5, 0.6875},
      {"hat, cubic of the last interval", {0, 1, 2}, {0, 1, 0}, 3, -1},
      {"hat, cubic of the first interval", {0, 1, 2}, {0, 1, 0}, -1, -1},
  };
  // Beyond the knots the result extends the end interval's cubic instead of clamping. The 1e-12
  // tolerance only allows for rounding.
  for (const auto& c : cases) EXPECT_NEAR(spline_at(c.x, c.y, c.at), c.expected, 1e-12) << c.what;
}

TEST(Spline, NaturalEndsHaveNoCurvature) {
  std::vector<double> fpp;
  radexsplcoeff({0, 1, 2, 4}, {5, -1, 7, 2}, 1e38, 1e38, fpp);
  EXPECT_EQ(fpp.front(), 0.0);
  EXPECT_EQ(fpp.back(), 0.0);
  // A given end slope is honoured instead.
  radexsplcoeff({0, 1, 2}, {0, 1, 0}, 0.0, 0.0, fpp);
  EXPECT_NE(fpp.front(), 0.0);
}

TEST(Spline, ZeroWidthIntervalWarnsAndGoesOn) {
  Capture cap;
  // The last two knots share x = 1, so the interval has width zero. Because fpp is all zero, the
  // result is a blend of the two y values only.
  const std::vector<double> x{0, 1, 1}, y{0, 1, 2}, fpp{0, 0, 0};
  const double v = radexsplintrp(x, y, fpp, 1.5);
  // The warning goes to standard output, not to standard error.
  EXPECT_EQ(cap.out(), "Warning: bad xin input in splintrp\n \n");
  EXPECT_DOUBLE_EQ(v, -0.5 * 1 + 0.5 * 2);  // h = 1: a = -0.5, b = 0.5
}

TEST(TwoColumnFile, Reading) {
  const auto dir = scratch_dir("two_column");
  // rows is compared only when error is empty. error is matched as a substring of the reported
  // message.
  struct Case {
    const char* what;
    std::string text;
    size_t rows;        // rows read when sound
    const char* error;  // part of the error, or "" when sound
  } cases[] = {
      {"plain", "1 2\n2 3\n3 5\n", 3, ""},
      {"blank lines and commas", "\n1.0, 2\n\n  2.0,3.5\n\t\n3D0 4\n", 3, ""},
      // a pair is one free-format read: the rest of a line is skipped, a short
      // line is completed from the next one
      {"a third column (the error)", "1 2 0.1\n2 3 0.1\n3 5 0.2\n", 3, ""},
      {"a pair over two lines", "1 2\n2\n3\n4 5 6\n", 3, ""},
      {"exponents without their letter", "1.0-100 2.5+120\n2 3\n", 2, ""},
      {"text", "1 2\n2 x\n", 0, "Line 2: cannot read \"x\" as a real number"},
      {"text in the skipped rest", "1 2 x\n2 3\n", 2, ""},
      {"ends inside a pair", "1 2\n2 3\n4\n\n", 0, "The file ends after line 4 while reading value 2 of 2"},
      // A value the pair needs but never gets would leave a stale or zero
      // number in the table; only what lies beyond the pair may be missing.
      {"a null value", "1 2\n2,,3\n3 4\n", 0, "Line 2: value 2 of 2 not given"},
      {"a null value between blanks", "1 2\n2, ,3\n3 4\n", 0, "Line 2: value 2 of 2 not given"},
      {"a leading comma", "1 2\n,2 3\n3 4\n", 0, "Line 2: value 1 of 2 not given"},
      {"a line holding only a slash", "1 2\n/\n3 4\n", 0, "Line 2: value 1 of 2 not given"},
      {"a slash after the frequency", "1 2\n2 /\n3 4\n", 0, "Line 2: value 2 of 2 not given"},
      {"a slash where a pair goes on", "1 2\n2\n/ 3\n3 4\n", 0, "Line 3: value 2 of 2 not given"},
      {"a null repeat", "1 2\n2 2*\n3 4\n", 0, "Line 2: value 2 of 2 not given"},
      {"a null repeat for the whole pair", "1 2\n2*\n3 4\n", 0, "Line 2: value 1 of 2 not given"},
      {"two commas before the pair goes on", "1 2\n2,,\n3\n4 5\n", 0, "Line 2: value 2 of 2 not given"},
      {"a slash after the pair", "1 2 /\n2 3/\n3 4\n", 3, ""},
      {"nulls and a slash beyond the pair", "1, 2,, 9\n2, 3,,\n3 4 , , /\n", 3, ""},
      {"a trailing comma goes on to the next line", "1 2\n2,\n3\n3 4\n", 3, ""},
      {"a repeat count fills the pair", "1 2\n2*5\n6 1\n", 3, ""},
      {"a repeat count gives its value to both", "1 2\n2*5\n4 1\n", 0, "do not ascend at line 3"},
      {"descending", "1 2\n3 3\n2 4\n", 0, "do not ascend at line 3"},
      {"repeated frequency", "1 2\n2 3\n2 4\n", 0, "do not ascend at line 3"},
      {"single line", "1 2\n", 0, "1 data lines"},
      {"empty", "", 0, "0 data lines"},
  };
  // Each case writes its own numbered file, so a case never reads an earlier case's text. For "a
  // repeat count gives its value to both", "2*5" reads as the pair (5, 5), so a next frequency of
  // 6 ascends but 4 does not.
  int n = 0;
  for (const auto& c : cases) {
    const auto path = dir / ("f" + std::to_string(++n) + ".dat");
    write_file(path, c.text);
    const TwoColumnData d = read_two_column_file(path.string());
    // An empty error string marks a case that must read without error.
    if (*c.error) {
      EXPECT_NE(d.error.find(c.error), std::string::npos) << c.what << ": " << d.error;
    } else {
      EXPECT_EQ(d.error, "") << c.what;
      EXPECT_EQ(d.x.size(), c.rows) << c.what;
    }
  }
  // A file that does not exist must report an error rather than return empty data.
  EXPECT_NE(read_two_column_file((dir / "missing.dat").string()).error, "");
  write_file(dir / "long.dat", "1 1\n2 2\n3 3\n4 4\n5 x\n");
  EXPECT_EQ(read_two_column_file((dir / "long.dat").string(), 4).x.size(), 4u);
}

// Channels 100 .. 108 MHz; range 1 holds channels 1-5, range 2 channels 6-9.
MiniModel two_ranges() {
  MiniModel m;
  m.ranges = {{100, 104}, {105, 108}};
  for (int k = 0; k <= 8; ++k) m.channels.push_back(100.0 + k);
  return m;
}

TEST(RangeFiles, OnlyTheRangeWithAFileIsFilled) {
  const auto dir = scratch_dir("range_files");
  write_file(dir / "background.dat", "99 98\n\n102, 104\n110 120\n");
  write_file(dir / "dust.dat", "99 1\n120 2\n");
  two_ranges().install();
  auto& lc = lumoracore;
  lc.backgroundfilennames(1) = (dir / "background.dat").string();
  // The dust file name starts with blanks, and the import still has to find the file.
  lc.dustfilennames(2) = "  " + (dir / "dust.dat").string();
  importbackgroundfile(1);
  importdustfile(2);
  for (int k = 1; k <= 9; ++k) {
    const double f = 99.0 + k;
    // Range 1 has only a background file and range 2 only a dust file. Every channel outside a
    // range with a file stays at 0.
    EXPECT_NEAR(lc.backgroundfromfile(k), k <= 5 ? 2 * f - 100 : 0.0, 1e-9) << k;
    EXPECT_NEAR(lc.dusttaufromfile(k), k <= 5 ? 0.0 : 1 + (f - 99) / 21, 1e-12) << k;
  }
}

TEST(RangeFiles, ErrorsNameTheRangeAndTheFile) {
  const auto dir = scratch_dir("range_file_errors");
  write_file(dir / "bad.dat", "100 1\n101 one\n");
  write_file(dir / "short.dat", "100 1\n");
  struct Case {
    std::string file;
    const char* problem;
  } cases[] = {{(dir / "bad.dat").string(), "Line 2: cannot read \"one\" as a real number"},
               {(dir / "short.dat").string(), "at least two are needed"},
               {(dir / "missing.dat").string(), "can not be opened"}};
  for (const auto& c : cases) {
    // Installing again for each case gives fresh arrays and file-name slots.
    two_ranges().install();
    lumoracore.backgroundfilennames(2) = c.file;
    Capture cap;
    // Every failure becomes a FatalError while Capture is alive, whatever the cause.
    EXPECT_THROW(importbackgroundfile(2), FatalError);
    EXPECT_NE(cap.err().find("Error in subroutine ImportBackgroundFile!"), std::string::npos);
    EXPECT_NE(cap.err().find("background file of frequency range 2:"), std::string::npos) << cap.err();
    EXPECT_NE(cap.err().find(c.file), std::string::npos);
    EXPECT_NE(cap.err().find(c.problem), std::string::npos) << cap.err();
    // The log must also name the file.
    EXPECT_NE(cap.log().find(c.file), std::string::npos);
  }
}

}  // namespace
}  // namespace velor
