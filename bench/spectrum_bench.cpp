// Time of one whole-beam evaluation of the line model (modelcalcspectrum) for
// fixed sizes:
//   (a) 1 range x 200 channels, 1 component, 10 lines, centre values;
//   (b) 4 ranges x 2000 channels (0.5 MHz), 5 components of 3 molecules,
//       200 lines of each molecule in every range, channel integration on;
//   (c) as (b) with local line overlap (one layer).
// The tables are made in memory from made-up values. Prints the mean time of
// one evaluation (processor time) and the time per channel and component.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "lumora/lumoracore.h"
#include "bench_cases.h"
#include "spectrum_fixture.h"

using velor::fixture::evaluate;
using velor::fixture::FixtureModel;

namespace {

// Lines at irregular spacing (a fixed pseudo-random sequence), 200 per
// molecule and range.
void run(const char* name, const FixtureModel& f) {
  f.install();
  std::vector<double> p = f.configured_free_values();
  evaluate(p);  // first evaluation: storage grows once
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const std::clock_t cpu_start = std::clock();
  int n = 0;
  double seconds = 0.0;
  double checksum = 0.0;
  while (seconds < 2.0 || n < 3) {
    p[0] += 1e-9;  // a new vector each time, as in a fit
    checksum += evaluate(p).chi2;
    ++n;
    seconds = std::chrono::duration<double>(clock::now() - start).count();
  }
  // Processor time of this process: steadier than wall time on a shared machine.
  const double per_eval = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC / n;
  const int channels = velor::lumoracore.totalnumberdatapoints;
  const int comps = velor::lumoracore.totalnumbercomponents;
  std::printf("%-40s %8.3f ms per evaluation  %8.1f ns per channel and component  (%d evaluations, chi2 %.6g)\n",
              name, per_eval * 1e3, per_eval * 1e9 / (channels * comps), n, checksum / n);
}

}  // namespace

// Exactly n evaluations of the installed case, for counting instructions:
// bench/spectrum_instructions.sh collects inside this function only.
__attribute__((noinline)) double counted_evaluations(std::vector<double> p, int n) {
  double checksum = 0.0;
  for (int k = 0; k < n; ++k) {
    p[0] += 1e-9;
    checksum += evaluate(p).chi2;
  }
  return checksum;
}

// With an argument (a, b or c) only that case runs; with a second argument
// n, n evaluations run without timing (for an instruction count).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (argc > 2) {
    const int n = std::stoi(argv[2]);
    const FixtureModel f = only == "a" ? velor::bench::case_a() : velor::bench::case_b(only == "c");
    f.install();
    const std::vector<double> p = f.configured_free_values();
    evaluate(p);  // first evaluation: storage grows once
    std::printf("%d evaluations, chi2 sum %.17g\n", n, counted_evaluations(p, n));
    return 0;
  }
  if (only.empty() || only == "a") run("(a) 200 channels, 1 component, 10 lines", velor::bench::case_a());
  if (only.empty() || only == "b") run("(b) 4 x 2000 channels, 5 comp., integr.", velor::bench::case_b(false));
  if (only.empty() || only == "c") run("(c) as (b) with local overlap", velor::bench::case_b(true));
  return 0;
}
