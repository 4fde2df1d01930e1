// The hive of the bees search: best and selected sites, the patches around
// them, recruits sent into the patches, scouts sent anywhere in the box, and
// the hive sorted by fitness after every step.
//
// Every draw comes from ran1 (through randomwithlimits), every chi-square
// from the model layer's batch entry, which also keeps the best-sites table.
// Batch mode (parallelizationflag above 1) evaluates the recruits of one site,
// the scouts of one iteration and the initial hive in one call each; single
// mode evaluates every moved bee on its own, when it moves.
#pragma once

#include "support/array.h"
#include "support/memory_limit.h"

namespace velor {

// (Re)allocates the site tables with every patch half-width 1.0, places and
// evaluates the initial hive, records the fittest bee and sorts the hive.
// Site tables the process cannot hold are refused before any is allocated,
// naming the result-set count.
void initalizehive(int numberbees, int nfit);

// One iteration: best sites among bees 1..Q, selected sites after them,
// recruits for every site slot, scouts for the rest, then the fittest bee
// and the sort.
void nextstep(int nfit, int numberbees);

// Every bee at a random place in the box, all evaluated in one call.
void initializeloglikebee(int nfit, int numberbees);

// (Re)allocates the bee fitnesses and positions, all 0. A hive the process
// cannot hold together with a batch of all its bees is refused before
// anything is allocated, naming beevariables.hiveinput.
void initalizefloatbee(int nfit, int numberbees);

// The bytes a hive of `numberbees` bees with nfit free values takes at its
// largest: the bees, and a batch of all of them (or the sort's copies) with
// its list of bees.
MemoryRequest hive_request(int numberbees, int nfit);

// Handles `count` bee slots from bee `start` for one site: a bee that is not
// itself a site is moved one recruit step on from the working position, which
// the step moves along (a chain of steps from the site). The last bee of the
// hive is never a recruit. Returns the index of the next bee.
int sendbees(int nfit, int numberbees, int start, int count, Array<double, 1>& positionvector,
             double& fitness);

// True when bee `bee` lies outside the patch (half-widths `range_list`) of at
// least one of the first `count` sites of `sitespositions`, or when no site
// is listed.
bool otherpatch(int bee, int nfit, int count, const Array<double, 2>& sitespositions,
                const Array<double, 1>& range_list);

// One recruit step: every coordinate moves by a uniform draw within its
// half-width and is put back into the box. Returns the fitness of the new
// place (0 in batch mode, where the caller's batch evaluates it).
double go_to(int nfit, Array<double, 1>& position, const Array<double, 1>& range_list);

// A scout's new place anywhere in the box; fitness as for go_to.
double gotorandom(Array<double, 1>& positionvector, int nfit);

// Fitness of one position, evaluated on its own (clamped into the box).
double calcfitness(int nfit, const Array<double, 1>& position);

// The fittest bee (the first of equal ones) into bestfitness and bestposition.
void find_fittest_bee(int numberbees, int nfit);

// Sorts the hive by descending fitness; bees of equal fitness keep their
// order, and every bee keeps its own position.
void sort_floatbee(int numberbees, int nfit);

}  // namespace velor
