// Module `genvariables`: the state the genetic-algorithm driver shares with
// its generation loop and operators.
//
// Chromosome tables hold one row per chromosome and nfit + 1 columns: the
// genes (free values in free-parameter order), then the chi-square (0 until
// evaluated).
#pragma once

#include <string>

#include "support/array.h"

namespace velor {

struct GenVariables {
  int maxgeneticiter = 0;  // maximum number of generations
  bool rangeflag = false;  // report the narrowed parameter ranges
  double chilim = 0.0;     // chi-square stop limit
  int num_iter = 0;        // current generation, from 1
  Array<double, 1> a;      // (parameternumber) full vector; free entries = best site
  Array<int, 1> ia;        // (parameternumber) 1 for a free parameter
  Array<double, 1> optimizedparameterlowlimit;    // (nfit)
  Array<double, 1> optimizedparameterupperlimit;  // (nfit)
  // Algorithm setting 3 as the job gave it, named when the generation
  // tables it sizes are refused; empty when the population does not come
  // from a job.
  std::string populationsetting;

  void free_arrays();
  void reset();
};

inline GenVariables genvariables;

// A chromosome table of `rows` rows for nfit genes, all zero.
Array<double, 2> chromosome_table(int rows, int nfit);

// Copies all nfit + 1 entries of row `from` of `src` to row `to` of `dst`.
void copy_row(const Array<double, 2>& src, int from, Array<double, 2>& dst, int to, int nfit);

// Zeroes every entry of a table.
void clear_table(Array<double, 2>& table);

}  // namespace velor
