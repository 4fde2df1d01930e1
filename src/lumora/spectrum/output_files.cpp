/*
 * Hands the finished evaluation's model list and copies to write_line_model_files.
 */
#include "lumora/spectrum/output_files.h"

#include "lumora/spectrum/line_model_files.h"

namespace velor {

void write_line_model_output(const Array<double, 1>& modelfunclist, const EvaluationCopies& ev) {
  write_line_model_files(modelfunclist, ev);
}

}  // namespace velor
