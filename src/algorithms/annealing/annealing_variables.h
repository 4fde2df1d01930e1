// Settings and work state of the two annealing cores: the module shared by
// both (`simulatedannealing_variables`) and the schedule-based core's own
// module (`simulatedannealing_scipy`). The driver fills the settings from the
// job; the cores keep their run state here.
#pragma once

#include "support/array.h"

namespace velor {

struct SimulatedAnnealingVariables {
  double temperature = 0.0;                // start temperature of every simplex phase
  double temperaturereductionkoeff = 0.0;  // factor after every simplex step
  int numberofreductions = 0;              // simplex steps per phase
  int maxnumberofreheatingphases = 0;      // reheating limit of both cores

  void reset() { *this = SimulatedAnnealingVariables{}; }
};
extern SimulatedAnnealingVariables simulatedannealing_variables;

// Schedule numbers of the schedule-based core; any other number is Boltzmann.
inline constexpr int kFastSchedule = 1;
inline constexpr int kCauchySchedule = 2;

struct SimulatedAnnealingScipy {
  int schedulesa = 0;       // 1 Fast, 2 Cauchy, otherwise Boltzmann
  double t0 = 0.0;          // start temperature (capped by the start search)
  double learn_rate = 0.0;  // step scale of the Cauchy and Boltzmann moves
  int dwell = 0;            // moves per iteration
  double sa_t = 0.0;        // current temperature
  double sa_k = 1.0;        // step counter of the schedule
  double boltzmann = 1.0;   // constant of the acceptance test
  double fast_sa_m = 0.0, fast_sa_n = 0.0, fast_sa_quench = 0.0, fast_sa_c = 0.0;
  Array<double, 1> lower, upper;  // limits of the free parameters
  Array<double, 1> x0_orig;       // start values of the free parameters
  Array<double, 1> x0;            // start point found by the start search

  void free_arrays();
  void reset() { *this = SimulatedAnnealingScipy{}; }
};
extern SimulatedAnnealingScipy simulatedannealing_scipy;

}  // namespace velor
