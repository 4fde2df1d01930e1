/*
 * Defines both shared annealing modules; free_arrays releases the schedule core's four arrays.
 */
#include "algorithms/annealing/annealing_variables.h"

namespace velor {

SimulatedAnnealingVariables simulatedannealing_variables;
SimulatedAnnealingScipy simulatedannealing_scipy;

void SimulatedAnnealingScipy::free_arrays() {
  free_if_allocated(x0);
  free_if_allocated(x0_orig);
  free_if_allocated(lower);
  free_if_allocated(upper);
}

}  // namespace velor
