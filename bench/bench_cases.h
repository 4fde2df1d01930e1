// The benchmark cases shared by the spectrum and model-layer benchmarks.
#pragma once

#include "spectrum_fixture.h"

namespace velor::bench {

using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

// Case (a): 1 range x 200 channels, 1 component, 10 lines, centre values.
inline FixtureModel case_a() {
  FixtureModel f;
  f.ranges = {FixtureRange{100000.0, 0.1, 200}};
  for (int k = 0; k < 10; ++k) f.lines.push_back(FixtureLine{1, 100001.0 + 1.8 * k, 1e-5, 5.0 + k, 3.0});
  FixtureComponent c;
  c.width = 2.0;
  f.comps = {c};
  f.free = {{1, 1}, {1, 2}, {1, 4}, {1, 6}};
  return f;
}

// Case (b): 4 ranges x 2000 channels of 0.5 MHz, 3 molecules with 200 made-up
// lines each per range, 5 components with every physical value free, channel
// integration on; `overlap` gives case (c). Fewer channels per range give a
// reduced case with the same lines (most of them then outside the ranges).
inline FixtureModel case_b(bool overlap, int channels = 2000) {
  FixtureModel f;
  f.molecules = {"CO;v=0;", "HCN;v=0;", "CH3OH;v=0;"};
  const double starts[4] = {100000.0, 145000.0, 230000.0, 290000.0};
  unsigned state = 12345u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) & 0xffff) / 65536.0;
  };
  for (double s : starts) {
    FixtureRange r{s, 0.5, channels};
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

}  // namespace velor::bench
