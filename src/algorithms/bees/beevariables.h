// Module `beevariables`: the settings of the bees search and its hive.
//
// A bee is a point in the box of the free parameters (free-parameter order)
// with a fitness = minmaxtrans - chi-square, so a higher fitness is a lower
// chi-square. The driver sets the settings, the search loop the site and slot
// counts, the hive routines everything else.
#pragma once

#include <string>

#include "support/array.h"

namespace velor {

struct BeeVariables {
  // Settings.
  int bestsitescount = 0;    // Q, the number of best sites
  int selsitescount = 0;     // 2Q selected sites
  int bestbeecount = 0;      // 3Q bee slots per best site
  int selectedbeecount = 0;  // 4Q bee slots per selected site
  int maxbeesiter = 0;       // iterations of one run
  double chilim = 0.0;       // chi-square limit of the stop test
  double minmaxtrans = 0.0;  // fitness offset
  int runcount = 1;          // independent runs of the search
  int max_func_counter = 10; // stalled iterations before the patches change
  Array<int, 1> ia;          // fit flags (1 = free), parameter order
  Array<double, 1> a;        // template vector of the model layer
  Array<double, 1> optimizedparameterlowlimit, optimizedparameterupperlimit;  // (nfit)
  // What sizes the hive (the bee request or the result-set count), named
  // when the hive is refused; empty when the hive does not come from a job.
  std::string hiveinput;

  // Hive: rows are bees or sites.
  Array<double, 1> floatbee_fitness;   // (numberbees), descending after every step
  Array<double, 2> floatbee_position;  // (numberbees, nfit)
  Array<double, 1> bestsites;          // (Q) fitness; 0 in an unfilled slot
  Array<double, 2> bestsitesposition;  // (Q, nfit)
  Array<double, 1> selsites;           // (2Q)
  Array<double, 2> selsitesposition;   // (2Q, nfit)
  Array<double, 1> hiverange;          // (nfit) half-width of a patch
  double bestfitness = 0.0;
  Array<double, 1> bestposition;       // (nfit)

  // Frees the driver's and the hive's arrays (each only if allocated).
  void free_arrays();
  void reset();
};

extern BeeVariables beevariables;

}  // namespace velor
