// What both annealing cores share: their view of the run (sizes, limit,
// parameter vector, plot switch), the seed, batches through the model layer,
// row 1 of the best-sites table and the live plot after an iteration.
#pragma once

#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "model/model.h"
#include "support/array.h"

namespace velor {

// The best site holds this chi-square while it is empty.
inline constexpr double kEmptyChi2 = kEmptySiteChi2;

struct AnnealingRun {
  int nfit = 0;
  double limit = 0.0;       // chi-square limit (also the simplex tolerance)
  int maxiterations = 0;
  const Array<int, 1>* ia = nullptr;  // fit flags (1 = free), parameter order
  int plotiteration = 1;    // 0: the live plot follows every iteration
  std::string xaxislabel, yaxislabel, zaxislabel;
};

// The parameter index of every free parameter, in free-parameter order.
std::vector<int> conversion_table(const Array<int, 1>& ia);

// Seeds the shared generator with -1 and discards one draw.
void seed_generator();
// One draw of the shared generator.
double draw();

// A batch of `nvec` rows of `vectors` through the model layer; chi2(1..nvec).
void evaluate_batch(const AnnealingRun& run, Array<double, 1>& a, int nvec, const Array<double, 2>& vectors,
                    Array<double, 1>& chi2);

// Row 1 of the best-sites table: its chi-square, its free values.
double best_site_chi2();
std::vector<double> best_site_values(int nfit);
// Empties row 1 (chi-square 1e99, free values 0).
void clear_best_site();

// A line both on the screen (printflag) and in the fit log, followed by two
// lines of one blank.
void write_using_line(const std::string& line);

// A progress line on the screen (printflag): carriage return, 11 blanks, the
// text, carriage return, no line end.
void write_progress_line(const std::string& text);

// The live plot after iteration `iteration` when the job asks for it.
void plot_after_iteration(const AnnealingRun& run, int iteration);

}  // namespace velor
