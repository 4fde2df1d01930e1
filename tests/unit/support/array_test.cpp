/*
 * Tests for velor::Array, a multidimensional array with lower bound 1 unless a Dim gives both
 * bounds. They check column-major storage, bounds errors when checking is compiled in, contains,
 * and empty arrays from negative extents. They also check that reallocation zeroes the contents
 * and that free_if_allocated reports whether it freed anything.
 */
#include "support/array.h"

#include <gtest/gtest.h>

using velor::Array;
using velor::Dim;

TEST(Array, ColumnMajorWithLowerBounds) {
  // Extents are 2, 3 (indices 0..2) and 4, so 24 elements.
  Array<int, 3> a(2, Dim{0, 2}, 4);
  EXPECT_EQ(a.size(), 2u * 3u * 4u);
  EXPECT_EQ(a.lbound(2), 0);
  EXPECT_EQ(a.ubound(2), 2);
  // The innermost loop runs over i and n counts up, so the storage offsets matching n prove the
  // first index varies fastest.
  int n = 0;
  for (int k = 1; k <= 4; ++k)
    for (int j = 0; j <= 2; ++j)
      for (int i = 1; i <= 2; ++i) a(i, j, k) = n++;
  // The first index varies fastest in memory.
  for (int m = 0; m < n; ++m) EXPECT_EQ(a.data()[m], m);
}

// Index checks exist only where bounds checking is built in (everywhere but
// an explicit Release build).
TEST(Array, BoundsAreChecked) {
#ifndef VELOR_BOUNDS_CHECK
  GTEST_SKIP() << "built without bounds checks (VELOR_BOUNDS_CHECK off)";
#endif
  Array<double, 2> a(3, 2);
  EXPECT_THROW(a(0, 1), std::out_of_range);
  EXPECT_THROW(a(1, 3), std::out_of_range);
}

TEST(Array, ContainsAndNegativeExtentIsEmpty) {
  Array<double, 2> a(3, 2);
  EXPECT_TRUE(a.contains(3, 2));
  EXPECT_FALSE(a.contains(4, 1));
  // A negative extent gives an allocated array of size zero, not an error.
  Array<double, 1> e(-5);
  EXPECT_TRUE(e.allocated());
  EXPECT_EQ(e.size(), 0u);
}

TEST(Array, RanksOneToFiveAndReallocation) {
  Array<double, 5> a(1, 2, 1, 2, Dim{0, 1});
  a(1, 2, 1, 2, 1) = 7;
  // The element with every index at its upper bound is the last one in storage.
  EXPECT_EQ(a.data()[a.size() - 1], 7);
  a.allocate(2, 2, 2, 2, 2);
  EXPECT_EQ(a(2, 2, 2, 2, 2), 0.0);  // reallocation clears
  // Returns true only when it released storage, so the second call on the freed array gives false.
  EXPECT_TRUE(velor::free_if_allocated(a));
  EXPECT_FALSE(a.allocated());
  EXPECT_FALSE(velor::free_if_allocated(a));
}
