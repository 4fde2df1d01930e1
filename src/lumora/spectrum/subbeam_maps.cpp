/*
 * Builds the sub-beam pixel map of one frequency range. createpixelmap derives the range's beam,
 * takes the pixel edge from a map spanning three beam extents, and stores it in sizeofpixel_deg.
 * It then prepares layermap, configlist and configindex, lets mark_component set each component's
 * pixels through mark_disc or setpixel, and condenses the layers with number_configurations. Pixel
 * arithmetic runs in long long with positions clamped at 2^40 so that far-off sources cannot
 * overflow. With the log flag set, MapPrinter writes each component's layer to the log together
 * with the beam outline drawn by drawellipse.
 */
#include "lumora/spectrum/subbeam_maps.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/spectrum/output_streams.h"
#include "lumora/spectrum/spectrum_common.h"
#include "support/channels.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// Degrees per radian times 3600 arcsec per degree.
constexpr double kRadToArcsec = 57.29577951308232 * 3600.0;
constexpr double kDegToRad = 0.017453292519943295;

// Pixel counts beyond which a source lies so far off the map that only the
// side it is on matters; keeps the coordinate arithmetic far from overflow.
constexpr long long kFarPixels = 1LL << 40;

// Keeps rectangle corners within the far limit; setpixel then drops or clips them.
long long clamp_far(long long v) { return std::clamp(v, -kFarPixels, kFarPixels); }

// Nearest integer (halves away from zero) of a finite value, clamped.
long long nearest_pixels(double v) {
  // Values at or beyond the limit become the signed limit before the cast, so the cast never sees
  // an out-of-range double.
  if (std::fabs(v) >= static_cast<double>(kFarPixels)) return v > 0 ? kFarPixels : -kFarPixels;
  return static_cast<long long>(std::round(v));
}

// Truncation toward zero of a finite value, clamped.
long long trunc_pixels(double v) {
  if (std::fabs(v) >= static_cast<double>(kFarPixels)) return v > 0 ? kFarPixels : -kFarPixels;
  return static_cast<long long>(std::trunc(v));
}

// Makes the map arrays match the grid and the component count (the set-up
// allocates them with exactly these shapes; the check keeps a caller with
// other extents from indexing outside them).
void prepare_map_arrays(int nx, int ny, int ncomp) {
  auto& lc = lumoracore;
  // The component extent is at least 1, and configlist has one row per pixel, the most
  // configurations a map can hold. Arrays already of the right shape are only cleared, so every
  // call starts from an empty map.
  const size_t c_ext = static_cast<size_t>(std::max(ncomp, 1));
  const size_t pixels = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  if (!lc.layermap.allocated() || lc.layermap.extent(1) != static_cast<size_t>(nx) ||
      lc.layermap.extent(2) != static_cast<size_t>(ny) || lc.layermap.extent(3) != c_ext)
    lc.layermap.allocate(nx, ny, static_cast<int>(c_ext));
  else
    lc.layermap.fill(0);
  if (!lc.configlist.allocated() || lc.configlist.extent(1) != pixels || lc.configlist.extent(2) != c_ext)
    lc.configlist.allocate(static_cast<long>(pixels), static_cast<int>(c_ext));
  else
    lc.configlist.fill(0);
  if (!lc.configindex.allocated() || lc.configindex.extent(1) != static_cast<size_t>(nx) ||
      lc.configindex.extent(2) != static_cast<size_t>(ny))
    lc.configindex.allocate(nx, ny);
  else
    lc.configindex.fill(0);
}

// A disc of radius rad pixels around (xc, yc), filled in horizontal runs
// along the midpoint circle.
void mark_disc(int k, long long xc, long long yc, long long rad, int nx, int ny) {
  // A disc whose bounding box misses the map marks nothing.
  if (xc + rad < 1 || xc - rad > nx || yc + rad < 1 || yc - rad > ny) return;
  // Farthest distance from yc to any map row; once x exceeds it every further run lies off the
  // map.
  const long long row_reach = std::max(std::llabs(yc - 1), std::llabs(yc - ny));
  setpixel(xc - rad, xc + rad, yc, -1, k, nx, ny);
  // Midpoint circle: x steps each pass and y drops when d is non-negative; each pass marks runs on
  // rows yc ± y and yc ± x. Example rad = 3: rows yc and yc ± 1 get half-width 3, rows yc ± 2 get
  // 2, rows yc ± 3 get 1, and the loop ends at x = y = 2.
  long long x = 0, y = rad, d = 1 - rad, e = -2 * rad;
  do {
    if (d >= 0) {
      --y;
      e += 2;
      d += e;
    }
    ++x;
    d += 2 * x + 1;
    setpixel(xc - x, xc + x, yc + y, -1, k, nx, ny);
    setpixel(xc - x, xc + x, yc - y, -1, k, nx, ny);
    setpixel(xc - y, xc + y, yc + x, -1, k, nx, ny);
    setpixel(xc - y, xc + y, yc - x, -1, k, nx, ny);
    // Every later run lies on a row at least x away from yc: off the map.
    if (x > row_reach) break;
  } while (y > x);
}

void mark_component(int k, double delta, int cx, int cy, const Array<double, 2>& par, int nx, int ny) {
  // Rows 14, 15 and 16 of column k hold the source size and its x and y offsets; each is divided
  // by the pixel edge delta to get pixels.
  const int geometry = lumoracore.geometryflag(k);
  const double size = par(14, k);
  const double ox = par(15, k);
  const double oy = par(16, k);
  switch (geometry) {
    // Geometry 0 covers every pixel of the map.
    case 0:
      setpixel(1, nx, 1, ny, k, nx, ny);
      return;
    case 1:
    case 2: {
      // A source whose position is not a number lies nowhere on the map.
      if (!std::isfinite(ox / delta) || !std::isfinite(oy / delta)) return;
      // Radius is half the size in pixels, rounded, and at least 1: size 10 with delta 2 gives
      // 2.5, rounded to 3. A NaN radius falls back to 1.
      const double r = std::fabs(size) * 0.5 / delta;
      const long long rad = std::max(1LL, std::isnan(r) ? 0LL : nearest_pixels(r));
      mark_disc(k, cx + nearest_pixels(ox / delta), cy + nearest_pixels(oy / delta), rad, nx, ny);
      return;
    }
    case 3:
    case 4: {
      if (!std::isfinite(ox / delta) || !std::isfinite(oy / delta)) return;
      // Side is the size in pixels, truncated, and at least 1; half-width w = n / 2 makes the
      // square 2w + 1 pixels wide, so size 8 or 10 with delta 2 both mark 5 by 5 pixels.
      const double s = size / delta;
      const long long n = std::max(1LL, std::isnan(s) ? 0LL : trunc_pixels(s));
      const long long w = n / 2;
      const long long x0 = cx + trunc_pixels(ox / delta);
      const long long y0 = cy + trunc_pixels(oy / delta);
      setpixel(clamp_far(x0 - w), clamp_far(x0 + w), clamp_far(y0 - w), clamp_far(y0 + w), k, nx, ny);
      return;
    }
    // Any other geometry marks nothing.
    default:
      return;
  }
}

// Numbers the distinct coverage vectors in the order of their first
// appearance, rows outer and columns inner.
int number_configurations(int nx, int ny, int ncomp) {
  auto& lc = lumoracore;
  int count = 0;
  int previous = 0;
  // Compares coverage as booleans, so any non-zero layermap entry counts as covered.
  const auto same_as = [&](int x, int y, int n) {
    for (int k = 1; k <= ncomp; ++k)
      if ((lc.layermap(x, y, k) != 0) != (lc.configlist(n, k) != 0)) return false;
    return true;
  };
  for (int y = 1; y <= ny; ++y) {
    for (int x = 1; x <= nx; ++x) {
      bool covered = false;
      for (int k = 1; k <= ncomp && !covered; ++k) covered = lc.layermap(x, y, k) != 0;
      // Pixels that no component covers keep configindex 0 and start no configuration.
      if (!covered) continue;
      // Neighbouring pixels mostly share their configuration; configurations
      // are distinct, so trying the previous one first finds the same number.
      int found = previous != 0 && same_as(x, y, previous) ? previous : 0;
      for (int n = 1; n <= count && found == 0; ++n)
        if (same_as(x, y, n)) found = n;
      // A new coverage vector takes the next number and is stored as 0s and 1s in that row of
      // configlist. Example with two components: pixels covered by (1), then (1,2), then (1) get
      // numbers 1, 2, 1.
      if (found == 0) {
        found = ++count;
        for (int k = 1; k <= ncomp; ++k) lc.configlist(found, k) = lc.layermap(x, y, k) != 0 ? 1 : 0;
      }
      lc.configindex(x, y) = found;
      previous = found;
    }
  }
  return count;
}

// ---------------------------------------------------------------- printed map

class MapPrinter {
 public:
  // Writes to the line model's log channel; the beam outline is drawn once in header and reused
  // for every component.
  MapPrinter(int nx, int ny) : nx_(nx), ny_(ny), log_(line_model_channel(channels::kLineLog, "the log file")) {}

  void header(const MapBeam& beam, double delta, int cx, int cy) {
    const auto semi = [delta](double v) {
      const double p = v / delta;
      // Semi-axes in pixels, at least 1 and capped at 2^30 so the result fits an int.
      return static_cast<int>(std::max(1LL, std::isnan(p) ? 0LL : std::min(trunc_pixels(p), 1LL << 30)));
    };
    beamlayer_.allocate(nx_, ny_);
    drawellipse(cx, cy, semi(beam.a), semi(beam.b), beam.theta, nx_, ny_, beamlayer_);
    for (const char* line : {" ", " ", "Sub-beam description: Model Map", " ", " "}) record(line);
    record(indent(7, "Legend:"));
    record(" ");
    record(indent(7, "\".\":  Model pixel is NOT taken into account"));
    record(indent(7, "\"#\":  Model pixel IS taken into account"));
    record(indent(7, "\"x\":  Model pixel indicates the beam size (and pixel is NOT taken into account)"));
    record(indent(7, "\"X\":  Model pixel indicates the beam size (and pixel IS taken into account)"));
  }

  void component(int k, const Array<int, 1>& molecule) {
    const auto& lc = lumoracore;
    const int m = molecule(k);
    // The ordinal counts components up to k with the same molecule: molecules (3, 5, 3) make
    // component 3 the second of molecule 3. An index outside the name list prints an empty name.
    int ordinal = 0;
    for (int j = 1; j <= k; ++j)
      if (molecule(j) == m) ++ordinal;
    const std::string name =
        m >= 1 && static_cast<size_t>(m) <= lc.moleculenames.size() ? trim(lc.moleculenames(m)) : std::string();
    record(" ");
    record(" ");
    record(indent(7, "Model map for " + name + ", component " + std::to_string(ordinal) + ":"));
    record(" ");
    std::string row;
    for (int y = 1; y <= ny_; ++y) {
      row.assign(7, ' ');
      for (int x = 1; x <= nx_; ++x) {
        // Text row y is map row y; outline pixels print x or X and others . or #, depending on
        // coverage by layer k.
        const bool outline = beamlayer_(x, y) != 0;
        const bool covered = lc.layermap(x, y, k) != 0;
        row += outline ? (covered ? 'X' : 'x') : (covered ? '#' : '.');
      }
      row += ' ';
      record(row);
    }
    record(std::string(8, ' '));
  }

 private:
  void record(const std::string& text) { write_channel_record(log_, "the log file", text); }

  int nx_, ny_;
  std::ostream& log_;
  // Beam ellipse outline, 1 on outline pixels.
  Array<int, 2> beamlayer_;
};

}  // namespace

void unusable_beam(int r, const char* routine) {
  fatal({" ", indent(3, std::string("Error in subroutine ") + routine + "!"),
         indent(3, "The telescope beam of frequency range " + trim(fmt_i(r, 30)) +
                       " has no usable size for the sub-beam description!"),
         indent(3, "Please give the telescope size or both beam widths of this range."), " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

double telescope_beam_width(int r) {
  const auto& lc = lumoracore;
  // An interferometer range takes its telescope size directly as the beam width.
  if (lc.interflag(r)) return lc.telescopesize(r);
  const double f1 = lc.observationaldatalist(lc.datapointindexfreqrange(r, 1), 1);
  const double f2 = lc.observationaldatalist(lc.datapointindexfreqrange(r, 2), 1);
  // The lower end frequency is used; since the width divides by it, this gives the wider of the
  // widths at the two ends.
  const double numin = std::min(f1, f2);
  return 365.74679876 / (numin * lc.telescopesize(r)) * kRadToArcsec;
}

MapBeam pixel_map_beam(int r) {
  const auto& lc = lumoracore;
  MapBeam beam;
  const double bmin = lc.telescopebmin(r);
  const double bmaj = lc.telescopebmaj(r);
  // A non-zero telescope size gives a circular beam from telescope_beam_width. Otherwise equal,
  // non-zero bmin and bmaj give a circular beam of that width. Anything else is elliptical, with
  // the position angle converted from degrees to radians; kTiny is the zero threshold throughout.
  if (std::fabs(lc.telescopesize(r)) > kTiny) {
    beam.h = telescope_beam_width(r);
  } else if (std::fabs(bmin - bmaj) < kTiny && std::fabs(bmin) > kTiny) {
    beam.h = bmin;
  } else {
    beam.circular = false;
    beam.bmaj = bmaj;
    beam.bmin = bmin;
    beam.theta = lc.telescopebpa(r) * kDegToRad;
    beam.a = bmaj / 2.0;
    beam.b = bmin / 2.0;
    return beam;
  }
  // Circular beams get equal semi-axes of half the width.
  beam.a = beam.h / 2.0;
  beam.b = beam.h / 2.0;
  return beam;
}

double pixel_edge(double x, double y, int nx, int ny) {
  if (std::isnan(x) || std::isnan(y)) return 1.0;
  if (nx < ny) {
    if (x >= y) return x / nx;
    const double s = y / ny;
    return s * nx > x ? x / nx : s;
  }
  if (nx == ny) return x >= y ? x / nx : y / nx;
  if (x <= y) return y / ny;
  const double s = x / nx;
  return s * ny > y ? y / ny : s;
}

// Half through float, truncated: n = 7 gives 3 and n = 8 gives 4.
int map_centre(int n) { return static_cast<int>(static_cast<float>(n) * 0.5f); }

void setpixel(long long x1, long long x2, long long y1, long long y2, int k, int nx, int ny) {
  auto& map = lumoracore.layermap;
  const auto clamp_to = [](long long v, int n) {
    return static_cast<int>(std::max(1LL, std::min(v, static_cast<long long>(n))));
  };
  // The -1 markers choose the mode: both set for one pixel, y2 alone for a run on row y1.
  if (x2 == -1 && y2 == -1) {
    if (x1 >= 1 && x1 <= nx && y1 >= 1 && y1 <= ny) map(x1, y1, k) = 1;
    return;
  }
  if (y2 == -1) {
    // Bounds are tested before clamping, so a run lying wholly off the map marks nothing rather
    // than its clamped edge pixel; the rectangle below does the same.
    if (y1 < 1 || y1 > ny || x2 < 1 || x1 > nx) return;
    for (int x = clamp_to(x1, nx); x <= clamp_to(x2, nx); ++x) map(x, y1, k) = 1;
    return;
  }
  if (x2 < 1 || x1 > nx || y2 < 1 || y1 > ny) return;
  for (int y = clamp_to(y1, ny); y <= clamp_to(y2, ny); ++y)
    for (int x = clamp_to(x1, nx); x <= clamp_to(x2, nx); ++x) map(x, y, k) = 1;
}

void drawellipse(int cx, int cy, int a, int b, double theta, int nx, int ny, Array<int, 2>& beamlayer) {
  beamlayer.fill(0);
  // n is three times the largest of nx, ny and 360, so at least 1080 points. phi runs from 0 to
  // exactly 360 degrees, so the first and last points coincide and the outline closes; a 50 by 50
  // map uses 1080 points.
  const int n = 3 * std::max({nx, ny, 360});
  const double ct = std::cos(theta);
  const double st = std::sin(theta);
  for (int i = 1; i <= n; ++i) {
    const double phi = (i - 1) * 360.0 / (n - 1) * kDegToRad;
    const double cp = std::cos(phi);
    const double sp = std::sin(phi);
    // The point (a cos phi, b sin phi) rotated by theta and rounded; points off the map are
    // dropped.
    const long long x = cx + nearest_pixels(a * cp * ct - b * sp * st);
    const long long y = cy + nearest_pixels(a * cp * st + b * sp * ct);
    if (x >= 1 && x <= nx && y >= 1 && y <= ny) beamlayer(x, y) = 1;
  }
}

int createpixelmap(int r, int ncomp, int nx, int ny, const Array<double, 2>& copylumoraparameter,
                   const Array<int, 1>& copycompmoleculeindex) {
  auto& lc = lumoracore;
  const MapBeam beam = pixel_map_beam(r);
  double ex, ey;
  if (beam.circular) {
    ex = ey = beam.h;
  } else {
    // For an elliptical beam, ex and ey are the full widths of the rotated ellipse's bounding box,
    // for example sqrt((bmaj cos theta)^2 + (bmin sin theta)^2) along x; with theta = 0 they
    // reduce to bmaj and bmin.
    const double ct = std::cos(beam.theta), st = std::sin(beam.theta);
    ex = std::sqrt((beam.bmaj * ct) * (beam.bmaj * ct) + (beam.bmin * st) * (beam.bmin * st));
    ey = std::sqrt((beam.bmaj * st) * (beam.bmaj * st) + (beam.bmin * ct) * (beam.bmin * ct));
  }
  // The map spans three times the beam extent along each axis.
  const double delta = pixel_edge(3.0 * ex, 3.0 * ey, nx, ny);
  // A beam without size gives no pixel size to lay sources out with.
  if (!(delta > 0.0) || !std::isfinite(delta)) unusable_beam(r, "CreatePixelMap");
  lc.sizeofpixel_deg = delta;

  const int cx = map_centre(nx);
  const int cy = map_centre(ny);
  // The printed map needs the log flag and at least one component.
  const bool print = variables.logflag;
  std::optional<MapPrinter> printer;
  const Block failure{" ",
                      indent(3, "Error in subroutine CreatePixelMap!"),
                      indent(3, "Can not allocate the following variables:"),
                      indent(5, "- LayerMap(NumModelPixelXX, NumModelPixelYY, TotalNumberComponents)"),
                      indent(5, "- ConfigList(NumModelPixelXX * NumModelPixelYY, TotalNumberComponents)"),
                      indent(5, "- ConfigIndex(NumModelPixelXX, NumModelPixelYY)"),
                      " ",
                      indent(3, "Used parameters:"),
                      " ",
                      indent(5, "- NumModelPixelXX = " + fmt_i(nx, 8)),
                      indent(5, "- NumModelPixelYY = " + fmt_i(ny, 8)),
                      indent(5, "- TotalNumberComponents = " + fmt_i(ncomp, 8)),
                      " ",
                      " "};
  // Array preparation and the printer's allocation share one failure report.
  allocating_or_stop(failure, [&] {
    prepare_map_arrays(nx, ny, ncomp);
    if (print && ncomp >= 1) {
      printer.emplace(nx, ny);
      printer->header(beam, delta, cx, cy);
    }
  });
  for (int k = 1; k <= ncomp; ++k) {
    // Each layer is printed right after it is marked, so the printed layer is complete.
    mark_component(k, delta, cx, cy, copylumoraparameter, nx, ny);
    if (printer) printer->component(k, copycompmoleculeindex);
  }
  // Counted only after every layer is marked, because a configuration combines all components at a
  // pixel.
  return number_configurations(nx, ny, ncomp);
}

}  // namespace velor
