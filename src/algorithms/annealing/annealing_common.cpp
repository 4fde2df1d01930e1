/*
 * Helpers that both annealing cores share. They map free parameters to parameter indices and seed
 * and draw from the shared generator through functioncalling.idum. They pass batches to
 * evaluate_vectors, and read or empty row 1 of variables.bestsitesparamset. They also write
 * screen, log and progress lines and trigger the live plot.
 */
#include "algorithms/annealing/annealing_common.h"

#include "algorithms/driver_frame.h"
#include "framework/functioncalling.h"
#include "framework/live_plot.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/messages.h"

namespace velor {

// Indices are 1-based: ia = (1, 0, 1) gives {1, 3}, so table[k-1] is the parameter index of free
// parameter k.
std::vector<int> conversion_table(const Array<int, 1>& ia) {
  std::vector<int> table;
  for (int i = 1; i <= static_cast<int>(ia.size()); ++i)
    if (ia(i)) table.push_back(i);
  return table;
}

void seed_generator() {
  // The -1 goes into the first ran1 call, whose value is thrown away.
  functioncalling.idum = -1;
  draw();
}

double draw() {
  double r = 0.0;
  ran1(r, functioncalling.idum);
  return r;
}

void evaluate_batch(const AnnealingRun& run, Array<double, 1>& a, int nvec, const Array<double, 2>& vectors,
                    Array<double, 1>& chi2) {
  evaluate_vectors(*run.ia, a, nvec, run.nfit, vectors, chi2);
}

double best_site_chi2() { return variables.bestsitesparamset(1, 1); }

std::vector<double> best_site_values(int nfit) { return site_free_values(1, nfit); }

void clear_best_site() {
  Array<double, 2>& ps = variables.bestsitesparamset;
  // Column 1 holds the chi-square and columns 2 onward the free values, so the loop starts at 2.
  for (size_t k = 2; k <= ps.extent(2); ++k) ps(1, static_cast<int>(k)) = 0.0;
  ps(1, 1) = kEmptyChi2;
}

void write_using_line(const std::string& line) {
  const Block block{line, " ", " "};
  if (variables.printflag) write_block(block, kOut);
  write_block(block, {Channel::Log});
}

void write_progress_line(const std::string& text) {
  // The closing carriage return leaves the cursor at the line start, so the next progress line
  // overwrites this one.
  if (variables.printflag) out_stream() << '\r' << std::string(11, ' ') << text << '\r' << std::flush;
}

void plot_after_iteration(const AnnealingRun& run, int iteration) {
  // The first-call flag is true only for iteration 1.
  if (run.plotiteration == 0) plotfitfunction(iteration == 1, run.xaxislabel, run.yaxislabel, run.zaxislabel);
}

}  // namespace velor
