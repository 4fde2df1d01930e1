/*
 * Reads the values an external model program wrote into its output files in the run directory, and
 * stores them in atoncefunctionlocal(slot, observation file, y column, point).
 * readdataoffitfunction zeroes the calling thread's slot, then sends each output file to the text
 * reader or the FITS reader. Per y column, the text reader either stores y values directly, or
 * copies shifted x and y values into functioncalling's work arrays. Meanwhile a ModelPointTracker
 * notes the extreme points and whether the model x values differ from the observed ones. On a
 * difference, resample_model_output maps the values; otherwise store_points copies them point by
 * point. A missing, unopenable or empty file sets its values to valueemptyoutputfile.
 */
#include "framework/output_reader.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <vector>

#include "framework/external_run.h"
#include "framework/fits_reader.h"
#include "framework/functioncalling.h"
#include "framework/resampling.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/text.h"

namespace velor {

namespace fs = std::filesystem;

// The sentinels 1e99 and -1e99 make the first real point replace both extremes. A fresh start is
// needed before each y column.
void ModelPointTracker::start(int colx) {
  resamplingflag = 0;
  firstpointoutputfile.allocate(colx);
  lastpointoutputfile.allocate(colx);
  firstpointoutputfile.fill(1e99);
  lastpointoutputfile.fill(-1e99);
  firstpointvalue = 0.0;
  lastpointvalue = 0.0;
}

// A point becomes the first point only when every one of its m coordinates is at or below the
// current first point's coordinates; the last point works the other way. Example: the first point
// is (1, 5) and the new point is (0, 6); since 6 > 5 it is not the lowest. With m = 0 both values
// simply take v, so they end with the last point's value.
void ModelPointTracker::update_extremes(int m, const double* x, double v) {
  if (m == 0) {
    firstpointvalue = lastpointvalue = v;
    return;
  }
  bool lowest = true, highest = true;
  for (int c = 1; c <= m; ++c) {
    if (x[c - 1] > firstpointoutputfile(c)) lowest = false;
    if (x[c - 1] < lastpointoutputfile(c)) highest = false;
  }
  if (lowest) {
    for (int c = 1; c <= m; ++c) firstpointoutputfile(c) = x[c - 1];
    firstpointvalue = v;
  }
  if (highest) {
    for (int c = 1; c <= m; ++c) lastpointoutputfile(c) = x[c - 1];
    lastpointvalue = v;
  }
}

// The resampling flag is set by a point past the observed count or by any exact coordinate
// difference; there is no tolerance, unlike take_points. Only min(numberxcolumns, colx)
// coordinates are compared.
void checkresamplingflag(int colx, int NumOut, int point, const Array<double, 1>& x, double value,
                         ModelPointTracker& tracker) {
  const Variables& v = variables;
  const int m = std::min(v.numberxcolumns(NumOut), colx);
  if (tracker.resamplingflag == 0 && m >= 1) {
    if (point > v.lengthexpdata(NumOut)) {
      tracker.resamplingflag = 1;
    } else {
      for (int c = 1; c <= m; ++c)
        if (x(c) != v.expdatax(NumOut, point, c)) tracker.resamplingflag = 1;
    }
  }
  tracker.update_extremes(m, x.data(), value);
}

// With one output file per observation file, the number is put before the last dot. For example,
// "model.out" for file 2 becomes "model_2.out", "a.b.c" becomes "a.b_2.c", and "result" becomes
// "result_2".
std::string output_file_name(int NumOut) {
  std::string name = trim_left(functioncalling.fitfktoutput(NumOut));
  name = trim_right(name);
  if (variables.numoutputfilesequalnumexpfiles) {
    const std::string tag = "_" + std::to_string(NumOut);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
      name += tag;
    else
      name.insert(dot, tag);
  }
  return name;
}

// When the shift is fitted, the value of parameter "VELOROutputLSRAdjustementName<NumOut>" in
// paramset(1, k) is copied into lsradjustement, so the stored shift follows the current parameter
// set. If the name is not in the list, the last stored shift is used.
double current_lsr_adjustment(int NumOut) {
  Variables& v = variables;
  if (v.lsradjustementfitflag(NumOut)) {
    const std::string wanted = "VELOROutputLSRAdjustementName" + std::to_string(NumOut);
    for (int k = 1; k <= v.parameternumber; ++k) {
      if (trim(v.fitparametername(k)) == wanted) {
        v.lsradjustement(NumOut) = v.paramset(1, k);
        break;
      }
    }
  }
  return v.lsradjustement(NumOut);
}

namespace {

std::string es(double v) { return fmt_es(v, 25, 15); }

// One data line of a text output file, read once per call.
struct DataLine {
  int f = 0;     // observation file the line belongs to
  int p = 0;     // point of that file
  bool ignored = false;  // beyond the largest number of points (y values only)
  std::vector<double> x;
  std::vector<double> y;
};

// a is the caller's array; slot is this thread's first index; nl is the largest number of points
// per observation file; colx is the number of x columns the observation arrays hold.
struct ReadContext {
  Array<double, 4>* a = nullptr;
  int slot = 0;
  int n = 1;
  int nf = 0;
  int nl = 0;
  int colx = 0;
  Array<int, 2> counter;  // counter_lines_output(0:n-1, numberoutputfiles)
};

void report_cannot_open(const std::string& path, double value) {
  write_block({" ", " ", indent(11, "Error in subroutine ReadDataOfFitFunction:"),
               indent(13, "Can not open output file " + path),
               indent(13, "Set all model function values for this output file to " + es(value) + "!"),
               " "},
              kOut);
}

void report_empty(const std::string& path, double value) {
  write_block(
      {" ", " ", indent(11, "Error in subroutine ReadDataOfFitFunction:"), indent(13, "Output file " + path),
       indent(13, "is empty. Set all model function values for this output file to " + es(value) + "!"),
       " "},
      kOut);
}

void report_unreadable_line(const std::string& path, int line, int NumOut, const std::string& why) {
  const std::string what =
      "Can not read line " + fmt_i(line, 5) + " of the " + fmt_i(NumOut, 4) + "th model output file!";
  const std::string file = "File: " + path;
  const std::string reason = "Reason: " + why;
  write_block({"", indent(11, "Error in subroutine ReadDataOfFitFunction:"), indent(13, what),
               indent(13, file), indent(13, reason), "", indent(13, "Assume empty line!")},
              {Channel::Log});
  write_block({" ", " ", " ", indent(11, "Error in subroutine ReadDataOfFitFunction:"), indent(13, what),
               indent(13, file), indent(13, reason), " ", indent(13, "Assume empty line!")},
              kOut);
}

[[noreturn]] void fail_work_allocation(int n, int lines, int colx) {
  fatal({" ", indent(3, "Error in subroutine ReadDataOfFitFunction:"),
         indent(3, "Can not allocate the following variables:"),
         indent(5, "- xPointsModel_output(0:NumberOfUsedThreads - 1, NumberLinesOutputFiles, colx)"),
         indent(5, "- valuesModel_output(0:NumberOfUsedThreads - 1, NumberLinesOutputFiles)"), " ",
         indent(3, "Used parameters:"), " ", indent(5, "- NumberOfUsedThreads = " + fmt_i(n, 8)),
         indent(5, "- NumberLinesOutputFiles = " + fmt_i(lines, 8)), indent(5, "- colx = " + fmt_i(colx, 8)),
         " ", " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

[[noreturn]] void fail_no_observation_file(int NumOut, int nf) {
  fatal({" ", indent(3, "Error in subroutine ReadDataOfFitFunction:"),
         indent(3, "Output file " + std::to_string(NumOut) + " belongs to no observation file (there are " +
                       std::to_string(nf) + ")."),
         indent(3, "Register one output file per observation file, or set AllInOneOutputFile."), " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

// With all data in one output file, every observation file in the array gets the value; otherwise
// only file NumOut does. Only points 1 to nl are set.
void fill_empty_value(ReadContext& ctx, int NumOut) {
  Array<double, 4>& a = *ctx.a;
  const double value = variables.valueemptyoutputfile(NumOut);
  const long f_lo = variables.allinoneoutputfile ? a.lbound(2) : NumOut;
  const long f_hi = variables.allinoneoutputfile ? a.ubound(2) : NumOut;
  for (long f = f_lo; f <= f_hi; ++f)
    for (long j = a.lbound(3); j <= a.ubound(3); ++j)
      for (long p = 1; p <= ctx.nl; ++p) a(ctx.slot, f, j, p) = value;
}

// Observation file and point of data line `ieff`: the own file, or, with all
// data in one file, the lines dealt to the files in order (surplus lines fall
// to the last file).
void place_line(int NumOut, int ieff, int nf, int prev_p, int& f, int& p) {
  // Example: lengths 3, 4 and 5, and ieff = 6. 3 < 6 gives before = 3, then 3 + 4 >= 6 gives f = 2
  // and p = 3. ieff = 13 falls to file 3 as point 6, past its five points. With separate files, p
  // continues from the previous kept row.
  const Variables& v = variables;
  if (!v.allinoneoutputfile) {
    f = NumOut;
    p = prev_p + 1;
    return;
  }
  int before = 0;
  f = nf;
  for (int k = 1; k <= nf - 1; ++k) {
    if (before + v.lengthexpdata(k) >= ieff) {
      f = k;
      break;
    }
    before += v.lengthexpdata(k);
  }
  p = ieff - before;
}

// "NaN" is replaced as text before parsing. A blank replacement string falls back to "0.00".
std::string replace_nan(const std::string& text) {
  std::string repl = trim(variables.nanreplacestring);
  if (repl.empty()) repl = "0.00";
  return replace_all(text, "NaN", repl);
}

// Exactly count reals are read from the line. A parse failure returns false with the reader's
// reason in `why`.
bool read_numbers(const std::string& text, size_t count, std::vector<double>& out, std::string& why) {
  std::istringstream in(text);
  ListReader r(in, "data line");
  try {
    out = r.read_reals(count);
  } catch (const InputError& e) {
    why = e.problem();  // the report names the file and the line itself
    return false;
  }
  return true;
}

// Reads the data lines of a text output file. Header lines (the first
// numberheaderlines physical lines), blank lines, comment lines and lines
// whose text before the comment marker is blank are skipped wherever they
// stand; an unreadable line is reported once and skipped. nullopt when the
// file exists but cannot be opened; a missing file has no data lines.
std::optional<std::vector<DataLine>> read_text_output(const fs::path& path, int NumOut, const ReadContext& ctx) {
  const Variables& v = variables;
  std::vector<DataLine> rows;
  std::error_code ec;
  // A missing file yields no rows, which the caller reports as empty rather than as unopenable. A
  // directory yields nullopt.
  if (!fs::exists(path, ec)) return rows;
  std::ifstream in(path);
  if (!in.is_open() || fs::is_directory(path, ec)) return std::nullopt;

  const int headers = v.numberheaderlines(NumOut);
  const std::string marker = trim(v.characterforcomments(NumOut));
  const bool onlyy = v.onlyycolumn(NumOut) != 0;
  const bool limit = !v.allinoneoutputfile && onlyy;
  const int max_lines = limit ? v.lengthexpdata(NumOut) : -1;

  std::string line;
  int i = 0, prev_p = 0;
  while (std::getline(in, line)) {
    ++i;
    // A trailing carriage return is dropped so that lines with Windows line endings still parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Header lines are counted as physical lines, blank ones included.
    if (i <= headers || trim(line).empty()) continue;
    std::string data = line;
    if (!marker.empty()) {
      // A marker at the very start of the line makes it a comment line. A marker later in the line
      // cuts it, and a blank remainder skips it too.
      if (starts_with(line, marker)) continue;
      const size_t at = line.find(marker);
      if (at != std::string::npos) data = line.substr(0, at);
      if (trim(data).empty()) continue;
    }
    // With separate files holding y values only, reading stops after lengthexpdata(NumOut) kept
    // lines.
    if (limit && static_cast<int>(rows.size()) >= max_lines) break;

    DataLine row;
    // rows.size() + 1 counts only kept rows, so an unreadable line, skipped before push_back,
    // takes no point.
    place_line(NumOut, static_cast<int>(rows.size()) + 1, ctx.nf, prev_p, row.f, row.p);
    // The number of values expected on a line is mx + my, where both are taken from the
    // observation file the line falls to. A file with y values only has no x columns.
    const int mx = onlyy ? 0 : std::max(v.numberxcolumns(row.f), 0);
    const int my = std::max(v.numberycolumns(row.f), 0);
    // Such rows are counted but not parsed, so they cost nothing and are never stored.
    if (onlyy && row.p > ctx.nl) {
      row.ignored = true;
    } else {
      std::vector<double> values;
      std::string why;
      if (!read_numbers(replace_nan(data), static_cast<size_t>(mx + my), values, why)) {
        report_unreadable_line(path.string(), i, NumOut, why);
        continue;
      }
      // Only the x columns the observation arrays hold take part.
      row.x.assign(values.begin(), values.begin() + std::min(mx, ctx.colx));
      row.y.assign(values.begin() + mx, values.end());
    }
    prev_p = row.p;
    rows.push_back(std::move(row));
  }
  return rows;
}

void allocate_work_arrays(int n, int lines, int colx) {
  FunctionCalling& fc = functioncalling;
  free_if_allocated(fc.xpointsmodel_output);
  free_if_allocated(fc.valuesmodel_output);
  try {
    fc.xpointsmodel_output.allocate(Dim{0, n - 1}, lines, colx);
    fc.valuesmodel_output.allocate(Dim{0, n - 1}, lines);
  } catch (const std::bad_alloc&) {
    fail_work_allocation(n, lines, colx);
  }
}

void release_work_arrays() {
  free_if_allocated(functioncalling.xpointsmodel_output);
  free_if_allocated(functioncalling.valuesmodel_output);
}

// A y column missing from a row gives 0.
double y_value(const DataLine& row, int j) {
  return j >= 1 && static_cast<size_t>(j) <= row.y.size() ? row.y[static_cast<size_t>(j - 1)] : 0.0;
}

// Values of a file that holds y values only go straight to their points.
int store_y_only(ReadContext& ctx, const std::vector<DataLine>& rows, int j) {
  // The return value counts every row, including ignored ones and rows past nl.
  for (const DataLine& row : rows)
    if (!row.ignored && row.p <= ctx.nl) (*ctx.a)(ctx.slot, row.f, j, row.p) = y_value(row, j);
  return static_cast<int>(rows.size());
}

// Reads the x and y values of y column j into the work arrays, shifted by the
// LSR adjustment, and decides whether the model points coincide with the
// observed ones (within 1e-4).
int take_points(ReadContext& ctx, const std::vector<DataLine>& rows, int NumOut, int j,
                ModelPointTracker& tracker) {
  FunctionCalling& fc = functioncalling;
  // The shift is subtracted from each x value. The shifted values feed both the work arrays and
  // the comparison with the observed x values.
  const double shift = current_lsr_adjustment(NumOut);
  std::vector<double> x(static_cast<size_t>(std::max(ctx.colx, 1)));
  int ieff = 0;
  for (const DataLine& row : rows) {
    ++ieff;
    const int m = static_cast<int>(row.x.size());
    for (int c = 1; c <= m; ++c) {
      x[static_cast<size_t>(c - 1)] = shift != 0.0 ? row.x[static_cast<size_t>(c - 1)] - shift
                                                   : row.x[static_cast<size_t>(c - 1)];
      fc.xpointsmodel_output(ctx.slot, ieff, c) = x[static_cast<size_t>(c - 1)];
    }
    const double value = y_value(row, j);
    fc.valuesmodel_output(ctx.slot, ieff) = value;
    tracker.update_extremes(m, x.data(), value);
    if (tracker.resamplingflag == 0 && row.p <= ctx.nl) {
      // An absolute tolerance of 1e-4 applies: observed 1.0 against model 1.00005 differs by 5e-5
      // and keeps the flag at 0. The isnan test is needed because a difference involving NaN is
      // never >= 1e-4.
      for (int c = 1; c <= m; ++c)
        if (std::abs(x[static_cast<size_t>(c - 1)] - variables.expdatax(row.f, row.p, c)) >= 1e-4 ||
            std::isnan(x[static_cast<size_t>(c - 1)]))
          tracker.resamplingflag = 1;
    }
  }
  return ieff;
}

// With separate files, or with no rows (the FITS path), work entry p goes to point p of NumOut.
// With one combined file, the q-th row goes to its placed observation file and point.
void store_points(ReadContext& ctx, const std::vector<DataLine>* rows, int NumOut, int j, int ieff) {
  const FunctionCalling& fc = functioncalling;
  Array<double, 4>& a = *ctx.a;
  if (!variables.allinoneoutputfile || rows == nullptr) {
    for (int p = 1; p <= std::min(ctx.nl, ieff); ++p) a(ctx.slot, NumOut, j, p) = fc.valuesmodel_output(ctx.slot, p);
    return;
  }
  int q = 0;
  for (const DataLine& row : *rows) {
    ++q;
    if (row.p <= ctx.nl) a(ctx.slot, row.f, j, row.p) = fc.valuesmodel_output(ctx.slot, q);
  }
}

// Each y column gets a fresh tracker. For files with y values only the tracker is never updated,
// so the flag stays 0 and no resampling follows.
void read_text_file(ReadContext& ctx, int NumOut, const fs::path& path) {
  const Variables& v = variables;
  const std::optional<std::vector<DataLine>> rows = read_text_output(path, NumOut, ctx);
  const double empty_value = v.valueemptyoutputfile(NumOut);
  if (!rows) {
    report_cannot_open(path.string(), empty_value);
    fill_empty_value(ctx, NumOut);
    return;
  }
  if (rows->empty()) {
    report_empty(path.string(), empty_value);
    fill_empty_value(ctx, NumOut);
    return;
  }
  const bool onlyy = v.onlyycolumn(NumOut) != 0;
  const int lines = static_cast<int>(rows->size());
  for (int j = 1; j <= v.numberycolumns(NumOut); ++j) {
    ModelPointTracker tracker;
    tracker.start(ctx.colx);
    int ieff = 0;
    if (onlyy) {
      ieff = store_y_only(ctx, *rows, j);
    } else {
      allocate_work_arrays(ctx.n, lines, ctx.colx);
      ieff = take_points(ctx, *rows, NumOut, j, tracker);
    }
    // The point count of this thread and output file is kept for the next call, where the FITS
    // reader starts from it.
    ctx.counter(ctx.slot, NumOut) = ieff;
    if (tracker.resamplingflag == 1)
      resample_model_output(*ctx.a, NumOut, j, ieff, tracker, ctx.colx);
    else if (!onlyy)
      store_points(ctx, &*rows, NumOut, j, ieff);
    release_work_arrays();
  }
}

void read_fits_output(ReadContext& ctx, int NumOut, const fs::path& path) {
  const Variables& v = variables;
  std::error_code ec;
  const double empty_value = v.valueemptyoutputfile(NumOut);
  // A missing file, or a regular file of size zero, counts as empty. Any other case is left to
  // readfitsfile to accept or refuse.
  if (!fs::exists(path, ec) || (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0)) {
    report_empty(path.string(), empty_value);
    fill_empty_value(ctx, NumOut);
    return;
  }
  const bool onlyy = v.onlyycolumn(NumOut) != 0;
  for (int j = 1; j <= v.numberycolumns(NumOut); ++j) {
    ModelPointTracker tracker;
    tracker.start(ctx.colx);
    // The count starts from the stored value, so it stays as it was when readfitsfile refuses the
    // file.
    int count = ctx.counter(ctx.slot, NumOut);
    readfitsfile(*ctx.a, NumOut, path.string(), count, tracker, ctx.n, ctx.nf, static_cast<int>(ctx.a->ubound(3)),
                 ctx.nl, ctx.colx);
    ctx.counter(ctx.slot, NumOut) = count;
    const int ieff = count;
    if (tracker.resamplingflag == 1)
      resample_model_output(*ctx.a, NumOut, j, ieff, tracker, ctx.colx);
    else if (!onlyy && functioncalling.valuesmodel_output.allocated())
      store_points(ctx, nullptr, NumOut, j, std::min(ieff, static_cast<int>(functioncalling.valuesmodel_output.ubound(2))));
    release_work_arrays();
  }
}

}  // namespace

void readdataoffitfunction(Array<double, 4>& atoncefunctionlocal, int numberoutputfiles,
                           int numberofusedthreads, int numberexpfiles, int maxexplength,
                           int maxcoly, int colx) {
  (void)maxcoly;
  ReadContext ctx;
  ctx.a = &atoncefunctionlocal;
  // Each thread writes only its own first index, so threads reading in parallel do not share model
  // values.
  ctx.slot = getthreadnumber();
  ctx.n = std::max(numberofusedthreads, 1);
  ctx.nf = numberexpfiles;
  ctx.nl = maxexplength;
  ctx.colx = colx;
  ctx.counter.allocate(Dim{0, ctx.n - 1}, std::max(numberoutputfiles, 0));

  Array<double, 4>& a = atoncefunctionlocal;
  // The whole slot is zeroed first, so points no output file fills stay 0.
  for (long f = a.lbound(2); f <= a.ubound(2); ++f)
    for (long j = a.lbound(3); j <= a.ubound(3); ++j)
      for (long p = a.lbound(4); p <= a.ubound(4); ++p) a(ctx.slot, f, j, p) = 0.0;

  const fs::path dir = run_directory();
  for (int NumOut = 1; NumOut <= numberoutputfiles; ++NumOut) {
    // Without a combined output file, output file k belongs to observation file k, so more output
    // files than observation files ends the run.
    if (!variables.allinoneoutputfile && NumOut > numberexpfiles) fail_no_observation_file(NumOut, numberexpfiles);
    const fs::path path = join(dir, output_file_name(NumOut));
    // Format 2 is read as a FITS image. Any other value is read as text.
    if (variables.outputfileformat(NumOut) == 2)
      read_fits_output(ctx, NumOut, path);
    else
      read_text_file(ctx, NumOut, path);
  }
}

}  // namespace velor
