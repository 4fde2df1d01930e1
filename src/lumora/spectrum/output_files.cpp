#include "lumora/spectrum/output_files.h"

#include "support/messages.h"
#include "support/text.h"

namespace velor {

// The output files come with the standalone program; until then an
// evaluation that asks for them stops instead of silently writing nothing.
void write_line_model_output(const Array<double, 1>&, const EvaluationCopies&) {
  fatal({"", indent(3, "Error in subroutine ModelCalcSpectrum!"),
         indent(3, "The output files of the line model are not available in this program."), ""},
        kErrAndLog, "Program aborted! Please restart the program!");
}

}  // namespace velor
