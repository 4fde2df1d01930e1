/*
 * Tests the partition-function interpolation. interpolateq draws a straight line in log-log space
 * between the grid temperatures temppartfunc (stored as log10 T) and the values lgq. It returns a
 * grid value exactly when T lies within 1e-6 in log10 of a grid point, and it extrapolates beyond
 * either end with the end segment. The scan direction comes from firsti, lasti and stepi, so a
 * descending table gives the same results. The plain 1D and 2D linear interpolators are checked as
 * well.
 */
#include "lumora/spectrum/partition_interp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lumora/lumoracore.h"
#include "spectrum_fixture.h"

namespace velor {
namespace {

using fixture::FixtureComponent;
using fixture::FixtureModel;
using fixture::FixtureRange;

void install_grid() {
  FixtureModel f;
  f.ranges = {FixtureRange{}};
  f.comps = {FixtureComponent{}};
  f.install();
}

// The log-log straight line through grid points a and b at temperature t.
double expected_line(int a, int b, double t) {
  const auto& x = lumoracore.temppartfunc;
  const auto& y = lumoracore.lgq;
  const double s = (y(b, 1) - y(a, 1)) / (x(b) - x(a));
  return std::pow(10.0, y(a, 1) + (std::log10(t) - x(a)) * s);
}

// Returns the 1-based grid index whose temperature matches t to 1e-9 relative, or 0 when none
// does, which the callers assert against.
int grid_index(double t) {
  for (int k = 1; k <= lumoracore.numberoftemperatures; ++k)
    if (std::fabs(std::pow(10.0, lumoracore.temppartfunc(k)) - t) < 1e-9 * t) return k;
  return 0;
}

TEST(PartitionFunction, GridPointsBracketsAndExtrapolation) {
  install_grid();
  const int n = lumoracore.numberoftemperatures;
  const int k300 = grid_index(300.0);
  const int k150 = grid_index(150.0);
  ASSERT_GT(k300, 0);
  ASSERT_GT(k150, 0);
  struct Case {
    const char* what;
    double t;
    double expect;
  } cases[] = {
      {"grid point 300 K", 300.0, std::pow(10.0, lumoracore.lgq(k300, 1))},
      {"within 1e-6 of a grid point", 300.0 * std::pow(10.0, 5e-7), std::pow(10.0, lumoracore.lgq(k300, 1))},
      {"between 150 K and 225 K", 200.0, expected_line(k150, k150 + 1, 200.0)},
      {"lowest grid point", 1.072, std::pow(10.0, lumoracore.lgq(1, 1))},
      {"highest grid point", 1000.0, std::pow(10.0, lumoracore.lgq(n, 1))},
      {"below the grid", 0.5, expected_line(1, 2, 0.5)},
      {"above the grid", 2000.0, expected_line(n - 1, n, 2000.0)},
      {"just above the grid end", 1000.0 * (1.0 + 1e-9), expected_line(n - 1, n, 1000.0 * (1.0 + 1e-9))},
  };
  // Exact equality: the interpolation must compute the same expression as expected_line, and a
  // point 5e-7 off in log10 must snap to the grid value.
  for (const auto& c : cases) EXPECT_EQ(interpolateq(c.t, 1), c.expect) << c.what;
  // The fixture tabulates a smooth law, so the interpolation stays close to it.
  EXPECT_NEAR(interpolateq(200.0, 1), fixture::fixture_partition_function(200.0),
              0.01 * fixture::fixture_partition_function(200.0));
}

TEST(PartitionFunction, ConstantSegmentAndDescendingGrid) {
  install_grid();
  auto& lc = lumoracore;
  // Making segment 4 to 5 flat means any temperature inside it returns that constant.
  lc.lgq(4, 1) = lc.lgq(5, 1);
  const double mid = std::pow(10.0, 0.5 * (lc.temppartfunc(4) + lc.temppartfunc(5)));
  EXPECT_DOUBLE_EQ(interpolateq(mid, 1), std::pow(10.0, lc.lgq(4, 1)));

  // The same table stored from high to low temperature gives the same values.
  install_grid();
  const double ascending = interpolateq(200.0, 1);
  const double below = interpolateq(0.5, 1);
  const int n = lc.numberoftemperatures;
  // The table is reversed and firsti, lasti and stepi tell the search to run from index n down to
  // 1.
  Array<double, 1> t = lc.temppartfunc;
  Array<double, 2> q = lc.lgq;
  for (int k = 1; k <= n; ++k) {
    lc.temppartfunc(k) = t(n + 1 - k);
    lc.lgq(k, 1) = q(n + 1 - k, 1);
  }
  lc.firsti = n;
  lc.lasti = 1;
  lc.stepi = -1;
  // The bracket is found from its other end, so the value agrees only to rounding, while
  // extrapolation below the grid must match exactly.
  EXPECT_NEAR(interpolateq(200.0, 1), ascending, 1e-12 * ascending);  // from the other end of the segment
  EXPECT_DOUBLE_EQ(interpolateq(0.5, 1), below);
}

TEST(Interpolation, OneAndTwoDimensions) {
  const std::vector<double> x{1.0, 2.0, 4.0};
  const std::vector<double> y{10.0, 20.0, 0.0};
  double v = 0.0, dy = 7.0;
  interpol1d(x, y, 2.0, v, dy);
  EXPECT_DOUBLE_EQ(v, 20.0);
  // An exact abscissa hit sets dy to 0, overwriting the 7 passed in.
  EXPECT_EQ(dy, 0.0);
  interpol1d(x, y, 1.5, v, dy);
  EXPECT_DOUBLE_EQ(v, 15.0);
  interpol1d(x, y, 5.0, v, dy);  // beyond the last abscissa: last segment
  // The last segment has slope (0 - 20) / (4 - 2) = -10, so 0 - 10 (5 - 4) = -10.
  EXPECT_DOUBLE_EQ(v, -10.0);

  // A plane a + b x1 + c x2 is reproduced.
  const std::vector<double> x1{0.0, 1.0, 3.0};
  const std::vector<double> x2{0.0, 2.0};
  Array<double, 2> ya(3, 2);
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k <= 2; ++k) ya(j, k) = 1.0 + 2.0 * x1[j - 1] + 3.0 * x2[k - 1];
  // Bilinear interpolation reproduces a plane exactly: at (2, 1) it gives 1 + 2*2 + 3*1 = 8.
  interpol2d(x1, x2, ya, 2.0, 1.0, v, dy);
  EXPECT_DOUBLE_EQ(v, 1.0 + 4.0 + 3.0);
}

}  // namespace
}  // namespace velor
