#include "lumora/spectrum/sub_beam_path.h"

#include "support/messages.h"
#include "support/text.h"

namespace velor {

// Pixel maps and beam convolution are not part of this build yet; an
// evaluation that needs them stops with a clear message rather than handing
// back a spectrum it did not compute.
void compute_sub_beam_range(double&, Array<double, 1>&, const EvaluationCopies&, int, int, SpectrumWorkspace&) {
  fatal({"", indent(3, "Error in subroutine ModelCalcSpectrum!"),
         indent(3, "The sub-beam description is not available in this program."), ""},
        kErrAndLog, "Program aborted! Please restart the program!");
}

}  // namespace velor
