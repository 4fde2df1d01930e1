// Where the annealed simplex starts its next phase, on the in-process fake layer (annealing_run_fixture.h).
#include <string>

#include "annealing_run_fixture.h"

namespace velor {
namespace {

using namespace annealing_fixture;

class SimplexPhases : public AnnealingRun {};

// Without simplex steps the batch of a phase leaves its last vertex in the
// parameter vector, and the next phase is built around that vector.
TEST_F(SimplexPhases, WithoutStepsTheNextPhaseStartsAtTheLastVertex) {
  chi2 = bowl;
  Settings s;
  s.core = kSimplex;
  s.temperature = 0.1;
  s.steps = 0;
  s.reheatings = 2;
  JobArgs job = make(s, 1.0, 1.0);
  job.plotiteration = 0;
  run(job);
  ASSERT_EQ(job.status, 0) << out.str();
  ASSERT_EQ(evaluated.size(), 6u);
  EXPECT_EQ(evaluated[0], std::make_pair(1.0, 1.0));
  EXPECT_EQ(evaluated[3], evaluated[2]);  // phase 2, vertex 1
  EXPECT_NE(evaluated[3], evaluated[0]);
  expect_result_point(job, 1.1, 1.0);  // the best point, found in phase 1
}

}  // namespace
}  // namespace velor
