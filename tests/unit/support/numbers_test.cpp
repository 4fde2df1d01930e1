#include "support/numbers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velor;

TEST(Numbers, CheckedTruncation) {
  EXPECT_EQ(trunc_to<int>(2.9), 2);
  EXPECT_EQ(trunc_to<int>(-2.9), -2);
  EXPECT_EQ(trunc_to<int>(2147483647.5), 2147483647);
  EXPECT_FALSE(trunc_to<int>(2147483648.0));
  EXPECT_EQ(trunc_to<int>(-2147483648.9), -2147483647 - 1);
  EXPECT_FALSE(trunc_to<int>(-2147483649.0));
  EXPECT_FALSE(trunc_to<int>(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(trunc_to<int>(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(trunc_clamped<int>(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(trunc_clamped<int>(std::numeric_limits<double>::quiet_NaN(), -1), -1);
  EXPECT_EQ(nint_to<int>(2.5), 3);
  EXPECT_EQ(nint_to<int>(-2.5), -3);
}
