/*
 * Produces children and mutants from parent rows, repairs or clamps genes to per-gene limits,
 * sorts a population by chi-square, evaluates it through the model layer and narrows the search
 * range. Each operator writes into the caller's table by 1-based row and gene index, and the
 * crossovers set each child's chi-square to 0 so it reads as unevaluated. The limits in
 * genvariables must be set before any operator runs, because low and up read them directly.
 */
#include "algorithms/genetic/variation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "algorithms/driver_frame.h"
#include "algorithms/genetic/genvariables.h"
#include "algorithms/genetic/selection.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/messages.h"

namespace velor {

namespace {

double low(int j) { return genvariables.optimizedparameterlowlimit(j); }
double up(int j) { return genvariables.optimizedparameterupperlimit(j); }

// Share of the range next to a violated limit in which a repaired value lands.
constexpr double kRepairShare = 0.001;

// A repaired value: below `lo` drawn in [lo, lo + r), above `hi` in (hi - r, hi];
// true when the value was outside.
bool repair(double& value, double lo, double hi) {
  // For limits 0 and 10, r = 0.01, so a value of -3 is replaced by a draw in [0, 0.01).
  const double r = kRepairShare * (hi - lo);
  if (value < lo) {
    value = randomwithlimits(lo, lo + r);
    return true;
  }
  if (value > hi) {
    value = randomwithlimits(hi - r, hi);
    return true;
  }
  return false;
}

// Screen progress text between carriage returns.
void progress(const std::string& text) {
  if (variables.printflag) out_stream() << text << std::flush;
}

}  // namespace

void discrete_crossover(const Array<double, 2>& parent, int nfit, int Npar, Array<double, 2>& children1) {
  for (int i = 1; i < Npar; i += 2) {
    for (int j = 1; j <= nfit; ++j) {
      const double a = parent(i, j), b = parent(i + 1, j);
      // Equal genes leave no interval to draw from, so the second child takes a fresh value from
      // the full range instead.
      if (a == b) {
        children1(i, j) = a;
        children1(i + 1, j) = randomwithlimits(low(j), up(j));
      } else {
        children1(i, j) = randomwithlimits(std::min(a, b), std::max(a, b));
        children1(i + 1, j) = randomwithlimits(std::min(a, b), std::max(a, b));
      }
    }
    children1(i, nfit + 1) = 0.0;
    children1(i + 1, nfit + 1) = 0.0;
  }
}

void simple_crossover(const Array<double, 2>& parent, int nfit, int Npar, Array<double, 2>& children1) {
  for (int i = 1; i < Npar; i += 2) {
    // cut lies in 1..nfit-1, so at least gene nfit is exchanged; for nfit = 1 the cut is 1 and the
    // single gene is swapped.
    const int cut = random_index(nfit);
    for (int j = 1; j <= nfit; ++j) {
      const bool exchange = j >= cut;
      children1(i, j) = parent(exchange ? i + 1 : i, j);
      children1(i + 1, j) = parent(exchange ? i : i + 1, j);
    }
    children1(i, nfit + 1) = 0.0;
    children1(i + 1, nfit + 1) = 0.0;
  }
}

void sbx_crossover(const Array<double, 2>& parent, int nfit, int Npar, Array<double, 2>& children1) {
  // eta is shared by all later pairs of the call: once any child gene needs repair or is NaN, it
  // stays 2 until the call returns.
  double eta = 5.0;
  for (int i = 1; i < Npar; i += 2) {
    const double u = randomwithlimits(0.0, 1.0);
    // beta is drawn once per pair and used for every gene; u = 0.5 gives beta = 1, so c1 = b and
    // c2 = a.
    const double beta = u <= 0.5 ? std::pow(2.0 * u, 1.0 / (eta + 1.0))
                                 : std::pow(1.0 / (2.0 * (1.0 - u)), 1.0 / (eta + 1.0));
    for (int j = 1; j <= nfit; ++j) {
      const double a = parent(i, j), b = parent(i + 1, j);
      double c1 = 0.5 * ((1.0 - beta) * a + (1.0 + beta) * b);
      double c2 = 0.5 * ((1.0 + beta) * a + (1.0 - beta) * b);
      const bool nan = std::isnan(c1) || std::isnan(c2);
      const bool repaired1 = repair(c1, low(j), up(j));
      const bool repaired2 = repair(c2, low(j), up(j));
      // The NaN test comes before repair, because both limit comparisons are false for a NaN and
      // repair leaves it as it is.
      if (repaired1 || repaired2 || nan) eta = 2.0;
      children1(i, j) = c1;
      children1(i + 1, j) = c2;
    }
    children1(i, nfit + 1) = 0.0;
    children1(i + 1, nfit + 1) = 0.0;
  }
}

void mutation(const Array<double, 2>& children, int nfit, int nchildren, int Nmut, Array<double, 2>& mutant1) {
  for (int k = 1; k <= Nmut; ++k) {
    const int r = random_index(nchildren);
    const int g = random_index(nfit);
    for (int j = 1; j <= nfit; ++j) mutant1(k, j) = children(r, j);
    mutant1(k, g) = randomwithlimits(low(g), up(g));
  }
}

void mutation1(int nfit, int count, Array<double, 2>& mutant1) {
  for (int k = 1; k <= count; ++k)
    for (int j = 1; j <= nfit; ++j) {
      const double delta = 0.05 * (up(j) - low(j));
      // r lies in 1..99, so the values 50 to 99 choose the band of width delta below the upper
      // limit and 1 to 49 the band above the lower one.
      const int r = static_cast<int>(randomwithlimits(1.0, 100.0));
      mutant1(k, j) = r > 49 ? randomwithlimits(up(j) - delta, up(j)) : randomwithlimits(low(j), low(j) + delta);
    }
}

void mutation2(int nfit, const Array<double, 1>& vector, int count, Array<double, 2>& mutant1) {
  for (int k = 1; k <= count; ++k)
    for (int j = 1; j <= nfit; ++j) {
      const double x = vector(j);
      // The window is x plus or minus 10 % of x, cut to the limits; for x = 2 with limits 0 and
      // 2.1 it is [1.8, 2.1].
      mutant1(k, j) = randomwithlimits(std::max(low(j), x - 0.1 * x), std::min(up(j), x + 0.1 * x));
    }
}

void check_parameters(double& value, double low, double up) { repair(value, low, up); }

void check_chromosomes(const Array<double, 2>& chromo, int nfit, int n, int& count, Array<double, 2>& chromo1) {
  clear_table(chromo1);
  if (n <= 0) {
    count = 0;
    return;
  }
  count = 0;
  for (int i = 1; i <= n; ++i) {
    bool repeated = false;
    // A row is kept only when no later row has identical genes, so of a group of duplicates the
    // last copy survives.
    for (int later = i + 1; later <= n && !repeated; ++later) {
      bool equal = true;
      for (int j = 1; j <= nfit && equal; ++j) equal = chromo(i, j) == chromo(later, j);
      repeated = equal;
    }
    if (!repeated) copy_row(chromo, i, chromo1, ++count, nfit);
  }
  // Clamping runs over all n rows, including the rows past count that hold zeros from the
  // clearing.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= nfit; ++j) {
      if (chromo1(i, j) < low(j))
        chromo1(i, j) = low(j);
      else if (chromo1(i, j) > up(j))
        chromo1(i, j) = up(j);
    }
}

void sort_population(Array<double, 2>& popul, int nfit, int n) {
  const int c = nfit + 1;
  for (int i = 1; i <= n; ++i) {
    int best = i;
    for (int j = i + 1; j <= n; ++j)
      if (popul(j, c) <= popul(best, c)) best = j;
    if (best == i) continue;
    for (int k = 1; k <= c; ++k) std::swap(popul(i, k), popul(best, k));
  }
}

void opfun_calc(int nfit, int nvec, Array<double, 2>& objects) {
  Array<double, 1> chi2(std::max(nvec, 0));
  progress('\r' + std::string(120, ' ') + '\r' + std::string(11, ' ') + "Calculation of optimization function value ..");
  progress('\r' + std::string(11, ' ') + "Calculation of optimization function values .." + std::string(20, ' ') + '\r');
  // The model layer takes the genes alone, one vector per row.
  Array<double, 2> vectors(std::max(nvec, 0), std::max(nfit, 0));
  // The chi-square column is left out of the vectors and filled from chi2 afterwards.
  for (int v = 1; v <= nvec; ++v)
    for (int k = 1; k <= nfit; ++k) vectors(v, k) = objects(v, k);
  evaluate_vectors(genvariables.ia, genvariables.a, nvec, nfit, vectors, chi2);
  for (int v = 1; v <= nvec; ++v) objects(v, nfit + 1) = chi2(v);
}

void analysis_ga(const Array<double, 2>& chromosomes, int Nch, double p, int nfit, Array<double, 2>& new_range,
                 int& flag) {
  new_range.fill(0.0);
  // A p at or below 90, or a NaN p, keeps the current limits and reports flag 0.
  if (!(p > 90.0)) {
    flag = 0;
    for (int j = 1; j <= nfit; ++j) {
      new_range(j, 1) = low(j);
      new_range(j, 2) = up(j);
    }
    return;
  }
  flag = 1;
  for (int j = 1; j <= nfit; ++j) {
    new_range(j, 1) = 1e99;
    new_range(j, 2) = -1e99;
  }
  for (int i = 1; i <= Nch; ++i)
    for (int j = 1; j <= nfit; ++j) {
      new_range(j, 1) = std::min(new_range(j, 1), chromosomes(i, j));
      new_range(j, 2) = std::max(new_range(j, 2), chromosomes(i, j));
    }
  // A population whose first gene touches 0 keeps its bare extent.
  if (nfit >= 1 && (new_range(1, 1) == 0.0 || new_range(1, 2) == 0.0)) return;
  for (int j = 1; j <= nfit; ++j) {
    const double L = low(j), H = up(j), lo = new_range(j, 1), hi = new_range(j, 2);
    const double dL = std::fabs(hi - L), dU = std::fabs(lo - H), W = std::fabs(hi - lo);
    // dL runs from the lower limit to the population's top, dU from its bottom to the upper limit,
    // and W is its width. Equal distances restore the full range. When both exceed W, the side of
    // the larger distance is restored: with limits 0 and 10 and a population in [1, 2], dL = 2, dU
    // = 9 and W = 1, so the range becomes [0, 2].
    if (dL == dU) {
      new_range(j, 1) = L;
      new_range(j, 2) = H;
    } else if (dL > W && dU > W) {
      if (dU > dL)
        new_range(j, 1) = L;
      else
        new_range(j, 2) = H;
    }
  }
}

}  // namespace velor
