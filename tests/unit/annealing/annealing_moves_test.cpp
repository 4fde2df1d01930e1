// The schedule-based core's moves, limit repair, acceptance test and cooling
// as functions of the deviates the generator hands out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algorithms/annealing/annealing_variables.h"
#include "algorithms/annealing/schedule_annealing.h"
#include "framework/random.h"

namespace velor {
namespace {

// The schedule codes as the driver's settings give them; the CoolingSchedules test shows that 0
// and 4 are named Boltzmann too.
constexpr int kFast = 1, kCauchy = 2, kBoltzmann = 3;

struct MoveCase {
  const char* what;
  int schedule;
  double r;  // the deviate ran1 hands out
  double t, lo, hi, learn_rate, x;
  // Expected value checked to 1e-12, since the fast and Cauchy steps go through pow and tan.
  double expected;  // the repaired new value
};

// One free parameter moved from x: the deviate drawn through the schedule's
// limits, the step, the repair.
TEST(AnnealingMoves, NewValueAsAFunctionOfTheDrawnDeviate) {
  // Worked example, "fast up": |2·0.75 − 1| = 0.5 and 2^0.5 − 1 ≈ 0.4142; times the range 2 and u
  // = 0.75 that gives ≈ 0.6213. "boltzmann temperature bound": min(3/3/0.5, sqrt 0.25) = 0.5, so
  // the step is 0.6·0.5·0.5 = 0.15.
  const std::vector<MoveCase> cases{
      // Fast: y = s T ((1 + 1/T)^|2u-1| - 1), step = y (hi - lo) u
      {"fast up", kFast, 0.75, 1.0, 0.0, 2.0, 1.0, 0.5, 0.5 + 0.6213203435596427},
      {"fast down", kFast, 0.25, 0.5, -1.0, 3.0, 1.0, 1.0, 1.0 - 0.3660254037844386},
      {"fast zero step at u = 0.5", kFast, 0.5, 2.0, 0.0, 1.0, 1.0, 0.3, 0.3},
      {"fast above the upper limit goes back", kFast, 0.75, 1.0, 0.0, 2.0, 1.0, 1.5, 1.5 - 0.6213203435596427},
      // Cauchy: u = -pi/2 + pi r, step = learn_rate T tan(u)
      {"cauchy", kCauchy, 0.5 + 0.25 / M_PI, 2.0, -10.0, 10.0, 0.5, 1.0, 1.0 + 0.25534192122103627},
      {"cauchy negative", kCauchy, 0.5 - 1.0 / M_PI, 0.1, -10.0, 10.0, 3.0, 0.0, -0.46722231739647074},
      // Boltzmann: step = u min((hi - lo)/3/learn_rate, sqrt(T)) learn_rate, never negative
      {"boltzmann temperature bound", kBoltzmann, 0.6, 0.25, 1.0, 4.0, 0.5, 2.0, 2.15},
      {"boltzmann range bound", kBoltzmann, 0.6, 4.0, 0.0, 1.0, 2.0, 0.1, 0.1 + 0.19999999999999998},
      {"schedule 0 is boltzmann", 0, 0.6, 0.25, 1.0, 4.0, 0.5, 2.0, 2.15},
      {"boltzmann above the limit goes back", kBoltzmann, 0.6, 0.25, 1.0, 4.0, 0.5, 3.9, 3.75},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // While the script lives, ran1 hands out the listed deviates in order, and used() counts how
    // many were taken.
    ScriptedDeviates script({c.r});
    const double u = schedule_deviate(c.schedule);
    // Each schedule draws exactly one deviate per parameter move.
    EXPECT_EQ(script.used(), 1u);
    const double step = schedule_step(c.schedule, u, c.t, c.lo, c.hi, c.learn_rate);
    EXPECT_NEAR(repair_move(c.x, step, c.lo, c.hi), c.expected, 1e-12);
  }
}

struct RepairCase {
  const char* what;
  double x, step, lo, hi, expected;
};

TEST(AnnealingMoves, LimitRepairBranches) {
  // "above, backwards below": 1 + 3 = 4 is above 2, and 1 − 3 = −2 is below 0, so the value is
  // clamped to the upper limit.
  const std::vector<RepairCase> cases{
      {"inside", 1.0, 0.5, 0.0, 2.0, 1.5},
      {"exactly on the upper limit stays", 1.0, 1.0, 0.0, 2.0, 2.0},
      {"exactly on the lower limit stays", 1.0, -1.0, 0.0, 2.0, 0.0},
      {"above: taken backwards", 1.5, 1.0, 0.0, 2.0, 0.5},
      {"above, backwards below: the upper limit", 1.0, 3.0, 0.0, 2.0, 2.0},
      {"below: taken backwards", 0.5, -1.0, 0.0, 2.0, 1.5},
      {"below, backwards above: the lower limit", 1.0, -3.0, 0.0, 2.0, 0.0},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Exact equality is expected, because each branch yields x ± step or a limit with no rounding
    // beyond one addition.
    EXPECT_EQ(repair_move(c.x, c.step, c.lo, c.hi), c.expected);
  }
}

struct AcceptCase {
  const char* what;
  double dE, t;
  std::vector<double> deviates;
  bool accepted;
  size_t draws;
};

TEST(AnnealingMoves, MetropolisTest) {
  // With boltzmann set to 1, p = exp(−dE/T) = exp(−1/2) for dE = 1 and T = 2.
  const double p = std::exp(-0.5);  // dE = 1 at T = 2
  const std::vector<AcceptCase> cases{
      {"downhill without a draw", -1e-12, 1.0, {}, true, 0},
      {"dE = 0 is accepted by every draw", 0.0, 1.0, {0.9999999999}, true, 1},
      {"uphill, draw below p", 1.0, 2.0, {p - 1e-9}, true, 1},
      {"uphill, draw equal to p", 1.0, 2.0, {p}, false, 1},
      {"uphill, draw above p", 1.0, 2.0, {p + 1e-9}, false, 1},
  };
  // simulatedannealing_scipy is global state shared by all cases; each case sets sa_t before it
  // runs.
  simulatedannealing_scipy.boltzmann = 1.0;
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.what);
    simulatedannealing_scipy.sa_t = c.t;
    ScriptedDeviates script(c.deviates);
    EXPECT_EQ(accept_test(c.dE), c.accepted);
    // A downhill move must be accepted without taking a deviate.
    EXPECT_EQ(script.used(), c.draws);
  }
}

TEST(AnnealingMoves, CoolingSchedules) {
  SimulatedAnnealingScipy& s = simulatedannealing_scipy;
  struct Case {
    int schedule;
    std::vector<double> temperatures;  // after 1, 2, 3 updates from k = 1
  };
  const double t0 = 3.0, c = 0.36787944117144233;
  const std::vector<Case> cases{
      {kFast, {t0 * std::exp(-c), t0 * std::exp(-2 * c), t0 * std::exp(-3 * c)}},
      {kCauchy, {t0 / 2, t0 / 3, t0 / 4}},
      {kBoltzmann, {t0 / std::log(3.0), t0 / std::log(4.0), t0 / std::log(5.0)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(schedule_name(k.schedule));
    // The global struct is reset so that the counter and temperature left by the previous schedule
    // do not leak into the next one.
    s.reset();
    s.schedulesa = k.schedule;
    s.t0 = t0;
    // Starting from k = 1 with quench 1, the Cauchy schedule gives t0/2, t0/3 and t0/4 on
    // successive updates.
    s.sa_k = 1.0;
    s.fast_sa_quench = 1.0;
    s.fast_sa_c = c;
    for (double expected : k.temperatures) {
      update_temperature();
      EXPECT_DOUBLE_EQ(s.sa_t, expected);
    }
  }
  // Codes outside 1 to 3 fall back to Boltzmann.
  EXPECT_EQ(schedule_name(0), "Boltzmann");
  EXPECT_EQ(schedule_name(4), "Boltzmann");
}

}  // namespace
}  // namespace velor
