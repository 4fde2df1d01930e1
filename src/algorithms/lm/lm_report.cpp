#include "algorithms/lm/lm_report.h"

#include <span>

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

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

std::string parameter_text(std::span<const double> freevalues, const Array<int, 1>& ia, size_t width) {
  std::string text;
  size_t k = 0;
  for (long i = 1; i <= static_cast<long>(ia.size()) && k < freevalues.size(); ++i) {
    if (!ia(i)) continue;
    const std::string field = trim(display_parameter_value(freevalues[k], static_cast<int>(i)));
    if (k == 0) {
      if (field.size() > width) break;
      text = field;
    } else {
      if (text.size() + field.size() > width - 3) break;
      text += ",  " + field;
    }
    ++k;
  }
  return text;
}

std::ostream& parameter_log() {
  static NullBuffer null_buffer;
  static std::ostream sink(&null_buffer);
  return functioncalling.parameterlog ? *functioncalling.parameterlog : sink;
}

void write_iteration_record(int iteration, const std::string& progress, const std::string& iteration_line,
                            const std::string& partext) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  std::ostream& plog = parameter_log();
  if (V.printflag) write_block({progress}, kOut);
  plog << "  \n  \n" << std::string(123, '*') << '\n' << iteration_line << '\n';
  write_block({progress}, {Channel::Log});
  plog << "  \n  \nParameters: " << trim_right(partext) << '\n' << std::string(123, '-') << "\n  \n";
  L.posdatexp.fill(0.0);
  plog << '-';
  for (int k = 0; k < 61; ++k) plog << " -";
  plog << '\n';
  for (int j = 1; j <= V.numberinputfiles; ++j) {
    plog << "Input-File " << fmt_i(j, 5) << ":  , file: " << trim(functioncalling.fitfktinput(j)) << "\n  \n";
    plog << "-start_input-file" << std::string(106, '-') << '\n';
    writeparameter(plog, 1, V.maxcolx, std::span<const double>(L.posdatexp.data(), L.posdatexp.size()),
                   V.parameternumber, std::span<const double>(L.currentparmval.data(), L.currentparmval.size()), j);
    plog << "-end_input-file" << std::string(108, '-') << '\n';
  }
  if (L.plotiterationglobal == 0)
    plotfitfunction(iteration == 1, L.xaxislabelglobal, L.yaxislabelglobal, L.zaxislabelglobal);
  plog << "  \n" << std::string(123, '=') << "\n  \n";
  plog.flush();
}

void write_stop_line(const std::string& line) {
  if (variables.printflag) write_block({" ", line}, kOut);
  write_block({"  ", line}, {Channel::Log});
}

}  // namespace velor::lm
