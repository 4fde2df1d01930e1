// Module `levenbergmarquardt_variables`: the state the Levenberg-Marquardt
// driver shares with its two cores, and the work arrays of the damping-factor
// core (module `levenbergmarquardt_nr`).
#pragma once

#include <string>

#include "support/array.h"

namespace velor {

struct LevenbergMarquardtVariables {
  std::string xaxislabelglobal;  // plot labels, 256-character fields
  std::string yaxislabelglobal;
  std::string zaxislabelglobal;
  int plotiterationglobal = 0;  // 0: refresh the live plot after every iteration
  int numiterglobal = 0;        // maximum number of iterations
  int maxexplines = 0;          // points per observation file (maximum)
  int nfit = 0;                 // free parameters
  Array<double, 1> posdatexp;       // (maxcolx) x positions handed to writeparameter, all 0
  Array<double, 1> currentparmval;  // (parameternumber) current, in the end the final values
  Array<int, 1> ia;                 // (parameternumber) 1 for a free parameter

  // Frees the arrays; true when one was allocated.
  bool free_arrays();
  void reset();
};

inline LevenbergMarquardtVariables levenbergmarquardt_variables;

struct LevenbergMarquardtNr {
  Array<double, 1> atry;  // (parameternumber) trial values
  Array<double, 1> beta;  // (nfit) gradient vector at the accepted point
  Array<double, 1> da;    // (nfit) step, then the gradient vector at the trial

  bool free_arrays();
  void reset() { free_arrays(); }
};

inline LevenbergMarquardtNr levenbergmarquardt_nr;

}  // namespace velor
