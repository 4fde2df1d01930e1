// Schedule-based annealing: a start search around the start values, then
// iterations of `dwell` Metropolis moves at a fixed temperature, cooled by the
// Fast, Cauchy or Boltzmann schedule and reheated when the temperature falls
// below 1e-5.
#pragma once

#include <string>
#include <vector>

#include "algorithms/annealing/annealing_common.h"
#include "support/array.h"

namespace velor {

// "Fast", "Cauchy" or "Boltzmann".
std::string schedule_name(int schedulesa);

// The step of one free parameter from the deviate u the schedule drew (u in
// [0, 1) for Fast and Boltzmann, in [-pi/2, pi/2) for Cauchy) at temperature
// t, for the limits lo and hi.
double schedule_step(int schedulesa, double u, double t, double lo, double hi, double learn_rate);
// The deviate a move draws for one free parameter under the schedule.
double schedule_deviate(int schedulesa);

// x + step kept within [lo, hi]: a step that leaves the limits is taken
// backwards, and when that leaves them too the value is the limit on the
// other side.
double repair_move(double x, double step, double lo, double hi);

// The Metropolis test at the current temperature: dE < 0, or exp(-dE/T)
// above a uniform draw (drawn only when dE >= 0).
bool accept_test(double dE);

// One cooling step of the schedule (sa_t, sa_k).
void update_temperature();

// The start search: nfit trial vectors, each changing one start value by up
// to 20 %; returns the best of them (free values, then chi-square). Without
// a valid trial vector the start values clamped into their limits, with
// chi-square 1e99.
std::vector<double> getstart_temp(const AnnealingRun& run, Array<double, 1>& a);

// The run: leaves row 1 of the best-sites table and the free entries of `a`
// at the best point found.
void call_scipy(const AnnealingRun& run, Array<double, 1>& a, int maxnumberofreheatingphases);

}  // namespace velor
