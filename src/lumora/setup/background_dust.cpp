/*
 * Reads a two-column (frequency, value) file for one frequency range, fits a natural cubic spline
 * through it and writes the spline's values at the range's observed channels into a lumoracore
 * table: backgroundfromfile for background files, dusttaufromfile for dust files.
 * importbackgroundfile and importdustfile only fill a RangeFile with message names, the trimmed
 * path and the target table. import_range_file does the work: it reads the file with
 * read_two_column_file, computes coefficients with radexsplcoeff and evaluates them with
 * radexsplintrp. It stops the program on any read or allocation failure. NearestIndex is a
 * separate nearest-value lookup over an unsorted list.
 */
#include "lumora/setup/background_dust.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <new>

#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// Slopes at or below this make radexsplcoeff clamp that end to the given first derivative.
// import_range_file passes 1e38, which exceeds it, so both of its ends are natural.
constexpr double kNaturalEnd = 9.9e37;
constexpr const char* kStop = "Program aborted! Please restart the program!";

// Names and destination of one import: the string fields only feed the error messages, while path
// and target drive the work.
struct RangeFile {
  const char* routine;      // routine name in messages
  const char* kind;         // "background" or "dust"
  const char* table;        // work table named in the allocation message
  const char* count_name;   // its row count
  std::string path;
  Array<double, 1>* target;
};

// For background the allocation line is split in two after "and"; for dust it is one line. n is
// the row count shown, and it is 0 when the file read itself ran out of memory.
[[noreturn]] void stop_alloc(const RangeFile& f, size_t n) {
  Block b{" ", indent(3, std::string("Error in subroutine ") + f.routine + "!")};
  const std::string head = std::string("Can not allocate variables ") + f.table + "(" + f.count_name + ", 2) and";
  const std::string tail = std::string("fpp(") + f.count_name + ")!";
  if (std::string(f.kind) == "background") {
    b.push_back(indent(3, head));
    b.push_back(indent(3, tail));
  } else {
    b.push_back(indent(3, head + " " + tail));
  }
  b.insert(b.end(), {" ", indent(3, "Used parameter:"), " ",
                     indent(5, std::string("- ") + f.count_name + " = " + fmt_i(static_cast<long long>(n), 8)),
                     " ", " "});
  fatal(b, kErrAndLog, kStop);
}

// Channels k from datapointindexfreqrange(r, 1) to datapointindexfreqrange(r, 2) take the spline
// value at the first column of observationaldatalist row k. Indices outside 1 .. target size are
// skipped.
void import_range_file(int r, const RangeFile& f) {
  auto& lc = lumoracore;
  TwoColumnData data;
  try {
    data = read_two_column_file(f.path);
  } catch (const std::bad_alloc&) {
    stop_alloc(f, 0);
  }
  // A non-empty error stops the program before any channel is written. The error covers a file
  // that cannot be opened, a bad token, frequencies that do not ascend, or fewer than two rows.
  if (!data.error.empty())
    fatal({" ", indent(3, std::string("Error in subroutine ") + f.routine + "!"),
           indent(3, std::string("Can not import the ") + f.kind + " file of frequency range " +
                         std::to_string(r) + ":"),
           indent(5, f.path), indent(3, data.error), " "},
          kErrAndLog, kStop);
  std::vector<double> fpp;
  try {
    radexsplcoeff(data.x, data.y, 1e38, 1e38, fpp);
  } catch (const std::bad_alloc&) {
    stop_alloc(f, data.x.size());
  }
  const long n = static_cast<long>(f.target->size());
  for (long k = lc.datapointindexfreqrange(r, 1); k <= lc.datapointindexfreqrange(r, 2); ++k) {
    if (k < 1 || k > n) continue;
    (*f.target)(k) = radexsplintrp(data.x, data.y, fpp, lc.observationaldatalist(k, 1));
  }
}

}  // namespace

void radexsplcoeff(const std::vector<double>& x, const std::vector<double>& y, double slope1,
                   double slope2, std::vector<double>& fpp) {
  // The forward sweep of the tridiagonal system keeps elimination factors in fpp and reduced
  // right-hand sides in u until the back substitution turns fpp into second derivatives. Example:
  // two points with natural ends skip the middle loop, fpp[1] = (0 - 0)/(0 + 1) = 0 and fpp[0] = 0
  // * 0 + 0, so the spline is the straight line.
  const size_t n = std::min(x.size(), y.size());
  fpp.assign(n, 0.0);
  if (n < 2) return;
  std::vector<double> u(n, 0.0);
  if (slope1 <= kNaturalEnd) {
    fpp[0] = -0.5;
    u[0] = (3.0 / (x[1] - x[0])) * ((y[1] - y[0]) / (x[1] - x[0]) - slope1);
  }
  for (size_t i = 1; i + 1 < n; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * fpp[i - 1] + 2.0;
    fpp[i] = (sig - 1.0) / p;
    u[i] = ((((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) * 6.0 /
             (x[i + 1] - x[i - 1])) -
            sig * u[i - 1]) /
           p;
  }
  double qn = 0.0, un = 0.0;
  if (slope2 <= kNaturalEnd) {
    qn = 0.5;
    un = (3.0 / (x[n - 1] - x[n - 2])) * (slope2 - (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]));
  }
  // At a natural end qn = un = 0, so the last second derivative comes out as 0.
  fpp[n - 1] = (un - qn * u[n - 2]) / (qn * fpp[n - 2] + 1.0);
  for (size_t k = n - 1; k-- > 0;) fpp[k] = fpp[k] * fpp[k + 1] + u[k];
}

double radexsplintrp(const std::vector<double>& xin, const std::vector<double>& y,
                     const std::vector<double>& fpp, double x) {
  // With mismatched lengths only the common prefix is used.
  const size_t n = std::min({xin.size(), y.size(), fpp.size()});
  if (n == 0) return 0.0;
  if (n == 1) return y[0];
  size_t lo = 0, hi = n - 1;
  // Example: xin = {1, 2, 4}, x = 3 gives k = 1, and since xin[1] = 2 is not above 3, lo = 1 and
  // hi = 2. Then h = 2 and a = b = 0.5, so with zero fpp the result is 0.5·y[1] + 0.5·y[2].
  while (hi - lo > 1) {
    const size_t k = (hi + lo) / 2;
    if (xin[k] > x)
      hi = k;
    else
      lo = k;
  }
  double h = xin[hi] - xin[lo];
  if (h == 0.0) {
    write_block({"Warning: bad xin input in splintrp", " "}, kOut);
    h = 1.0;
  }
  const double a = (xin[hi] - x) / h;
  const double b = (x - xin[lo]) / h;
  return ((a * a * a - a) * fpp[lo] + (b * b * b - b) * fpp[hi]) * (h * h) / 6.0 + (a * y[lo] + b * y[hi]);
}

std::string data_line_problem(const ListReader& reader, const InputError& error) {
  const std::string problem = error.problem();
  // At the end of the file the reader counts one record past the last line.
  if (starts_with(problem, "end of file"))
    return "The file ends after line " + std::to_string(reader.record() - 1) + problem.substr(11);
  return "Line " + std::to_string(reader.record()) + ": " + problem;
}

TwoColumnData read_two_column_file(const std::string& path, size_t max_rows) {
  TwoColumnData d;
  std::ifstream in(path);
  if (path.empty() || !in) {
    d.error = "The file can not be opened for reading!";
    return d;
  }
  ListReader reader(in, path);
  try {
    // Reading stops after max_rows pairs; further rows are left unread without an error.
    while (d.x.size() < max_rows && reader.next_data_record()) {
      double f = 0, v = 0;
      reader.read(f, v);
      // !(f > last) also rejects an equal frequency and a NaN, so the spline never gets two equal
      // abscissae from this reader.
      if (!d.x.empty() && !(f > d.x.back())) {
        d.error = "The frequencies do not ascend at line " + std::to_string(reader.record()) + ": " +
                  free_form(f) + " follows " + free_form(d.x.back());
        return d;
      }
      d.x.push_back(f);
      d.y.push_back(v);
    }
  } catch (const InputError& e) {
    d.error = data_line_problem(reader, e);
    return d;
  }
  if (d.x.size() < 2)
    d.error = "The file holds " + std::to_string(d.x.size()) +
              " data lines; at least two are needed for the interpolation!";
  return d;
}

// Not-a-number values are left out, but each kept pair carries its original position. Sorting the
// pairs orders equal values by that position.
NearestIndex::NearestIndex(const std::vector<double>& values) {
  sorted_.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    if (!std::isnan(values[i])) sorted_.emplace_back(values[i], static_cast<long>(i));
  std::sort(sorted_.begin(), sorted_.end());
}

// Example: values {5, 3, 5} and f = 4 sort to (3,1), (5,0), (5,2). lower_bound gives p = 1 and d =
// 1; the left run yields position 1 and the right run positions 0 and 2, so 0 is returned.
long NearestIndex::find(double f) const {
  if (sorted_.empty() || std::isnan(f)) return -1;
  const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), f,
                                   [](const std::pair<double, long>& p, double v) { return p.first < v; });
  const long p = static_cast<long>(it - sorted_.begin());
  const long n = static_cast<long>(sorted_.size());
  auto dist = [&](long i) { return std::fabs(sorted_[i].first - f); };
  double d = HUGE_VAL;
  if (p > 0) d = std::min(d, dist(p - 1));
  if (p < n) d = std::min(d, dist(p));
  // Distances grow away from f on both sides, so every position at the
  // smallest distance lies in one run around the bracket.
  long best = -1;
  for (long i = p - 1; i >= 0 && dist(i) == d; --i)
    if (best < 0 || sorted_[i].second < best) best = sorted_[i].second;
  for (long i = p; i < n && dist(i) == d; ++i)
    if (best < 0 || sorted_[i].second < best) best = sorted_[i].second;
  return best;
}

void importbackgroundfile(int r) {
  auto& lc = lumoracore;
  import_range_file(r, {"ImportBackgroundFile", "background", "ContentBackgroundFile",
                        "NumBackgroundDataPoints", trim(lc.backgroundfilennames(r)), &lc.backgroundfromfile});
}

void importdustfile(int r) {
  auto& lc = lumoracore;
  import_range_file(r, {"ImportDustFile", "dust", "ContentDustFile", "NumDustDataPoints",
                        trim(lc.dustfilennames(r)), &lc.dusttaufromfile});
}

}  // namespace velor
