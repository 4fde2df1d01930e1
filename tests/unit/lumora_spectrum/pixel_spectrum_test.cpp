#include "lumora/spectrum/pixel_spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/model_evaluation.h"
#include "spectrum_fixture.h"
#include "support/messages.h"

namespace velor {
namespace {

using fixture::evaluate;
using fixture::Evaluation;
using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;
using fixture::observe;

struct Variant {
  const char* what;
  bool overlap;
  bool integration;
  bool two_layers;
  bool descending;
  bool sizes;
};

// Two molecules, three line components and a dust component, lines spread
// over two ranges; the values of the components free.
FixtureModel rich_model(const Variant& v) {
  FixtureModel f;
  f.molecules = {"CO;v=0;", "HCN;v=0;"};
  FixtureRange r1{100000.0, 0.25, 120};
  FixtureRange r2{230000.0, 0.5, 80};
  r2.vlsr = 5.0;
  r2.tbg = 3.0;
  r2.tslope = 0.5;
  r2.error = 0.0;
  if (v.descending) {
    r1.start = 100000.0 + 119 * 0.25;
    r1.step = -0.25;
  }
  f.ranges = {r1, r2};
  for (int k = 0; k < 6; ++k) {
    f.lines.push_back(FixtureLine{1, 100003.0 + 4.1 * k, 1e-5 * (1 + k), 5.0 + 3 * k, 3.0 + 2 * k});
    f.lines.push_back(FixtureLine{2, 100005.0 + 4.6 * k, 2e-5, 8.0 + 2 * k, 5.0});
    f.lines.push_back(FixtureLine{1 + k % 2, 230004.0 + 5.3 * k, 3e-5, 20.0 + k, 7.0});
  }
  FixtureComponent a;
  a.t = 25.0;
  a.log_n = 16.0;
  a.width = 2.0;
  a.voff = 1.5;
  FixtureComponent b;
  b.molecule = 2;
  b.t = 12.0;
  b.log_n = 14.5;
  b.width = 3.0;
  b.voff = -4.0;
  FixtureComponent c;
  c.t = 60.0;
  c.log_n = 15.2;
  c.width = 6.0;
  c.voff = 10.0;
  FixtureComponent dust;
  dust.kind = 3;
  dust.t = 18.0;
  dust.log_n = 23.0;
  dust.rows[3] = 1e24;
  dust.width = 1.7;
  dust.lte = false;
  if (v.sizes) {
    a.size = 4.0;
    b.size = 9.0;
    c.size = 9.0;
  }
  if (v.two_layers) {  // first layer: c and the dust; then a; then b
    b.distance = 0.5;
    c.distance = 2.0;
    dust.distance = 2.0;
  }
  // The dust first, so that a line component closes every layer.
  f.comps = {dust, a, b, c};
  f.free = {{2, 1}, {2, 2}, {2, 4}, {2, 6}, {3, 1}, {3, 2}, {3, 4}, {3, 6}, {4, 2}, {4, 14}, {1, 1}};
  f.overlap = v.overlap;
  f.integration = v.integration;
  return f;
}

const Variant kVariants[] = {
    {"centre values", false, false, false, false, false},
    {"channel integration", false, true, false, false, false},
    {"integration, two layers", false, true, true, false, true},
    {"integration, descending range", false, true, false, true, true},
    {"local overlap", true, false, false, false, true},
    {"local overlap, integration, two layers", true, true, true, false, true},
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_identical(const Evaluation& a, const Evaluation& b, const char* what) {
  EXPECT_TRUE(same_bits(a.chi2, b.chi2)) << what << ": " << a.chi2 << " vs " << b.chi2;
  ASSERT_EQ(a.values.size(), b.values.size()) << what;
  for (size_t j = 0; j < a.values.size(); ++j)
    ASSERT_TRUE(same_bits(a.values[j], b.values[j])) << what << " point " << j + 1 << ": " << a.values[j]
                                                     << " vs " << b.values[j];
}

TEST(ModelSpectrum, FitsItselfAndMovesAwayWithAParameter) {
  for (const auto& v : kVariants) {
    const FixtureModel f = rich_model(v);
    f.install();
    const std::vector<double> p = f.configured_free_values();
    const Evaluation truth = evaluate(p);
    double peak = 0.0;
    for (double x : truth.values) {
      ASSERT_TRUE(std::isfinite(x)) << v.what;
      ASSERT_LT(x, 1e20) << v.what;
      peak = std::max(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.1) << v.what;
    observe(truth.values);
    EXPECT_EQ(evaluate(p).chi2, 0.0) << v.what;
    for (size_t k = 0; k < p.size(); ++k) {
      std::vector<double> moved = p;
      moved[k] += k == 9 ? 2.0 : 0.05 * std::max(1.0, std::fabs(p[k]));
      EXPECT_GT(evaluate(moved).chi2, 0.0) << v.what << ", parameter " << k + 1;
    }
  }
}

TEST(ModelSpectrum, SameVectorGivesIdenticalBitsWhateverCameBefore) {
  for (const auto& v : kVariants) {
    const FixtureModel f = rich_model(v);
    f.install();
    const std::vector<double> p = f.configured_free_values();
    const Evaluation first = evaluate(p);
    expect_identical(first, evaluate(p), v.what);
    // Other vectors in between: other temperatures, and sizes that reorder
    // the components of a layer.
    std::vector<double> other = p;
    other[0] = 90.0;
    other[9] = 30.0;
    evaluate(other);
    other[9] = 0.5;
    evaluate(other);
    expect_identical(first, evaluate(p), v.what);
  }
}

TEST(ModelSpectrum, SkippingFarLinesChangesNoBit) {
  // The output mode evaluates every line at every frequency; the fit mode
  // leaves out the lines whose Gaussian is exactly zero.
  for (const auto& v : kVariants) {
    const FixtureModel f = rich_model(v);
    f.install();
    const std::vector<double> p = f.configured_free_values();
    const Evaluation fast = evaluate(p);
    lumoracore.alloutputfilesflag = true;
    const Evaluation full = evaluate(p);
    lumoracore.alloutputfilesflag = false;
    expect_identical(fast, full, v.what);
  }
}

TEST(ModelSpectrum, LayerOrderStartsFromTheSetUpEveryTime) {
  Variant v{"sizes", false, false, false, false, true};
  const FixtureModel f = rich_model(v);
  f.install();
  const Array<int, 2> layers = lumoracore.distanceorderingarray;
  std::vector<double> p = f.configured_free_values();
  p[9] = 30.0;  // component 3 becomes the largest: exchanged to the front
  const Evaluation swapped_first = evaluate(p);
  EXPECT_TRUE(lumoracore.distanceorderingarray == layers);
  p[9] = 1.0;
  const Evaluation after = evaluate(p);
  f.install();
  expect_identical(after, evaluate(p), "after an exchange");
  (void)swapped_first;
}

// One line component, one range; the observed channel list is edited to
// give degenerate channels.
FixtureModel small_model(bool integration) {
  FixtureModel f;
  f.ranges = {FixtureRange{100000.0, 0.2, 11}, FixtureRange{100010.0, 0.2, 1}};
  f.lines = {FixtureLine{1, 100001.0}, FixtureLine{1, 100010.0}};
  FixtureComponent c;
  c.width = 0.5;
  f.comps = {c};
  f.integration = integration;
  f.free = {{1, 1}};
  return f;
}

TEST(ModelSpectrum, LayerWithoutSizesFillsTheBeamAlsoWithLocalOverlap) {
  // One component alone in its layer: the overlap sums are its own sums, so
  // both descriptions give the same spectrum, with its lines.
  FixtureModel f = small_model(false);
  f.install();
  const Evaluation own = evaluate({20.0});
  f.overlap = true;
  f.install();
  const Evaluation shared = evaluate({20.0});
  EXPECT_GT(*std::max_element(own.values.begin(), own.values.end()), 1.0);
  for (size_t j = 0; j < own.values.size(); ++j) EXPECT_DOUBLE_EQ(shared.values[j], own.values[j]) << j;
}

TEST(ModelSpectrum, ChannelWithoutWidthIsTakenAtItsCentre) {
  small_model(true).install();
  auto& obs = lumoracore.observationaldatalist;
  obs(6, 1) = obs(5, 1);  // two data points at the same frequency
  obs(7, 1) = obs(5, 1);
  const Evaluation integrated = evaluate({20.0});
  small_model(false).install();
  obs(6, 1) = obs(5, 1);
  obs(7, 1) = obs(5, 1);
  const Evaluation centre = evaluate({20.0});
  for (int j : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
    ASSERT_TRUE(std::isfinite(integrated.values[j - 1])) << j;
    ASSERT_LT(integrated.values[j - 1], 1e20) << j;
  }
  // Channel 6 lies between two points at its own frequency: width 0.
  EXPECT_EQ(integrated.values[5], centre.values[5]);
}

TEST(ModelSpectrum, RangeOfOneChannelUsesHalfItsStep) {
  small_model(true).install();
  const Evaluation a = evaluate({20.0});
  // A range of one channel does not look at the data point after it.
  small_model(true).install();
  lumoracore.stepfrequency(2) = 0.2;
  const Evaluation b = evaluate({20.0});
  EXPECT_EQ(a.values[11], b.values[11]);
  // Its width is its step: a wider step averages the line over more.
  lumoracore.stepfrequency(2) = 2.0;
  const Evaluation wide = evaluate({20.0});
  EXPECT_LT(wide.values[11], a.values[11]);
  // Without a step there is no width: the centre value.
  lumoracore.stepfrequency(2) = 0.0;
  const Evaluation none = evaluate({20.0});
  small_model(false).install();
  EXPECT_EQ(none.values[11], evaluate({20.0}).values[11]);
}

TEST(ModelSpectrum, CapWeightsAndBackground) {
  FixtureModel f = small_model(false);
  FixtureComponent hot;
  hot.kind = 6;
  hot.t = 3.0;  // power law P2 (nu / P1)^P3
  hot.log_n = 50000.0;
  hot.rows[3] = 1e25;
  hot.rows[4] = 1.0;
  f.comps.push_back(hot);
  f.install();
  auto& lc = lumoracore;
  lc.observationaldatalist(1, 3) = 0.0;  // error 0: weight 1
  const Evaluation e = evaluate({20.0});
  for (double x : e.values) EXPECT_EQ(x, 1e20);
  // Chi-square of value 1e20 against 0: error 1 everywhere, weight 1 at point 1.
  EXPECT_DOUBLE_EQ(e.chi2, 12 * 1e40);
  // The background imported for the channels enters the first layer.
  small_model(false).install();
  const Evaluation plain = evaluate({20.0});
  lc.backgroundfromfile(3) = 2.0;
  const Evaluation with_background = evaluate({20.0});
  EXPECT_NE(with_background.values[2], plain.values[2]);
  EXPECT_EQ(with_background.values[3], plain.values[3]);
}

TEST(ModelSpectrum, ProgressLineOnlyWithPrintAndLogFlags) {
  small_model(false).install();
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  evaluate({20.0});
  set_std_streams(nullptr, nullptr);
  EXPECT_TRUE(out.str().empty());
}

TEST(ModelSpectrum, BrokenLayerRowStops) {
  FixtureModel f = small_model(false);
  f.comps.push_back(FixtureComponent{});
  f.install();
  auto& layers = lumoracore.distanceorderingarray;
  layers(1, 1) = 0;  // component 2 left in position 2 after a hole
  set_fatal_throws(true);
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  EXPECT_THROW(evaluate({20.0}), FatalError);
  set_std_streams(nullptr, nullptr);
  set_fatal_throws(false);
  EXPECT_NE(out.str().find("LocalDistanceOrderingArray(CurrDistID, :) ="), std::string::npos);
  EXPECT_NE(out.str().find("ccc ="), std::string::npos);
}

}  // namespace
}  // namespace velor
