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
#include "spectrum_fixture.h"

using velor::fixture::evaluate;
using velor::fixture::FixtureComponent;
using velor::fixture::FixtureLine;
using velor::fixture::FixtureModel;
using velor::fixture::FixtureRange;

namespace {

FixtureModel case_a() {
  FixtureModel f;
  f.ranges = {FixtureRange{100000.0, 0.1, 200}};
  for (int k = 0; k < 10; ++k) f.lines.push_back(FixtureLine{1, 100001.0 + 1.8 * k, 1e-5, 5.0 + k, 3.0});
  FixtureComponent c;
  c.width = 2.0;
  f.comps = {c};
  f.free = {{1, 1}, {1, 2}, {1, 4}, {1, 6}};
  return f;
}

// Lines at irregular spacing (a fixed pseudo-random sequence), 200 per
// molecule and range.
FixtureModel case_b(bool overlap) {
  FixtureModel f;
  f.molecules = {"CO;v=0;", "HCN;v=0;", "CH3OH;v=0;"};
  const double starts[4] = {100000.0, 145000.0, 230000.0, 290000.0};
  unsigned state = 12345u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) & 0xffff) / 65536.0;
  };
  for (double s : starts) {
    FixtureRange r{s, 0.5, 2000};
    r.vlsr = 3.0;
    f.ranges.push_back(r);
    for (int m = 1; m <= 3; ++m)
      for (int k = 0; k < 200; ++k)
        f.lines.push_back(FixtureLine{m, s + 999.5 * next(), 1e-6 + 1e-4 * next(), 100.0 * next(), 1.0 + 20.0 * next()});
  }
  const double widths[5] = {2.0, 3.5, 5.0, 1.5, 4.0};
  const double voffs[5] = {-3.0, 0.0, 2.5, 5.0, -1.0};
  for (int c = 0; c < 5; ++c) {
    FixtureComponent fc;
    fc.molecule = 1 + c % 3;
    fc.t = 20.0 + 15.0 * c;
    fc.log_n = 14.0 + 0.4 * c;
    fc.width = widths[c];
    fc.voff = voffs[c];
    fc.size = 5.0 + c;
    f.comps.push_back(fc);
  }
  for (int c = 1; c <= 5; ++c) {
    f.free.emplace_back(c, 1);
    f.free.emplace_back(c, 2);
    f.free.emplace_back(c, 4);
    f.free.emplace_back(c, 6);
  }
  f.integration = true;
  f.overlap = overlap;
  return f;
}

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

// With an argument (a, b or c) only that case runs.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "a") run("(a) 200 channels, 1 component, 10 lines", case_a());
  if (only.empty() || only == "b") run("(b) 4 x 2000 channels, 5 comp., integr.", case_b(false));
  if (only.empty() || only == "c") run("(c) as (b) with local overlap", case_b(true));
  return 0;
}
