/*
 * Releases the Levenberg-Marquardt arrays. free_arrays reports whether any was allocated, and
 * reset also restores every field to its default.
 */
#include "algorithms/lm/levenbergmarquardt_variables.h"

namespace velor {

bool LevenbergMarquardtVariables::free_arrays() {
  bool any = false;
  any |= free_if_allocated(posdatexp);
  any |= free_if_allocated(currentparmval);
  any |= free_if_allocated(ia);
  return any;
}

void LevenbergMarquardtVariables::reset() {
  free_arrays();
  *this = LevenbergMarquardtVariables{};
}

bool LevenbergMarquardtNr::free_arrays() {
  bool any = false;
  any |= free_if_allocated(atry);
  any |= free_if_allocated(beta);
  any |= free_if_allocated(da);
  return any;
}

}  // namespace velor
