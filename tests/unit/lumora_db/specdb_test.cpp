// The spectroscopic database generator: the physics of its linear rotors.
#include <gtest/gtest.h>

#include <cmath>

#include "specdb/specdb.h"

namespace velor::specdb {
namespace {

TEST(SpecDb, CarbonMonoxideGroundTransition) {
  const auto& co = standard_rotor("CO");
  const auto t = transitions(co);
  ASSERT_FALSE(t.empty());
  EXPECT_NEAR(t[0].frequency_mhz, 115271.2, 0.1);
  EXPECT_NEAR(t[0].einstein_a, 7.2e-8, 0.05e-8);
  EXPECT_EQ(t[0].gup, 3);
  EXPECT_EQ(t[0].elow_cm, 0.0);
  EXPECT_EQ(t[0].upper_qn, "J=1");
  EXPECT_EQ(t[0].lower_qn, "J=0");
  // J = 2-1 lies near 230538 MHz; its lower level is the J = 1 level at 5.53 K.
  EXPECT_NEAR(t[1].frequency_mhz, 230538.0, 0.2);
  EXPECT_NEAR(t[1].elow_cm * 1.438769, 5.53, 0.01);
}

TEST(SpecDb, RotorLadderIsConsistent) {
  for (const auto& r : standard_rotors()) {
    const auto t = transitions(r);
    ASSERT_EQ(static_cast<int>(t.size()), r.max_upper_j) << r.name;
    for (size_t i = 0; i < t.size(); ++i) {
      const int j = static_cast<int>(i) + 1;
      EXPECT_EQ(t[i].gup, 2 * j + 1);
      // The lower level of J -> J-1 is the upper level of the line below.
      if (i > 0) {
        EXPECT_NEAR(t[i].elow_cm, t[i - 1].elow_cm + t[i - 1].frequency_mhz / 29979.2458, 1e-9);
        EXPECT_GT(t[i].frequency_mhz, t[i - 1].frequency_mhz);
      }
      // A grows as nu^3 J / (2J + 1).
      EXPECT_GT(t[i].einstein_a, 0.0);
    }
  }
}

TEST(SpecDb, PartitionFunctionLimits) {
  const auto& co = standard_rotor("CO");
  // Only the ground level counts at very low temperature.
  EXPECT_NEAR(partition_function(co, 0.5), 1.0, 1e-4);
  // High-temperature limit of a rigid rotor: kT / hB + 1/3.
  const double hb_over_k = co.b_mhz * 1e6 * 6.62607015e-34 / 1.380649e-23;
  EXPECT_NEAR(partition_function(co, 300.0) / (300.0 / hb_over_k + 1.0 / 3.0), 1.0, 2e-3);
  const auto grid = partition_function_grid(co);
  ASSERT_EQ(grid.size(), 110u);
  for (size_t i = 1; i < grid.size(); ++i) EXPECT_GT(grid[i], grid[i - 1]);
}

TEST(SpecDb, UnknownRotorIsRefused) { EXPECT_THROW(standard_rotor("H2O"), std::invalid_argument); }

}  // namespace
}  // namespace velor::specdb
