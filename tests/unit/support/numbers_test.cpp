/*
 * Checks conversion from double to integer types. trunc_to truncates toward zero and tests false
 * for NaN, infinity or anything outside the target type. trunc_clamped clamps to the type's range
 * and returns the given fallback for NaN. nint_to rounds halves away from zero.
 */
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>

using namespace velor;

TEST(Numbers, CheckedTruncation) {
  EXPECT_EQ(trunc_to<int>(2.9), 2);
  EXPECT_EQ(trunc_to<int>(-2.9), -2);
  // 2147483647.5 truncates to INT_MAX and stays in range. 2^31 is the first value that is refused.
  EXPECT_EQ(trunc_to<int>(2147483647.5), 2147483647);
  EXPECT_FALSE(trunc_to<int>(2147483648.0));
  // Truncating toward zero keeps -2147483648.9 at INT_MIN. Below -2^31 it is refused.
  EXPECT_EQ(trunc_to<int>(-2147483648.9), -2147483647 - 1);
  EXPECT_FALSE(trunc_to<int>(-2147483649.0));
  EXPECT_FALSE(trunc_to<int>(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(trunc_to<int>(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(trunc_clamped<int>(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(trunc_clamped<int>(std::numeric_limits<double>::quiet_NaN(), -1), -1);
  EXPECT_EQ(nint_to<int>(2.5), 3);
  EXPECT_EQ(nint_to<int>(-2.5), -3);
}

// Unsigned targets: zero is the lower bound (a negative value above -1
// truncates to it), 2^bits the first value outside.
TEST(Numbers, UnsignedTargets) {
  EXPECT_EQ(trunc_to<size_t>(5.0), 5u);
  EXPECT_EQ(trunc_to<unsigned>(-0.9), 0u);
  EXPECT_FALSE(trunc_to<unsigned>(-1.0));
  EXPECT_EQ(trunc_to<unsigned>(4294967295.5), 4294967295u);
  EXPECT_FALSE(trunc_to<unsigned>(4294967296.0));
  EXPECT_EQ(trunc_to<std::uint64_t>(18446744073709549568.0), 18446744073709549568u);  // 2^64 - 2^11
  EXPECT_FALSE(trunc_to<std::uint64_t>(18446744073709551616.0));                     // 2^64
  EXPECT_EQ(trunc_to<std::uint8_t>(255.0), 255u);
  EXPECT_FALSE(trunc_to<std::uint8_t>(256.0));
  EXPECT_EQ(nint_to<size_t>(2.5), 3u);
  EXPECT_EQ(nint_to<unsigned>(-0.4), 0u);
  // -0.4 rounds to 0, but -0.5 rounds away from zero to -1, which no unsigned holds.
  EXPECT_FALSE(nint_to<unsigned>(-0.5));
  EXPECT_EQ(trunc_clamped<unsigned>(1e300), std::numeric_limits<unsigned>::max());
  EXPECT_EQ(trunc_clamped<unsigned>(-7.0), 0u);
  EXPECT_EQ(trunc_clamped<size_t>(std::numeric_limits<double>::quiet_NaN(), 9), 9u);
}

TEST(Numbers, SignedBoundsOfOtherWidths) {
  // -2^63 is exactly a double and exactly INT64_MIN. +2^63 is one past the maximum.
  EXPECT_EQ(trunc_to<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(trunc_to<std::int64_t>(9223372036854775808.0));  // 2^63
  EXPECT_EQ(trunc_to<std::int8_t>(-128.7), -128);
  EXPECT_FALSE(trunc_to<std::int8_t>(128.0));
}
