/*
 * Shared state and small routines of the swarm modules. The free-parameter limits in psovariables
 * bound every clamp and limit test, and its ia and a vectors go with each batch evaluation.
 * sort_swarm and stop_crit serve the run's loop, check_position serves the simplex phase one
 * vector at a time, and ascending_order is the sort that both the population and the swarm phase
 * use.
 */
#include "algorithms/swarm/pso_variables.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/messages.h"

namespace velor {

void PsoVariables::free_arrays() {
  ia.deallocate();
  a.deallocate();
  optimizedparameterlowlimit.deallocate();
  optimizedparameterupperlimit.deallocate();
}

// Stable-sorts 1-based indices with a comparator that puts every NaN after every number: values
// {2, NaN, 1, 2} give {3, 1, 4, 2}, and the two equal 2s keep their input order.
std::vector<int> ascending_order(std::span<const double> values) {
  std::vector<int> order(values.size());
  std::iota(order.begin(), order.end(), 1);
  auto before = [&values](int i, int j) {
    const double x = values[i - 1], y = values[j - 1];
    if (std::isnan(y)) return !std::isnan(x);
    return !std::isnan(x) && x < y;
  };
  std::stable_sort(order.begin(), order.end(), before);
  return order;
}

// A NaN meets neither test and is returned unchanged.
double clamped_coordinate(double v, int k) {
  const PsoVariables& P = psovariables;
  if (v < P.optimizedparameterlowlimit(k)) return P.optimizedparameterlowlimit(k);
  if (v > P.optimizedparameterupperlimit(k)) return P.optimizedparameterupperlimit(k);
  return v;
}

void clamp_rows(Array<double, 2>& rows, int nrows) {
  const int nfit = static_cast<int>(psovariables.optimizedparameterlowlimit.size());
  for (int i = 1; i <= nrows; ++i)
    for (int k = 1; k <= nfit; ++k) rows(i, k) = clamped_coordinate(rows(i, k), k);
}

void clamp_vector(Array<double, 1>& x) {
  for (int k = 1; k <= static_cast<int>(x.size()); ++k) x(k) = clamped_coordinate(x(k), k);
}

void check_parameters(double& value, double lower, double upper) {
  // With limits 0 and 10 the band is 0.01, so -3 is redrawn in [0, 0.01] and 12 in [9.99, 10]; a
  // NaN meets neither test and stays as it is.
  const double band = 0.001 * (upper - lower);
  if (value < lower)
    value = randomwithlimits(lower, lower + band);
  else if (value > upper)
    value = randomwithlimits(upper - band, upper);
}

void evaluate_on_start_vector(int nvec, const Array<double, 2>& vectors, Array<double, 1>& chi2, int nslices) {
  const int nfit = static_cast<int>(psovariables.optimizedparameterlowlimit.size());
  evaluate_on_parameter_row(psovariables.ia, nvec, nfit, vectors, chi2, nslices);
}

void check_position(double& chi2, int nfit, int /*ma*/, const Array<double, 1>& xira, int /*nf*/, int /*nl*/,
                    int /*ny*/) {
  const PsoVariables& P = psovariables;
  // The scan stops at the first coordinate out of range; a NaN coordinate fails neither comparison
  // and goes on to evaluation.
  for (int k = 1; k <= nfit; ++k)
    if (xira(k) < P.optimizedparameterlowlimit(k) || xira(k) > P.optimizedparameterupperlimit(k)) {
      chi2 = kOutsideLimits;
      return;
    }
  // A one-row table lets the single vector go through the batch evaluation as a batch of one.
  Array<double, 2> vector(1, nfit);
  for (int k = 1; k <= nfit; ++k) vector(1, k) = xira(k);
  Array<double, 1> result(1);
  evaluate_on_start_vector(1, vector, result, 1);
  chi2 = result(1);
}

std::string free_parameter_input(int nfit) {
  return "The number of free parameters (" + std::to_string(nfit) + " fit flags set in the parameter table)";
}

void progress(const std::string& text) {
  if (variables.printflag) out_stream() << text << std::flush;
}

void progress_between_returns(const std::string& text) {
  // The trailing carriage return leaves the cursor at the line start, so the next text overwrites
  // this one.
  progress("\r" + std::string(11, ' ') + text + "\r");
}

void sort_swarm(Array<double, 2>& sorted, const Array<double, 2>& positions, Array<double, 1>& chi2, int /*nf*/,
                int /*nl*/, int /*ny*/, int nfit, int particles, int /*ma*/) {
  clear_progress_line();
  progress(std::string(11, ' ') + "Sorting particles swarm ..");
  progress_between_returns("Sorting particles swarm .." + std::string(20, ' '));
  Array<double, 1> results(particles);
  // Chi-squares that are not a number sort after all others, so those particles land at the
  // bottom.
  evaluate_vectors(psovariables.ia, psovariables.a, particles, nfit, positions, results, 1);
  // Each particle keeps its own position, whatever the ties among the values.
  const std::vector<int> order = ascending_order(std::span<const double>(results.data(), results.size()));
  for (int i = 1; i <= particles; ++i) {
    const int j = order[i - 1];
    for (int k = 1; k <= nfit; ++k) sorted(i, k) = positions(j, k);
    chi2(i) = results(j);
  }
  clear_progress_line();
}

int stop_crit(double best) {
  const PsoVariables& P = psovariables;
  // A NaN best fails the limit comparison, so then only the iteration count can stop the run.
  if (P.chi2lim >= best) return 1;
  return P.iterat >= P.maxpsoiter ? 1 : 0;
}

}  // namespace velor
