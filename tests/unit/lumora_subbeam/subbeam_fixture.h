// Puts an installed fixture model (spectrum_fixture.h) on a sub-beam map.
#pragma once

#include <vector>

#include "lumora/lumoracore.h"
#include "spectrum_fixture.h"

namespace velor::fixture {

// Sub-beam description on an nx by ny map; geometry(c) of every component as
// given (0 whole map, 1 and 2 disc, 3 and 4 square), the map arrays allocated
// as the set-up leaves them.
inline void use_sub_beam(int nx, int ny, const std::vector<int>& geometry) {
  auto& lc = lumoracore;
  const int nc = lc.totalnumbercomponents;
  lc.subbeamdescriptionflag = true;
  lc.nosubbeamflag = false;
  lc.numbermodelpixelxx = nx;
  lc.numbermodelpixelyy = ny;
  lc.geometryflag.allocate(nc > 0 ? nc : 1);
  for (int c = 1; c <= nc; ++c) lc.geometryflag(c) = geometry[static_cast<size_t>(c - 1)];
  lc.layermap.allocate(nx, ny, nc > 0 ? nc : 1);
  lc.configlist.allocate(nx * ny, nc > 0 ? nc : 1);
  lc.configindex.allocate(nx, ny);
  lc.gausssianbeammap.allocate(nx, ny);
}

// An interferometric range with a circular beam of `beam` arcsec.
inline FixtureRange beam_range(double beam, int channels = 4, double start = 100000.0) {
  FixtureRange r;
  r.inter = true;
  r.telescope = beam;
  r.channels = channels;
  r.start = start;
  return r;
}

}  // namespace velor::fixture
