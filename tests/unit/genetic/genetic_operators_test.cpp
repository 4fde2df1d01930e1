// The genetic operators on made-up tables, with scripted deviates so that
// every draw is known.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/genetic/generation_loop.h"
#include "algorithms/genetic/genvariables.h"
#include "algorithms/genetic/selection.h"
#include "algorithms/genetic/variation.h"
#include "framework/random.h"
#include "support/messages.h"

namespace velor {
namespace {

using Rows = std::vector<std::vector<double>>;  // genes, then the chi-square

// A table from rows of nfit + 1 values.
Array<double, 2> table(const Rows& rows) {
  // Row i of the vector lands at t(i, ·), since the table is 1-based. The column count comes from
  // the first row, so every row must have that length; an empty list gives a 0 x 1 table.
  const int n = static_cast<int>(rows.size()), c = n ? static_cast<int>(rows[0].size()) : 1;
  Array<double, 2> t(n, c);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= c; ++j) t(i, j) = rows[i - 1][j - 1];
  return t;
}

// The inverse of table, so results compare as plain nested vectors and a failing case prints whole
// rows.
Rows rows_of(const Array<double, 2>& t) {
  Rows r(t.extent(1));
  for (size_t i = 1; i <= t.extent(1); ++i)
    for (size_t j = 1; j <= t.extent(2); ++j) r[i - 1].push_back(t(i, j));
  return r;
}

// Limits of the genes.
void limits(const std::vector<double>& low, const std::vector<double>& up) {
  // The reset clears whatever the previous case left in the shared genvariables before the limits
  // are allocated. The operators below take their gene limits from these two arrays, e.g. discrete
  // crossover's 0 + 10 x 0.5 = 5.
  genvariables.reset();
  const int n = static_cast<int>(low.size());
  genvariables.optimizedparameterlowlimit.allocate(n);
  genvariables.optimizedparameterupperlimit.allocate(n);
  for (int j = 1; j <= n; ++j) {
    genvariables.optimizedparameterlowlimit(j) = low[j - 1];
    genvariables.optimizedparameterupperlimit(j) = up[j - 1];
  }
}

// Each case is nfit, the given population (0 asks for the default), and the expected chromosome,
// parent and mutant counts. The defaults straddle nfit 10 and 100 (5 → 15, 11 → 22, 100 → 200, 101
// → 50). The parent and mutant counts match 0.8 x nch and nch / 2 cut down, e.g. 7 → 5 and 3, 2 →
// 1 and 1.
TEST(GeneticSizes, DefaultPopulationParentsAndMutants) {
  struct Case {
    int nfit, given, nch, npar, nmut;
  };
  for (const Case& c : std::vector<Case>{{4, 0, 10, 8, 5},
                                         {12, 0, 24, 19, 12},
                                         {101, 0, 50, 40, 25},
                                         {1, 0, 10, 8, 5},
                                         {5, 0, 15, 12, 7},
                                         {10, 0, 30, 24, 15},
                                         {11, 0, 22, 17, 11},
                                         {100, 0, 200, 160, 100},
                                         {3, 7, 7, 5, 3},
                                         {3, 2, 2, 1, 1}}) {
    SCOPED_TRACE(c.nfit);
    // A nonzero given size passes through unchanged (7 → 7, 2 → 2), and both counts are derived
    // from the returned size alone.
    const int nch = population_size(c.nfit, c.given);
    EXPECT_EQ(nch, c.nch);
    EXPECT_EQ(parent_count(nch), c.npar);
    EXPECT_EQ(mutant_count(nch), c.nmut);
  }
}

// One draw in 0..99 chooses both operators. Each pair of cases sits on the two sides of a bound
// (20/21, 40/41, 60/61, 65/66), so a shifted bound fails exactly one row.
TEST(GeneticOperators, DrawsPickOperatorsAtTheirBounds) {
  struct Case {
    int r;
    Selection s;
    Crossover c;
  };
  for (const Case& c : std::vector<Case>{{0, Selection::Random, Crossover::Discrete},
                                         {20, Selection::Random, Crossover::Discrete},
                                         {21, Selection::Elite, Crossover::Simple},
                                         {40, Selection::Elite, Crossover::Simple},
                                         {41, Selection::Tournament, Crossover::Sbx},
                                         {60, Selection::Tournament, Crossover::Sbx},
                                         {61, Selection::Inbreeding, Crossover::Sbx},
                                         {65, Selection::Inbreeding, Crossover::Sbx},
                                         {66, Selection::Outbreeding, Crossover::Sbx},
                                         {99, Selection::Outbreeding, Crossover::Sbx}}) {
    // Crossover has only three ranges, so from 41 up it stays Sbx while selection still changes at
    // 61 and 66.
    EXPECT_EQ(selection_for_draw(c.r), c.s) << c.r;
    EXPECT_EQ(crossover_for_draw(c.r), c.c) << c.r;
  }
}

// Strata of the start population, recovered from the values.
std::vector<long> strata(const Array<double, 2>& t, int gene, int nch, double lower, double w) {
  std::vector<long> z;
  for (int k = 1; k <= nch; ++k) z.push_back(std::lround((t(k, gene) - lower) / w));
  return z;
}

// Both genes span 10, and s = log10 10 / log10 2 ≈ 3.32 gives a width of about 3.01, so strata
// 0..3 occur. Gene 1 of chromosome 10 ends at stratum 1, and gene 2 of chromosome 1 continues the
// count at 2.
TEST(GeneticStartPopulation, StrataRunOnIntoTheNextGene) {
  limits({1.0, -4.0}, {11.0, 6.0});
  // The zero deviate, reused for every draw, puts each value on the lower edge of its stratum,
  // which makes the rounding exact.
  ScriptedDeviates all_zero({0.0}, true);
  // The table has nfit + 1 columns; the last holds the chi-square.
  Array<double, 2> t = chromosome_table(10, 2);
  start_population(t, 10, 2);
  const double s = std::log10(10.0) / std::log10(2.0);
  EXPECT_EQ(strata(t, 1, 10, 1.0, 10.0 / s), (std::vector<long>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1}));
  EXPECT_EQ(strata(t, 2, 10, -4.0, 10.0 / s), (std::vector<long>{2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(t(k, 3), 0.0);  // not evaluated yet
}

// With 100 chromosomes and 10 genes s = 2, so the width is 3 / 2 = 1.5. With the 0.5 deviate,
// strata 0 and 1 give 0.75 and 2.25, and stratum 2 starts on the upper limit, which puts
// chromosomes 3, 6, ..., 99 at 3.0.
TEST(GeneticStartPopulation, WholeStratumCountPutsEveryThirdOnTheUpperLimit) {
  std::vector<double> lo(10, 0.0), hi(10, 3.0);
  limits(lo, hi);
  ScriptedDeviates half({0.5}, true);
  Array<double, 2> t = chromosome_table(100, 10);
  start_population(t, 100, 10);  // s = 2: strata 0, 1, 2 (the last of width 0)
  for (int k = 3; k <= 99; k += 3) EXPECT_EQ(t(k, 1), 3.0) << k;
  EXPECT_EQ(t(1, 1), 0.75);
  EXPECT_EQ(t(2, 1), 2.25);
  EXPECT_EQ(t(1, 2), 2.25);  // gene 2 starts at stratum 1
  EXPECT_EQ(t(2, 2), 3.0);
}

// used() == 0 confirms that each chromosome is put on the lower limit 2.5 without taking a single
// deviate.
TEST(GeneticStartPopulation, OneGeneSitsOnTheLowerLimitWithoutDrawing) {
  limits({2.5}, {7.0});
  ScriptedDeviates none({});
  Array<double, 2> t = chromosome_table(10, 1);
  start_population(t, 10, 1);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(t(k, 1), 2.5);
  EXPECT_EQ(none.used(), 0u);
}

// One operator case: limits, a scripted draw sequence, the call, the
// expected table and the number of deviates used.
struct OperatorCase {
  std::string what;
  std::vector<double> low, up;
  // Listed in draw order and taken once each, since the script is built without the second
  // argument that the other tests use to reuse one value.
  std::vector<double> deviates;
  // Builds its own inputs, calls one operator and returns the resulting table as rows.
  std::function<Rows()> run;
  Rows expected;
  // Checked against used(), so an extra or missing draw fails even when the table matches.
  size_t used;
};

TEST(GeneticOperators, PinnedDrawByDraw) {
  // The SBX spread for u = 0.25 and eta 2 is (2u)^(1/(eta + 1)) = 0.5^(1/3); the second pair of
  // the SBX case uses it.
  const double b3 = std::pow(0.5, 1.0 / 3.0);  // SBX spread factor, u = 0.25, eta 2
  // Rows at squared distances d12 = 4, d23 = 4, d31 = 1, and a far row 4.
  const Rows triangle{{0, 0, 0, 0, 0, 1}, {0.5, 1.5, 1, 0.5, 0.5, 2}, {1, 0, 0, 0, 0, 3}, {10, 0, 0, 0, 0, 4},
                      {99, 99, 99, 99, 99, 5}};
  const Rows equal{{2, 1}, {2, 5}, {2, 3}, {2, 4}};
  const std::vector<OperatorCase> cases{
      {"random selection never picks the last row", {0}, {1}, {0.0, 0.999999},
       [] {
         Array<double, 2> p = chromosome_table(2, 1);
         // Three rows, two picks: 0.0 gives row 1 and 0.999999 only row 2, since the draw covers
         // rows 1..n - 1. The copied rows keep their chi-square.
         random_selection(table({{1, 1}, {2, 2}, {3, 3}}), 1, 3, 2, p);
         return rows_of(p);
       },
       {{1, 1}, {2, 2}}, 2},
      {"tournament: a tie goes to the second draw, else the smaller chi-square", {0}, {1}, {0.0, 0.34, 0.0, 0.67},
       [] {
         Array<double, 2> p = chromosome_table(2, 1);
         // The first match draws rows 1 and 2, tied at 7, and keeps row 2. The second draws rows 1
         // and 3 and keeps row 1 (7 < 9). Row 4, with chi-square 0, is never drawn.
         tournament_selection(table({{1, 7}, {2, 7}, {3, 9}, {4, 0}}), 1, 4, 2, p);
         return rows_of(p);
       },
       {{2, 7}, {1, 7}}, 4},
      {"elite selection copies the best rows whole", {0}, {1}, {},
       [] {
         Rows src;
         for (int i = 1; i <= 10; ++i) src.push_back({double(i), 10.0 * i});
         Array<double, 2> p = chromosome_table(8, 1);
         // The source is already ascending in chi-square, so the best eight are rows 1..8; no
         // deviate is used.
         elit_selection(table(src), 1, 10, 8, p);
         return rows_of(p);
       },
       {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}, {7, 70}, {8, 80}}, 0},
      {"inbreeding takes the strictly nearest pair r3, r1", {0}, {1}, {0.0, 0.3, 0.55},
       [&] {
         Array<double, 2> p = chromosome_table(2, 5);
         // The three draws pick rows 1, 2 and 3 (d12 = 4, d23 = 4, d31 = 1). Only d31 is a strict
         // minimum, so the pair is rows 3 and 1, stored in that order.
         inbreeding(table(triangle), 5, 5, 2, p);
         return rows_of(p);
       },
       {triangle[2], triangle[0]}, 3},
      {"outbreeding draws again without a strict maximum", {0}, {1}, {0.0, 0.3, 0.55, 0.0, 0.3, 0.8},
       [&] {
         Array<double, 2> p = chromosome_table(2, 5);
         // The first triple is rows 1, 2, 3, whose largest distance 4 is shared by two pairs, so
         // three more draws follow. The second triple is rows 1, 2, 4 with d41 = 100, d42 = 94 and
         // d21 = 4, a strict maximum giving rows 4 and 1.
         outbreeding(table(triangle), 5, 5, 2, p);
         return rows_of(p);
       },
       {triangle[3], triangle[0]}, 6},
      {"outbreeding with an odd count leaves the last parent empty", {0}, {1},
       {0.0, 0.3, 0.8, 0.0, 0.3, 0.8},
       [&] {
         Array<double, 2> p = chromosome_table(5, 5);
         // Five parents make two pairs, each from one triple with a strict maximum. The fifth row
         // keeps its zeros, chi-square column included.
         outbreeding(table(triangle), 5, 5, 5, p);
         return rows_of(p);
       },
       {triangle[3], triangle[0], triangle[3], triangle[0], {0, 0, 0, 0, 0, 0}}, 6},
      {"outbreeding of one parent draws nothing", {0}, {1}, {},
       [&] {
         Array<double, 2> p = chromosome_table(1, 5);
         // With one parent no pair can be formed, so nothing is drawn and the row stays zero.
         outbreeding(table(triangle), 5, 5, 1, p);
         return rows_of(p);
       },
       {{0, 0, 0, 0, 0, 0}}, 0},
      {"discrete crossover: equal genes give the gene and a value within the limits", {0}, {10}, {0.5, 0.25, 0.75},
       [] {
         Array<double, 2> c = chromosome_table(4, 1);
         // Pair (2, 2) has equal genes: child 1 keeps 2 and child 2 gets 0 + 10 x 0.5 = 5. Pair
         // (1, 3) gives 1 + 2 x 0.25 = 1.5 and 1 + 2 x 0.75 = 2.5. The children's chi-square
         // columns are zero.
         discrete_crossover(table({{2, 8}, {2, 9}, {1, 8}, {3, 9}}), 1, 4, c);
         return rows_of(c);
       },
       {{2, 0}, {5, 0}, {1.5, 0}, {2.5, 0}}, 3},
      {"one-point crossover of two genes exchanges both", {0, 0}, {9, 9}, {0.999},
       [] {
         Array<double, 2> c = chromosome_table(3, 2);
         // Even with the 0.999 draw, child 1 is parent 2 and child 2 is parent 1 whole. The odd
         // third row gets no child and stays zero.
         simple_crossover(table({{1, 2, 5}, {3, 4, 6}, {7, 7, 7}}), 2, 3, c);
         return rows_of(c);
       },
       {{3, 4, 0}, {1, 2, 0}, {0, 0, 0}}, 1},
      {"SBX: u = 0.5 swaps, a repaired child lowers eta to 2 for the next pair", {0}, {10}, {0.5, 0.5, 0.25},
       [] {
         Array<double, 2> c = chromosome_table(4, 1);
         // u = 0.5 gives a spread of 1, so the children are the parents swapped. Child 1 = -0.5
         // falls below 0, and the second 0.5 repairs it to 0.005, as in the single-value case. The
         // next pair (4, 6) then uses eta 2 with u = 0.25, giving 5 + b3 and 5 - b3.
         sbx_crossover(table({{3, 1}, {-0.5, 1}, {4, 1}, {6, 1}}), 1, 4, c);
         return rows_of(c);
       },
       {{0.005, 0}, {3, 0}, {5 + b3, 0}, {5 - b3, 0}}, 3},
      {"mutation of two genes redraws gene 1 only", {0, 0}, {10, 10}, {0.0, 0.999, 0.5},
       [] {
         Array<double, 2> m = chromosome_table(1, 2);
         // 0.0 draws row 1. The gene draw over two genes yields 1 even at 0.999, so only gene 1
         // changes, to 0 + 10 x 0.5 = 5, while gene 2 keeps 2.
         mutation(table({{1, 2, 3}, {4, 5, 6}}), 2, 2, 1, m);
         return rows_of(m);
       },
       {{5, 2, 0}}, 3},
      {"duplicates: of A, B, A the later A survives; genes clamped", {0, 0}, {2.5, 2.5}, {},
       [] {
         Array<double, 2> out = chromosome_table(3, 2);
         int count = 0;
         // No deviates are used. The first A is dropped, and B and the later A are kept in that
         // order. The later A's gene 2 of 3 is clamped to the upper limit 2.5, and the count 2 is
         // appended as an extra row for comparison.
         check_chromosomes(table({{1, 3, 7}, {2, 2, 8}, {1, 3, 9}}), 2, 3, count, out);
         Rows r = rows_of(out);
         r.push_back({double(count)});
         return r;
       },
       {{2, 2, 8}, {1, 2.5, 9}, {0, 0, 0}, {2}}, 0},
      {"sort: of equal minima the last found comes first", {0}, {1}, {},
       [] {
         Array<double, 2> t = table({{1, 5}, {2, 1}, {3, 1}});
         // The tie at chi-square 1 does not keep input order: row 3 ends ahead of row 2.
         sort_population(t, 1, 3);
         return rows_of(t);
       },
       {{3, 1}, {2, 1}, {1, 5}}, 0},
      {"mutation near the limits", {0, 10}, {20, 30}, {0.6, 0.5, 0.2, 0.5},
       [] {
         Array<double, 2> m = chromosome_table(1, 2);
         // Each gene takes two of the four deviates. With 0.6 then 0.5, gene 1 ends 0.5 under its
         // upper limit 20; with 0.2 then 0.5, gene 2 ends 0.5 over its lower limit 10.
         mutation1(2, 1, m);
         return rows_of(m);
       },
       {{19.5, 10.5, 0}}, 4},
      {"mutation around a vector, cut at the limits", {0, 0}, {10, 10}, {0.5, 0.0},
       [] {
         Array<double, 2> m = chromosome_table(1, 2);
         Array<double, 1> x(2);
         x(1) = 5.0;
         x(2) = 10.0;
         // One deviate per gene: gene 1 stays at x(1) = 5 with 0.5, and gene 2, which starts on
         // its upper limit 10, ends at 9 with 0.0.
         mutation2(2, x, 1, m);
         return rows_of(m);
       },
       {{5, 9, 0}}, 2},
      {"single-value repair", {0}, {1}, {0.5, 0.5},
       [] {
         double below = -3.0, above = 40.0, inside = 7.0;
         // Each value outside [0, 10] takes one deviate and, with 0.5, lands 0.005 inside the
         // crossed limit. The value 7 is left alone without a draw, so three calls use two
         // deviates.
         check_parameters(below, 0.0, 10.0);
         check_parameters(above, 0.0, 10.0);
         check_parameters(inside, 0.0, 10.0);
         return Rows{{below, above, inside}};
       },
       {{0.005, 9.995, 7.0}}, 2},
  };
  // limits runs first because it resets genvariables. A fresh script per case keeps used()
  // counting only that case's draws.
  for (const OperatorCase& c : cases) {
    SCOPED_TRACE(c.what);
    limits(c.low, c.up);
    ScriptedDeviates script(c.deviates);
    const Rows got = c.run();
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), c.expected[i].size()) << "row " << i + 1;
      // EXPECT_DOUBLE_EQ allows a few units in the last place, which the b3 results and the 0.005
      // repairs need.
      for (size_t j = 0; j < got[i].size(); ++j) EXPECT_DOUBLE_EQ(got[i][j], c.expected[i][j]) << i + 1 << "," << j + 1;
    }
    EXPECT_EQ(script.used(), c.used);
  }
}

// All rows share the same gene, so every distance is 0 and no draw yields a strict nearest or
// farthest pair.
TEST(GeneticOperators, EqualRowsEndTheBreedingDrawsAfterTheBound) {
  const Array<double, 2> same = table({{2, 1}, {2, 5}, {2, 3}, {2, 4}});
  using Op = void (*)(const Array<double, 2>&, int, int, int, Array<double, 2>&);
  for (Op op : {Op{inbreeding}, Op{outbreeding}}) {
    ScriptedDeviates script({0.5}, true);  // rows 2, 2, 2
    Array<double, 2> p = chromosome_table(4, 1);
    op(same, 1, 4, 4, p);
    // Each of the two pairs makes kBreedingDraws tries of three draws before giving up on a strict
    // extreme. The parents then copy the drawn row 2, with chi-square 5.
    EXPECT_EQ(script.used(), 2u * 3u * kBreedingDraws);  // two pairs
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(p(i, 2), 5.0) << i;
  }
}

TEST(GeneticOperators, DistancesIgnoreTheChiSquare) {
  // The chi-square column differs widely (1, 50, 9) without changing the result. The second table
  // returns 25, the largest squared distance, between (0, 0) and (3, 4), not the sum 46 of all
  // three.
  EXPECT_EQ(all_distances(table({{2, 2, 1}, {2, 2, 50}, {2, 2, 9}}), 2, 3), 0.0);
  EXPECT_EQ(all_distances(table({{0, 0, 1}, {3, 4, 50}, {1, 0, 9}}), 2, 3), 25.0);
  // A single row has no pair, which gives 0.
  EXPECT_EQ(all_distances(table({{7, 7, 1}}), 2, 1), 0.0);
}

// The draw covers 1..n - 1, so 0.999999 gives 9 for n = 10 and 1 for n = 2. n = 1 returns 1
// without taking a deviate, which is why four calls use three.
TEST(GeneticOperators, RandomIndexNeverReachesN) {
  ScriptedDeviates script({0.999999, 0.999999, 0.0});
  EXPECT_EQ(random_index(10), 9);
  EXPECT_EQ(random_index(2), 1);
  EXPECT_EQ(random_index(1), 1);  // no draw
  EXPECT_EQ(random_index(4), 1);
  EXPECT_EQ(script.used(), 3u);
}

TEST(GeneticOperators, ElitSelectionBeyondThePopulationStops) {
  // With fatal throws on, the fatal path throws FatalError instead of ending the process. Both
  // settings are restored before the checks so later tests get the default behaviour.
  set_fatal_throws(true);
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  Array<double, 2> p = chromosome_table(3, 1);
  // Asks for three elite rows from a two-row population.
  EXPECT_THROW(elit_selection(table({{1, 1}, {2, 2}}), 1, 2, 3, p), FatalError);
  set_std_streams(nullptr, nullptr);
  set_fatal_throws(false);
  EXPECT_NE(out.str().find(" Error in subroutine Elit_selection:\n"), std::string::npos);
  EXPECT_NE(out.str().find("   of the array chromosomes (Nch)!\n"), std::string::npos);
  EXPECT_NE(err.str().find("Program stopped!"), std::string::npos);
}

TEST(GeneticRangeAnalysis, NarrowsOnlyAfterAStrongContraction) {
  struct Case {
    std::string what;
    double p;
    Rows chromosomes;
    std::vector<double> low, up;
    Rows range;
    int flag;
  };
  // With p = 95, gene 1's extent 0.4..0.5 in [0, 10] widens to [0, 0.5] since 0 is the nearer
  // limit, and gene 2's 3..3.5 in [0, 4] widens to [3, 4].
  const Rows near{{0.4, 3, 1}, {0.5, 3.5, 2}, {0.45, 3.2, 3}};
  for (const Case& c : std::vector<Case>{
           {"p = 90 keeps the limits", 90.0, near, {0, 0}, {10, 4}, {{0, 10}, {0, 4}}, 0},
           {"p not a number keeps the limits", std::nan(""), near, {0, 0}, {10, 4}, {{0, 10}, {0, 4}}, 0},
           {"p = 95 stretches to the nearer limit", 95.0, near, {0, 0}, {10, 4}, {{0, 0.5}, {3, 4}}, 1},
           {"equal distances give the limits", 95.0, {{4, 1, 1}, {6, 1, 1}}, {0, 0}, {10, 4}, {{0, 10}, {0, 1}}, 1},
           {"a gene touching a limit stays", 95.0, {{1, 2, 1}, {8, 4, 1}}, {0, 0}, {10, 4}, {{0, 8}, {2, 4}}, 1},
           {"gene 1 touching 0 keeps the bare extent", 95.0, {{0, 3, 1}, {0.1, 3.5, 1}}, {0, 0}, {10, 4},
            {{0, 0.1}, {3, 3.5}}, 1},
       }) {
    SCOPED_TRACE(c.what);
    limits(c.low, c.up);
    Array<double, 2> range(2, 2);
    // -1 is neither expected value, so the check also shows that the call wrote the flag.
    int flag = -1;
    analysis_ga(table(c.chromosomes), static_cast<int>(c.chromosomes.size()), c.p, 2, range, flag);
    EXPECT_EQ(flag, c.flag);
    for (int j = 1; j <= 2; ++j) {
      EXPECT_DOUBLE_EQ(range(j, 1), c.range[j - 1][0]) << j;
      EXPECT_DOUBLE_EQ(range(j, 2), c.range[j - 1][1]) << j;
    }
  }
}

TEST(GeneticReplacement, HandMadeMergedTables) {
  struct Case {
    std::string what;
    Rows population;
    int nch;
    double max_distance;
    Rows old;
    Rows expected;
  };
  // Old rows have negative genes and chi-squares in the nineties, so any row taken from the last
  // generation is recognisable in the result.
  const Rows old4{{-1, 91}, {-2, 92}, {-3, 93}, {-4, 94}};
  for (const Case& c : std::vector<Case>{
           {"a far pair is taken whole", {{0, 1}, {5, 2}, {6, 3}, {20, 4}}, 2, 100, {{-1, 91}, {-2, 92}},
            {{0, 1}, {5, 2}}},
           {"an equal pair is passed over", {{0, 1}, {0, 2}, {5, 3}, {20, 4}}, 2, 100, {{-1, 91}, {-2, 92}},
            {{0, 2}, {5, 3}}},
           {"a near pair gives its better row", {{0, 1}, {0.5, 2}, {5, 3}, {20, 4}, {40, 5}}, 2, 100,
            {{-1, 91}, {-2, 92}}, {{0, 1}, {5, 3}}},
           // rows 1/2 and 3/4 near (0.25 <= 1); the restart at row 2 tests
           // with f = 0.001, where 0.25 > 0.1 takes rows 2 and 3.
           {"a restart after taken rows shrinks the factor", {{0, 1}, {0.5, 2}, {1, 3}, {1.5, 4}, {50, 5}, {60, 6}},
            4, 100, old4, {{0, 1}, {1, 3}, {0.5, 2}, {1, 3}}},
           {"the last row of the merged table goes alone", {{0, 1}, {0.5, 2}, {1, 3}, {1.5, 4}, {2, 5}, {2.5, 6}, {3, 7}},
            4, 1e6, old4, {{0, 1}, {1, 3}, {2, 5}, {3, 7}}},
           {"identical runs leave rows of the last generation", Rows(150, {7, 1}), 4, 100, old4, old4},
       }) {
    SCOPED_TRACE(c.what);
    // The output is shaped like the old table and zeroed, so every nonzero row was written by the
    // call.
    Array<double, 2> chromosomes = table(c.old);
    chromosomes.fill(0.0);
    replace_generation(table(c.population), static_cast<int>(c.population.size()), 1, c.nch, c.max_distance,
                       table(c.old), chromosomes);
    EXPECT_EQ(rows_of(chromosomes), c.expected);
  }
}

}  // namespace
}  // namespace velor

namespace velor {
namespace {

// Every block, with and without the size check's sentence, which follows the
// "Can not allocate" line at its indent.
TEST(GeneticLoop, AllocationFailureBlocks) {
  const std::string please = "Please close all other programs and restart the program!";
  const std::string status = "allocstatus =    1";
  struct Case {
    LoopTables tables;
    std::string log, screen, stop;
    int at;  // indent of the message lines
  };
  const std::string i11(11, ' '), i13(13, ' ');
  // For the chromosomes block, log and screen differ in the first line (bare newline against "
  // \n") and in the blank line before allocstatus. In every block the abort line goes to the log
  // and the error stream, never to the screen.
  const std::vector<Case> cases{
      {LoopTables::Chromosomes,
       "\n" + i11 + "Error in subroutine CallGenAlg:\n" + i13 + "Can not allocate variable chromosomes etc.\n" + i13 +
           please + "\n\n" + i13 + status + "\n \n" + i11 + "Program aborted!\n",
       " \n" + i11 + "Error in subroutine CallGenAlg:\n" + i13 + "Can not allocate variable chromosomes etc.\n" + i13 +
           please + "\n \n" + i13 + status + "\n \n",
       i11 + "Program aborted!", 13},
      {LoopTables::Parents,
       " \n" + i11 + "Error in subroutine CallGenAlg:\n" + i13 + "Can not allocate variables parent etc.\n" + i13 +
           please + "\n \n" + i13 + status + "\n \n" + i11 + "Program aborted!\n",
       " \n" + i11 + "Error in subroutine CallGenAlg:\n" + i13 + "Can not allocate variables parent etc.\n" + i13 +
           please + "\n \n" + i13 + status + "\n \n",
       " Program aborted!", 13},
      {LoopTables::Population,
       " \nError in subroutine CallGenAlg:\n  Can not allocate variables population etc.\n  " + please + "\n \n" +
           status + "\n \nProgram aborted!\n",
       " \nError in subroutine CallGenAlg:\n  Can not allocate variables population etc.\n  " + please + "\n \n" +
           status + "\n \n",
       " Program aborted!", 2},
  };
  // Arbitrary text; only where it is placed is checked.
  const std::string sentence = "The population size (algorithm setting 3 = 9) asks for 1.0 TiB of memory (...).";
  set_fatal_throws(true);
  for (const Case& c : cases)
    for (const std::string& why : {std::string(), sentence}) {
      SCOPED_TRACE(c.stop + why);
      auto expected = [&](std::string block) {
        // find("etc.\n") + 5 is just past the "Can not allocate" line, where the sentence goes at
        // the block's indent c.at.
        if (!why.empty()) block.insert(block.find("etc.\n") + 5, std::string(c.at, ' ') + why + "\n");
        return block;
      };
      std::ostringstream log, out, err;
      // Both sinks are reset to nullptr right after the call, so gtest output and later tests go
      // to the default streams.
      set_log_stream(&log);
      set_std_streams(&out, &err);
      EXPECT_THROW(loop_allocation_failure(c.tables, why), FatalError);
      set_std_streams(nullptr, nullptr);
      set_log_stream(nullptr);
      EXPECT_EQ(log.str(), expected(c.log));
      EXPECT_EQ(out.str(), expected(c.screen));
      EXPECT_NE(err.str().find(c.stop), std::string::npos) << err.str();
    }
  set_fatal_throws(false);
}

}  // namespace
}  // namespace velor
