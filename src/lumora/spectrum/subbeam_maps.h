// Sub-beam pixel maps: every frequency range becomes a small sky map of
// square model pixels around the telescope beam. Each component marks the
// pixels its source covers (a layer of the map), and the map is condensed
// into its distinct combinations of covering components, the pixel
// configurations, so that a spectrum is computed once per configuration
// instead of once per pixel.
//
// Angles are in arcsec throughout (beam widths, pixel edge, source sizes and
// offsets); x is the first map index, y the second.
#pragma once

#include "support/array.h"

namespace velor {

// The beam of a range as the pixel map sees it.
struct MapBeam {
  bool circular = true;
  double h = 0.0;      // circular beam: its full width
  double bmaj = 0.0;   // elliptical beam: full widths along the major and minor axis
  double bmin = 0.0;
  double a = 0.0;      // semi-axes
  double b = 0.0;
  double theta = 0.0;  // angle of the major axis to the x axis (radians)
};

// Full width of the circular beam of range r given by its telescope size: the
// diffraction width 1.22 lambda / D at the lower end of the range for a single
// dish, the beam size itself for an interferometer.
double telescope_beam_width(int r);

// Beam of range r for its pixel map.
MapBeam pixel_map_beam(int r);

// Stops the run: range r has no beam of usable size to lay a model map
// around or to convolve with. `routine` names the reporting routine.
[[noreturn]] void unusable_beam(int r, const char* routine);

// Pixel edge for a map of nx by ny pixels that spans extents x by y (1 when
// either extent is not a number).
double pixel_edge(double x, double y, int nx, int ny);

// Centre pixel of an n-pixel axis (n / 2, so 0 for a single pixel).
int map_centre(int n);

// Builds the pixel map of range r: sizeofpixel_deg, layermap, configlist and
// configindex of lumoracore. Returns the number of pixel configurations (0
// when no pixel is covered). `copylumoraparameter` is the evaluation's
// component table (rows 14 to 16: source size, offsets along x and y),
// `copycompmoleculeindex` the molecule of each component (for the printed
// map, written to the line model's log when the log flag is set).
int createpixelmap(int r, int ncomp, int nx, int ny, const Array<double, 2>& copylumoraparameter,
                   const Array<int, 1>& copycompmoleculeindex);

// Marks pixels of layer k of lumoracore.layermap, never clearing one:
// x2 = y2 = -1 a single pixel (x1, y1); y2 = -1 alone the run x1..x2 on row
// y1; otherwise the rectangle x1..x2 by y1..y2. Everything is clipped to the
// map. Coordinates are wide so that far-off sources cannot overflow.
void setpixel(long long x1, long long x2, long long y1, long long y2, int k, int nx, int ny);

// Draws the outline of an ellipse (centre and semi-axes in pixels, major axis
// at angle theta to the x axis) into a cleared map of 0 and 1.
void drawellipse(int cx, int cy, int a, int b, double theta, int nx, int ny, Array<int, 2>& beamlayer);

}  // namespace velor
