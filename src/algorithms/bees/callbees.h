// The bees search loop: hive sizes from the number of best sites, one hive
// step per iteration with its report, the stall rule on the patch size, the
// stop rules, and the best sites handed back.
#pragma once

#include <optional>
#include <string>

#include "support/array.h"

namespace velor {

// nfit x (11 Q^2 + 5 Q), the hive of Q best sites: Q x 3Q slots for the best
// sites, 2Q x 4Q for the selected sites, the rest scouts. No value when it
// lies beyond the integer range.
std::optional<int> hive_size(int q, int nfit);

// The hive size, or `requested` when that is larger (a request only enlarges
// the hive). The hive size must exist.
int number_of_bees(int q, int nfit, int requested);

// The stall rule: every patch half-width times `factor` (0.8 nfit, so the
// patches widen whenever two or more parameters are free). Repeated widening
// is held only at kWidestHalfWidth, where the width would stop being finite
// and the draws around a site would turn into not-a-number positions.
inline constexpr double kWidestHalfWidth = 1e300;
void scale_hiverange(int nfit, double factor);

// The search: `runcount` runs of `maxbeesiter` iterations at most. Rows
// 1..qualitylimit of `parameterset` (rows = result sets, columns = all
// parameters) receive the filled best sites, qualitylimit their number; the
// free entries of beevariables.a hold the best site of the last iteration.
// With `plotiteration` 0 the live plot follows every iteration.
void callbees(int requestedbees, int nfit, int runcount, Array<double, 2>& parameterset, int plotiteration,
              const std::string& xaxislabel, const std::string& yaxislabel, const std::string& zaxislabel);

}  // namespace velor
