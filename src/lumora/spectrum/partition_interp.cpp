/*
 * Interpolates tabulated values. Partition functions come from a grid of log10 temperatures
 * against log10 Q, interpolated linearly in those logarithms and extrapolated along the end
 * segments. General 1-D and 2-D tables use the segment at the nearest grid point.
 */
#include "lumora/spectrum/partition_interp.h"

#include <cmath>
#include <vector>

#include "lumora/lumoracore.h"

namespace velor {

namespace {

// 10 ** (y(a) + (v - x(a)) * s), s the slope from grid point a to b.
double log_line(int a, int b, double v, int molecule) {
  const auto& x = lumoracore.temppartfunc;
  const auto& y = lumoracore.lgq;
  const double slope = (y(b, molecule) - y(a, molecule)) / (x(b) - x(a));
  return std::pow(10.0, y(a, molecule) + (v - x(a)) * slope);
}

}  // namespace

double interpolateq(double t, int molecule) {
  const auto& lc = lumoracore;
  const int n = lc.numberoftemperatures;
  // The grid may run either way; below templow or above temphigh, the segment at that end of the
  // grid is extended.
  const bool ascending = lc.firsti < lc.lasti;
  const double v = std::log10(t);
  if (v < lc.templow) return ascending ? log_line(1, 2, v, molecule) : log_line(n, n - 1, v, molecule);
  if (v > lc.temphigh) return ascending ? log_line(n - 1, n, v, molecule) : log_line(2, 1, v, molecule);
  if (n < 1) return 1.0;
  const auto& x = lc.temppartfunc;
  for (int k = 1; k <= n; ++k) {
    // Within 1e-6 of a grid point the tabulated value is returned; reaching the last point uses
    // the last segment, and stepi decides the direction of the between-neighbours test.
    if (std::fabs(x(k) - v) < 1e-6) return std::pow(10.0, lc.lgq(k, molecule));
    if (k == n) return log_line(n - 1, n, v, molecule);
    const bool inside = lc.stepi > 0 ? (x(k) < v && v < x(k + 1)) : (x(k) > v && v > x(k + 1));
    if (inside) return log_line(k, k + 1, v, molecule);
  }
  return 1.0;  // not reached: the walk ends at k = n
}

void interpol1d(std::span<const double> xa, std::span<const double> ya, double x, double& y,
                double& dy) {
  dy = 0.0;
  const size_t n = xa.size();
  if (n < 2) {  // no segment to follow
    y = n == 1 ? ya[0] : 0.0;
    return;
  }
  size_t j = 0;
  double best = 0.0;
  bool found = false;
  for (size_t i = 0; i < n; ++i) {
    const double d = std::fabs(x - xa[i]);
    if (std::isnan(d)) continue;
    if (!found || d < best) {
      best = d;
      j = i;
      found = true;
    }
  }
  // The segment starts at the nearest point, or ends there when that point is the last: for xa =
  // {0, 1, 2} and x = 0.9, points 1 and 2 are used.
  const size_t a = (j + 1 == n) ? n - 2 : j;
  const size_t b = a + 1;
  const double slope = (ya[b] - ya[a]) / (xa[b] - xa[a]);
  y = (x - xa[a]) * slope + ya[a];
}

void interpol2d(std::span<const double> x1a, std::span<const double> x2a, const Array<double, 2>& ya,
                double x1, double x2, double& y, double& dy) {
  const long nx1 = static_cast<long>(x1a.size());
  const long nx2 = static_cast<long>(x2a.size());
  std::vector<double> column(static_cast<size_t>(nx1));
  std::vector<double> row(static_cast<size_t>(nx2));
  // Each row j is first interpolated at x2, then the resulting column at x1.
  for (long j = 1; j <= nx1; ++j) {
    for (long k = 1; k <= nx2; ++k) row[static_cast<size_t>(k - 1)] = ya(j, k);
    double unused = 0.0;
    interpol1d(x2a, row, x2, column[static_cast<size_t>(j - 1)], unused);
  }
  interpol1d(x1a, column, x1, y, dy);
}

}  // namespace velor
