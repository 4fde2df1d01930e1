/*
 * Formats parameter texts and writes the optimisers' iteration reports, column header, progress
 * clearing and stop notices to the screen, the fit log and the parameter log. writeiterationreport
 * builds a screen and fit-log line and a parameter-log header from Fortran-style format strings
 * and passes them to report_iteration, which writes them in a fixed order and ends with
 * flush_logs. All parameter-log output goes through parameter_log, which falls back to a
 * discarding stream when no log is open, so callers never test for one.
 */
#include "algorithms/iteration_report.h"

#include <vector>

#include "algorithms/driver_frame.h"
#include "framework/functioncalling.h"
#include "framework/model_input.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// A value is formatted into a field of this many characters.
constexpr size_t kValueFieldWidth = 100;

class NullBuffer : public std::streambuf {
 protected:
  // Returning c rather than EOF tells the stream that the character was consumed, so writes to the
  // sink never set a failure state.
  int overflow(int c) override { return c; }
};

std::string dashes_rule() {
  // A dash followed by 61 blank-dash pairs makes 123 characters, the width of the other rules.
  std::string rule = "-";
  for (int k = 0; k < 61; ++k) rule += " -";
  return rule;
}

void to_screen(const std::string& line) {
  if (variables.printflag) write_block({line}, kOut);
}

}  // namespace

std::string build_parameter_text(std::span<const double> freevalues, const Array<int, 1>& ia, size_t width,
                                 TextCut cut) {
  std::string text;
  size_t k = 0;
  // k counts the free values used; the loop ends at the end of ia or of freevalues, whichever
  // comes first.
  for (long i = 1; i <= static_cast<long>(ia.size()) && k < freevalues.size(); ++i) {
    if (!ia(i)) continue;
    std::string field = trim(display_parameter_value(freevalues[k], static_cast<int>(i)));
    if (field.size() > kValueFieldWidth) field.resize(kValueFieldWidth);
    if (cut == TextCut::WholeValues) {
      // The first value must fit the whole width, and later ones must fit with 3 characters to
      // spare for the separator. For width 10, text "1.5" and a 4-character field, 3 + 4 > 7 is
      // false, so the text becomes "1.5,  2.00", 10 characters.
      if (k == 0 ? field.size() > width : text.size() + field.size() > width - 3) break;
      text = k == 0 ? field : text + ",  " + field;
    } else {
      // The text is a field of `width` characters: every step joins to the
      // text without its trailing blanks and cuts what does not fit.
      text = k == 0 ? field : trim_right(text) + ",  " + field;
      // For example, width 8, text "1.5" and field "2.25" give "1.5,  2.25", 10 characters, which
      // is cut to "1.5,  2.".
      if (text.size() > width) text.resize(width);
    }
    ++k;
  }
  return trim_right(text);
}

std::string buildparametertext(std::span<const double> freevalues, const Array<int, 1>& ia) {
  return build_parameter_text(freevalues, ia, kParameterTextWidth, TextCut::AtWidth);
}

void report_on_screen(const std::vector<std::string>& lines) {
  if (variables.printflag) write_block(lines, kOut);
}

void report_on_screen_and_log(const std::vector<std::string>& lines) {
  report_on_screen(lines);
  write_block(lines, {Channel::Log});
}

std::ostream& parameter_log() {
  static NullBuffer null_buffer;
  static std::ostream sink(&null_buffer);
  // The static sink lives for the whole program, so the returned reference stays valid across
  // calls.
  return functioncalling.parameterlog ? *functioncalling.parameterlog : sink;
}

void flush_logs() {
  parameter_log().flush();
  check_logs_written();
}

void write_parameter_log_heading(const std::string& header_line) {
  parameter_log() << "  \n  \n" << std::string(123, '*') << '\n' << header_line << '\n';
}

void write_parameter_log_values(const std::string& partext, std::span<const double> a) {
  std::ostream& plog = parameter_log();
  plog << "  \n  \nParameters: " << trim_right(partext) << '\n' << std::string(123, '-') << "\n  \n";
  write_input_file_texts(plog, a);
}

void write_input_file_texts(std::ostream& plog, std::span<const double> a) {
  const Variables& V = variables;
  plog << dashes_rule() << '\n';
  // All x values are zero, one slot per x column, and there are none when maxcolx is negative.
  const std::vector<double> xvalues(static_cast<size_t>(std::max(V.maxcolx, 0)), 0.0);
  for (int j = 1; j <= V.numberinputfiles; ++j) {
    plog << "Input-File " << fmt_i(j, 5) << ":  , file: " << trim(functioncalling.fitfktinput(j)) << "\n  \n";
    plog << "-start_input-file" << std::string(106, '-') << '\n';
    writeparameter(plog, 1, V.maxcolx, xvalues, V.parameternumber, a, j);
    plog << "-end_input-file" << std::string(108, '-') << '\n';
  }
}

namespace {

// Screen line (printflag), parameter-log heading, fit-log line, parameter-log
// values block.
void report_iteration(const std::string& line, const std::string& header, const std::string& partext,
                      std::span<const double> a) {
  to_screen(line);
  write_parameter_log_heading(header);
  write_block({line}, {Channel::Log});
  write_parameter_log_values(partext, a);
  flush_logs();
}

}  // namespace

void writeiterationreport(int iteration, double chi2, double temperature, ReportLabel label,
                          const std::string& partext, std::span<const double> a) {
  // The iteration goes in an I10 field, the chi-square and temperature in ES fields, then the
  // parameter text after five blanks.
  const std::string line = fmt("(11x,I10,ES26.15,ES20.10,5x,A)", {static_cast<long long>(iteration), chi2, temperature, trim_right(partext)});
  const char* header = label == ReportLabel::Temp ? "(\"Iteration: \",I5,\",  chi^2 = \",ES25.15,\",   Temp = \",ES20.10)"
                                                  : "(\"Iteration: \",I5,\",  chi^2 = \",ES25.15,\",   temptr = \",ES20.10)";
  report_iteration(line, fmt(header, {static_cast<long long>(iteration), chi2, temperature}), partext, a);
}

void writeiterationreport(int iteration, double chi2, const std::string& partext, std::span<const double> a) {
  const long long j = iteration;
  report_iteration(fmt("(11x,I10,ES26.15,5x,A)", {j, chi2, trim_right(partext)}),
                   fmt("(\"Iteration: \",I5,\",  chi^2 = \",ES25.15)", {j, chi2}), partext, a);
}

std::string stop_message(StopKind kind, double value1, double value2) {
  switch (kind) {
    case StopKind::Chi2:
      return indent(11, "Iteration stopped. chi^2 (=" + trim(fmt_es(value1, 25, 15)) +
                            ") dropped below limit = " + trim(fmt_es(value2, 25, 15)));
    case StopKind::Reheating:
      return fmt("(11x,\"Iteration stopped. Number of reheating phases is equal to \",I4,\".\")",
                 {static_cast<long long>(value1)});
    case StopKind::Iterations:
      return fmt("(11x,\"Iteration stopped. Number of iterations is equal to max. number of iterations = \",I6)",
                 {static_cast<long long>(value1)});
  }
  // Reached only with a value outside the three kinds, which gives an empty message.
  return {};
}

void writestopnotice(StopKind kind, double value1, double value2) {
  writestopnotice(kind, value1, value2, std::string(111, ' '));
}

void writestopnotice(StopKind kind, double value1, double value2, const std::string& screen_blank) {
  // The closing rule of 123 '=' is written and flushed before the message, so the parameter log
  // ends its last block before the notice appears on the screen and in the fit log.
  parameter_log() << "  \n" << std::string(123, '=') << "\n  \n";
  flush_logs();
  const std::string message = stop_message(kind, value1, value2);
  if (variables.printflag) write_block({screen_blank, message}, kOut);
  write_block({"  ", message}, {Channel::Log});
}

void write_column_header() {
  const std::string line = std::string(11, ' ') + "Iteration:" + std::string(20, ' ') + "chi^2:" +
                           std::string(8, ' ') + "Temperature:" + std::string(5, ' ') + "Parameter:";
  to_screen(line);
  write_block({line}, {Channel::Log});
}

void clear_progress_line() {
  if (variables.printflag) out_stream() << '\r' << std::string(120, ' ') << '\r' << std::flush;
}

void write_reheating_line() {
  if (variables.printflag) out_stream() << '\r' << std::string(11, ' ') << "Heat again." << '\r' << std::flush;
}

}  // namespace velor
