/*
 * The swarm phase of the hybrid run moves the rows it is given. SwarmSteps takes references to
 * those rows and their chi-squares, checks and allocates its tables, then repeats a step. In each
 * step a mutation draws trial points around the best particle and adapts their spread; every
 * particle then moves by a velocity pulled toward the first row of its pair and toward that best
 * point; finally the rows are evaluated and sorted, and their best becomes the next attractor.
 */
#include "algorithms/swarm/swarm_phase.h"

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "algorithms/iteration_report.h"
#include "algorithms/swarm/pso_variables.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr int kTrialPoints = 5;
constexpr double kNarrowing = 0.85;
constexpr double kWidening = 1.1764705882352942;  // 1 / 0.85
constexpr double kPairWeight = 0.6;
constexpr double kSwarmWeight = 1.6;
constexpr int kMinimumSteps = 10;

// `why`, when not empty, is the size check's sentence naming the input that
// sized the phase's tables; it follows the "Can not allocate" line.
[[noreturn]] void result_vector_failure(const std::string& why) {
  // The log copy opens with an empty line and ends with "Program aborted!", which the screen copy
  // lacks; the screen copy goes through fatal, which the [[noreturn]] declaration requires not to
  // return.
  Block text{"Error in subroutine hyb_pso_mod:"};
  add_allocation_lines(text, 2, "Can not allocate variable chi2ValuesVector.", why);
  const std::string status = "dealloc_status = " + fmt_i(1, 4);
  Block log{""};
  log.insert(log.end(), text.begin(), text.end());
  log.insert(log.end(), {"", status, " ", "Program aborted!"});
  write_block(log, {Channel::Log});
  Block screen{" "};
  screen.insert(screen.end(), text.begin(), text.end());
  screen.insert(screen.end(), {" ", status, " "});
  fatal(screen, kOut);
}

class SwarmSteps {
 public:
  SwarmSteps(Array<double, 2>& x, Array<double, 1>& fitness, int nfit)
      : x_(x), fitness_(fitness), n_(nfit), particles_(2 * nfit) {
    // A std::bad_alloc from the size check or from the result vector ends the program through
    // result_vector_failure; the velocity and attractor tables are allocated outside this guard.
    try {
      require_memory(swarm_phase_request(nfit), free_parameter_input(nfit),
                     "the swarm phase's tables for " + std::to_string(2LL * nfit) + " particles with " +
                         std::to_string(nfit) + " free values each");
      // max(2N, 5) entries let one vector serve both the five trial evaluations and the 2N
      // particle evaluations.
      results_.allocate(std::max(particles_, kTrialPoints));
    } catch (const std::bad_alloc& e) {
      result_vector_failure(refusal_line(e));
    }
    v_.allocate(particles_, n_);
    gbest_.allocate(n_);
    take_attractor();
  }

  void run() {
    // A step that begins with any nonzero velocity ends the phase; otherwise the loop stops after
    // step last + 1, so with maxpsoiter 3 the floor of 10 allows up to 11 steps.
    const int last = std::max(psovariables.maxpsoiter, kMinimumSteps);
    for (int step = 1;; ++step) {
      const bool moving = one_step(step);
      if (step > last || moving) return;
    }
  }

 private:
  // Particle 1 is the attractor, its chi-square the measure of the trials.
  void take_attractor() {
    fg_ = fitness_(1);
    for (int k = 1; k <= n_; ++k) gbest_(k) = x_(1, k);
  }

  bool one_step(int step) {
    const std::string count = std::to_string(step);
    // Pair bests are taken before any movement: row l is particle 2l - 1, the first of the pair
    // (2l - 1, 2l) in the current order.
    Array<double, 2> pair_best(n_, n_);
    for (int l = 1; l <= n_; ++l)
      for (int k = 1; k <= n_; ++k) pair_best(l, k) = x_(2 * l - 1, k);
    clear_progress_line();
    progress_between_returns("Iter.: " + count + ", Calculate Mutation heuristic ..");
    mutate(count);
    const double w = 0.5 + 0.5 * randomwithlimits(0.0, 1.0);
    clear_progress_line();
    progress_between_returns("Iter.: " + count + ", Calculate particle velocity and position ..");
    const bool moving = move(pair_best, w, count);
    evaluate_and_sort();
    return moving;
  }

  // Five trial points at or above the attractor; their successes adapt the
  // width, and trial point c may stand in for the attractor in this step.
  void mutate(const std::string& count) {
    Array<double, 2> trial(kTrialPoints, n_);
    for (int j = 1; j <= kTrialPoints; ++j)
      for (int k = 1; k <= n_; ++k) trial(j, k) = gbest_(k) + randomwithlimits(0.0, sigma_);
    clamp_rows(trial, kTrialPoints);
    progress_between_returns("Iter.: " + count + ", Calculate Mutation heuristic .." + std::string(20, ' '));
    results_.fill(0.0);
    evaluate_on_start_vector(kTrialPoints, trial, results_, variables.parallelizationflag);
    std::array<double, kTrialPoints> f{};
    int successes = 0;
    for (int j = 1; j <= kTrialPoints; ++j) {
      f[j - 1] = results_(j);
      if (f[j - 1] < fg_) ++successes;
    }
    const int c = chosen_trial_point(f);
    sigma_ = adapted_width(sigma_, successes);
    // The replacement lasts only until the sort at the end of the step makes the best particle the
    // attractor again.
    if (f[c - 1] < fg_)
      for (int k = 1; k <= n_; ++k) gbest_(k) = trial(c, k);
  }

  bool move(const Array<double, 2>& pair_best, double w, const std::string& count) {
    bool moving = false;
    const std::string of = std::to_string(particles_);
    for (int i = 1; i <= particles_; ++i) {
      // Particles 1 and 2 share pair best 1, particles 3 and 4 share pair best 2, and so on up to
      // N.
      const int l = (i + 1) / 2;
      for (int k = 1; k <= n_; ++k) {
        const double r1 = randomwithlimits(0.0, 1.0);
        const double r2 = randomwithlimits(0.0, 1.0);
        if (v_(i, k) != 0.0) moving = true;
        v_(i, k) = (pair_best(l, k) - x_(i, k)) * (r1 * kPairWeight) + v_(i, k) * w +
                   (gbest_(k) - x_(i, k)) * (r2 * kSwarmWeight);
        x_(i, k) = clamped_coordinate(x_(i, k) + v_(i, k), k);
      }
      clear_progress_line();
      progress_between_returns("Iter.: " + count + ", Calculate particle velocity and position  (" +
                               std::to_string(i) + "/" + of + ") ..");
    }
    return moving;
  }

  void evaluate_and_sort() {
    clear_progress_line();
    progress("\r" + std::string(11, ' ') + "Check position  .." + std::string(20, ' ') + "\r");
    results_.fill(0.0);
    evaluate_on_start_vector(particles_, x_, results_, variables.parallelizationflag);
    clear_progress_line();
    const std::vector<int> order =
        ascending_order(std::span<const double>(results_.data(), static_cast<size_t>(particles_)));
    Array<double, 2> sorted(particles_, n_);
    for (int i = 1; i <= particles_; ++i) {
      const int j = order[i - 1];
      for (int k = 1; k <= n_; ++k) sorted(i, k) = x_(j, k);
      fitness_(i) = results_(j);
    }
    // x is rewritten from the sorted copy, so the caller's rows come back in chi-square order.
    for (int i = 1; i <= particles_; ++i)
      for (int k = 1; k <= n_; ++k) x_(i, k) = sorted(i, k);
    take_attractor();
  }

  Array<double, 2>& x_;
  Array<double, 1>& fitness_;
  int n_, particles_;
  Array<double, 1> results_;  // chi2ValuesVector
  Array<double, 2> v_;
  Array<double, 1> gbest_;
  double fg_ = 0.0;
  double sigma_ = 1.0;
};

}  // namespace

MemoryRequest swarm_phase_request(int nfit) {
  const std::int64_t n = nfit;
  // For N = 4: 20 x 4 doubles for the 2N velocity, N pair-best and 2N sorted rows, then max(8, 5)
  // + 6 x 4 = 32 more, and 8 ints.
  MemoryRequest r({5 * n, n}, sizeof(double));  // velocities, pair bests, sorted positions
  // The result vector, the attractor and the trial points.
  r.add({std::max<std::int64_t>(2 * n, kTrialPoints) + (1 + kTrialPoints) * n}, sizeof(double));
  r.add({2 * n}, sizeof(int));  // the order of a sort
  return r;
}

int chosen_trial_point(const std::array<double, 5>& f) {
  // Returns j + 1 for the first j in 1..3 whose chi-square is at most the next one, else 5: f =
  // {1, 2, ...} gives 2, while a strictly falling {5, 4, 3, 2, ...} gives 5, and 1 is never
  // returned.
  for (int j = 1; j <= 3; ++j)
    if (f[j - 1] <= f[j]) return j + 1;
  return 5;
}

double adapted_width(double sigma, int successes) {
  // More than two of five successes widen by 1/0.85 and fewer than two narrow by 0.85: from sigma
  // 1, three successes give about 1.176 and one gives 0.85.
  if (successes > 2) return sigma * kWidening;
  if (successes < 2) return sigma * kNarrowing;
  return sigma;
}

void hyb_pso_mod(Array<double, 2>& x, Array<double, 1>& fitness_x, int /*nf*/, int /*nl*/, int /*ny*/, int nfit,
                 int /*ma*/) {
  SwarmSteps(x, fitness_x, nfit).run();
}

}  // namespace velor
