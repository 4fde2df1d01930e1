/*
 * Tests how resamplechannel splits one channel into sub-frequencies and how phencontdescription
 * adds a phenomenological continuum. The splitting places n points from one channel edge to the
 * other and zeroes the rest of the list. n grows by 3 per line found in the window, capped at 10.
 * With local overlap the window is widened by the velocity offsets, and only the last component of
 * a layer is resampled. Non-finite quotients leave just the two edges.
 */
#include "lumora/spectrum/resampling_continuum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lumora/lumoracore.h"
#include "spectrum_fixture.h"

namespace velor {
namespace {

using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

// 50 channels of 0.1 MHz from 100 GHz; channel j lies at 100000 + (j - 1) 0.1.
void install_channels(std::vector<double> line_freqs, bool overlap = false, bool tb = false) {
  // The range is 50 channels of 0.1 MHz from 100 GHz, so a line at 100002.0 lies in channel 21.
  FixtureModel f;
  f.ranges = {FixtureRange{100000.0, 0.1, 50}};
  f.ranges[0].tb = tb;
  for (double nu : line_freqs) f.lines.push_back(FixtureLine{1, nu});
  f.comps = {FixtureComponent{}};
  f.overlap = overlap;
  f.install();
}

// Builds a request for channel i of component 1, spanning 0.05 MHz either side of its frequency.
// It is the only component of a one-component layer, with the same line and minimum width.
ResampleRequest channel(int i, double width_kms = 1.0) {
  const double nu = lumoracore.observationaldatalist(i, 1);
  ResampleRequest q;
  q.position = 1;
  q.layer_size = 1;
  q.molecule = 1;
  q.point = i;
  q.low = nu - 0.05;
  q.high = nu + 0.05;
  q.width = q.high - q.low;
  q.line_width = width_kms;
  q.min_width = width_kms;
  q.range = 1;
  return q;
}

// With factor 1, n = 2 edges plus 3 per line: one line gives 5, and a neighbour's line counts once
// the channel holds one (8). Three lines reach 11 and are capped at 10. A line only in the
// neighbour leaves 2.
TEST(ResampleChannel, CountsOfSubFrequencies) {
  struct Case {
    const char* what;
    std::vector<double> lines;
    int point;
    int expect;
  } cases[] = {
      {"no line near", {100002.0}, 10, 2},
      {"one line, factor 1", {100002.0}, 21, 5},
      {"and a neighbour with a line", {100002.0, 100002.1}, 21, 8},
      {"cut to ten", {100002.0, 100002.0, 100002.1}, 21, 10},
      {"only the neighbours hold lines", {100002.0}, 22, 2},
  };
  for (const auto& c : cases) {
    install_channels(c.lines);
    SubFrequencyList list;
    list.fill(7.0);
    const auto q = channel(c.point);
    const int n = resamplechannel(list, q, nullptr);
    EXPECT_EQ(n, c.expect) << c.what;
    EXPECT_EQ(list[0], q.low) << c.what;
    EXPECT_EQ(list[n - 1], q.high) << c.what;
    // Interior points step by width / n, not width / (n - 1), so the last gap before the high edge
    // is twice as wide.
    for (int m = 1; m < n - 1; ++m) EXPECT_DOUBLE_EQ(list[m], q.low + m * q.width / n) << c.what;
    // Every slot past n is overwritten with 0, replacing the 7.0 fill.
    for (int m = n; m < kMaxSubFrequencies; ++m) EXPECT_EQ(list[m], 0.0) << c.what;
  }
}

// A descending request starts at high and steps down by width / n, ending at low.
TEST(ResampleChannel, DescendingRangeRunsFromTheHighEdge) {
  install_channels({100002.0});
  SubFrequencyList list;
  auto q = channel(21);
  q.descending = true;
  const int n = resamplechannel(list, q, nullptr);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(list[0], q.high);
  EXPECT_DOUBLE_EQ(list[1], q.high - q.width / 5);
  EXPECT_EQ(list[4], q.low);
}

TEST(ResampleChannel, SplittingFactorFollowsTheLineWidth) {
  install_channels({100002.0});
  SubFrequencyList list;
  // A line much narrower than the channel: factor trunc(width / sigma) > 1, so
  // 3 s + 2 reaches the cap.
  EXPECT_EQ(resamplechannel(list, channel(21, 0.05), nullptr), 10);
  // Width 0: the quotient is infinite; the factor is 1.
  EXPECT_EQ(resamplechannel(list, channel(21, 0.0), nullptr), 5);
}

// A zero width or a NaN offset makes the line position quotient non-finite, so no line is found
// and only the two edges remain; the same holds in the local-overlap path.
TEST(ResampleChannel, QuotientsThatAreNotFiniteLocateNothing) {
  install_channels({100002.0});
  SubFrequencyList list;
  auto q = channel(21);
  q.low = q.high;
  q.width = 0.0;
  EXPECT_EQ(resamplechannel(list, q, nullptr), 2);
  q = channel(21);
  q.voff = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(resamplechannel(list, q, nullptr), 2);

  install_channels({100002.0}, /*overlap=*/true);
  q = channel(21);
  q.min_voff = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(resamplechannel(list, q, nullptr), 2);
  q = channel(21);
  q.width = 0.0;
  q.low = q.high;
  EXPECT_EQ(resamplechannel(list, q, nullptr), 2);
}

// Position 1 in a layer of 2 is not the last component, so the call returns 0 and leaves the list
// empty. The precomputed line counts and the nullptr path give the same 5.
TEST(ResampleChannel, LocalOverlapWindowAndBackgroundSwitch) {
  install_channels({100002.0}, /*overlap=*/true, /*tb=*/true);
  AllMoleculeLineCounts counts;
  counts.build();
  SubFrequencyList list;
  auto q = channel(21);
  q.layer_size = 2;  // not the last component of its layer
  EXPECT_EQ(resamplechannel(list, q, &counts), 0);
  EXPECT_EQ(list[0], 0.0);
  q.position = 2;
  // Window of one channel holding one line; 2 trunc(0.7) = 0 becomes 1: 2 + 3.
  EXPECT_EQ(resamplechannel(list, q, &counts), 5);
  EXPECT_EQ(resamplechannel(list, q, nullptr), 5);
  // A narrow line doubles the factor: 2 trunc(1.4) = 2, so 2 + 3 * 2 = 8.
  q.min_width = 0.5;
  EXPECT_EQ(resamplechannel(list, q, &counts), 8);
  // Offsets spanning a few channels widen the window to the line.
  q = channel(18);
  q.position = q.layer_size = 1;
  q.min_voff = -1.0;  // -1 km/s shifts by +0.33 MHz: three channels up
  EXPECT_EQ(resamplechannel(list, q, &counts), 5);
  q.min_voff = 0.0;
  // With no offset the window is channel 18 alone, which holds no line: 2 edges.
  EXPECT_EQ(resamplechannel(list, q, &counts), 2);
}

// The continuum is added to the value passed in, so each case starts from 1 and subtracts it. The
// power law is P2 (nu / P1)^P3, with nu / P1 = 2 here, so 2 * 2^-1.5 or 2 * 2^1 = 4. An upper edge
// of 0 applies everywhere; otherwise nu must not exceed the edge, and an edge below P1 gives
// nothing.
TEST(PhenomenologicalContinuum, FunctionTypes) {
  const double nu = 100000.0;
  const double x = 4.7992433484894915e-05 * nu;
  struct Case {
    const char* what;
    double p[6];
    double expect;
  } cases[] = {
      {"sine and cosine", {1, 2.0, 1e-5, 0.3, 0.5, 0.1},
       2.0 * std::sin(nu * 1e-5 + 0.3) + 0.5 * std::cos(nu * 1e-5 + 0.1)},
      {"black body", {2, 30.0, 0, 0, 0, 0}, x / (std::exp(x / 30.0) - 1.0)},
      {"power law everywhere", {3, 50000.0, 2.0, -1.5, 0.0, 0}, 2.0 * std::pow(2.0, -1.5)},
      {"power law inside", {3, 50000.0, 2.0, 1.0, 200000.0, 0}, 4.0},
      {"power law at its upper edge", {3, 50000.0, 2.0, 1.0, nu, 0}, 4.0},
      {"power law outside", {3, 50000.0, 2.0, 1.0, 90000.0, 0}, 0.0},
      {"power law with upper below lower", {3, 50000.0, 2.0, 1.0, 40000.0, 0}, 0.0},
      {"function 0", {0, 1, 1, 1, 1, 1}, 0.0},
      {"function 4", {4, 1, 1, 1, 1, 1}, 0.0},
  };
  for (const auto& c : cases) {
    double value = 1.0;
    phencontdescription(value, nu, c.p);
    EXPECT_DOUBLE_EQ(value - 1.0, c.expect) << c.what;
  }
}

}  // namespace
}  // namespace velor
