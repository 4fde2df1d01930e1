// The simplex and swarm phases and the module's population sort, on the fake
// model layer with chi-squares scripted in evaluation order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/swarm/pso_variables.h"
#include "algorithms/swarm/simplex_phase.h"
#include "algorithms/swarm/swarm_phase.h"
#include "framework/random.h"
#include "support/memory_limit.h"
#include "swarm_fixture.h"

namespace velor {
namespace {

using testing::Limits;
using Points = std::vector<std::vector<double>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SwarmOrder, StableAscendingWithNaNLast) {
  struct Case {
    std::vector<double> values;
    std::vector<int> order;
  };
  const std::vector<Case> cases{
      {{3, 1, 2}, {2, 3, 1}},
      {{2, 1, 2, 1}, {2, 4, 1, 3}},          // ties keep their order
      {{kNaN, 1, kNaN, 0}, {4, 2, 1, 3}},    // not-a-number last, in order
      {{5}, {1}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ascending_order(c.values), c.order);
}

// ------------------------------------------------------------ simplex phase

struct SimplexCase {
  const char* what;
  std::vector<double> script;  // chi-squares in evaluation order
  Points evaluated;            // the points, centroid first
  Points vertices;             // afterwards
  std::vector<double> chi2;    // afterwards
};

using SimplexPhase = testing::SwarmJob;

// Vertices (1, 1), (3, 1), (2, 4) with chi-squares 1, 2, 3: centroid (2, 1),
// reflection (2, -3.5), expansion (2, -11.375), second expansion (2, -23.75),
// contraction from the worst vertex (2, 3.25), from the reflection (2, -2.375).
TEST_F(SimplexPhase, BranchTable) {
  const std::vector<double> c{2, 1}, r{2, -3.5}, e{2, -11.375}, e2{2, -23.75};
  const std::vector<SimplexCase> cases{
      {"second expansion taken", {9, 0.5, 0.4, 0.3}, {c, r, e, e2}, {{1, 1}, {3, 1}, e2}, {1, 2, 0.3}},
      {"second expansion not below the best", {9, 0.5, 0.4, 1.0}, {c, r, e, e2}, {{1, 1}, {3, 1}, e}, {1, 2, 0.4}},
      {"expansion not below the best", {9, 0.5, 1.0}, {c, r, e}, {{1, 1}, {3, 1}, r}, {1, 2, 0.5}},
      {"reflection equal to the best", {9, 1.0}, {c, r}, {{1, 1}, {3, 1}, r}, {1, 2, 1.0}},
      {"reflection equal to the second worst", {9, 2.0}, {c, r}, {{1, 1}, {3, 1}, r}, {1, 2, 2.0}},
      {"reflection equal to the worst", {9, 3.0, 2.5}, {c, r, {2, -2.375}}, {{1, 1}, {3, 1}, {2, -2.375}},
       {1, 2, 2.5}},
      {"reflection equal to the worst, contraction fails", {9, 3.0, 3.0}, {c, r, {2, -2.375}},
       {{1, 1}, {2, 1}, {1.5, -1.25}}, {1, 2, 3.0}},
      {"reflection above the worst", {9, 5.0, 2.9}, {c, r, {2, 3.25}}, {{1, 1}, {3, 1}, {2, 3.25}}, {1, 2, 2.9}},
      {"contraction equal to the worst: shrink", {9, 5.0, 3.0}, {c, r, {2, 3.25}}, {{1, 1}, {2, 1}, {1.5, 2.5}},
       {1, 2, 3}},
      // A chi-square that is not a number meets none of the comparisons:
      // the simplex stays as it was.
      {"reflection not a number", {9, kNaN}, {c, r}, {{1, 1}, {3, 1}, {2, 4}}, {1, 2, 3}},
      {"expansion not a number", {9, 0.5, kNaN}, {c, r, e}, {{1, 1}, {3, 1}, {2, 4}}, {1, 2, 3}},
  };
  for (const SimplexCase& k : cases) {
    SCOPED_TRACE(k.what);
    job({{-100, 100}, {-100, 100}});
    evaluated.clear();
    script.assign(k.script.begin(), k.script.end());
    Array<double, 2> simplex = rows({{1, 1}, {3, 1}, {2, 4}});
    Array<double, 1> chi2 = values({1, 2, 3});
    const int lines = variables.numberlineschi2;
    hyb_sim_mod(simplex, chi2, 1, 2, 1, 2, 3);
    EXPECT_EQ(evaluated, k.evaluated);
    EXPECT_EQ(variables.numberlineschi2 - lines, static_cast<int>(k.evaluated.size()));
    EXPECT_TRUE(script.empty());
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(row(simplex, i), k.vertices[i - 1]) << i;
      EXPECT_EQ(chi2(i), k.chi2[i - 1]) << i;
    }
    TearDown();
  }
}

// Points beyond a limit are evaluated at the limit, and the expansions start
// from the clamped reflection.
TEST_F(SimplexPhase, TrialPointsAreClamped) {
  job({{-100, 100}, {-3, 100}});
  script = {9, 0.5, 0.4, 0.3};
  Array<double, 2> simplex = rows({{1, 1}, {3, 1}, {2, 4}});
  Array<double, 1> chi2 = values({1, 2, 3});
  hyb_sim_mod(simplex, chi2, 1, 2, 1, 2, 3);
  // e = 2.75 (2, -3) - 1.75 (2, 1) = (2, -10), clamped to (2, -3)
  EXPECT_EQ(evaluated, (Points{{2, 1}, {2, -3}, {2, -3}, {2, -3}}));
}

TEST_F(SimplexPhase, OneParameter) {
  job({{-100, 100}});
  struct Case {
    std::vector<double> script;
    Points evaluated;
    double vertex2;
  };
  // centroid = vertex 1 = 2; r = 2.5 * 2 - 1.5 * 6 = -4; k = 0.75 * 6 + 0.25 * 2 = 5
  for (const Case& k : std::vector<Case>{{{9, 5, 2}, {{2}, {-4}, {5}}, 4.0},  // shrink halfway to vertex 1
                                         {{9, 1.0}, {{2}, {-4}}, -4.0}}) {
    evaluated.clear();
    script.assign(k.script.begin(), k.script.end());
    Array<double, 2> simplex = rows({{2}, {6}});
    Array<double, 1> chi2 = values({1, 2});
    hyb_sim_mod(simplex, chi2, 1, 2, 1, 1, 2);
    EXPECT_EQ(evaluated, k.evaluated);
    EXPECT_EQ(simplex(1, 1), 2.0);
    EXPECT_EQ(simplex(2, 1), k.vertex2);
  }
}

TEST_F(SimplexPhase, ProgressLines) {
  job({{-100, 100}, {-100, 100}});
  variables.printflag = 1;
  script = {9, 5.0, 3.0};
  Array<double, 2> simplex = rows({{1, 1}, {3, 1}, {2, 4}});
  Array<double, 1> chi2 = values({1, 2, 3});
  hyb_sim_mod(simplex, chi2, 1, 2, 1, 2, 3);
  const std::string clear = "\r" + std::string(120, ' ') + "\r", in = "\r" + std::string(11, ' ');
  EXPECT_EQ(out.str(), clear + in + "Calculate Reflection (1/2) ..\r" + clear + in +
                                   "Calculate Reflection (2/2) ..\r" + clear + in + "Calculate Contraction ..\r");
}

// ------------------------------------------------------------ swarm phase

TEST(SwarmPhaseRules, ChosenTrialPoint) {
  struct Case {
    std::array<double, 5> f;
    int c;
  };
  for (const Case& k : std::vector<Case>{{{5, 4, 3, 2, 1}, 5},
                                         {{5, 4, 3, 2, 9}, 5},
                                         {{1, 2, 3, 4, 5}, 2},
                                         {{3, 2, 2, 9, 9}, 3},
                                         {{3, 2, 1, 1, 0}, 4},
                                         {{1, 1, 0, 0, 0}, 2}})
    EXPECT_EQ(chosen_trial_point(k.f), k.c);
}

TEST(SwarmPhaseRules, MutationWidth) {
  EXPECT_EQ(adapted_width(adapted_width(1.0, 0), 1), 0.7224999999999999);
  for (int d : {3, 4, 5}) EXPECT_EQ(adapted_width(1.0, d), 1.1764705882352942);
  EXPECT_EQ(adapted_width(0.5, 2), 0.5);
}

using SwarmPhase = testing::SwarmJob;

// Four particles of two coordinates: batches of 5 trial points and 4 moved
// particles per step.
TEST_F(SwarmPhase, TwoStepsWhenTheParticlesMove) {
  job({{-10, 10}, {-10, 10}});
  chi2_of = [](const std::vector<double>& x) { return x[0] * x[0] + x[1] * x[1]; };
  Array<double, 2> x = rows({{1, 1}, {2, -1}, {-3, 2}, {4, 4}});
  Array<double, 1> f = values({2, 5, 13, 32});
  const long batches = layer->batches();
  hyb_pso_mod(x, f, 1, 2, 1, 2, 3);
  EXPECT_EQ(layer->batches() - batches, 4);
  EXPECT_EQ(evaluated.size(), 18u);
  // sorted on return, the chi-squares those of the rows
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(f(i), x(i, 1) * x(i, 1) + x(i, 2) * x(i, 2));
    if (i > 1) {
      EXPECT_LE(f(i - 1), f(i));
    }
  }
}

// Phase tables the process cannot hold end the run with the phase's block and
// a sentence naming the free parameters, before any table is allocated (the
// empty particle table is never read).
TEST_F(SwarmPhase, TablesBeyondMemoryAreRefused) {
  constexpr int kFree = 100000;
  if (swarm_phase_request(kFree).fits(process_memory_limit().bytes))
    GTEST_SKIP() << "this process may hold the phase's tables for " << kFree << " free parameters";
  job({{-10, 10}});
  Array<double, 2> x;
  Array<double, 1> f;
  EXPECT_THROW(hyb_pso_mod(x, f, 1, 2, 1, kFree, 2), FatalError);
  EXPECT_EQ(evaluated.size(), 0u);
  const std::string lines =
      "Error in subroutine hyb_pso_mod:\n  Can not allocate variable chi2ValuesVector.\n  The number of free "
      "parameters (100000 fit flags set in the parameter table) asks for ";
  const std::string what = "(the swarm phase's tables for 200000 particles with 100000 free values each)";
  for (const std::string& text : {out.str(), fitlog.str()}) {
    EXPECT_NE(text.find(lines), std::string::npos) << text;
    EXPECT_NE(text.find(what), std::string::npos) << text;
  }
}

// All particles and the attractor at one point and no trial point better:
// the velocities stay 0, and the call ends after max(maxpsoiter, 10) + 1
// steps. The width narrows in every step (no trial point succeeds), seen in
// the trial points: scripted deviates of 0.5 put them at 0.5 σ above the
// attractor.
TEST_F(SwarmPhase, StillSwarmStepsUntilTheCounterExceedsTheLimit) {
  struct Case {
    int maxpsoiter, steps;
  };
  for (const Case& k : std::vector<Case>{{3, 11}, {12, 13}}) {
    SCOPED_TRACE(k.maxpsoiter);
    job({{-10, 10}, {-10, 10}});
    psovariables.maxpsoiter = k.maxpsoiter;
    Array<double, 2> x = rows({{1, 2}, {1, 2}, {1, 2}, {1, 2}});
    Array<double, 1> f = values({1, 1, 1, 1});
    ScriptedDeviates deviates({0.5}, true);
    hyb_pso_mod(x, f, 1, 2, 1, 2, 3);
    ASSERT_EQ(evaluated.size(), static_cast<size_t>(9 * k.steps));
    // draws per step: 10 for the trial points, 1 for w, 16 for the moves
    EXPECT_EQ(deviates.used(), static_cast<size_t>(27 * k.steps));
    EXPECT_EQ(evaluated[0], (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(evaluated[9], (std::vector<double>{1 + 0.5 * 0.85, 2 + 0.5 * 0.85}));
    EXPECT_EQ(evaluated[18], (std::vector<double>{1 + 0.5 * 0.7224999999999999, 2 + 0.5 * 0.7224999999999999}));
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(row(x, i), (std::vector<double>{1, 2}));
    TearDown();
  }
}

// A trial point below the attractor's chi-square pulls the particles toward
// it; with r1 = r2 = 0.5 and w = 0.75 the first move of particle i is
// 0.5 · 1.6 · (attractor − x_i) (its pair term is 0 for particle 1, pulls
// toward particle 1 for particle 2).
TEST_F(SwarmPhase, AdoptedTrialPointIsTheAttractorOfTheMoves) {
  job({{-10, 10}});
  psovariables.maxpsoiter = 0;
  // F = (0.5, 0.6, 2, 2, 2): c = 2, below fg = 1, adopted; two successes
  // keep the width
  script = {0.5, 0.6, 2, 2, 2};
  chi2_of = [](const std::vector<double>&) { return 4.0; };
  Array<double, 2> x = rows({{0}, {2}});
  Array<double, 1> f = values({1, 3});
  ScriptedDeviates deviates({0.5}, true);
  hyb_pso_mod(x, f, 1, 2, 1, 1, 2);
  // trial point 2 = 0 + 0.5 · 1 = 0.5; particle 1: 0.8 · 0.5 = 0.4;
  // particle 2: 0.3 · (0 − 2) + 0.8 · (0.5 − 2) = −1.8, to 0.2
  ASSERT_GE(evaluated.size(), 7u);
  EXPECT_EQ(evaluated[5], (std::vector<double>{0.4}));
  EXPECT_NEAR(evaluated[6][0], 0.2, 1e-12);
}

// Moved particles with equal chi-squares keep their own positions in the
// sorted result.
TEST_F(SwarmPhase, TiedParticlesKeepTheirPositions) {
  job({{-10, 10}, {-10, 10}});
  Array<double, 2> x = rows({{1, 1}, {2, -1}, {-3, 2}, {4, 4}});
  Array<double, 1> f = values({1, 1, 1, 1});
  chi2_of = [](const std::vector<double>&) { return 1.0; };
  hyb_pso_mod(x, f, 1, 2, 1, 2, 3);
  ASSERT_EQ(evaluated.size(), 18u);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(row(x, i), evaluated[14 + i - 1]) << i;
  EXPECT_NE(row(x, 1), row(x, 4));
}

TEST_F(SwarmPhase, ProgressLinesOfAStep) {
  job({{-10, 10}});
  variables.printflag = 1;
  Array<double, 2> x = rows({{0}, {2}});
  Array<double, 1> f = values({1, 1});
  hyb_pso_mod(x, f, 1, 2, 1, 1, 2);
  const std::string clear = "\r" + std::string(120, ' ') + "\r", in = "\r" + std::string(11, ' ');
  const std::string step1 = clear + in + "Iter.: 1, Calculate Mutation heuristic ..\r" + in +
                            "Iter.: 1, Calculate Mutation heuristic .." + std::string(20, ' ') + "\r" + clear + in +
                            "Iter.: 1, Calculate particle velocity and position ..\r" + clear + in +
                            "Iter.: 1, Calculate particle velocity and position  (1/2) ..\r" + clear + in +
                            "Iter.: 1, Calculate particle velocity and position  (2/2) ..\r" + clear + in +
                            "Check position  .." + std::string(20, ' ') + "\r" + clear;
  EXPECT_EQ(out.str().substr(0, step1.size()), step1);
  EXPECT_EQ(out.str().substr(step1.size(), clear.size() + in.size() + 9), clear + in + "Iter.: 2,");
}

// ------------------------------------------------------------ population sort

using SortSwarm = testing::SwarmJob;

TEST_F(SortSwarm, EachParticleKeepsItsPositionAndNaNGoesLast) {
  job({{-10, 10}});
  const std::vector<double> chi2{3, kNaN, 1, 3, 2};
  chi2_of = [&chi2](const std::vector<double>& x) { return chi2[static_cast<size_t>(x[0])]; };
  Array<double, 2> positions = rows({{0}, {1}, {2}, {3}, {4}});
  Array<double, 2> sorted(5, 1);
  Array<double, 1> f(5);
  sort_swarm(sorted, positions, f, 1, 2, 1, 1, 5, 2);
  const std::vector<double> order{2, 4, 0, 3, 1};
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(sorted(i, 1), order[i - 1]) << i;
  EXPECT_EQ(f(1), 1.0);
  EXPECT_EQ(f(4), 3.0);
  EXPECT_TRUE(std::isnan(f(5)));
  EXPECT_EQ(variables.currentnumberlinescalcreduction, variables.numberlineschi2);
}

}  // namespace
}  // namespace velor
