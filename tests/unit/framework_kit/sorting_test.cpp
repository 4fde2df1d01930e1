/*
 * Checks the sorting routines against std::sort and against pinned results. sort works on a vector
 * in place, while sort2 reorders a companion array along with the keys. For sort2, the order of
 * companions with equal keys is fixed case by case, because the chi-square log sorter relies on
 * it. sort2_nonr and sort_nonr are checked on small arrays.
 */
#include "framework/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace velor;

TEST(Sorting, HeapsortSortsAndLeavesShortArrays) {
  // The cases cover an empty array, a single element, reversed pairs, duplicates and input that is
  // already sorted.
  std::vector<std::vector<double>> cases = {{}, {3}, {2, 1}, {5, 1, 4, 1, 3, 9, 2, 6}, {1, 2, 3}, {3000, 500, 3000}};
  // Each case is copied, so the expected order is computed from the unsorted input.
  for (auto v : cases) {
    auto expected = v;
    std::sort(expected.begin(), expected.end());
    sort(v);
    EXPECT_EQ(v, expected);
  }
}

// Companions of equal keys end up in the order the quicksort produces; these
// orders are pinned because the chi-square log sorter depends on them.
TEST(Sorting, Sort2CarriesCompanionsInItsOwnTieOrder) {
  struct Case {
    std::vector<double> keys, comp, want_keys, want_comp;
  } cases[] = {
      // short arrays: straight insertion, stable
      {{2, 1, 2, 1}, {1, 2, 3, 4}, {1, 1, 2, 2}, {2, 4, 1, 3}},
      // already ascending: unchanged
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      // partitioning path with duplicates
      {{3, 1, 3, 2, 3, 1, 2, 3, 1, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 3},
       {9, 2, 6, 10, 7, 4, 5, 8, 3, 1}},
  };
  for (auto& c : cases) {
    sort2(static_cast<int>(c.keys.size()), c.keys.data(), c.comp.data());
    EXPECT_EQ(c.keys, c.want_keys);
    EXPECT_EQ(c.comp, c.want_comp);
  }
}

TEST(Sorting, Sort2KeepsPairsOnLargeInput) {
  std::vector<double> k, c;
  for (int i = 0; i < 1000; ++i) {
    // Keys (i * 7919) % 101 fall in 0..100, so 1000 entries repeat keys many times. Each companion
    // holds key * 1000 + i, so dividing by 1000 must recover the key it travels with.
    k.push_back((i * 7919) % 101);
    c.push_back(k.back() * 1000 + i);
  }
  sort2(1000, k.data(), c.data());
  EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(static_cast<int>(c[i]) / 1000, k[i]);
}

TEST(Sorting, HeapToolbox) {
  std::vector<double> a = {4, 8, 1, 7, 3}, b = {40, 80, 10, 70, 30};
  // The companion b must end up in the same order as a, for example 10 ending up beside key 1.
  sort2_nonr(5, a.data(), b.data());
  EXPECT_EQ(a, (std::vector<double>{1, 3, 4, 7, 8}));
  EXPECT_EQ(b, (std::vector<double>{10, 30, 40, 70, 80}));
  std::vector<double> c = {2, 9, 5};
  sort_nonr(3, c.data());
  EXPECT_EQ(c, (std::vector<double>{2, 5, 9}));
}
