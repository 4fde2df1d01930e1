// Background and dust files of the frequency ranges, the natural cubic spline
// that puts their values on the observed channels, and the nearest-value
// lookup that the other set-up imports share.
//
// The importers themselves (importbackgroundfile, importdustfile) are declared
// with the parameter reader's steps, which call them range by range.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/list_reader.h"

namespace velor {

// Second derivatives of the cubic spline through (x, y). A slope above 9.9e37
// makes that end natural (second derivative 0). Needs at least two points;
// with fewer, fpp is all zero.
void radexsplcoeff(const std::vector<double>& x, const std::vector<double>& y, double slope1,
                   double slope2, std::vector<double>& fpp);

// The spline at `x` (bisection on ascending abscissae; beyond the ends the
// cubic of the end interval). An interval of zero width prints a warning and
// is evaluated with width 1.
double radexsplintrp(const std::vector<double>& xin, const std::vector<double>& y,
                     const std::vector<double>& fpp, double x);

// A failed free-format read of a data file as "Line <n>: <what went wrong>"
// or "The file ends after line <n> while reading value <k> of <m>", for a
// message that names the file already.
std::string data_line_problem(const ListReader& reader, const InputError& error);

// A file of (frequency, value) pairs, each pair one free-format read: it starts
// on a new line, goes on to the next when a line holds too few numbers and
// skips the rest of its last line; blank lines are skipped.
struct TwoColumnData {
  std::vector<double> x;
  std::vector<double> y;
  std::string error;  // empty when the file was read soundly
};

// Reads at most `max_rows` pairs. An error is reported (never a silent zero
// row) for a file that cannot be opened, a token that is no number, a file
// that ends inside a pair, frequencies that do not ascend strictly, or fewer
// than two pairs.
TwoColumnData read_two_column_file(const std::string& path, size_t max_rows = 10'000'000);

// First position of the smallest |value - f| among `values` (positions that
// hold not-a-number are passed over), found by bisection over a sorted copy.
class NearestIndex {
 public:
  explicit NearestIndex(const std::vector<double>& values);
  // 0-based position, or -1 when there is none (no values, f not a number).
  long find(double f) const;

 private:
  std::vector<std::pair<double, long>> sorted_;
};

}  // namespace velor
