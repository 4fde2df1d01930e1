// The isotopologue slots of a component: its own molecule and every later
// molecule tied to it by a non-zero ratio (only its own molecule without
// isotopologue ratios), in molecule order.
#pragma once

#include <vector>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/spectrum_common.h"

namespace velor {

// Molecules of the slots 1, 2, ... of component c, into `out`.
inline void isotopologue_slots(const EvaluationCopies& ev, int c, std::vector<int>& out) {
  out.clear();
  const int m = ev.copycompmoleculeindex(c);
  if (!lumoracore.isoflag) {
    out.push_back(m);
    return;
  }
  for (int k = m; k <= ev.nmol; ++k)
    if (k >= 1 && ev.ratio(m, k) != 0.0) out.push_back(k);
}

}  // namespace velor
