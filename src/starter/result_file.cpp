/*
 * Writes the result file that rank 0 leaves after the driver has run. result_sets_to_write bounds
 * the driver's set count, and write_result lays out the records. Each record is written through
 * one of four Formats that are parsed once. write_result_file wraps the writing in a WholeFile and
 * turns an open or finish failure into an OutputError. remove_earlier_result_file runs in read_job
 * before the job files are read, so a stale file from an earlier call cannot pass for this one's.
 */
#include "starter/result_file.h"

#include <algorithm>
#include <system_error>

#include "support/format.h"
#include "support/whole_file.h"

namespace velor {

namespace {

int extent(size_t n) { return static_cast<int>(n); }

}  // namespace

int result_sets_to_write(const JobArgs& job) {
  const int allocated = extent(job.finalparameterset.extent(1));
  // qualitylimit 5 with 3 sets allocated writes 3 sets, and a driver that lowers it to -1 writes
  // none.
  return std::clamp(job.qualitylimit, 0, allocated);
}

void write_result(std::ostream& out, const JobArgs& job) {
  static const Format status_layout = Format::parse("(I30)");
  static const Format value_layout = Format::parse("(ES27.15E3)");
  static const Format model_layout = Format::parse("(1x,ES27.15E3,1x,ES27.15E3)");
  static const Format table_layout = Format::parse("(4(1x,ES27.15E3))");

  const int sets = result_sets_to_write(job);
  // The loop bounds come from the array extents, not from the stored command-line values: np is
  // dimension 2 of the parameter table, and nf, nl and ny are the file, point and y-column
  // dimensions of fitfunctionout.
  const int np = extent(job.parametersetorg.extent(2));
  const int nf = extent(job.fitfunctionout.extent(2));
  const int nl = extent(job.fitfunctionout.extent(3));
  const int ny = extent(job.fitfunctionout.extent(4));

  out << status_layout.write({static_cast<long long>(job.status)}) << '\n';
  for (int s = 1; s <= sets; ++s) {
    for (int p = 1; p <= np; ++p) out << value_layout.write({job.finalparameterset(s, p)}) << '\n';
    for (int f = 1; f <= nf; ++f)
      for (int j = 1; j <= nl; ++j)
        for (int k = 1; k <= ny; ++k)
          out << model_layout.write({job.fitfunctionout(s, f, j, k), job.chi2values(s, f, j, k)}) << '\n';
  }
  for (int p = 1; p <= np; ++p) {
    const auto& t = job.parametersetorg;
    // Each record holds one column of the (4, c6) table: value, fit flag, lower and upper bound.
    out << table_layout.write({t(1, p), t(2, p), t(3, p), t(4, p)}) << '\n';
  }
}

void write_result_file(const std::filesystem::path& path, const JobArgs& job) {
  WholeFile file(path);
  if (!file.is_open()) throw OutputError("cannot open file " + path.string() + " for writing");
  write_result(file.out(), job);
  if (!file.finish()) throw OutputError(incomplete_file_removed_text(path));
}

void remove_earlier_result_file(const std::filesystem::path& path) {
  std::error_code ec;
  // This overload reports through ec instead of throwing, and a path with no file returns false
  // with no error, so only a real removal failure throws.
  std::filesystem::remove(path, ec);
  if (ec) throw OutputError(cannot_remove_text(path, ec));
}

}  // namespace velor
