// The hybrid swarm run `callpso`: a population of 3N + 1 particles sorted by
// chi-square; in every iteration the N + 1 best take a simplex step, the
// other 2N swarm steps, and the whole population is evaluated and sorted
// again. Iterations from 1 on are reported and tested against the chi-square
// and iteration limits; at the end the best sites fill the result sets.
#pragma once

#include <string>

#include "support/array.h"
#include "support/memory_limit.h"

namespace velor {

struct PlotLabels {
  std::string x, y, z;
};

// Seeds the random sequence of a run (seed -1, one draw discarded).
void seed_swarm_sequence();

// The limits of the free parameters (psovariables) and the start population
// of `particles` = 3N + 1 rows: a random start vector x0, the simplex offset
// rows, x0 raised and lowered in one coordinate each by half the range of the
// last free parameter (repaired into the limits), and the row 2·x0(1); every
// row clamped.
Array<double, 2> start_population(int nfit, int particles);

// Best site 1 when no particle holds its chi-square: its free values take the
// place of sorted row 1 and its chi-square that of chi2(1).
void hold_best_site(Array<double, 2>& sorted, Array<double, 1>& chi2, int particles, int nfit);

// The bytes of a run of `particles` particles with N = nfit free values, all
// at once: the population, its sorted copy and chi-squares, the sort of a
// re-evaluation, and the swarm phase with its part of the population.
MemoryRequest swarm_run_request(int nfit, int particles);

// The run. parameterset (result sets x parameternumber) receives the full
// vectors of the best sites; on return variables.qualitylimit holds their
// number. plotswitch 0 updates the live plot after every report.
void callpso(int nfit, int ma, int particles, Array<double, 2>& parameterset, int nf, int nl, int ny,
             int plotswitch, const PlotLabels& labels);

}  // namespace velor
