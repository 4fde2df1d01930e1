// The shared state of the nested-sampling driver, its run routine and its
// loop (module `nestedsamplingvariables`).
#pragma once

#include "support/array.h"

namespace velor {

struct NestedSamplingVariables {
  Array<int, 1> ia;   // fit flags (1 = free), one per model parameter
  Array<double, 1> a; // full parameter vector; the loop puts the best site's free values in
  int maxnsiter = 0;
  double chilim = 0.0;
  double minmaxtrans = 0.0;  // ln L = minmaxtrans - chi^2
  double dbl_max = 0.0;      // ln Z starts at -dbl_max
  // Limits of the free parameters (free-parameter order) and the prior box.
  Array<double, 1> optparamlowlimit, optparamupperlimit;
  Array<double, 1> objectminval, objectmaxval;

  void reset() { *this = NestedSamplingVariables{}; }
};

inline NestedSamplingVariables nestedsamplingvariables;

}  // namespace velor
