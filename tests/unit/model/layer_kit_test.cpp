// Dealing of a batch over the ranks and the set-up checks of the layer.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "model/layer_kit.h"
#include "model_fixture.h"

namespace velor {
namespace {

// What each rank evaluates, and the order in which rank 0 handles the
// vectors, simulated for every rank of one batch.
struct Dealing {
  std::map<int, std::vector<int>> evaluated;  // rank -> vectors
  std::vector<int> handled;                   // rank 0's order
  std::vector<int> sources;                   // rank 0's receives, in order
};

// Calls deal_batch once per rank with the same batch size and rank count. The callbacks record
// each rank's evaluated vectors, every source passed to the receive callback, and the handled
// order; the second callback is ignored.
Dealing simulate(int nvec, int n) {
  Dealing d;
  for (int rank = 0; rank < n; ++rank)
    deal_batch(
        nvec, n, rank, [&](int m) { d.evaluated[rank].push_back(m); }, [](int) {},
        [&](int s, int) { d.sources.push_back(s); }, [&](int m) { d.handled.push_back(m); });
  return d;
}

// Vector m goes to rank (m - 1) mod n, so 7 vectors over 3 ranks give rank 0 vectors 1, 4 and 7,
// and rank 0 receives vectors 2, 3, 5 and 6 in that order from ranks 1, 2, 1 and 2. A rank without
// vectors has no map entry, and a single rank receives nothing.
TEST(DealBatch, CyclicDealingAndRankOrder) {
  struct Case {
    int nvec, n;
    std::map<int, std::vector<int>> evaluated;
    std::vector<int> sources;
  };
  const std::vector<Case> cases{
      {7, 3, {{0, {1, 4, 7}}, {1, {2, 5}}, {2, {3, 6}}}, {1, 2, 1, 2}},
      {2, 3, {{0, {1}}, {1, {2}}}, {1}},
      {3, 1, {{0, {1, 2, 3}}}, {}},
      {0, 3, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nvec << " vectors, " << c.n << " ranks");
    const Dealing d = simulate(c.nvec, c.n);
    EXPECT_EQ(d.evaluated, c.evaluated);
    EXPECT_EQ(d.sources, c.sources);
    std::vector<int> all(c.nvec);
    for (int i = 0; i < c.nvec; ++i) all[i] = i + 1;
    EXPECT_EQ(d.handled, all);
  }
}

// Arguments act as data, error, model and rule. The weight is 1/e^2, or 1 when e is 0. Rules 1 and
// -1 give w (y - m)^2, e.g. 4 * (3 - 2)^2 = 4. Rules 2 and -2 give w (y^2 - m^2), e.g. 4 - 9 = -5.
// Any other rule gives 0.
TEST(PointChi2, RuleWeightAndSign) {
  EXPECT_DOUBLE_EQ(point_chi2(3.0, 0.5, 2.0, 1), 4.0);
  EXPECT_DOUBLE_EQ(point_chi2(3.0, 0.0, 2.0, -1), 1.0);
  EXPECT_DOUBLE_EQ(point_chi2(2.0, 1.0, 3.0, 2), -5.0);
  EXPECT_DOUBLE_EQ(point_chi2(2.0, 1.0, 3.0, -2), -5.0);
  EXPECT_DOUBLE_EQ(point_chi2(2.0, 1.0, 3.0, 0), 0.0);
  EXPECT_DOUBLE_EQ(point_chi2(2.0, 1.0, 3.0, 3), 0.0);
}

TEST(ProcessCount, JobAndWorldMustAgree) {
  testing::Capture capture;
  variables.reset();
  // Without MPI the world is one process.
  variables.parallelizationflag = 1;
  EXPECT_NO_THROW(set_process_count());
  EXPECT_EQ(variables.totalnumberofthreads, 1);
  // The screen capture is cleared each round while the log keeps every message, so the check after
  // the loop sees only the message for -2.
  for (int asked : {3, 0, -2}) {
    SCOPED_TRACE(asked);
    capture.out.str("");
    variables.parallelizationflag = asked;
    EXPECT_THROW(set_process_count(), FatalError);
    EXPECT_NE(capture.out.str().find("The job asks for " + std::to_string(asked) + " processes"),
              std::string::npos);
  }
  EXPECT_NE(capture.out.str().find("processes;"), std::string::npos);
  EXPECT_NE(capture.log.str().find("Program aborted!"), std::string::npos);
}

TEST(WithinLimits, NotANumberIsOutside) {
  testing::JobSpec s;
  s.x = {1.0};
  s.y = {1.0};
  s.e = {1.0};
  s.params = {{"a", 0, true, 0, 1}, {"b", 0, false, 0, 1}, {"c", 0, true, -1, 1}};
  testing::build_job(s);
  // Vectors hold only the free values, a and c; b is fixed and skipped. Limits are inclusive, so
  // -1 passes and -1.0000001 fails, and a not-a-number value fails in either position.
  EXPECT_TRUE(within_limits(std::vector<double>{0.0, 1.0}, 3));
  EXPECT_TRUE(within_limits(std::vector<double>{1.0, -1.0}, 3));
  EXPECT_FALSE(within_limits(std::vector<double>{1.0, -1.0000001}, 3));
  EXPECT_FALSE(within_limits(std::vector<double>{std::nan(""), 0.0}, 3));
  EXPECT_FALSE(within_limits(std::vector<double>{0.5, std::nan("")}, 3));
}

}  // namespace
}  // namespace velor
