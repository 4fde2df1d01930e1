/*
 * Forwards one frequency range's sub-beam evaluation, with every argument unchanged, to
 * evaluate_sub_beam_range and adds nothing of its own.
 */
#include "lumora/spectrum/sub_beam_path.h"

#include "lumora/spectrum/subbeam_evaluation.h"

namespace velor {

void compute_sub_beam_range(double& chi2, Array<double, 1>& modelfunclist, const EvaluationCopies& ev, int l,
                            int modelfunctionflag, SpectrumWorkspace& ws) {
  evaluate_sub_beam_range(chi2, modelfunclist, ev, l, modelfunctionflag, ws);
}

}  // namespace velor
