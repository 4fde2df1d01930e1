// The generation loop `callgenalg` of the genetic algorithm and its steps.
#pragma once

#include <string>

#include "support/array.h"
#include "support/memory_limit.h"

namespace velor {

// The population size: a non-zero size as given, else from the number of
// genes (3 nfit for 5..10, 2 nfit for 11..100, nfit / 2 from 101, else 10).
int population_size(int nfit, int Nch);

// Parents and mutants of a population of Nch.
int parent_count(int Nch);
int mutant_count(int Nch);

enum class Selection { Random, Elite, Tournament, Inbreeding, Outbreeding };
enum class Crossover { Discrete, Simple, Sbx };
// The operators a draw r = int(randomwithlimits(0, 100)) picks.
Selection selection_for_draw(int r);
Crossover crossover_for_draw(int r);

// Stratified start population of Nch chromosomes within the limits: the
// range of a gene is cut into strata of width range / s, s = log10(Nch) /
// log10(nfit), and the chromosomes take the strata in turn, the counter
// running on into the next gene.
void start_population(Array<double, 2>& chromosomes, int Nch, int nfit);

// The replacement of a generation: rows of the sorted merged table
// population(1..Ntot) go to chromosomes (cleared first) pair by pair, a pair
// closer than f x max_distance giving only its better row and equal rows none;
// at most 100 pair tests. Rows left unfilled keep the row of
// old_chromosomes (the generation before).
void replace_generation(const Array<double, 2>& population, int Ntot, int nfit, int Nch, double max_distance,
                        const Array<double, 2>& old_chromosomes, Array<double, 2>& chromosomes);

// The tables whose allocation failed: the loop's error block on the fit log
// and the screen, then the program stops. `why`, when not empty, is the size
// check's sentence naming the input that sized the tables, written after
// the block's "Can not allocate" line.
enum class LoopTables { Chromosomes, Parents, Population };
[[noreturn]] void loop_allocation_failure(LoopTables t, const std::string& why = {});

// The bytes of everything a population of Nch chromosomes with nfit genes
// takes at once: the chromosome tables, the breeding tables, the merged
// table of the largest generation and the largest batch (Nch vectors).
MemoryRequest generation_tables_request(int Nch, int nfit);

// The whole loop: start population, generations until the best chi-square
// reaches genvariables.chilim or maxiter generations have run (at least
// one), logs, the report of the best sites. Fills rows 1..q of
// parameterset with the full vectors of the q filled best sites (q replaces
// variables.qualitylimit) and new_range_full (ma, 2) with the range per
// parameter that covers the narrowed range and every reported site. Nch: 0
// asks for the default size, which is written back. A population whose
// tables the process cannot hold is refused with the chromosomes' error
// block before any of them is allocated.
void callgenalg(int maxiter, int nfit, int ma, int& Nch, int& Npar, int& Nmut, int& Ntot,
                Array<double, 2>& parameterset, Array<double, 2>& new_range_full, int plotflag,
                const std::string& xaxislabel, const std::string& yaxislabel, const std::string& zaxislabel);

}  // namespace velor
