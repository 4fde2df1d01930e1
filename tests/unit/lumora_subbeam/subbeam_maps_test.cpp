#include "lumora/spectrum/subbeam_maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "subbeam_fixture.h"
#include "support/channels.h"
#include "support/messages.h"

namespace velor {
namespace {

using fixture::beam_range;
using fixture::FixtureComponent;
using fixture::FixtureModel;
using Pixels = std::set<std::pair<int, int>>;

// A source for the map: geometry, size (arcsec) and offset of its centre.
struct Source {
  int geometry = 0;
  double size = 0.0;
  double ox = 0.0, oy = 0.0;
};

// Installs one interferometric range of beam `beam` (arcsec) and the sources
// on an nx by ny map; on a square map the pixel edge is 3 * beam / nx.
void install(const std::vector<Source>& sources, int nx, int ny, double beam) {
  FixtureModel f;
  f.ranges = {beam_range(beam)};
  std::vector<int> geometry;
  for (const auto& s : sources) {
    FixtureComponent c;
    c.size = s.size;
    c.rows[15] = s.ox;
    c.rows[16] = s.oy;
    f.comps.push_back(c);
    geometry.push_back(s.geometry);
  }
  f.install();
  fixture::use_sub_beam(nx, ny, geometry);
}

int make_map(int r = 1) {
  const auto& lc = lumoracore;
  return createpixelmap(r, lc.totalnumbercomponents, lc.numbermodelpixelxx, lc.numbermodelpixelyy,
                        lc.lumoraparameter, lc.compmoleculeindex);
}

Pixels covered(int k) {
  const auto& lc = lumoracore;
  Pixels p;
  for (int y = 1; y <= lc.numbermodelpixelyy; ++y)
    for (int x = 1; x <= lc.numbermodelpixelxx; ++x)
      if (lc.layermap(x, y, k)) p.insert({x, y});
  return p;
}

Pixels plus_at(int x, int y) { return {{x, y}, {x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}; }

Pixels square_at(int x0, int y0, int w) {
  Pixels p;
  for (int y = y0 - w; y <= y0 + w; ++y)
    for (int x = x0 - w; x <= x0 + w; ++x) p.insert({x, y});
  return p;
}

// On a 16 by 16 map of a 16 arcsec beam the pixel edge is 3 arcsec and the
// centre pixel is (8, 8).
constexpr double kBeam = 16.0;
constexpr double kEdge = 3.0;

TEST(PixelMap, WholeLayersGiveOneConfiguration) {
  install({{0}, {0}, {0}}, 16, 16, kBeam);
  EXPECT_EQ(make_map(), 1);
  const auto& lc = lumoracore;
  for (int y = 1; y <= 16; ++y)
    for (int x = 1; x <= 16; ++x) ASSERT_EQ(lc.configindex(x, y), 1);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(lc.configlist(1, k), 1);
  EXPECT_EQ(lc.configlist(2, 1), 0);
  EXPECT_DOUBLE_EQ(lc.sizeofpixel_deg, kEdge);
}

TEST(PixelMap, ShapesOfDiscsAndSquares) {
  struct Case {
    const char* what;
    Source source;
    Pixels expect;
  } cases[] = {
      {"disc below one pixel is a plus", {1, 0.4 * kEdge}, plus_at(8, 8)},
      {"disc of radius 1", {2, 2.0 * kEdge}, plus_at(8, 8)},
      {"negative disc size counts by its magnitude", {1, -2.0 * kEdge}, plus_at(8, 8)},
      {"disc offset by nearest pixels", {1, 2.0 * kEdge, 2.6 * kEdge, -1.4 * kEdge}, plus_at(11, 7)},
      {"square below one pixel is one pixel", {3, 0.5 * kEdge}, {{8, 8}}},
      {"square of 4 pixels is 5 wide", {4, 4.5 * kEdge}, square_at(8, 8, 2)},
      {"square of 5 pixels is 5 wide", {3, 5.0 * kEdge}, square_at(8, 8, 2)},
      {"negative square size is one pixel", {3, -9.0 * kEdge}, {{8, 8}}},
      {"square offset truncates", {3, 0.5 * kEdge, 2.6 * kEdge, -1.4 * kEdge}, {{10, 7}}},
      {"unknown geometry marks nothing", {7, 5.0 * kEdge}, {}},
  };
  for (const auto& c : cases) {
    install({c.source}, 16, 16, kBeam);
    make_map();
    EXPECT_EQ(covered(1), c.expect) << c.what;
  }
}

TEST(PixelMap, DiscOfRadiusTwo) {
  install({{1, 4.0 * kEdge}}, 16, 16, kBeam);
  make_map();
  Pixels expect = square_at(8, 8, 2);
  for (int sx : {-2, 2})
    for (int sy : {-2, 2}) expect.erase({8 + sx, 8 + sy});
  EXPECT_EQ(covered(1), expect);
}

TEST(PixelMap, ClippedAtTheEdge) {
  // A 5-pixel square centred on the corner pixel (1, 1): 3 by 3 inside.
  install({{3, 5.0 * kEdge, -7.0 * kEdge, -7.0 * kEdge}}, 16, 16, kBeam);
  make_map();
  EXPECT_EQ(covered(1), square_at(2, 2, 1)) << "square clipped";

  // A disc of radius 2 centred one column outside the map.
  install({{1, 4.0 * kEdge, -8.0 * kEdge, 0.0}}, 16, 16, kBeam);
  make_map();
  EXPECT_EQ(covered(1), (Pixels{{1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {2, 7}, {2, 8}, {2, 9}}));

  // Wholly outside, or far away: nothing, and no configuration.
  for (double off : {-10.0 * kEdge, 1e6 * kEdge, 1e30}) {
    install({{1, 4.0 * kEdge, off, 0.0}, {3, 4.0 * kEdge, 0.0, off}}, 16, 16, kBeam);
    EXPECT_EQ(make_map(), 0) << off;
    EXPECT_TRUE(covered(1).empty() && covered(2).empty()) << off;
    for (int y = 1; y <= 16; ++y)
      for (int x = 1; x <= 16; ++x) ASSERT_EQ(lumoracore.configindex(x, y), 0);
  }
}

TEST(PixelMap, HugeDiscCoversTheWholeMap) {
  install({{1, 1e12}}, 16, 16, kBeam);
  EXPECT_EQ(make_map(), 1);
  EXPECT_EQ(covered(1).size(), 256u);
}

TEST(PixelMap, ConfigurationsNumberedInScanOrder) {
  // Component 1 a single pixel at (10, 3), component 2 a single pixel at
  // (4, 5), component 3 the whole map. Rows are scanned from y = 1, columns
  // within a row from x = 1.
  install({{3, 1.0, 2.0 * kEdge, -5.0 * kEdge}, {3, 1.0, -4.0 * kEdge, -3.0 * kEdge}, {0}}, 16, 16, kBeam);
  EXPECT_EQ(make_map(), 3);
  const auto& lc = lumoracore;
  const int rows[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  for (int n = 1; n <= 3; ++n)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(lc.configlist(n, k), rows[n - 1][k - 1]) << n << " " << k;
  EXPECT_EQ(lc.configindex(1, 1), 1);
  EXPECT_EQ(lc.configindex(10, 3), 2);
  EXPECT_EQ(lc.configindex(4, 5), 3);
  EXPECT_EQ(lc.configindex(16, 16), 1);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(lc.configlist(4, k), 0);
}

TEST(PixelMap, RebuiltOnEveryCall) {
  install({{1, 6.0 * kEdge}}, 16, 16, kBeam);
  make_map();
  EXPECT_GT(covered(1).size(), 5u);
  lumoracore.lumoraparameter(14, 1) = 0.5 * kEdge;
  make_map();
  EXPECT_EQ(covered(1), plus_at(8, 8));
}

TEST(PixelMap, SingleColumnMap) {
  // The centre column of a one-column map is 0, outside: a disc there keeps
  // only the part of its centre row that is clamped onto column 1.
  install({{1, 0.5}}, 1, 8, 8.0);
  make_map();
  EXPECT_EQ(covered(1), (Pixels{{1, 4}}));
}

TEST(PixelMap, PixelEdge) {
  struct Case {
    double x, y;
    int nx, ny;
    double expect;
  } cases[] = {
      {192.0, 192.0, 64, 64, 3.0},      // 3 beams of 64 arcsec over 64 pixels
      {30.0, 15.0, 64, 64, 30.0 / 64},  // wider than high
      {15.0, 30.0, 64, 64, 30.0 / 64},
      {30.0, 15.0, 32, 64, 30.0 / 32},  // nx < ny, x >= y
      {10.0, 30.0, 32, 64, 10.0 / 32},  // nx < ny: the smaller of x / nx and y / ny
      {10.0, 12.0, 32, 64, 12.0 / 64},
      {15.0, 30.0, 64, 32, 30.0 / 32},  // nx > ny, x <= y
      {30.0, 10.0, 64, 32, 10.0 / 32},
      {30.0, 28.0, 64, 32, 30.0 / 64},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(pixel_edge(c.x, c.y, c.nx, c.ny), c.expect) << c.x << " " << c.y << " " << c.nx << " " << c.ny;
  EXPECT_EQ(pixel_edge(std::nan(""), 1.0, 4, 4), 1.0);
}

TEST(PixelMap, BeamOfTheRange) {
  FixtureModel f;
  f.ranges = {beam_range(10.0)};
  f.ranges[0].inter = false;
  f.ranges[0].telescope = 12.0;  // dish diameter (m)
  f.ranges[0].start = 230000.0;
  f.ranges[0].step = -1.0;       // descending: the beam belongs to the lower end
  f.comps = {FixtureComponent{}};
  f.install();
  fixture::use_sub_beam(64, 64, {0});
  const double numin = 230000.0 - 3.0;
  const double h = 365.74679876 / (numin * 12.0) * 57.29577951308232 * 3600;
  MapBeam b = pixel_map_beam(1);
  EXPECT_TRUE(b.circular);
  EXPECT_DOUBLE_EQ(b.h, h);
  make_map();
  EXPECT_DOUBLE_EQ(lumoracore.sizeofpixel_deg, 3.0 * h / 64);

  auto& lc = lumoracore;
  lc.telescopesize(1) = 0.0;
  lc.telescopebmaj(1) = 10.0;
  lc.telescopebmin(1) = 5.0;
  lc.telescopebpa(1) = 0.0;
  b = pixel_map_beam(1);
  EXPECT_FALSE(b.circular);
  make_map();
  EXPECT_DOUBLE_EQ(lc.sizeofpixel_deg, 30.0 / 64);  // spans 3 BMAJ along x, 3 BMIN along y
  lc.telescopebmaj(1) = 7.0;
  lc.telescopebmin(1) = 7.0;
  b = pixel_map_beam(1);
  EXPECT_TRUE(b.circular);
  EXPECT_EQ(b.h, 7.0);
}

TEST(PixelMap, ZeroBeamIsAnError) {
  install({{0}}, 8, 8, 0.0);
  set_fatal_throws(true);
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  EXPECT_THROW(make_map(), FatalError);
  set_std_streams(nullptr, nullptr);
  set_fatal_throws(false);
  EXPECT_NE(err.str().find("Error in subroutine CreatePixelMap!"), std::string::npos);
  EXPECT_NE(err.str().find("frequency range 1"), std::string::npos);
}

TEST(SetPixel, ClipsEveryForm) {
  struct Case {
    const char* what;
    long long x1, x2, y1, y2;
    Pixels expect;
  } cases[] = {
      {"single pixel", 2, -1, 3, -1, {{2, 3}}},
      {"single pixel outside", 5, -1, 3, -1, {}},
      {"single pixel at 0", 0, -1, 1, -1, {}},
      {"run clamped", -3, 2, 4, -1, {{1, 4}, {2, 4}}},
      {"run past the right edge", 3, 9, 1, -1, {{3, 1}, {4, 1}}},
      {"run on a row outside", 1, 4, 5, -1, {}},
      {"run left of the map", -5, 0, 2, -1, {}},
      {"rectangle clamped", 3, 7, -2, 1, {{3, 1}, {4, 1}}},
      {"rectangle outside", 5, 7, 1, 2, {}},
      {"rectangle upside down", 3, 2, 1, 1, {}},
  };
  for (const auto& c : cases) {
    install({{7}}, 4, 4, 4.0);
    setpixel(c.x1, c.x2, c.y1, c.y2, 1, 4, 4);
    EXPECT_EQ(covered(1), c.expect) << c.what;
  }
}

TEST(DrawEllipse, OutlineFollowsTheAngle) {
  Array<int, 2> map(11, 11);
  map.fill(1);
  drawellipse(6, 6, 4, 1, 0.0, 11, 11, map);
  EXPECT_EQ(map(10, 6), 1);
  EXPECT_EQ(map(2, 6), 1);
  EXPECT_EQ(map(6, 7), 1);
  EXPECT_EQ(map(6, 10), 0);
  EXPECT_EQ(map(6, 6), 0);  // the map is cleared first
  drawellipse(6, 6, 4, 1, 3.141592653589793 / 2, 11, 11, map);
  EXPECT_EQ(map(6, 10), 1);
  EXPECT_EQ(map(6, 2), 1);
  EXPECT_EQ(map(10, 6), 0);
  // Points off the map are dropped.
  drawellipse(1, 1, 3, 3, 0.0, 11, 11, map);
  EXPECT_EQ(map(4, 1), 1);
  EXPECT_EQ(map(1, 4), 1);
}

TEST(PixelMap, PrintedMapInTheLog) {
  // 5 by 5 pixels around a 5 arcsec beam: edge 3 arcsec, centre (2, 2); the
  // beam outline has the smallest semi-axes (1 pixel).
  install({{1, 1.0}}, 5, 5, 5.0);
  lumoracore.moleculenames(1) = "HCN;v=0;";
  std::ostringstream log;
  channels::attach(channels::kLineLog, &log);
  variables.logflag = 1;
  make_map();
  variables.logflag = 0;
  channels::attach(channels::kLineLog, nullptr);
  const std::string expect =
      " \n \nSub-beam description: Model Map\n \n \n"
      "       Legend:\n \n"
      "       \".\":  Model pixel is NOT taken into account\n"
      "       \"#\":  Model pixel IS taken into account\n"
      "       \"x\":  Model pixel indicates the beam size (and pixel is NOT taken into account)\n"
      "       \"X\":  Model pixel indicates the beam size (and pixel IS taken into account)\n"
      " \n \n"
      "       Model map for HCN;v=0;, component 1:\n \n"
      "       xXx.. \n"
      "       X#X.. \n"
      "       xXx.. \n"
      "       ..... \n"
      "       ..... \n"
      "        \n";
  EXPECT_EQ(log.str(), expect);
}

TEST(PixelMap, PrintedMapNeedsTheLog) {
  install({{0}}, 4, 4, 4.0);
  set_fatal_throws(true);
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  variables.logflag = 1;
  EXPECT_THROW(make_map(), FatalError);
  variables.logflag = 0;
  set_std_streams(nullptr, nullptr);
  set_fatal_throws(false);
  EXPECT_NE(err.str().find("unit 2224 is not open"), std::string::npos);
}

}  // namespace
}  // namespace velor
