// What the optimiser cores write while they run: the parameter text of a
// parameter vector, the iteration report on the screen, in the fit log and in
// the parameter log (with the model input files the vector gives), the
// column header, the progress-line clearing, the reheating line and the stop
// notices.
//
// The screen is standard output and receives lines only with printflag; the
// fit log (the message log channel) and the parameter log
// (functioncalling.parameterlog) always receive theirs.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/array.h"

namespace velor {

// Longest parameter text of the reports.
inline constexpr size_t kParameterTextWidth = 5196;

// How a parameter text longer than its width ends.
enum class TextCut {
  AtWidth,      // cut at the width, possibly inside a value
  WholeValues,  // the first value that does not fit ends the text
};

// The free values (in free-parameter order) of the parameters flagged in ia,
// each under its registered format (an integer format shows the value
// truncated; a value too wide for its format is shown in free form),
// left-adjusted and joined by ",  ", without trailing blanks.
std::string build_parameter_text(std::span<const double> freevalues, const Array<int, 1>& ia, size_t width,
                                 TextCut cut);

// The reports' form: width 5196, cut at the width.
std::string buildparametertext(std::span<const double> freevalues, const Array<int, 1>& ia);

// Lines on the screen (with printflag only), and on the screen and then in
// the fit log.
void report_on_screen(const std::vector<std::string>& lines);
void report_on_screen_and_log(const std::vector<std::string>& lines);

// The parameter log, or a sink when none is open.
std::ostream& parameter_log();

// Pushes the parameter log and the fit log to their files; a log that could
// not be written ends the run (check_logs_written).
void flush_logs();

// Parameter-log block of one iteration, first part: two lines of two blanks,
// 123 asterisks and the header line.
void write_parameter_log_heading(const std::string& header_line);

// Second part: two lines of two blanks, "Parameters: " with the text, 123
// dashes, a line of two blanks, the "- - -" rule and, for every model input
// file, its text filled with the full vector `a` (x-value flag 1, all x
// values 0).
void write_parameter_log_values(const std::string& partext, std::span<const double> a);

// That block from the "- - -" rule on, to any stream: the rule and, per model
// input file, its heading and its text filled with `a` (x-value flag 1, all
// x values 0) between the start and end rules.
void write_input_file_texts(std::ostream& out, std::span<const double> a);

// The two header labels of the parameter log.
enum class ReportLabel { Temp, Temptr };

// One iteration: screen line (printflag), parameter-log heading, fit-log line,
// parameter-log values block for the full vector `a`.
void writeiterationreport(int iteration, double chi2, double temperature, ReportLabel label,
                          const std::string& partext, std::span<const double> a);

// The same without a temperature: "(11x,I10,ES26.15,5x,A)" on the screen and
// in the fit log, "Iteration: " (I5) and ",  chi^2 = " (ES25.15) as the
// parameter-log header.
void writeiterationreport(int iteration, double chi2, const std::string& partext, std::span<const double> a);

// Why an iteration stopped.
enum class StopKind {
  Chi2,        // values: best chi-square, limit
  Reheating,   // value: maximum number of reheating phases
  Iterations,  // value: maximum number of iterations
};
void writestopnotice(StopKind kind, double value1, double value2 = 0.0);
// The same with the given blank line before the message on the screen (the
// form above puts 111 blanks there).
void writestopnotice(StopKind kind, double value1, double value2, const std::string& screen_blank);

// The stop message itself, as the notice writes it.
std::string stop_message(StopKind kind, double value1, double value2 = 0.0);

// Column header of a run: screen (printflag), then the fit log.
void write_column_header();
// Clears the progress line on the screen (printflag): CR, 120 blanks, CR.
void clear_progress_line();
// "Heat again." between carriage returns on the screen (printflag).
void write_reheating_line();

}  // namespace velor
