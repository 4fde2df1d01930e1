#include "framework/calculated_sets.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "framework/chi2_log.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr double kEmptyLine = 1e99;

[[noreturn]] void report_allocation(int nslices, int lines, int nfit) {
  fatal({" ", indent(3, "Error in subroutine CheckCalculatedParameterSets:"),
         indent(3, "Can not allocate the following variable:"),
         indent(5, "- CalculatedParameterSets(NumberThreads, CurrentNumberLinesCalcReduction, nfit + 1)"),
         " ", indent(3, "Used parameters:"), " ",
         indent(5, "- NumberThreads = " + fmt_i(nslices, 8)),
         indent(5, "- CurrentNumberLinesCalcReduction = " + fmt_i(lines, 8)),
         indent(5, "- nfit = " + fmt_i(nfit, 8)), " ", " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

[[noreturn]] void report_short_log(const Chi2LogFile& log, long have, int lines) {
  fatal({" ", indent(3, "Error in subroutine CheckCalculatedParameterSets:"),
         indent(3, "The chi-square log " + log.path().string() + " holds " + std::to_string(have) +
                       " lines,"),
         indent(3, "but " + std::to_string(lines) + " lines are to be loaded."), " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

}  // namespace

void checkcalculatedparametersets(int nfit, int nslices) {
  Variables& v = variables;
  const int width = std::max(nfit, 0) + 1;
  int lines = std::max(v.currentnumberlinescalcreduction, 0);
  const int slices = std::max(nslices, 0);
  Array<double, 3>& table = v.calculatedparametersets;
  free_if_allocated(table);

  // The log is read through a descriptor of its own: the append stream of
  // the model layer stays where the next line goes.
  Chi2LogFile& log = functioncalling.chi2log;
  std::vector<std::string> text;
  if (lines > 0) {
    flush_chi2_log_or_stop("CheckCalculatedParameterSets");
    text = read_chi2_log_lines(log, static_cast<size_t>(lines));
  }
  if (static_cast<long>(text.size()) < lines) {
    // A regular file that lost lines is not the log. One that cannot be
    // read back (a device or a pipe in its place) gives the cache no set:
    // every set is computed, as with an empty log.
    if (log.can_read_back()) report_short_log(log, static_cast<long>(text.size()), lines);
    lines = static_cast<int>(text.size());
    v.currentnumberlinescalcreduction = lines;
  }
  try {
    table.allocate(slices, lines, width);
  } catch (const std::bad_alloc&) {
    report_allocation(nslices, v.currentnumberlinescalcreduction, nfit);
  }
  for (int l = 1; l <= lines; ++l) {
    for (int s = 1; s <= slices; ++s) table(s, l, 1) = kEmptyLine;
    const std::vector<double> work = parse_chi2_log_line(text[l - 1], width, log, l);
    const auto [lo, hi] = std::minmax_element(work.begin(), work.end());
    if (*lo == 0.0 && *hi == 0.0) continue;
    for (int s = 1; s <= slices; ++s)
      for (int c = 1; c <= width; ++c) table(s, l, c) = work[c - 1];
  }
}

}  // namespace velor
