/*
 * Writes the per-iteration output shared by both cores: the progress line to the screen and log, a
 * heading and the values to the parameter log, and a live-plot refresh. Stop messages go through
 * write_stop_line, which writes to the screen only when printflag is set.
 */
#include "algorithms/lm/lm_report.h"

#include <span>

#include "algorithms/iteration_report.h"
#include "algorithms/lm/levenbergmarquardt_variables.h"
#include "framework/functioncalling.h"
#include "framework/live_plot.h"
#include "framework/model_input.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor::lm {

std::string parameter_text(std::span<const double> freevalues, const Array<int, 1>& ia, size_t width) {
  return build_parameter_text(freevalues, ia, width, TextCut::WholeValues);
}

void write_iteration_record(int iteration, const std::string& progress, const std::string& iteration_line,
                            const std::string& partext) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  std::ostream& plog = parameter_log();
  if (V.printflag) write_block({progress}, kOut);
  write_parameter_log_heading(iteration_line);
  write_block({progress}, {Channel::Log});
  L.posdatexp.fill(0.0);
  write_parameter_log_values(partext,
                             std::span<const double>(L.currentparmval.data(), L.currentparmval.size()));
  // The plot is refreshed each iteration only when plotiterationglobal is 0; its first argument is
  // true only on iteration 1.
  if (L.plotiterationglobal == 0)
    plotfitfunction(iteration == 1, L.xaxislabelglobal, L.yaxislabelglobal, L.zaxislabelglobal);
  plog << "  \n" << std::string(123, '=') << "\n  \n";
  flush_logs();
}

void write_stop_line(const std::string& line) {
  if (variables.printflag) write_block({" ", line}, kOut);
  write_block({"  ", line}, {Channel::Log});
}

}  // namespace velor::lm
