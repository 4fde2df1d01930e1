// The line model's readable output at the end of an evaluation (standalone
// program only, under the log flag): the model-spectrum records, the
// emission/absorption file of every distance layer, the per-component
// intensity and optical-depth files, the transition file and the beam, dust
// and isotopologue-ratio lines of the log. Files are created in the current
// working directory.
#pragma once

#include <string>
#include <string_view>

#include "lumora/spectrum/spectrum_common.h"
#include "support/array.h"

namespace velor {

// Writes everything the flags of lumoracore ask for, from the model values
// and the evaluation's copies and work arrays.
void write_line_model_files(const Array<double, 1>& modelfunclist, const EvaluationCopies& ev);

// A molecule name as part of a file name: every character other than a
// letter, a digit or one of "+=,._-" becomes "_", so "CH3OH;v=0" gives
// "CH3OH_v=0" and no name can reach outside the working directory.
std::string file_name_part(std::string_view molecule_name);

// "emission_absorption____distance__" + the distance in exponent form (25
// characters, 15 decimals, left-adjusted and trimmed) + ".dat".
std::string emsabs_output_name(double distance);

}  // namespace velor
