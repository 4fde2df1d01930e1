#include "lumora/spectrum/subbeam_evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/beam_convolution.h"
#include "subbeam_fixture.h"

namespace velor {
namespace {

using fixture::beam_range;
using fixture::evaluate;
using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;

constexpr int kMap = 32;         // pixels along each axis
constexpr double kBeam = 32.0;   // arcsec: the pixel edge is 3 arcsec
constexpr double kEdge = 3.0;

// One molecule with two lines in a range of 40 channels, components as given.
FixtureModel line_model(const std::vector<FixtureComponent>& comps, double tbg = 0.0) {
  FixtureModel f;
  FixtureLine a, b;
  a.freq = 100001.0;
  b.freq = 100002.5;
  b.einstein_a = 3e-5;
  f.lines = {a, b};
  f.ranges = {beam_range(kBeam, 40)};
  f.ranges[0].tbg = tbg;
  f.comps = comps;
  return f;
}

FixtureComponent source(double t, double log_n, double size = 0.0, double ox = 0.0, double distance = 1.0) {
  FixtureComponent c;
  c.t = t;
  c.log_n = log_n;
  c.size = size;
  c.rows[15] = ox;
  c.distance = distance;
  return c;
}

TEST(SubBeamEvaluation, WholeMapSourceMatchesTheWholeBeam) {
  const FixtureModel f = line_model({source(30.0, 16.0), source(15.0, 15.0)});
  f.install();
  const fixture::Evaluation whole = evaluate({});
  fixture::use_sub_beam(kMap, kMap, {0, 0});
  const fixture::Evaluation sub = evaluate({});
  ASSERT_EQ(sub.values.size(), whole.values.size());
  double peak = 0.0;
  for (size_t j = 0; j < whole.values.size(); ++j) {
    // A uniform map gives the beam's mass over the map (three beams wide).
    EXPECT_NEAR(sub.values[j], whole.values[j], 1e-3 * std::fabs(whole.values[j]) + 1e-12) << j;
    peak = std::max(peak, whole.values[j]);
  }
  EXPECT_GT(peak, 1.0);
  EXPECT_NEAR(sub.chi2, whole.chi2, 2e-3 * whole.chi2);
}

// Two compact sources side by side: every pixel configuration removes the
// cosmic background once, whichever components it holds, so line-free
// channels read nothing and the numbering of the components does not matter.
TEST(SubBeamEvaluation, CosmicBackgroundIsRemovedInEveryConfiguration) {
  std::vector<double> spectra[2];
  for (int order = 0; order < 2; ++order) {
    std::vector<FixtureComponent> comps{source(30.0, 16.0, 2.0 * kEdge, -3.0 * kEdge),
                                        source(20.0, 15.5, 2.0 * kEdge, 3.0 * kEdge)};
    if (order == 1) std::swap(comps[0], comps[1]);
    line_model(comps).install();
    fixture::use_sub_beam(kMap, kMap, {1, 1});
    spectra[order] = evaluate({}).values;
  }
  ASSERT_EQ(spectra[0].size(), spectra[1].size());
  EXPECT_NEAR(spectra[0].front(), 0.0, 1e-9);  // 3 line widths below the first line
  EXPECT_NEAR(spectra[0].back(), 0.0, 1e-9);
  EXPECT_GT(*std::max_element(spectra[0].begin(), spectra[0].end()), 0.1);
  for (size_t j = 0; j < spectra[0].size(); ++j) EXPECT_NEAR(spectra[0][j], spectra[1][j], 1e-12) << j;
}

TEST(SubBeamEvaluation, RangeWithoutSourcesOnTheMapStillCounts) {
  // Observed: the spectrum of a source in the middle of the map.
  FixtureModel f = line_model({source(30.0, 16.0, 4.0 * kEdge)});
  f.install();
  fixture::use_sub_beam(kMap, kMap, {1});
  const fixture::Evaluation on_map = evaluate({});
  fixture::observe(on_map.values);
  EXPECT_EQ(evaluate({}).chi2, 0.0);

  // The same source moved far off the map leaves a map of background alone,
  // which is convolved and compared like any other.
  f.comps[0].rows[15] = 1e6;
  f.install();
  fixture::use_sub_beam(kMap, kMap, {1});
  fixture::observe(on_map.values);
  const fixture::Evaluation off_map = evaluate({});
  double chi2 = 0.0;
  for (double v : on_map.values) chi2 += v * v;
  for (double v : off_map.values) EXPECT_EQ(v, 0.0);
  EXPECT_GT(chi2, 1.0);
  EXPECT_NEAR(off_map.chi2, chi2, 1e-12 * chi2);

  // With a background the empty map carries it.
  f = line_model({source(30.0, 16.0, 4.0 * kEdge, 1e6)}, 6.0);
  f.install();
  fixture::use_sub_beam(kMap, kMap, {1});
  for (double v : evaluate({}).values) EXPECT_NEAR(v, 6.0, 6e-3);
}

TEST(SubBeamEvaluation, LayersOfAConfiguration) {
  // Components 1 and 2 at distance 3, 3 at distance 2, 4 at distance 1: the
  // set-up's layers are {1, 2}, {3}, {4}.
  FixtureModel f = line_model({source(20, 15, 0, 0, 3.0), source(20, 15, 0, 0, 3.0), source(20, 15, 0, 0, 2.0),
                               source(20, 15, 0, 0, 1.0)});
  f.install();
  fixture::use_sub_beam(4, 4, {0, 0, 0, 0});
  auto& lc = lumoracore;
  struct Case {
    std::vector<int> members;
    std::vector<std::vector<int>> layers;
  } cases[] = {
      {{2, 4}, {{2}, {4}}},
      {{1, 2, 4}, {{1, 2}, {4}}},
      {{3}, {{3}}},
      {{1, 2, 3, 4}, {{1, 2}, {3}, {4}}},
  };
  Array<int, 2> layers;
  for (const auto& c : cases) {
    lc.configlist.fill(0);
    for (int k : c.members) lc.configlist(1, k) = 1;
    const int n = configuration_layers(1, 4, layers);
    ASSERT_EQ(n, static_cast<int>(c.layers.size()));
    for (int d = 1; d <= 4; ++d)
      for (int p = 1; p <= 4; ++p) {
        const auto& row = d <= n ? c.layers[static_cast<size_t>(d - 1)] : std::vector<int>{};
        EXPECT_EQ(layers(d, p), p <= static_cast<int>(row.size()) ? row[static_cast<size_t>(p - 1)] : 0)
            << d << " " << p;
      }
  }
}

// Beam weight of every pixel of configuration n at the map centre (even map:
// the sampled beam itself).
double configuration_weight(int n) {
  const auto& lc = lumoracore;
  const double s = kBeam / 2.3548200450309493;
  double w = 0.0;
  for (int y = 1; y <= kMap; ++y)
    for (int x = 1; x <= kMap; ++x) {
      if (lc.configindex(x, y) != n) continue;
      const double dx = (x - kMap / 2) * kEdge, dy = (y - kMap / 2) * kEdge;
      w += std::exp(-(dx * dx + dy * dy) / (2.0 * s * s)) / (6.283185307179586 * s * s) * kEdge * kEdge;
    }
  return w;
}

TEST(SubBeamEvaluation, ConvolvedSpectrumWeighsTheConfigurations) {
  // A hot compact disc in front of a cool extended component: two
  // configurations, the disc's pixels and the rest of the map.
  const FixtureModel f = line_model({source(15.0, 15.0, 0.0, 0.0, 2.0), source(60.0, 16.0, 5.0 * kEdge, 0.0, 1.0)});
  f.install();
  fixture::use_sub_beam(kMap, kMap, {0, 1});
  auto& lc = lumoracore;
  lc.alloutputfilesflag = true;
  const fixture::Evaluation e = evaluate({});
  lc.alloutputfilesflag = false;
  ASSERT_EQ(lc.modelspectrumpixel.extent(1), 2u);
  ASSERT_EQ(lc.modelspectrumpixel.extent(2), 40u);
  EXPECT_EQ(lc.configlist(1, 1) + lc.configlist(1, 2), 1);  // the extended component alone
  EXPECT_EQ(lc.configlist(2, 1) + lc.configlist(2, 2), 2);
  const double w1 = configuration_weight(1), w2 = configuration_weight(2);
  bool differ = false;
  for (int l = 1; l <= 40; ++l) {
    const double s1 = lc.modelspectrumpixel(1, l), s2 = lc.modelspectrumpixel(2, l);
    EXPECT_NEAR(e.values[static_cast<size_t>(l - 1)], w1 * s1 + w2 * s2, 1e-10 * (std::fabs(s1) + std::fabs(s2)))
        << l;
    differ = differ || std::fabs(s1 - s2) > 0.1;
    // The convolved total map is kept for every channel; its centre is the value.
    EXPECT_NEAR(lc.inttotalsubbeam(kMap / 2, kMap / 2, l), e.values[static_cast<size_t>(l - 1)],
                1e-12 * std::fabs(e.values[static_cast<size_t>(l - 1)]));
  }
  EXPECT_TRUE(differ);
  // The disc component's own intensity counts only where it shines.
  for (int l = 1; l <= 40; ++l) {
    const double own = lc.intpercomparraysubbeam(2, l, 2, 1);
    EXPECT_NEAR(lc.intpercomparray(l, 2, 1), w2 * own, 1e-10 * (1.0 + std::fabs(own))) << l;
  }
}

TEST(SubBeamEvaluation, OutputModeLeavesTheModelValuesAlone) {
  const FixtureModel f = line_model({source(15.0, 15.0, 0.0, 0.0, 2.0), source(60.0, 16.0, 5.0 * kEdge, 0.0, 1.0)});
  f.install();
  fixture::use_sub_beam(kMap, kMap, {0, 1});
  const fixture::Evaluation fit = evaluate({});
  lumoracore.alloutputfilesflag = true;
  const fixture::Evaluation output = evaluate({});
  lumoracore.alloutputfilesflag = false;
  EXPECT_EQ(output.values, fit.values);
  EXPECT_EQ(output.chi2, fit.chi2);
}

TEST(SubBeamEvaluation, RepeatableAcrossEvaluations) {
  const FixtureModel f = line_model({source(15.0, 15.0, 0.0, 0.0, 2.0), source(60.0, 16.0, 5.0 * kEdge, 0.0, 1.0)});
  f.install();
  fixture::use_sub_beam(kMap, kMap, {0, 1});
  const fixture::Evaluation first = evaluate({});
  lumoracore.lumoraparameter(14, 2) = 20.0 * kEdge;
  evaluate({});
  lumoracore.lumoraparameter(14, 2) = 5.0 * kEdge;
  const fixture::Evaluation again = evaluate({});
  EXPECT_EQ(again.values, first.values);
  EXPECT_EQ(again.chi2, first.chi2);
}

}  // namespace
}  // namespace velor
