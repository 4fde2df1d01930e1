// The nested-sampling run: seeds the generator, builds the prior box, runs the
// loop, shows the evidence, lists the best sites, returns their full vectors
// and writes FitFunction.dat and Chi2Values.dat into the job directory.
#pragma once

#include <string>

#include "support/array.h"

namespace velor {

struct NestedRunInput {
  int nfit = 0;
  int objects = 0;  // number of live objects, at least 1
  int plotiteration = 1;
  std::string xaxislabel, yaxislabel, zaxislabel;
};

// Runs the search with the module members set by the driver. On return
// variables.qualitylimit holds the number of filled sites and rows
// 1..qualitylimit of `finalparameterset` their full parameter vectors.
// Returns an empty text, or the message of a result file that could not be
// written.
std::string callnestedsampling(const NestedRunInput& in, Array<double, 2>& finalparameterset);

// FitFunction.dat and Chi2Values.dat of best sites 1..sites (each site
// evaluated once more first when no live plot ran and the layer keeps no
// model values). Returns an empty text, or the message of a file that could
// not be written.
std::string write_nested_result_files(int sites, int nfit);

// The two result-file names.
inline constexpr const char* kFitFunctionFile = "FitFunction.dat";
inline constexpr const char* kChi2ValuesFile = "Chi2Values.dat";

}  // namespace velor
