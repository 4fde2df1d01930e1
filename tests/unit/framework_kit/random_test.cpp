#include "framework/random.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velor;

// Deviates after seed -1, worked out by hand-running the three generators and
// the shuffle table in an independent script (exact double arithmetic).
TEST(Random, FirstTenDeviatesAfterSeedMinusOne) {
  const double expected[10] = {0.3900425101203423,  0.17114841363267583, 0.6423839040900616, 0.8688522399785014,
                               0.1705670426593729,  0.6933577533246454,  0.24054303330195861, 0.23183204159977616,
                               0.9654275145921801,  0.6713719275368067};
  for (int run = 0; run < 2; ++run) {  // reseeding restarts the same sequence
    int idum = -1;
    double r = 0;
    ran1(r, idum);
    EXPECT_EQ(idum, 1);
    EXPECT_EQ(r, expected[0]);
    for (int k = 1; k < 10; ++k) {
      ran1(r, idum);
      EXPECT_EQ(r, expected[k]) << k;
      EXPECT_EQ(idum, 1);
    }
  }
}

TEST(Random, WithLimits) {
  int idum = -1;
  double r = 0;
  ran1(r, idum);
  EXPECT_EQ(randomwithlimits(3, 3), 3);
  // Equal limits did not advance the generator.
  ran1(r, idum);
  EXPECT_EQ(r, 0.17114841363267583);
  for (int k = 0; k < 200; ++k) {
    const double v = randomwithlimits(5, 2);
    EXPECT_GE(v, 2);
    EXPECT_LT(v, 5);
  }
}

TEST(Random, ScriptedDeviatesStandInForTheGenerator) {
  int idum = -1;
  double r = 0;
  ran1(r, idum);
  const double first = r;
  {
    ScriptedDeviates script({0.25, 0.75});
    int seed = -5;
    ran1(r, seed);
    EXPECT_EQ(r, 0.25);
    EXPECT_EQ(seed, 1);
    EXPECT_EQ(randomwithlimits(0, 4), 3.0);
    EXPECT_EQ(script.used(), 2u);
    EXPECT_THROW(ran1(r, idum), std::logic_error);
  }
  {
    ScriptedDeviates zeros({0.0}, true);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(randomwithlimits(2, 7), 2.0);
  }
  // The generator resumes where the script took over.
  ran1(r, idum);
  EXPECT_EQ(r, 0.17114841363267583);
  idum = -1;
  ran1(r, idum);
  EXPECT_EQ(r, first);
}
