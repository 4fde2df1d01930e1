#include "lumora/spectrum/beam_convolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/subbeam_maps.h"
#include "subbeam_fixture.h"

namespace velor {
namespace {

using fixture::beam_range;
using fixture::FixtureComponent;
using fixture::FixtureModel;
using fixture::FixtureRange;

constexpr double kFwhm = 2.3548200450309493;
constexpr double kTwoPi = 6.283185307179586;

// Ranges with circular interferometric beams, two components, an nx by ny
// map of pixel edge `edge` on which no pixel is covered yet.
void install(int nx, int ny, double edge, const std::vector<FixtureRange>& ranges) {
  FixtureModel f;
  f.ranges = ranges;
  f.comps = {FixtureComponent{}, FixtureComponent{}};
  f.install();
  fixture::use_sub_beam(nx, ny, {0, 0});
  lumoracore.sizeofpixel_deg = edge;
}

// Circular beam of full width h sampled at offset x (arcsec) from its centre.
double beam_at(double h, double x, double y = 0.0) {
  const double s = h / kFwhm;
  return std::exp(-(x * x + y * y) / (2.0 * s * s)) / (kTwoPi * s * s);
}

struct Convolved {
  double chi2 = 0.0;
  Array<double, 1> model;
};

// Kind-0 convolution of range r with configuration spectra `spectra`.
Convolved convolve_total(int r, int numberconfig, const Array<double, 2>& spectra, bool store = true) {
  const auto& lc = lumoracore;
  Convolved out;
  out.model.allocate(lc.totalnumberdatapoints);
  out.model.fill(-1.0);
  const int nch = lc.datapointindexfreqrange(r, 2) - lc.datapointindexfreqrange(r, 1) + 1;
  computegaussianbeammap(r, lc.numbermodelpixelxx, lc.numbermodelpixelyy);
  convolvemodelmap(out.chi2, out.model, 0, r, nch, lc.numbermodelpixelxx, lc.numbermodelpixelyy, store, 0,
                   numberconfig, spectra);
  return out;
}

TEST(BeamLayout, OffsetsInTransformOrder) {
  struct Case {
    int n;
    std::vector<int> offsets;
  } cases[] = {
      {1, {0}}, {2, {0, -1}}, {4, {0, 1, -2, -1}}, {5, {0, 1, -3, -2, -1}}, {6, {0, 1, 2, -3, -2, -1}},
  };
  for (const auto& c : cases)
    for (int i = 1; i <= c.n; ++i) EXPECT_EQ(beam_offset(i, c.n), c.offsets[static_cast<size_t>(i - 1)]) << c.n;
}

TEST(Convolution, UniformMapGivesItsValueBack) {
  // 64 by 64 pixels spanning three beams.
  install(64, 64, 3.0, {beam_range(64.0, 4)});
  lumoracore.configindex.fill(1);
  Array<double, 2> spectra(1, 4);
  const double values[4] = {2.0, 5.0, -7.5, 1e4};
  for (int l = 1; l <= 4; ++l) spectra(1, l) = values[l - 1];
  const Convolved c = convolve_total(1, 1, spectra);
  double chi2 = 0.0;
  for (int l = 1; l <= 4; ++l) {
    EXPECT_NEAR(c.model(l), values[l - 1], 1e-3 * std::fabs(values[l - 1])) << l;
    chi2 += c.model(l) * c.model(l);  // observed 0, error 1
  }
  EXPECT_DOUBLE_EQ(c.chi2, chi2);
}

TEST(Convolution, CentrePixelIsWeightedByBeamAndArea) {
  const double h = 16.0, edge = 3.0;
  install(16, 16, edge, {beam_range(h, 3)});
  lumoracore.configindex(8, 8) = 1;
  Array<double, 2> spectra(1, 3);
  spectra(1, 1) = 3.0;
  spectra(1, 2) = 0.0;
  spectra(1, 3) = -1.5;
  const Convolved c = convolve_total(1, 1, spectra);
  for (int l = 1; l <= 3; ++l) {
    const double expect = spectra(1, l) * beam_at(h, 0.0) * edge * edge;
    EXPECT_NEAR(c.model(l), expect, 1e-12 * (1.0 + std::fabs(expect))) << l;
  }
}

TEST(Convolution, OddMapsUseTheUnevenBeamLayout) {
  // One covered pixel two columns right of the centre. On an odd axis the
  // beam's offsets are 0, 1, -3, -2, -1 pixels, so the pixel is weighted by
  // the mean of the beam at -2 and -3 pixels; on an even axis by the beam at
  // 2 pixels.
  const double h = 9.0, edge = 2.0;
  struct Case {
    int nx;
    double weight;
  } cases[] = {
      {5, 0.5 * (beam_at(h, -2 * edge) + beam_at(h, -3 * edge))},
      {4, beam_at(h, 2 * edge)},
  };
  for (const auto& k : cases) {
    install(k.nx, 4, edge, {beam_range(h, 1)});
    lumoracore.configindex(4, 2) = 1;  // the centre is (2, 2) for both
    Array<double, 2> spectra(1, 1);
    spectra(1, 1) = 10.0;
    const Convolved c = convolve_total(1, 1, spectra);
    EXPECT_NEAR(c.model(1), 10.0 * k.weight * edge * edge, 1e-12) << k.nx;
  }
}

// Pixels where a component is absent (no source at all, or a configuration
// without it) show the background continuum in the intensity kinds; their
// optical depth is 0, not a temperature.
TEST(Convolution, UncoveredPixelsCarryTheBackgroundInIntensityAndNoOpticalDepth) {
  FixtureRange r = beam_range(64.0, 3);
  r.tbg = 4.0;
  r.tslope = 2.0;
  r.step = 1000.0;
  install(64, 64, 3.0, {r});
  auto& lc = lumoracore;
  lc.alloutputfilesflag = true;
  lc.maxnumiso = 1;
  lc.intpercomparray.allocate(3, 2, 1);
  lc.taupercomparray.allocate(3, 2, 1);
  // Nothing covers the map: the total and both kinds of component 2.
  Array<double, 2> spectra(0, 3);
  const Convolved c = convolve_total(1, 0, spectra);
  Array<double, 1> unused(3);
  double chi2 = 0.0;
  convolvemodelmap(chi2, unused, 2, 1, 3, 64, 64, false, 1, 0, spectra);
  convolvemodelmap(chi2, unused, -2, 1, 3, 64, 64, false, 1, 0, spectra);
  EXPECT_EQ(chi2, 0.0);
  for (int l = 1; l <= 3; ++l) {
    const double bg = 4.0 * std::pow((100000.0 + 1000.0 * (l - 1)) / 100000.0, 2.0);
    EXPECT_NEAR(c.model(l), bg, 1e-3 * bg) << l;
    EXPECT_NEAR(lc.intpercomparray(l, 2, 1), bg, 1e-3 * bg) << l;
    EXPECT_EQ(lc.taupercomparray(l, 2, 1), 0.0) << l;
    for (int x : {1, 32, 64}) EXPECT_NEAR(lc.inttotalsubbeam(x, 17, l), bg, 1e-3 * bg);
  }

  // Component 1 alone in the centre pixel (configuration 1), which component 2
  // does not cover either.
  lc.configindex(32, 32) = 1;
  lc.configlist(1, 1) = 1;
  lc.intpercomparraysubbeam.allocate(1, 3, 2, 1);
  lc.taupercomparraysubbeam.allocate(1, 3, 2, 1);
  for (int l = 1; l <= 3; ++l) {
    lc.intpercomparraysubbeam(1, l, 1, 1) = 50.0;
    lc.taupercomparraysubbeam(1, l, 1, 1) = 0.5;
    lc.taupercomparraysubbeam(1, l, 2, 1) = 7.0;  // left over where component 2 does not shine
  }
  Array<double, 2> one(1, 3);
  for (int kind : {1, -1, 2, -2}) convolvemodelmap(chi2, unused, kind, 1, 3, 64, 64, false, 1, 1, one);
  const double weight = beam_at(64.0, 0.0) * 9.0;
  for (int l = 1; l <= 3; ++l) {
    const double bg = 4.0 * std::pow((100000.0 + 1000.0 * (l - 1)) / 100000.0, 2.0);
    EXPECT_NEAR(lc.intpercomparray(l, 1, 1), 50.0 * weight + bg * (1.0 - weight), 1e-3 * bg) << l;
    EXPECT_NEAR(lc.taupercomparray(l, 1, 1), 0.5 * weight, 1e-12) << l;
    EXPECT_NEAR(lc.intpercomparray(l, 2, 1), bg, 1e-3 * bg) << l;
    EXPECT_EQ(lc.taupercomparray(l, 2, 1), 0.0) << l;
  }
  lc.alloutputfilesflag = false;
}

TEST(Convolution, NotANumberBecomesTheCap) {
  install(8, 8, 3.0, {beam_range(8.0, 2)});
  lumoracore.configindex.fill(1);
  lumoracore.observationaldatalist(1, 2) = 3.0;
  lumoracore.observationaldatalist(1, 3) = 0.0;  // weight 1
  lumoracore.observationaldatalist(2, 3) = 2.0;  // weight 1/4
  Array<double, 2> spectra(1, 2);
  spectra(1, 1) = std::nan("");
  spectra(1, 2) = 1e30;
  Convolved c = convolve_total(1, 1, spectra);
  EXPECT_EQ(c.model(1), 1e20);
  EXPECT_EQ(c.model(2), 1e20);
  EXPECT_DOUBLE_EQ(c.chi2, (1e20 - 3.0) * (1e20 - 3.0) + 1e40 / 4.0);
  // Without the store flag the residuals still count.
  c = convolve_total(1, 1, spectra, false);
  EXPECT_EQ(c.model(1), -1.0);
  EXPECT_GT(c.chi2, 1e40);
}

TEST(Convolution, ComponentValuesLandOnTheRowsOfTheirRange) {
  install(16, 16, 3.0, {beam_range(16.0, 2), beam_range(16.0, 3, 200000.0)});
  auto& lc = lumoracore;
  lc.maxnumiso = 2;
  lc.intpercomparray.allocate(5, 2, 2);
  lc.taupercomparray.allocate(5, 2, 2);
  lc.intpercomparray.fill(-9.0);
  lc.taupercomparray.fill(-9.0);
  // Configuration 1 is component 1 alone, configuration 2 component 2 alone;
  // component 2 covers the whole map, with component 1 in the centre pixel.
  lc.configindex.fill(2);
  lc.configindex(8, 8) = 1;
  lc.configlist(1, 1) = 1;
  lc.configlist(2, 2) = 1;
  lc.intpercomparraysubbeam.allocate(2, 3, 2, 2);
  lc.taupercomparraysubbeam.allocate(2, 3, 2, 2);
  for (int l = 1; l <= 3; ++l) {
    lc.intpercomparraysubbeam(1, l, 1, 2) = 5.0;
    lc.taupercomparraysubbeam(1, l, 1, 2) = 0.5;
    // What component 1 left in configuration 2, where it does not shine.
    lc.intpercomparraysubbeam(2, l, 1, 2) = 77.0;
    lc.taupercomparraysubbeam(2, l, 1, 2) = 7.0;
  }
  Array<double, 2> spectra(2, 3);
  Array<double, 1> model(5);
  double chi2 = 0.0;
  computegaussianbeammap(2, 16, 16);
  convolvemodelmap(chi2, model, 1, 2, 3, 16, 16, false, 2, 2, spectra);
  convolvemodelmap(chi2, model, -1, 2, 3, 16, 16, false, 2, 2, spectra);
  const double weight = beam_at(16.0, 0.0) * 9.0;
  for (int p = 1; p <= 5; ++p) {
    const bool in_range = p >= 3;
    EXPECT_NEAR(lc.intpercomparray(p, 1, 2), in_range ? 5.0 * weight : -9.0, 1e-12) << p;
    EXPECT_NEAR(lc.taupercomparray(p, 1, 2), in_range ? 0.5 * weight : -9.0, 1e-12) << p;
    EXPECT_EQ(lc.intpercomparray(p, 1, 1), -9.0);
    EXPECT_EQ(lc.intpercomparray(p, 2, 2), -9.0);
  }
  EXPECT_EQ(chi2, 0.0);
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(model(p), 0.0);
}

TEST(BeamMap, FollowsTheSettingsOfItsRange) {
  install(16, 16, 3.0, {beam_range(16.0, 2), beam_range(16.0, 2, 200000.0)});
  auto& lc = lumoracore;
  const auto map_of = [&](int r) {
    computegaussianbeammap(r, 16, 16);
    return lc.gausssianbeammap;
  };
  const Array<double, 2> first = map_of(1);
  // The transform of a normalised beam is its mass over the map, divided by
  // the pixel area, at frequency 0.
  EXPECT_NEAR(first(1, 1) * 9.0, 1.0, 1e-3);
  EXPECT_EQ(map_of(2), first);
  lc.telescopesize(2) = 20.0;
  const Array<double, 2> wider = map_of(2);
  EXPECT_NE(wider, first);
  EXPECT_EQ(map_of(1), first);
  lc.sizeofpixel_deg = 2.0;
  EXPECT_NE(map_of(1), first);
  lc.sizeofpixel_deg = 3.0;
  EXPECT_EQ(map_of(1), first);
  // An elliptical beam turned by 90 degrees swaps the axes.
  lc.telescopesize(1) = 0.0;
  lc.telescopebmaj(1) = 20.0;
  lc.telescopebmin(1) = 10.0;
  lc.telescopebpa(1) = 0.0;
  const Array<double, 2> upright = map_of(1);
  lc.telescopebpa(1) = 90.0;
  const Array<double, 2> turned = map_of(1);
  for (int i = 1; i <= 16; ++i)
    for (int j = 1; j <= 16; ++j) EXPECT_NEAR(turned(i, j), upright(j, i), 1e-9);
  EXPECT_GT(upright(2, 1), upright(1, 2));  // major axis along y: narrower in frequency along y
}

TEST(Convolution, MapSizesMayChangeBetweenCalls) {
  Array<double, 2> spectra(1, 1);
  spectra(1, 1) = 1.0;
  std::vector<double> first;
  for (int round = 0; round < 2; ++round)
    for (int n : {8, 5, 12}) {
      install(n, n, 3.0, {beam_range(8.0, 1)});
      lumoracore.configindex(n / 2, n / 2) = 1;
      const double v = convolve_total(1, 1, spectra).model(1);
      if (round == 0)
        first.push_back(v);
      else
        EXPECT_EQ(v, first[static_cast<size_t>(n == 8 ? 0 : n == 5 ? 1 : 2)]) << n;
    }
}

}  // namespace
}  // namespace velor
