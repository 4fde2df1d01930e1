// Partition functions at any temperature from the set-up's log-log grid, and
// two general straight-line interpolation routines.
#pragma once

#include <span>

#include "support/array.h"

namespace velor {

// Partition function of `molecule` (a column of lumoracore.lgq) at temperature
// t (K): log10 Q is interpolated linearly in log10 T between grid points, taken
// from the table within 1e-6 of a grid point, and extrapolated from the two end
// points outside the grid.
double interpolateq(double t, int molecule);

// Straight-line interpolation in the table (xa, ya) at x, along the segment that
// starts at the abscissa nearest to x (the last segment from the last one). dy
// is set to 0. Needs at least two points.
void interpol1d(std::span<const double> xa, std::span<const double> ya, double x, double& y,
                double& dy);

// Interpolation in the table ya(x1a, x2a): every row over x2a at x2, then the
// results over x1a at x1.
void interpol2d(std::span<const double> x1a, std::span<const double> x2a, const Array<double, 2>& ya,
                double x1, double x2, double& y, double& dy);

}  // namespace velor
