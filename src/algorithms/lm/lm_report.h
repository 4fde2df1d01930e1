// What both Levenberg-Marquardt cores write per iteration: the parameter text,
// the progress line on the screen and in the fit log, the iteration block of
// the parameter log (with the model input files the values give), the live
// plot, and the lines that say why the iteration stopped.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "support/array.h"

namespace velor::lm {

// Longest parameter text of these cores.
inline constexpr size_t kLmParameterTextWidth = 8192;

// The parameter text of these cores: the shared form, 8192 characters at
// most, a value that does not fit ending it.
std::string parameter_text(std::span<const double> freevalues, const Array<int, 1>& ia,
                           size_t width = kLmParameterTextWidth);

// One iteration of a core: `progress` to the screen (with printflag) and the
// fit log, the block of the parameter log headed by `iteration_line` with
// `partext` and the model input files filled with
// levenbergmarquardt_variables.currentparmval, and the live plot when the job
// asks for one per iteration (first call in iteration 1).
void write_iteration_record(int iteration, const std::string& progress, const std::string& iteration_line,
                            const std::string& partext);

// A line that ends the iteration: after a blank line on the screen (with
// printflag) and after a line of two blanks in the fit log.
void write_stop_line(const std::string& line);

}  // namespace velor::lm
