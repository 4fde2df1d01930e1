// One evaluation of the benchmark cases, pinned bit for bit: the model values
// and the chi-square of case (a) and of reduced cases (b) and (c) hash to
// the values the evaluation gave before its inner loops were reworked.
// Results are bit-identical per machine, not across machines: glibc picks its
// exp per processor. A probe of exp over fixed arguments tells whether this
// machine's exp is the one the checksums were taken with; otherwise the test
// skips itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_cases.h"

namespace velor {
namespace {

uint64_t fnv1a(uint64_t h, double v) {
  unsigned char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

constexpr uint64_t kOffset = 1469598103934665603ull;

uint64_t exp_probe() {
  uint64_t h = kOffset;
  for (int k = 0; k < 20000; ++k) h = fnv1a(h, std::exp(-745.0 + 0.0372137 * k));
  return h;
}

uint64_t checksum(const fixture::FixtureModel& f) {
  f.install();
  const fixture::Evaluation e = fixture::evaluate(f.configured_free_values());
  uint64_t h = fnv1a(kOffset, e.chi2);
  for (double v : e.values) h = fnv1a(h, v);
  return h;
}

TEST(HotPath, BenchmarkCasesBitForBit) {
  if (exp_probe() != 0xea23bfba226fe512ull) GTEST_SKIP() << "this machine's exp differs: probe " << std::hex << exp_probe();
  EXPECT_EQ(checksum(bench::case_a()), 0xd85e3784d1f09812ull);
  EXPECT_EQ(checksum(bench::case_b(false, 250)), 0x170dcb38e3e9383aull);
  EXPECT_EQ(checksum(bench::case_b(true, 250)), 0xe83b1531d1f091afull);
}

}  // namespace
}  // namespace velor
