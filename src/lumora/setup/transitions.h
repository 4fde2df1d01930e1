// Radiative transitions of the model's molecules, loaded per frequency range
// and molecule from the spectroscopic database.
#pragma once

#include <string>
#include <vector>

#include "lumora/setup/database.h"

namespace velor {

// Fills numentriesranges, totalnumberoftransitions, moleculardata,
// moleculardataindices, lowerqnstring, upperqnstring and adds to
// numtransfreqperobsfreq. status: 0 on success, 1 after an error block.
void gettransitionparameters(int& status);

// ---- the pieces of one (range, molecule) query, exposed for tests

// Velocity extremes (km/s) of the molecule's line components and whether one
// of them is computed in LTE (only then is the molecule queried).
struct VelocityExtremes {
  double vmin = 0.0;
  double vmax = 0.0;
  bool found = false;
};
VelocityExtremes velocity_extremes(int m);

// Rest-frequency window (MHz) of a range, widened for the velocities; the
// bounds are the values their 25-character exponent texts give.
struct FrequencyWindow {
  double lo = 0.0;
  double hi = 0.0;
  std::string lo_text;  // left-adjusted, trimmed
  std::string hi_text;
};
FrequencyWindow transition_window(double start, double end, double vlsr, double vmin, double vmax);

// Count and data statements of molecule m in range r; `found` false means the
// pair is not queried.
struct PairQueries {
  bool found = false;
  FrequencyWindow window;
  SqlQuery count;
  SqlQuery data;
};
PairQueries pair_queries(int r, int m);

// Integer in characters 6 to 15 of a quantum-number text (blanks ignored, an
// all-blank field is 0); false when the field holds anything else.
bool read_level_number(const std::string& text, long long& value);

}  // namespace velor
