// The hive routines on scripted deviates: which bees stay, recruit for which
// site, are skipped or scout; the patch test; the recruit step at the box's
// edge; the sort.
#include "algorithms/bees/hive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "algorithms/bees/beevariables.h"
#include "bees_job.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/memory_limit.h"
#include "support/messages.h"

namespace velor::beestest {
namespace {

using Hive = BeesJob;

struct LayoutCase {
  const char* what;
  std::vector<double> start;     // 16 bees, fittest first (chi-square = x)
  std::vector<double> deviates;  // exactly the draws of one step
  std::vector<double> expected;  // the bees' places after the step, any order
  long batch_calls;              // in batch mode
};

// chi-square = x on the box [0, 100]: the sorted hive is sorted by place.
std::vector<double> spread(double first, double step, int from, int to) {
  std::vector<double> v;
  for (int k = from; k <= to; ++k) v.push_back(first + step * (k - from));
  return v;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<LayoutCase> layout_cases() {
  // randomwithlimits(-1, 1) = 2u - 1 for a recruit, 100u for a scout.
  return {
      {"two selected sites",
       concat({10, 10.5, 30, 30.5, 60}, spread(70, 2, 6, 16)),
       {0.875, 0.75, 0.25, 0.625, 0.5, 0.75, 0.875, 0.125, 0.5, 0.03125, 0.999, 0.25},
       {10,                          // bee 1: the best site stays
        10.75,                       // bee 2: recruit of the best site
        30,                          // bee 3: selected site 1 stays in the best site's slot
        30.5,                        // bee 4: skipped
        60,                          // bee 5: selected site 2 stays in selected site 1's slot
        30.5, 30, 30.25,             // bees 6-8: chain from selected site 1
        60, 60.5, 61.25, 60.5,       // bees 9-12: chain from selected site 2
        50, 3.125, 99.9, 25},        // bees 13-16: scouts
       4},
      {"one selected site: the empty slot recruits from 0 in the box",
       concat({10, 10.5, 30}, spread(30.05, 0.05, 4, 16)),
       {0.875, 0.75, 0.25, 0.625, 0.5, 0.25, 0.75, 0.25, 0.875, 0.5, 0.5, 0.5, 0.5},
       {10, 10.75, 30, 30.05,        // bee 4 skipped
        30.5, 30, 30.25, 30.25,      // bees 5-8: chain from selected site 1
        0, 0.5, 0, 0.75,             // bees 9-12: chain from 0, clamped at 0
        50, 50, 50, 50},             // scouts
       4},
      {"no other patch: no selected site, scouts right after the best site's slots",
       spread(10, 0.05, 1, 16),
       {0.875, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       concat({10, 10.75, 10.25}, std::vector<double>(13, 50.0)),
       2},
  };
}

struct StepResult {
  std::vector<double> places, fitness;
  long batches = 0;
  size_t draws = 0;
};

StepResult one_step(Hive& t, int processes, const LayoutCase& c) {
  JobArgs job = t.make(1, processes, {{{true, 0, 0, 100}, {}, {}}});
  t.prepare(job);
  BeeVariables& B = beevariables;
  initalizefloatbee(1, 16);
  for (int k = 1; k <= 16; ++k) {
    B.floatbee_position(k, 1) = c.start[k - 1];
    B.floatbee_fitness(k) = -c.start[k - 1];
  }
  find_fittest_bee(16, 1);
  const long before = t.layer->batches();
  StepResult r;
  {
    ScriptedDeviates script(c.deviates);
    nextstep(1, 16);
    r.draws = script.used();
  }
  r.batches = t.layer->batches() - before;
  for (int k = 1; k <= 16; ++k) {
    r.places.push_back(B.floatbee_position(k, 1));
    r.fitness.push_back(B.floatbee_fitness(k));
  }
  return r;
}

TEST_F(Hive, SlotsOfOneStepWithOneSiteAndOneFreeParameter) {
  for (const LayoutCase& c : layout_cases()) {
    SCOPED_TRACE(c.what);
    const StepResult single = one_step(*this, 1, c);
    const StepResult batch = one_step(*this, 3, c);
    EXPECT_EQ(single.draws, c.deviates.size());
    std::vector<double> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(single.places.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_DOUBLE_EQ(single.places[k], expected[k]) << "bee " << k + 1;  // sorted: chi-square = place
      EXPECT_DOUBLE_EQ(single.fitness[k], -single.places[k]) << "bee " << k + 1;
    }
    EXPECT_EQ(batch.places, single.places);
    EXPECT_EQ(batch.fitness, single.fitness);
    EXPECT_EQ(batch.draws, single.draws);
    // Single mode: one call per moved bee. Batch mode: one per site slot
    // that moved a bee, one for the scouts.
    const long moved = static_cast<long>(c.deviates.size());
    EXPECT_EQ(single.batches, moved);
    EXPECT_EQ(batch.batches, c.batch_calls);
  }
}

TEST_F(Hive, InitialHiveDrawsBeeByBeeCoordinateByCoordinate) {
  // chi-square = x; y on [0, 2]: every bee keeps its own (x, y) pair through
  // the sort, so the pairs show which draw went where.
  JobArgs job = make(1, 1, {{{true, 0, 0, 100}, {true, 0, 0, 2}, {}}});
  prepare(job);
  const int bees = 32;
  std::vector<double> deviates;
  for (int d = 2 * bees; d > 0; --d) deviates.push_back((d - 0.5) / (2 * bees));  // the sort reverses the bees
  {
    ScriptedDeviates script(deviates);
    initalizehive(bees, 2);
    EXPECT_EQ(script.used(), deviates.size());
  }
  const BeeVariables& B = beevariables;
  for (int r = 1; r <= bees; ++r) {
    const int k = bees + 1 - r;  // bee k of the draws
    EXPECT_DOUBLE_EQ(B.floatbee_position(r, 1), 100 * deviates[2 * k - 2]) << k;
    EXPECT_DOUBLE_EQ(B.floatbee_position(r, 2), 2 * deviates[2 * k - 1]) << k;
    EXPECT_DOUBLE_EQ(B.floatbee_fitness(r), -B.floatbee_position(r, 1)) << k;
  }
  EXPECT_EQ(layer->batches(), 1);  // one call for the whole hive
  EXPECT_EQ(B.bestfitness, B.floatbee_fitness(1));
  EXPECT_EQ(B.hiverange(1), 1.0);
}

// Site tables the process cannot hold are refused before any is allocated,
// with the hive's block and a sentence naming the result-set count.
TEST_F(Hive, SiteTablesBeyondMemoryAreRefused) {
  if (process_memory_limit().bytes >= 64ULL << 30) GTEST_SKIP() << "this process may hold 72 GB of site tables";
  JobArgs job = make(1, 1, {{{true, 0, 0, 100}, {true, 0, 0, 100}, {}}});
  prepare(job);
  BeeVariables& B = beevariables;
  B.bestsitescount = 1000000000;
  B.selsitescount = 2000000000;
  out.str("");
  set_fatal_throws(true);
  EXPECT_THROW(initalizehive(16, 2), FatalError);
  set_fatal_throws(false);
  EXPECT_EQ(B.bestsites.extent(1), 1);  // the tables of the job's one site, untouched
  EXPECT_NE(out.str().find("Error in subroutine InitalizeHive:\n  Can not allocate variables bestsites etc.\n  "
                           "The result-set count (command-line value 7 = 1000000000) asks for "),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("(1000000000 best and 2000000000 selected sites with 2 free values each)"),
            std::string::npos);
}

TEST_F(Hive, PatchTest) {
  BeeVariables& B = beevariables;
  B.floatbee_position.allocate(1, 2);
  Array<double, 2> sites(2, 2);
  sites(2, 1) = 1.0;  // sites at (0, 0) and (1, 0)
  Array<double, 1> range(2);
  range.fill(1.0);
  struct Case {
    const char* what;
    double x, y;
    int count;
    bool other;
  };
  for (const Case& c : std::vector<Case>{{"no listed site", 0.0, 0.0, 0, true},
                                         {"inside both patches", 0.5, 0.5, 2, false},
                                         {"outside the second of two", -0.5, 0.0, 2, true},
                                         {"outside the first of two", 1.5, 0.0, 2, true},
                                         {"distance equal to the half-width", 1.0, -1.0, 1, false},
                                         {"just beyond the half-width", 0.0, 1.0000001, 1, true}}) {
    SCOPED_TRACE(c.what);
    B.floatbee_position(1, 1) = c.x;
    B.floatbee_position(1, 2) = c.y;
    EXPECT_EQ(otherpatch(1, 2, c.count, sites, range), c.other);
  }
}

TEST_F(Hive, RecruitStepStaysInTheBox) {
  JobArgs job = make(1, 3, {{{true, 0, 0, 10}, {true, 0, 0, 10}, {}}});
  prepare(job);
  struct Case {
    const char* what;
    double x, y, range_x, range_y;
    std::vector<double> deviates;
    double to_x, to_y;
  };
  for (const Case& c : std::vector<Case>{{"beyond the upper limit lands on it", 9.5, 5, 1, 0.5, {0.9, 0.5}, 10, 5},
                                         {"below the lower limit lands on it", 0.2, 5, 1, 0.5, {0.1, 0.75}, 0, 5.25},
                                         {"half-width 0 neither moves nor draws", 3, 5, 0, 2, {0.75}, 3, 6}}) {
    SCOPED_TRACE(c.what);
    Array<double, 1> position(2), range(2);
    position(1) = c.x;
    position(2) = c.y;
    range(1) = c.range_x;
    range(2) = c.range_y;
    ScriptedDeviates script(c.deviates);
    EXPECT_EQ(go_to(2, position, range), 0.0);  // batch mode: the caller's batch evaluates
    EXPECT_EQ(script.used(), c.deviates.size());
    EXPECT_DOUBLE_EQ(position(1), c.to_x);
    EXPECT_DOUBLE_EQ(position(2), c.to_y);
  }
}

TEST(HiveSort, EveryBeeKeepsItsOwnPlace) {
  struct Case {
    const char* what;
    std::vector<double> fitness, place, sorted_fitness, sorted_place;
  };
  for (const Case& c : std::vector<Case>{
           {"equal chi-square at different places", {-5, -1, -5, -3}, {1, 2, 3, 4}, {-1, -3, -5, -5}, {2, 4, 1, 3}},
           {"chi-square values within 1e-8", {-5, -5 + 5e-9, -7}, {1, 2, 3}, {-5 + 5e-9, -5, -7}, {2, 1, 3}},
       }) {
    SCOPED_TRACE(c.what);
    BeeVariables& B = beevariables;
    B.reset();
    const int n = static_cast<int>(c.fitness.size());
    B.floatbee_fitness.allocate(n);
    B.floatbee_position.allocate(n, 2);
    for (int k = 1; k <= n; ++k) {
      B.floatbee_fitness(k) = c.fitness[k - 1];
      B.floatbee_position(k, 1) = c.place[k - 1];
      B.floatbee_position(k, 2) = -c.place[k - 1];
    }
    sort_floatbee(n, 2);
    for (int k = 1; k <= n; ++k) {
      EXPECT_EQ(B.floatbee_fitness(k), c.sorted_fitness[k - 1]) << k;
      EXPECT_EQ(B.floatbee_position(k, 1), c.sorted_place[k - 1]) << k;
      EXPECT_EQ(B.floatbee_position(k, 2), -c.sorted_place[k - 1]) << k;
    }
  }
  beevariables.reset();
}

}  // namespace
}  // namespace velor::beestest
