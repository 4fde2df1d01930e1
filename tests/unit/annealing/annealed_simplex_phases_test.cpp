// Where the annealed simplex starts its next phase and what its final block
// shows, on the in-process fake layer (annealing_run_fixture.h).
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

// A run that never reaches a chi-square below 1e99 but made steps ends with
// the block of the (empty) best point of all phases before the failure.
TEST_F(SimplexPhases, RunWithoutValidPointEndsWithTheBlockOfNoPoint) {
  const JobArgs job = run_without_valid_point(kSimplex);
  EXPECT_NE(job.status, 0);
  const std::string block =
      " \n \n           Best results:\n"
      "             counter =    0, chi**2 =     1.0000000000E+99,  Parameterset = 0.000,  0.000\n";
  for (const std::string& where : {fit_log(), out.str()}) {
    const size_t at = where.find(block);
    ASSERT_NE(at, std::string::npos) << where;
    EXPECT_LT(at, where.find("no valid parameter set"));
  }
}

}  // namespace
}  // namespace velor
