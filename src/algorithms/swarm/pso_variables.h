// Module psovariables: the state that the swarm driver, the hybrid run and
// its two phases share, and the module's small routines (the population
// sort, the stop test, the single-vector evaluation, the repair of a value
// outside its limits).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "support/array.h"

namespace velor {

struct PsoVariables {
  Array<int, 1> ia;                             // (parameternumber) 1 = free
  Array<double, 1> a;                           // (parameternumber) full vector handed to the model layer
  Array<double, 1> optimizedparameterlowlimit;  // (nfit) lower limit of the k-th free parameter
  Array<double, 1> optimizedparameterupperlimit;
  double chi2lim = 0.0;  // chi-square stop limit
  int maxpsoiter = 0;    // maximum number of iterations
  int iterat = 0;        // current iteration (-1 before the loop)

  void reset() { *this = PsoVariables{}; }
  void free_arrays();
};

inline PsoVariables psovariables;

// The chi-square that marks a vector outside its limits and an empty site.
inline constexpr double kOutsideLimits = 1e99;

// Indices 1..n of `values` in ascending order of value; equal values keep
// their order and values that are not a number come last.
std::vector<int> ascending_order(std::span<const double> values);

// Every coordinate k of rows 1..nrows: below lo_k it becomes lo_k, otherwise
// above hi_k it becomes hi_k.
void clamp_rows(Array<double, 2>& rows, int nrows);
// Coordinate k of a vector: below lo_k it becomes lo_k, otherwise above hi_k
// it becomes hi_k.
double clamped_coordinate(double v, int k);
// The same for one vector.
void clamp_vector(Array<double, 1>& x);

// A value outside [lower, upper] is drawn anew within 0.001 of the range
// inside the violated limit.
void check_parameters(double& value, double lower, double upper);

// Rows 1..nvec of `vectors` through the model layer as one batch, with row 1
// of paramset as the full vector (handed over and taken back); nslices is
// the cache refresh's slice count.
void evaluate_on_start_vector(int nvec, const Array<double, 2>& vectors, Array<double, 1>& chi2, int nslices);

// Chi-square of one vector of free values; 1e99 without evaluation when a
// coordinate lies outside its limits.
void check_position(double& chi2, int nfit, int ma, const Array<double, 1>& xira, int nf, int nl, int ny);

// Evaluates all P rows of `positions` as one batch (with the full vector
// psovariables.a) and returns them sorted by ascending chi-square in
// `sorted` and `chi2`.
void sort_swarm(Array<double, 2>& sorted, const Array<double, 2>& positions, Array<double, 1>& chi2, int nf,
                int nl, int ny, int nfit, int particles, int ma);

// 1 when the limit is reached (chi2lim >= best) or the iteration limit
// (iterat >= maxpsoiter), else 0.
int stop_crit(double best);

// What sizes the swarm's tables, named when they are refused: the number of
// free parameters.
std::string free_parameter_input(int nfit);

// Screen only (printflag): a progress text without line end.
void progress(const std::string& text);
// Carriage return, the text indented by 11, carriage return (printflag).
void progress_between_returns(const std::string& text);

}  // namespace velor
