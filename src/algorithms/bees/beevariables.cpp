/*
 * Defines the shared bees module. free_arrays releases its twelve arrays, and reset restores every
 * default by assigning a new BeeVariables.
 */
#include "algorithms/bees/beevariables.h"

namespace velor {

BeeVariables beevariables;

void BeeVariables::free_arrays() {
  ia.deallocate();
  a.deallocate();
  optimizedparameterlowlimit.deallocate();
  optimizedparameterupperlimit.deallocate();
  floatbee_fitness.deallocate();
  floatbee_position.deallocate();
  bestsites.deallocate();
  bestsitesposition.deallocate();
  selsites.deallocate();
  selsitesposition.deallocate();
  hiverange.deallocate();
  bestposition.deallocate();
}

void BeeVariables::reset() { *this = BeeVariables{}; }

}  // namespace velor
