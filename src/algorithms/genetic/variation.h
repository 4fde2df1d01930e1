// Crossover, mutation, repair, sorting, evaluation and range analysis of the
// genetic algorithm. The limits are genvariables.optimizedparameterlowlimit
// and ...upperlimit (low(j), up(j) below).
//
// The crossovers work on parent pairs (1, 2), (3, 4), ...; with an odd
// number of parents the last child row is not written.
#pragma once

#include "support/array.h"

namespace velor {

// Per gene two uniform values between the parents' genes; equal genes give
// child i the gene and child i + 1 a uniform value within the limits.
void discrete_crossover(const Array<double, 2>& parent, int nfit, int Npar, Array<double, 2>& children1);
// One-point crossover: genes from the drawn cut on are exchanged.
void simple_crossover(const Array<double, 2>& parent, int nfit, int Npar, Array<double, 2>& children1);
// Simulated binary crossover with distribution index 5; a child outside the
// limits is put back near the violated limit and the index drops to 2 for
// the later pairs of the call.
void sbx_crossover(const Array<double, 2>& parent, int nfit, int Npar, Array<double, 2>& children1);

// Nmut mutants: a drawn child row with one drawn gene redrawn within its limits.
void mutation(const Array<double, 2>& children, int nfit, int nchildren, int Nmut, Array<double, 2>& mutant1);
// count mutants with every gene drawn within 5 % of the range next to a limit.
void mutation1(int nfit, int count, Array<double, 2>& mutant1);
// count mutants with every gene drawn within 10 % of the given vector's value.
void mutation2(int nfit, const Array<double, 1>& vector, int count, Array<double, 2>& mutant1);
// A value outside [low, up] is put back within 0.1 % of the range next to the violated limit.
void check_parameters(double& value, double low, double up);

// Rows of chromo(1..n) that no later row repeats in all genes, in order, into
// chromo1 (cleared first); every gene of rows 1..n of chromo1 clamped to the
// limits. count = the number of distinct rows.
void check_chromosomes(const Array<double, 2>& chromo, int nfit, int n, int& count, Array<double, 2>& chromo1);

// Selection sort on the chi-square column; of equal minima the last found wins.
void sort_population(Array<double, 2>& popul, int nfit, int n);

// Evaluates rows 1..nvec of `objects` in one batch of the model layer and
// puts each chi-square into column nfit + 1 (the full vector and the flags
// are genvariables.a and .ia).
void opfun_calc(int nfit, int nvec, Array<double, 2>& objects);

// The spread of the population has shrunk by p percent: above 90 the range
// per gene is narrowed to the population (new_range(j, 1) lower, (j, 2)
// upper; flag 1), otherwise it is the current limits (flag 0).
void analysis_ga(const Array<double, 2>& chromosomes, int Nch, double p, int nfit, Array<double, 2>& new_range,
                 int& flag);

}  // namespace velor
