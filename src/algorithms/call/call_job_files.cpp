/*
 * Reads and writes the files that call mode shares with the front-end in the job directory. Each
 * reader checks that its file exists, opens it through ListReader and turns any InputError into a
 * JobFileError that names the set or file involved. Each writer opens a WholeFile, stops at once
 * if it cannot be created, and throws if finish() reports that the file was not written whole. The
 * set logs use the fit flags in functioncallpython.ia to choose which entries of a full parameter
 * vector count as free values.
 */
#include "algorithms/call/call_job_files.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "algorithms/call/functioncallpython.h"
#include "algorithms/iteration_report.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace velor::call {

namespace fs = std::filesystem;

namespace {

// Gives the plain decimal text of a count, used for set numbers and counts in the error texts and
// in the per-set file names.
std::string number_text(long long n) { return std::to_string(n); }

// A job file opened for writing (an old one is replaced). The front-end
// reads these files: one that cannot be written whole is removed.
void check_created(const WholeFile& file) {
  if (!file.is_open()) throw JobFileError(cannot_create_text(file.path()));
}

void finish_writing(WholeFile& file) {
  if (!file.finish()) throw JobFileError(incomplete_file_removed_text(file.path()));
}

// ListReader::open signals failure with an InputError; this converts it into the JobFileError that
// callers of the job-file functions expect.
ListReader open_for_reading(const fs::path& path) {
  try {
    return ListReader::open(path);
  } catch (const InputError&) {
    throw JobFileError("Can not open the file " + path.string());
  }
}

// Any error while checking existence is held in ec and reads as a missing file, so this function
// itself never throws.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

Array<double, 2> read_new_parameters(const fs::path& jobdir, int nres, int np) {
  const fs::path path = jobdir / kNewParametersFile;
  Array<double, 2> sets(nres, np);
  // With no sets asked for, an empty table comes back and the file is never looked at, so it need
  // not exist.
  if (nres < 1) return sets;
  if (!file_exists(path))
    throw JobFileError("The file " + path.string() + " does not exist; it must hold the " + number_text(nres) +
                       " parameter set(s) to evaluate.");
  ListReader in = open_for_reading(path);
  // When np is below 1 the loop body never runs, so nothing is read and every row stays as
  // allocated.
  for (int i = 1; i <= nres && np >= 1; ++i) {
    std::vector<double> values;
    try {
      // A short or malformed set ends the read with a message such as "Parameter set 2 of 3 cannot
      // be read: …", followed by the reader's own text.
      values = in.read_reals(static_cast<size_t>(np));
    } catch (const InputError& e) {
      throw JobFileError("Parameter set " + number_text(i) + " of " + number_text(nres) + " cannot be read: " +
                         e.what());
    }
    // An infinite value is a number (outside every limit, so its set is
    // refused); NaN would pass every limit test and be evaluated.
    for (int j = 1; j <= np; ++j) {
      if (std::isnan(values[j - 1]))
        throw JobFileError("Parameter set " + number_text(i) + " in the file " + path.string() + " gives value " +
                           number_text(j) + " as " + trim(free_form(values[j - 1])) + ", which is not a number.");
      sets(i, j) = values[j - 1];
    }
  }
  return sets;
}

std::optional<double> read_gradient_step(const fs::path& jobdir) {
  const fs::path path = jobdir / kGradientFlagFile;
  // No flag file means gradient mode is not requested; the caller receives nullopt and nothing is
  // opened.
  if (!file_exists(path)) return std::nullopt;
  ListReader in = open_for_reading(path);
  double step = 0.0;
  try {
    in.read(step);
  } catch (const InputError& e) {
    throw JobFileError(std::string("The relative step of the derivatives cannot be read: ") + e.what());
  }
  // Rejects a step of 0, NaN or ±infinity, because each of these would make the relative
  // derivative step useless; any other finite value, negative ones included, is accepted.
  if (!std::isfinite(step) || step == 0.0)
    throw JobFileError("The file " + path.string() + " gives the relative step of the derivatives as " +
                       trim(free_form(step)) + "; it must be a finite number other than 0.");
  return step;
}

void remove_input_files(const fs::path& jobdir) {
  // fs::remove reports a file that is already gone as false without setting ec, so only a file
  // that exists but cannot be removed raises the error.
  for (const char* name : {kNewParametersFile, kGradientFlagFile}) {
    std::error_code ec;
    fs::remove(jobdir / name, ec);
    if (ec) throw JobFileError(cannot_remove_text(jobdir / name, ec));
  }
}

bool read_best_values(const fs::path& jobdir, int nres, int nf, int nl) {
  Variables& V = variables;
  for (int i = 1; i <= nres; ++i)
    for (int k = 1; k <= nf; ++k) {
      // For set 2 and observation file 3 the suffix is "_call__2__3.dat", which gives
      // "best_model_function_values_call__2__3.dat" and "best_chi2_values_call__2__3.dat".
      const std::string pair = "_call__" + number_text(i) + "__" + number_text(k) + ".dat";
      const fs::path model = jobdir / ("best_model_function_values" + pair);
      const fs::path chi2 = jobdir / ("best_chi2_values" + pair);
      // Returns as soon as either file of a pair is missing; the values of pairs read before that
      // stay in the tables.
      if (!file_exists(model) || !file_exists(chi2)) return false;
      ListReader m = open_for_reading(model), c = open_for_reading(chi2);
      for (int j = 1; j <= nl; ++j) {
        try {
          // Both files are read in step: value j of each goes to point j, y column 1, of set i and
          // file k.
          m.read(V.bestsitesmodelvalues(i, k, j, 1));
          c.read(V.bestsiteschi2values(i, k, j, 1));
        } catch (const InputError& e) {
          throw JobFileError("The best values of set " + number_text(i) + " and observation file " +
                             number_text(k) + " need " + number_text(nl) + " values: " + e.what());
        }
      }
    }
  return true;
}

void write_chi2_values(const fs::path& jobdir, const Array<double, 1>& chi2, int nres) {
  WholeFile out(jobdir / kChi2ValuesFile);
  check_created(out);
  // One list item per line, in set order 1..nres; the front-end matches line i to set i.
  for (int i = 1; i <= nres; ++i) out.out() << list_item(chi2(i)) << '\n';
  finish_writing(out);
}

void write_covariance_matrix(const fs::path& jobdir, const Array<double, 2>& alpha, int np) {
  WholeFile out(jobdir / kCovarianceFile);
  check_created(out);
  // Row-major order: all of row 1, then row 2, and so on, np·np lines in all.
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j <= np; ++j) out.out() << list_item(alpha(i, j)) << '\n';
  finish_writing(out);
}

void write_set_logs(const fs::path& jobdir, int i, double chi2, std::span<const double> a) {
  WholeFile files(jobdir / ("log_input-files__single_call__" + number_text(i) + ".dat"));
  check_created(files);
  write_input_file_texts(files.out(), a);
  finish_writing(files);

  const Array<int, 1>& ia = functioncallpython.ia;
  std::vector<double> freevalues;
  // Takes the shorter of the flag and value lengths so that neither is indexed past its end; the
  // free values keep parameter order.
  const int n = static_cast<int>(std::min(ia.size(), a.size()));
  for (int j = 1; j <= n; ++j)
    if (ia(j)) freevalues.push_back(a[j - 1]);
  WholeFile line(jobdir / ("log_lines__single_call__" + number_text(i) + ".dat"));
  check_created(line);
  // Writes the chi-square in a 26-wide exponent field with 15 decimals, then five blanks, then the
  // free-value parameter text.
  line.out() << fmt("(ES26.15,5x,A)", {chi2, buildparametertext(freevalues, ia)}) << '\n';
  finish_writing(line);
}

}  // namespace velor::call
