/*
 * call_scipy seeds the shared generator and resets the schedule state. It copies start values and
 * limits into simulatedannealing_scipy through start_parameters, then takes its start point from
 * getstart_temp. Each iteration runs dwell Metropolis moves from pts.last, keeping the best
 * accepted point in pts.best, then reports, tests the chi-square limit and cools or reheats
 * through update_temperature. sa_t, sa_k and t0 live in the shared module, and best chi-squares
 * and points are read back from row 1 of the best-sites table after evaluations.
 */
#include "algorithms/annealing/schedule_annealing.h"

#include <algorithm>
#include <cmath>

#include "algorithms/annealing/annealing_variables.h"
#include "algorithms/iteration_report.h"
#include "framework/parameter_display.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// The Cauchy deviate lies in [-pi/2, pi/2), so tan(u) in schedule_step can take any real value.
constexpr double kHalfPi = 1.5707963267948966;
// exp(-1), the Fast constant with m = n = quench = 1.
constexpr double kFastConstant = 0.36787944117144233;
// The start search keeps the start temperature below this.
constexpr double kMaxStartTemperature = 1.4999999999999998e99;
// Below this temperature the run reheats.
constexpr double kReheatTemperature = 1e-5;

SimulatedAnnealingScipy& S() { return simulatedannealing_scipy; }

// Rows 3 and 4 of variables.paramset are read as the lower and upper limits; old arrays are freed
// first so a repeated run reallocates at its own nfit.
void start_parameters(const Array<double, 1>& a, const Array<int, 1>& ia, int nfit) {
  SimulatedAnnealingScipy& s = S();
  s.free_arrays();
  s.x0.allocate(nfit);
  s.x0_orig.allocate(nfit);
  s.lower.allocate(nfit);
  s.upper.allocate(nfit);
  const std::vector<int> table = conversion_table(ia);
  for (int k = 1; k <= nfit; ++k) {
    const int i = table[k - 1];
    s.x0(k) = a(i);
    s.lower(k) = variables.paramset(3, i);
    s.upper(k) = variables.paramset(4, i);
  }
  s.x0_orig = s.x0;
}

double clamp_to_limits(double v, int k) {
  const SimulatedAnnealingScipy& s = S();
  if (v < s.lower(k)) return s.lower(k);
  if (v > s.upper(k)) return s.upper(k);
  return v;
}

// Start value k changed by up to 20 % of itself (by up to 0.2 when it is 0).
double start_trial(int k, int& seed) {
  double r1 = 0.0, r2 = 0.0;
  ran1(r1, seed);
  const double sign = r1 > 0.5 ? -1.0 : 1.0;
  ran1(r2, seed);
  const double x = S().x0_orig(k);
  return clamp_to_limits(x != 0.0 ? x * (1.0 + 0.2 * sign * r2) : 0.2 * sign * r2, k);
}

void move_progress_line(int j) {
  const SimulatedAnnealingScipy& s = S();
  write_progress_line("Calculate model function (" + std::to_string(j) + "/" + std::to_string(s.dwell) +
                ") for temperature: " + trim(fmt_es(s.sa_t, 20, 10)) + " ..   ");
}

// One move from `last`: every free value stepped by the schedule, repaired
// into its limits, and the trial point evaluated.
std::vector<double> update_guess(const AnnealingRun& run, Array<double, 1>& a, const std::vector<double>& last) {
  const SimulatedAnnealingScipy& s = S();
  const int nfit = run.nfit;
  // A batch of one row, the trial point.
  Array<double, 2> vector(1, nfit);
  // Layout shared with getstart_temp and SchedulePoints: nfit free values, then the chi-square at
  // index nfit.
  std::vector<double> current(static_cast<size_t>(nfit) + 1);
  for (int k = 1; k <= nfit; ++k) {
    const double u = schedule_deviate(s.schedulesa);
    const double step = schedule_step(s.schedulesa, u, s.sa_t, s.lower(k), s.upper(k), s.learn_rate);
    current[k - 1] = repair_move(last[k - 1], step, s.lower(k), s.upper(k));
    vector(1, k) = current[k - 1];
  }
  Array<double, 1> chi2(1);
  evaluate_batch(run, a, 1, vector, chi2);
  current[nfit] = chi2(1);
  return current;
}

// The free entries of `a` from row 1 of the best-sites table.
void take_best_site(const AnnealingRun& run, Array<double, 1>& a) {
  // Copies row 1's free values into the free entries of a, leaving fixed entries unchanged.
  set_free_entries(a, *run.ia, best_site_values(run.nfit));
}

}  // namespace

std::string schedule_name(int schedulesa) {
  if (schedulesa == kFastSchedule) return "Fast";
  if (schedulesa == kCauchySchedule) return "Cauchy";
  return "Boltzmann";
}

double schedule_deviate(int schedulesa) {
  if (schedulesa == kCauchySchedule) return randomwithlimits(-kHalfPi, kHalfPi);
  return randomwithlimits(0.0, 1.0);
}

// Fast example with u = 0.75, t = 1: sign is +1, |2u - 1| = 0.5 and 2^0.5 - 1 = 0.414, so the step
// is 0.414 * (hi - lo) * 0.75. Boltzmann example with hi - lo = 3, learn_rate = 0.5, t = 16:
// min(2, 4) = 2, so the step is u * 2 * 0.5 = u. With u in [0, 1) the Boltzmann step is never
// negative, and only repair_move reverses it.
double schedule_step(int schedulesa, double u, double t, double lo, double hi, double learn_rate) {
  if (schedulesa == kFastSchedule) {
    const double sign = u < 0.5 ? -1.0 : 1.0;
    const double y = sign * t * (std::pow(1.0 + 1.0 / t, std::fabs(2.0 * u - 1.0)) - 1.0);
    return y * (hi - lo) * u;
  }
  if (schedulesa == kCauchySchedule) return learn_rate * t * std::tan(u);
  return u * std::min((hi - lo) / 3.0 / learn_rate, std::sqrt(t)) * learn_rate;
}

// With lo = 0 and hi = 10: x = 9, step = 2 gives 11, then 7. x = 9, step = 15 gives 24, then -6,
// so the value becomes 10.
double repair_move(double x, double step, double lo, double hi) {
  double v = x + step;
  if (v > hi) {
    v = x - step;
    if (v < lo) v = hi;
  } else if (v < lo) {
    v = x - step;
    if (v > hi) v = lo;
  }
  return v;
}

// A downhill move returns before any draw, so how many numbers a move consumes depends on dE.
// Example: dE = 1, boltzmann = 1, sa_t = 2 gives p = exp(-0.5) = 0.607.
bool accept_test(double dE) {
  const SimulatedAnnealingScipy& s = S();
  if (dE < 0.0) return true;
  const double p = std::exp(-dE / s.boltzmann / s.sa_t);
  return p > randomwithlimits(0.0, 1.0);
}

// Fast uses sa_k before raising it, while Cauchy and Boltzmann raise it first. With t0 = 10 and
// sa_k = 1: Fast gives 10 * exp(-0.368) = 6.92, Cauchy gives 10 / 2 = 5, Boltzmann gives 10 / ln 3
// = 9.10.
void update_temperature() {
  SimulatedAnnealingScipy& s = S();
  if (s.schedulesa == kFastSchedule) {
    s.sa_t = s.t0 * std::exp(-s.fast_sa_c * std::pow(s.sa_k, s.fast_sa_quench));
    s.sa_k += 1.0;
  } else if (s.schedulesa == kCauchySchedule) {
    s.sa_k += 1.0;
    s.sa_t = s.t0 / s.sa_k;
  } else {
    s.sa_k += 1.0;
    s.sa_t = s.t0 / std::log(s.sa_k + 1.0);
  }
}

// Emptying row 1 first makes the returned best come only from this search's nfit trial rows. Row i
// is the start vector with entry i replaced by start_trial.
std::vector<double> getstart_temp(const AnnealingRun& run, Array<double, 1>& a) {
  SimulatedAnnealingScipy& s = S();
  const int nfit = run.nfit;
  variables.bestsitesparamset(1, 1) = kEmptyChi2;
  // The search restarts the generator's sequence.
  int seed = -1;
  double discarded = 0.0;
  ran1(discarded, seed);
  Array<double, 2> vectors(nfit, nfit);
  for (int i = 1; i <= nfit; ++i) {
    for (int k = 1; k <= nfit; ++k) vectors(i, k) = s.x0_orig(k);
    vectors(i, i) = start_trial(i, seed);
  }
  write_progress_line("Initialize model function for parameter-sets .." + std::string(20, ' '));
  Array<double, 1> chi2(nfit);
  evaluate_batch(run, a, nfit, vectors, chi2);
  // Apart from this cap, t0 stays the start temperature from setting 4; the chi-squares do not
  // change it.
  if (s.t0 > kMaxStartTemperature) s.t0 = kMaxStartTemperature;

  std::vector<double> state = best_site_values(nfit);
  state.push_back(best_site_chi2());
  if (!site_filled_chi2(state[nfit]))  // no valid trial vector: go on from the start values
    for (int k = 1; k <= nfit; ++k) state[k - 1] = clamp_to_limits(s.x0_orig(k), k);
  return state;
}

namespace {

// Fast gets c = exp(-1) with quench 1, so its temperature is t0 * exp(-0.368 * k); sa_t is set
// from t0 later in call_scipy.
void init_schedule() {
  SimulatedAnnealingScipy& s = S();
  s.sa_k = 1.0;
  s.sa_t = 0.0;
  s.boltzmann = 1.0;
  if (s.schedulesa == kFastSchedule) {
    s.fast_sa_m = s.fast_sa_n = s.fast_sa_quench = 1.0;
    s.fast_sa_c = kFastConstant;
  }
}

// best and last use the nfit-plus-chi-square layout of update_guess; bestchi2 is the value taken
// from the best-sites table.
struct SchedulePoints {
  std::vector<double> best, last;
  double bestchi2 = kEmptyChi2;
};

// A rejected move leaves pts.last unchanged. An accepted move becomes the new start, and a strict
// improvement on pts.best also refreshes bestchi2 and a from row 1 of the table.
void run_moves(const AnnealingRun& run, Array<double, 1>& a, SchedulePoints& pts) {
  const int nfit = run.nfit;
  for (int j = 1; j <= S().dwell; ++j) {
    move_progress_line(j);
    std::vector<double> current = update_guess(run, a, pts.last);
    if (!accept_test(current[nfit] - pts.last[nfit])) continue;
    pts.last = std::move(current);
    if (pts.best[nfit] > pts.last[nfit]) {
      pts.best = pts.last;
      pts.bestchi2 = best_site_chi2();
      take_best_site(run, a);
      int outflag = 0;
      parameterlimitcheck(outflag, variables.parameternumber, std::span<double>(a.data(), a.size()));
    }
  }
}

// Cools, and reheats below the reheating temperature; false when the
// reheating limit ends the run.
bool cool_or_reheat(double reheat_t0, int& reheatings, int maxnumberofreheatingphases) {
  SimulatedAnnealingScipy& s = S();
  update_temperature();
  if (!(s.sa_t < kReheatTemperature)) return true;
  if (reheatings == maxnumberofreheatingphases) {
    writestopnotice(StopKind::Reheating, maxnumberofreheatingphases);
    return false;
  }
  s.sa_k = 1.0;
  s.t0 = reheat_t0;
  s.sa_t = s.t0;
  write_reheating_line();
  ++reheatings;
  return true;
}

}  // namespace

// start_parameters must come before getstart_temp, which reads x0_orig and the limits it fills;
// init_schedule must come before the temperature is set from t0.
void call_scipy(const AnnealingRun& run, Array<double, 1>& a, int maxnumberofreheatingphases) {
  SimulatedAnnealingScipy& s = S();
  const int nfit = run.nfit;
  write_using_line(fmt("(11x,\"Using scipy version with \",A,\" schedule!\")", {schedule_name(s.schedulesa)}));
  seed_generator();
  write_column_header();
  init_schedule();
  start_parameters(a, *run.ia, nfit);
  // Saved before getstart_temp can cap s.t0, so reheats go back to the uncapped value.
  const double reheat_t0 = s.t0;

  SchedulePoints pts;
  pts.best = getstart_temp(run, a);
  for (int k = 1; k <= nfit; ++k) s.x0(k) = pts.best[k - 1];
  pts.last = pts.best;
  pts.bestchi2 = pts.best[nfit];
  // The first iteration runs at t0, possibly capped; cooling happens only after each iteration.
  s.sa_t = s.t0;
  int reheatings = 0;

  // begun counts the iterations started. With maxiterations = 0 the loop never runs, begun stays 0
  // and the iteration notice still appears when bestchi2 is above the limit.
  int begun = 0;
  for (int i = 1; i <= run.maxiterations; ++i) {
    begun = i;
    run_moves(run, a, pts);
    take_best_site(run, a);
    const std::vector<double> best = best_site_values(nfit);
    writeiterationreport(i, pts.bestchi2, s.sa_t, ReportLabel::Temp, buildparametertext(best, *run.ia),
                         std::span<const double>(a.data(), a.size()));
    plot_after_iteration(run, i);
    // The test is strict: a chi-square equal to the limit does not stop the run.
    if (run.limit > pts.bestchi2) {
      writestopnotice(StopKind::Chi2, pts.bestchi2, run.limit);
      break;
    }
    if (!cool_or_reheat(reheat_t0, reheatings, maxnumberofreheatingphases)) break;
  }

  pts.bestchi2 = best_site_chi2();
  take_best_site(run, a);
  // A reheating stop before the last iteration gets no iteration notice, but one on the last
  // iteration gets both notices.
  if (pts.bestchi2 > run.limit && begun >= run.maxiterations)
    writestopnotice(StopKind::Iterations, run.maxiterations);
  clear_progress_line();
}

}  // namespace velor
