/*
 * Carries the output of an external model run onto the x points of one observation file, so that
 * model and observation can be compared point by point. resample_model_output builds an expanded
 * point set in three passes. First come observed points lying before the model's start, carrying
 * the model's first or last value. Next come the model points inside the observation's bounds and
 * ranges, ordered like the observation. Last come observed points past the model's far end,
 * carrying the end value. Each observed point then takes the value of its nearest expanded point
 * or a linear blend of the two nearest, and with normalization on the result is scaled to the
 * expanded model's integral.
 */
#include "framework/resampling.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "framework/external_run.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

// Only "simple" is accepted, the same test resample_model_output makes before it resamples;
// surrounding blanks are ignored.
bool is_known_resampling_method(std::string_view method) { return trim(method) == "simple"; }

// Accepts exactly the two names value_at handles; value_at returns 0 for any other name.
bool is_known_interpolation_method(std::string_view method) {
  const std::string m = trim(method);
  return m == "nearest-neighbor" || m == "linear";
}

// Trapezoid rule applied to each x column on its own; the column sums are added and the absolute
// total returned, and ((hi - lo) * 0.5 + lo) is the mean of the two y values. Example: one column
// with x = (0, 2) and y = (1, 3) gives (1 + 3) / 2 * 2 = 4. With fewer than 2 points or no columns
// the result is 0.
void multidimensionalintegration(double& result, int ncols, int npoints,
                                 const Array<double, 2>& x, const Array<double, 1>& y) {
  double s = 0.0;
  for (int c = 1; c <= ncols; ++c) {
    for (int i = 2; i <= npoints; ++i) {
      const double hi = std::max(y(i), y(i - 1));
      const double lo = std::min(y(i), y(i - 1));
      s += ((hi - lo) * 0.5 + lo) * (x(i, c) - x(i - 1, c));
    }
  }
  // Taking the absolute value makes a falling x sequence give the same magnitude as a rising one.
  result = std::abs(s);
}

namespace {

// Start value of the nearest-distance searches; a distance at or above it is never picked.
constexpr double kHuge = 1e99;

std::string es(double v) { return fmt_es(v, 25, 15); }

// The work state of one resampling: the expanded model and the observation
// it is carried onto.
struct Expanded {
  // Rows 1..used hold points, but only the observation's first m columns are written by append.
  Array<double, 2> x;  // (capacity, colx)
  Array<double, 1> v;  // (capacity)
  int used = 0;        // E
  int capacity = 0;

  // Appends a point of m x values; never past the capacity.
  void append(int m, const double* xs, double value) {
    // Points past the capacity are dropped silently, so the three append passes together keep at
    // most ieff + L points.
    if (used >= capacity) return;
    ++used;
    for (int c = 1; c <= m; ++c) x(used, c) = xs[c - 1];
    v(used) = value;
  }
};

// The observation file being resampled onto, read through variables.expdatax; falls comes from the
// file's reversed flag.
struct Observation {
  int f = 0;       // observation file
  int L = 0;       // points
  int m = 0;       // x columns
  bool falls = false;
  std::vector<double> point(int p) const {
    std::vector<double> xs(static_cast<size_t>(m));
    load(p, xs);
    return xs;
  }
  void load(int p, std::vector<double>& xs) const {
    xs.resize(static_cast<size_t>(m));
    for (int c = 1; c <= m; ++c) xs[static_cast<size_t>(c - 1)] = variables.expdatax(f, p, c);
  }
};

// x_p(c) <= bound(c) in every column (or >= with `above`) and not equal in all.
bool beyond(const std::vector<double>& xp, const Array<double, 1>& bound, int m, bool above) {
  // With no x columns no point counts as beyond, so neither extension adds anything.
  if (m == 0) return false;
  // Example: xp = (1, 2), bound = (1, 3), above false: both columns are at or below and column 2
  // differs, so true; xp equal to bound gives false.
  bool all_equal = true;
  for (int c = 1; c <= m; ++c) {
    const double a = xp[static_cast<size_t>(c - 1)], b = bound(c);
    if (above ? a < b : a > b) return false;
    if (a != b) all_equal = false;
  }
  return !all_equal;
}

// Writes the same notice to the log and to standard output, with slightly different blank lines.
void report_all_in_one(double value) {
  const std::string last = "and set all model function values to " + es(value) + " !";
  write_block({"", indent(11, "Error in subroutine ReadDataOfFitFunction:"),
               indent(13, "The model function values are not given at the same x-column points"),
               indent(13, "which are defined in the experimental data file(s)!"), "",
               indent(13, "Due to the setting in the registration xml-file, store all data"),
               indent(13, "in one big output file, interpolation is not possible!"),
               std::string(14, ' '),
               indent(13, "Set the tag <AllInOneOutputFile></AllInOneOutputFile>"),
               indent(13, "to no and modify your model program!"), std::string(14, ' '),
               indent(13, "For the current job, I assume an empty output file"), indent(13, last)},
              {Channel::Log});
  write_block({" ", " ", " ", indent(11, "Error in subroutine ReadDataOfFitFunction:"),
               indent(13, "The model function values are not given at the same x-column points"),
               indent(13, "which are defined in the experimental data file(s)!"), " ",
               indent(13, "Due to the setting in the registration xml-file, store all data"), " ",
               indent(13, "in one big output file, interpolation is not possible!"),
               indent(13, "Set the tag <AllInOneOutputFile></AllInOneOutputFile>"),
               indent(13, "to no and modify your model program!"), " ",
               indent(13, "For the current job, I assume an empty output file"), indent(13, last)},
              {Channel::StdOut});
}

// Lists a 1-based vector as formatted numbers, each preceded by a blank.
std::string values_text(const Array<double, 1>& a) {
  std::string s;
  for (size_t i = 1; i <= a.size(); ++i) s += " " + es(a(i));
  return s;
}

// Row f across the bounds of the second index; empty text when the array is not allocated.
std::string row_text(const Array<double, 2>& a, int f) {
  std::string s;
  if (!a.allocated()) return s;
  for (long c = a.lbound(2); c <= a.ubound(2); ++c) s += " " + es(a(f, c));
  return s;
}

// Warning for an observation file that no model point reaches, showing both model end points and
// both observation end points.
void report_not_covered(int NumOut, int f, double value, const ModelPointTracker& pts) {
  const std::string first = values_text(pts.firstpointoutputfile);
  const std::string last = values_text(pts.lastpointoutputfile);
  const std::string ofirst = row_text(variables.firstpointexpdata, f);
  const std::string olast = row_text(variables.lastpointexpdata, f);
  const std::string setv = "Set model function values to " + es(value) + ".";
  const std::string num = "Number of current Output File  = " + fmt_i(NumOut, 4);
  write_block({"", indent(11, "WARNING:"),
               indent(11, "The model function does not cover the experimental data."),
               indent(11, setv), "", indent(11, num),
               indent(11, "First point in Output File (FirstPointOutputFile(:))  = " + first),
               indent(11, "Last point in Output File (LastPointOutputFile(:))  = " + last),
               indent(11, "First point in observation File (FirstPointExpData(NumOut,:)) = " + ofirst),
               indent(11, "Last point in observation File (LastPointExpData(NumOut, :))  = " + olast),
               " "},
              {Channel::Log});
  write_block({" ", " ", " ", indent(11, "WARNING:"),
               indent(11, "The model function does not cover the experimental data."),
               indent(11, setv), " ", indent(11, num),
               indent(11, "First point in Output File FirstPointOutputFile(:)  = " + first),
               indent(11, "Last point in Output File LastPointOutputFile(:)  = " + last),
               indent(11, "First point in observation File FirstPointExpData(NumOut,:)  = " + ofirst),
               indent(11, "Last point in observation File LastPointExpData(NumOut,:)  = " + olast),
               " "},
              {Channel::StdOut});
}

// Lists the sizes that could not be allocated and ends the program through fatal.
[[noreturn]] void fail_allocation(int ieff, int NumOut, int L, int colx) {
  Block b{" ",
          indent(3, "Error in subroutine ReadDataOfFitFunction:"),
          indent(3, "Can not allocate the following variables:"),
          indent(5, "- xPointsModel_expanded(ieff + lengthexpdata(NumOut),  colx)"),
          indent(5, "- valuesModel_expanded(ieff + lengthexpdata(NumOut))"),
          " ",
          indent(3, "Used parameters:"),
          " ",
          indent(5, "- ieff = " + fmt_i(ieff, 8)),
          indent(5, "- NumOut = " + fmt_i(NumOut, 8)),
          indent(5, "- lengthexpdata(NumOut) = " + fmt_i(L, 8)),
          indent(5, "- colx = " + fmt_i(colx, 8)),
          " ",
          " "};
  fatal(b, kErrAndLog, "Program aborted! Please restart the program!");
}

// Model direction: falls when its first point is at or above its last point
// in every x column (also with no x columns).
bool model_falls(int slot, int ieff, int m) {
  // With no model points the model counts as falling.
  if (ieff < 1) return true;
  const auto& xm = functioncalling.xpointsmodel_output;
  for (int c = 1; c <= m; ++c)
    if (xm(slot, 1, c) < xm(slot, ieff, c)) return false;
  return true;
}

// A point qualifies when it lies inside the observation's first/last box in every column and, if
// the file defines ranges, inside at least one range box; nr < 1 means no range limits.
bool inside_observation(const Observation& o, const double* xq) {
  const Variables& v = variables;
  for (int c = 1; c <= o.m; ++c)
    if (xq[c - 1] < v.firstpointexpdata(o.f, c) || xq[c - 1] > v.lastpointexpdata(o.f, c)) return false;
  const int nr = v.numberranges(o.f);
  if (nr < 1) return true;
  for (int r = 1; r <= nr; ++r) {
    bool in = true;
    for (int c = 1; c <= o.m && in; ++c)
      in = v.minrange(o.f, r, c) <= xq[c - 1] && xq[c - 1] <= v.maxrange(o.f, r, c);
    if (in) return true;
  }
  return false;
}

void add_model_points(Expanded& e, const Observation& o, int slot, int ieff, bool same_way) {
  const auto& xm = functioncalling.xpointsmodel_output;
  const auto& vm = functioncalling.valuesmodel_output;
  std::vector<double> xq(static_cast<size_t>(o.m));
  for (int k = 1; k <= ieff; ++k) {
    // When model and observation run in opposite directions the model points are visited from last
    // to first, so the expanded set follows the observation's order.
    const int q = same_way ? k : ieff + 1 - k;
    for (int c = 1; c <= o.m; ++c) xq[static_cast<size_t>(c - 1)] = xm(slot, q, c);
    if (inside_observation(o, xq.data())) e.append(o.m, xq.data(), vm(slot, q));
  }
}

void add_leading_extension(Expanded& e, const Observation& o, const ModelPointTracker& pts) {
  for (int p = 1; p <= o.L; ++p) {
    const std::vector<double> xp = o.point(p);
    // Rising observation: points at or before the model's first point in every column, and not
    // equal to it, take the model's first value; falling observation: points at or above the
    // model's last point take its last value.
    if (!o.falls && beyond(xp, pts.firstpointoutputfile, o.m, false))
      e.append(o.m, xp.data(), pts.firstpointvalue);
    else if (o.falls && beyond(xp, pts.lastpointoutputfile, o.m, true))
      e.append(o.m, xp.data(), pts.lastpointvalue);
  }
}

// The scan stops at the first observed point beyond the model's far end and
// appends the points after it.
void add_trailing_extension(Expanded& e, const Observation& o, const ModelPointTracker& pts,
                            bool same_way) {
  if (o.m == 0) return;
  const Array<double, 1>& bound = o.falls ? pts.firstpointoutputfile : pts.lastpointoutputfile;
  const double value = o.falls ? pts.firstpointvalue : pts.lastpointvalue;
  // k stays 0 when no observed point lies beyond the far end, and then nothing is appended.
  int k = 0;
  for (int s = 1; s <= o.L; ++s) {
    // When directions agree the observation is scanned from its last point backwards, otherwise
    // from its first; k is the first hit in that order.
    const int p = same_way ? o.L + 1 - s : s;
    if (beyond(o.point(p), bound, o.m, !o.falls)) {
      k = p;
      break;
    }
  }
  if (k == 0) return;
  for (int p = k + 1; p <= o.L; ++p) {
    const std::vector<double> xp = o.point(p);
    e.append(o.m, xp.data(), value);
  }
}

// Euclidean distance between expanded point i and xp over the first m columns.
double distance(const Expanded& e, int i, const std::vector<double>& xp, int m) {
  double s = 0.0;
  for (int c = 1; c <= m; ++c) {
    const double d = e.x(i, c) - xp[static_cast<size_t>(c - 1)];
    s += d * d;
  }
  return std::sqrt(s);
}

// Linear interpolation along the line through the two neighbouring expanded
// points: the observed point is projected onto that line, so the result does
// not depend on the order or the sign of the two points.
double interpolate_linear(const Expanded& e, int i1, int i2, const std::vector<double>& xp, int m) {
  double r2 = 0.0, dot = 0.0;
  for (int c = 1; c <= m; ++c) {
    const double dir = e.x(i2, c) - e.x(i1, c);
    r2 += dir * dir;
    dot += (xp[static_cast<size_t>(c - 1)] - e.x(i1, c)) * dir;
  }
  // Coinciding points (or i2 equal to i1) give no direction, so the nearer value is returned
  // unchanged.
  if (r2 == 0.0) return e.v(i1);
  // Example: points x = 0 (value 1) and x = 2 (value 5), xp = 0.5: dir = 2, r2 = 4, dot = 1,
  // result 1 + 4 * 0.25 = 2; an xp outside the segment extrapolates along the same line.
  return e.v(i1) + (e.v(i2) - e.v(i1)) * (dot / r2);
}

// d is a work buffer of at least E + 1 entries.
double value_at(const Expanded& e, const std::vector<double>& xp, int m, const std::string& method,
                std::vector<double>& d) {
  // An exact hit returns at once; later entries of d stay unfilled but are not needed.
  for (int i = 1; i <= e.used; ++i) {
    d[static_cast<size_t>(i)] = distance(e, i, xp, m);
    if (d[static_cast<size_t>(i)] == 0.0) return e.v(i);
  }
  int i1 = 0;
  double best = kHuge;
  // Strict < keeps the lowest index among equally near points.
  for (int i = 1; i <= e.used; ++i)
    if (d[static_cast<size_t>(i)] < best) {
      best = d[static_cast<size_t>(i)];
      i1 = i;
    }
  // i1 stays 0 only when there is no expanded point or no distance below kHuge.
  if (i1 == 0) return 0.0;
  if (method == "nearest-neighbor") return e.v(i1);
  if (method != "linear") return 0.0;
  int i2 = 0;
  double second = kHuge;
  for (int i = 1; i <= e.used; ++i) {
    const double di = d[static_cast<size_t>(i)];
    // Points exactly as near as i1 are skipped, so i2 is the nearest strictly farther point; if
    // none exists i2 falls back to i1 and the nearest value is returned.
    if (di > best && di < second) {
      second = di;
      i2 = i;
    }
  }
  if (i2 == 0) i2 = i1;
  return interpolate_linear(e, i1, i2, xp, m);
}

double observed_integral(Array<double, 4>& a, int slot, const Observation& o, int j) {
  // Fewer than 2 points or no x columns give 0, which switches the normalization scaling off.
  if (o.L < 2 || o.m < 1) return 0.0;
  Array<double, 2> x(o.L, o.m);
  Array<double, 1> y(o.L);
  for (int p = 1; p <= o.L; ++p) {
    for (int c = 1; c <= o.m; ++c) x(p, c) = variables.expdatax(o.f, p, c);
    // y holds the freshly resampled values of row j, not the observed data.
    y(p) = a(slot, o.f, j, p);
  }
  double r = 0.0;
  multidimensionalintegration(r, o.m, o.L, x, y);
  return r;
}

}  // namespace

void resample_model_output(Array<double, 4>& a, int NumOut, int j, int ieff,
                           const ModelPointTracker& pts, int colx) {
  Variables& v = variables;
  // The current thread's number selects the first index of a and of the model output arrays.
  const int slot = getthreadnumber();
  const long nl = a.ubound(4);
  const double empty_value = v.valueemptyoutputfile(NumOut);

  // All-in-one output is not resampled: every observation file's row for j is filled with the
  // empty-file value.
  if (v.allinoneoutputfile) {
    report_all_in_one(empty_value);
    for (long f = a.lbound(2); f <= a.ubound(2); ++f)
      for (long p = 1; p <= nl; ++p) a(slot, f, j, p) = empty_value;
    return;
  }

  Observation o;
  o.f = NumOut;
  o.L = v.lengthexpdata(o.f);
  o.m = v.numberxcolumns(o.f);
  o.falls = v.expdata_reversed_flag(o.f) != 0;
  // same_way is true when model and observation run in the same direction.
  const bool same_way = model_falls(slot, ieff, o.m) == o.falls;

  Expanded e;
  // Room for every model point plus one extension point per observed point; append drops anything
  // further.
  e.capacity = ieff + o.L;
  try {
    e.x.allocate(e.capacity, colx);
    e.v.allocate(e.capacity);
  } catch (const std::bad_alloc&) {
    fail_allocation(ieff, NumOut, o.L, colx);
  }

  // Any other resampling method returns here and leaves a unchanged.
  if (trim(v.resamplingmethod(o.f)) != "simple") return;

  // Leading points, then model points, then trailing points keep the expanded set in observation
  // order, and the trapezoid integral below sums consecutive expanded points.
  add_leading_extension(e, o, pts);
  add_model_points(e, o, slot, ieff, same_way);
  // Only leading extension and model points count here; with neither, the whole row gets the
  // empty-file value and no trailing extension is built.
  if (e.used == 0) {
    report_not_covered(NumOut, o.f, empty_value, pts);
    for (long p = 1; p <= nl; ++p) a(slot, o.f, j, p) = empty_value;
    return;
  }
  add_trailing_extension(e, o, pts, same_way);

  const bool normalize = v.normalizationflag(o.f) != 0;
  double model_integral = 0.0;
  // Integral of the expanded model over colx columns, taken before the observed points are filled
  // in.
  if (normalize) multidimensionalintegration(model_integral, colx, e.used, e.x, e.v);

  const std::string method = trim(v.interpolationmethod(o.f));
  // d is indexed from 1 to E, so it gets E + 1 entries.
  std::vector<double> xp, d(static_cast<size_t>(e.used) + 1);
  // Only points present both in the observation and in the fourth dimension of a are written.
  for (int p = 1; p <= o.L && p <= nl; ++p) {
    o.load(p, xp);
    a(slot, o.f, j, p) = value_at(e, xp, o.m, method, d);
  }

  if (normalize) {
    const double obs_integral = observed_integral(a, slot, o, j);
    // Scaling is skipped when either integral is zero; otherwise every entry of the row up to the
    // fourth dimension's bound is multiplied by model_integral / obs_integral, so 4 / 2 doubles
    // each value.
    if (model_integral != 0.0 && obs_integral != 0.0) {
      const double scale = model_integral / obs_integral;
      for (long p = 1; p <= nl; ++p) a(slot, o.f, j, p) *= scale;
    }
  }
}

}  // namespace velor
