// A whole run of the loop pinned draw by draw: with scripted deviates and
// ln L = -x on x in [0, 10], the vectors the model layer sees (in the order
// of the chi-square log) and the evidence follow from the rules of the loop
// and the explorer worked out by hand: the starting objects, the least
// likely object discarded, a survivor copied over it and walked from the
// survivor's coordinates, the step widened after an acceptance and kept on
// equal counts, the wrap below 0, and the weights w = ln(1 - e^(-1/n)) - (i-1)/n.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/nested/nested_driver.h"
#include "algorithms/nested/nested_loop.h"
#include "framework/random.h"
#include "nested_fixture.h"

namespace velor {
namespace {

using namespace nested_fixture;

// The free value x of every line of the chi-square log, in order.
std::vector<double> logged_x(const std::string& log) {
  std::istringstream in(log);
  std::vector<double> xs;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double chi2 = 0.0, x = 0.0;
    if (fields >> chi2 >> x) xs.push_back(x);
  }
  return xs;
}

TEST_F(NestedDriver, TwoObjectsTwoIterationsFollowTheRules) {
  chi2 = [](const Array<double, 1>& a) { return a(1); };
  JobArgs job = make(2, 2, 1, /*one_free=*/true, 0.0, 10.0);
  job.printflag = 1;
  const double e = std::exp(1.0);
  // seed; objects at 0.2 and 0.7; iteration 1: survivor draws 0.9 (object 2,
  // the discarded one, drawn again) and 0.1 (object 1); trials from 0.2:
  // 0.75 (0.25, accepted, step 0.1e), 0.0 (0.25 - 0.1e wraps to 0.978...,
  // rejected, equal counts keep the step), 0.6 twice (accepted, the second
  // with the step widened by e^(1/2)), then 0.5 (no move); iteration 2:
  // survivor 0.1, trials 0.5.
  std::vector<double> deviates{0.5, 0.2, 0.7, 0.9, 0.1, 0.75, 0.0, 0.6, 0.6};
  for (int t = 5; t <= 10; ++t) deviates.push_back(0.5);
  deviates.push_back(0.1);
  for (int t = 1; t <= 10; ++t) deviates.push_back(0.5);
  ScriptedDeviates script(deviates);
  nested::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  EXPECT_EQ(script.used(), deviates.size());

  const double x3 = 10.0 * (0.25 + 0.02 * e), x4 = x3 + 10.0 * 0.02 * e * std::exp(0.5);
  std::vector<double> expected{2.0, 7.0, 2.5, 10.0 * (1.25 - 0.1 * e), x3, x4};
  for (int t = 5; t <= 10; ++t) expected.push_back(x4);
  // iteration 2 discards the object at x4 and walks the copy of the one at 2
  for (int t = 1; t <= 10; ++t) expected.push_back(2.0);
  const std::vector<double> seen = logged_x(read_text_file(dir() / "fit__NS.log.chi2"));
  ASSERT_GE(seen.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(seen[k], expected[k], 1e-12) << "vector " << k + 1;

  // weights: the object at 7 with w1, the one at x4 with w1 - 1/2
  const double w1 = std::log(1.0 - std::exp(-0.5));
  const double lnz1 = w1 - 7.0, lwt2 = w1 - 0.5 - x4, lnz = plus(lnz1, lwt2);
  const double h1 = -w1;
  const double h = std::exp(lwt2 - lnz) * -x4 + std::exp(lnz1 - lnz) * (h1 + lnz1) - lnz;
  const Evidence ev = evidence_line(out.str());
  ASSERT_TRUE(ev.found) << out.str();
  EXPECT_NEAR(ev.logz, lnz, 1e-9);
  EXPECT_NEAR(ev.error, std::sqrt(h / 2.0), 1e-9);
  EXPECT_EQ(job.finalparameterset(1, 1), 2.0);
}

}  // namespace
}  // namespace velor
