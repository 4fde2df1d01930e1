#include "lumora/spectrum/detection_equation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/line_overlap.h"
#include "lumora/spectrum/model_evaluation.h"
#include "spectrum_fixture.h"

namespace velor {
namespace {

using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

constexpr double kNu = 100000.0;
constexpr int kCentrePoint = 101;  // channel of 100 GHz

FixtureModel base_model(std::vector<FixtureComponent> comps) {
  FixtureModel f;
  f.ranges = {FixtureRange{99990.0, 0.1, 201}};
  f.lines = {FixtureLine{1, kNu, 1e-5, 10.0, 5.0}};
  f.comps = std::move(comps);
  return f;
}

struct Prepared {
  EvaluationCopies ev;
  PreparedLines lines;
};

// The evaluation's copies of what the fixture installed, with Q = 50 for
// every line component (the worked example's value).
Prepared prepare() {
  const auto& lc = lumoracore;
  Prepared s;
  s.ev.ncomp = lc.totalnumbercomponents;
  s.ev.nmol = lc.totalnumberofmolecules;
  s.ev.copycompmoleculeindex = lc.compmoleculeindex;
  s.ev.copylumoraparameter = lc.lumoraparameter;
  s.ev.copyisoratioconversiontable = lc.isoratioconversiontable;
  s.ev.q.allocate(s.ev.ncomp, s.ev.nmol);
  for (int c = 1; c <= s.ev.ncomp; ++c) s.ev.q(c, lc.compmoleculeindex(c)) = 50.0;
  s.lines.prepare_range(1, s.ev);
  return s;
}

DetectionCall call_for(int c, int position, int layer_size) {
  DetectionCall k;
  k.c = c;
  k.position = position;
  k.layer_size = layer_size;
  k.layer = 1;
  k.range = 1;
  k.point = kCentrePoint;
  k.nu = kNu;
  k.beam = 20.0;
  k.lead = c;
  k.layer_width = 1.0;
  k.reset = true;
  k.divisor = 1;
  return k;
}

TEST(RadiationTemperature, ValuesAt100GHz) {
  const double hnuk = kHOverK * kNu;
  EXPECT_EQ(hnuk, 4.799243348489491);
  EXPECT_EQ(radiation_temperature(hnuk, 20.0), 17.696256086267294);
  EXPECT_EQ(radiation_temperature(hnuk, kCosmicBackground), 0.9958259512977883);
  // Very cold: the exponent is capped, J stays finite and tiny.
  EXPECT_TRUE(std::isfinite(radiation_temperature(hnuk, 1e-9)));
  EXPECT_GE(radiation_temperature(hnuk, 1e-9), 0.0);
}

TEST(DetectionEquation, WorkedExample) {
  base_model({FixtureComponent{}}).install();
  Prepared s = prepare();
  DetectionResult out;
  double e = 0.0, a = 0.0;
  detectionequation(out, e, a, call_for(1, 1, 1), s.ev, s.lines);
  EXPECT_DOUBLE_EQ(a, 1.3032265828897225);
  EXPECT_DOUBLE_EQ(e / a, radiation_temperature(kHOverK * kNu, 20.0));
  EXPECT_EQ(out.intensity, 12.163693762832043);
  EXPECT_EQ(out.dust_temperature, 0.0);
}

TEST(DetectionEquation, NoTransitionsLoaded) {
  base_model({FixtureComponent{}}).install();
  Prepared s = prepare();
  lumoracore.totalnumberoftransitions = 0;
  DetectionResult out;
  out.intensity = 9.0;
  double e = 3.0, a = 4.0;
  detectionequation(out, e, a, call_for(1, 1, 1), s.ev, s.lines);
  EXPECT_EQ(out.intensity, 0.0);
  EXPECT_EQ(out.dust_temperature, 0.0);
  EXPECT_EQ(e, 3.0);
  EXPECT_EQ(a, 4.0);
}

TEST(DetectionEquation, BeamFillingFactor) {
  FixtureComponent sized;
  sized.size = 10.0;
  // Reference without size: eta = 1.
  base_model({FixtureComponent{}}).install();
  Prepared s = prepare();
  DetectionResult full;
  double e = 0.0, a = 0.0;
  detectionequation(full, e, a, call_for(1, 1, 1), s.ev, s.lines);
  // A source of 10" in a 20" beam: eta = 100 / 500; the line part scales by it.
  base_model({sized}).install();
  s = prepare();
  DetectionResult part;
  detectionequation(part, e, a, call_for(1, 1, 1), s.ev, s.lines);
  EXPECT_NEAR(part.intensity, 0.2 * full.intensity, 1e-12);
  // With local overlap and sizes in common: the layer's common size, also
  // for a component without size of its own; without any size the layer
  // fills the beam.
  struct Case {
    const char* what;
    double own_size, common_size, expect_factor;
  } cases[] = {
      {"own size", 10.0, 10.0, 0.2},
      {"size of the layer", 0.0, 10.0, 0.2},
      {"no size at all", 0.0, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    FixtureComponent comp;
    comp.size = c.own_size;
    base_model({comp}).install();
    lumoracore.localoverlapflag = true;
    s = prepare();
    calclocaloverlaptransfreq(1, 1, 1, s.ev, lumoracore.distanceorderingarray);
    s.lines.prepare_overlap(s.ev);
    DetectionCall k = call_for(1, 1, 1);
    k.common_size_value = c.common_size;
    DetectionResult r;
    detectionequation(r, e, a, k, s.ev, s.lines);
    EXPECT_NEAR(r.intensity, c.expect_factor * full.intensity, 1e-12) << c.what;
  }
}

// Dust of a dust component, of a component with its own dust temperature, and
// of the range, with the emission and absorption it adds.
TEST(DetectionEquation, DustCases) {
  const double nu = kNu;
  const double hnuk = kHOverK * nu;
  auto dust_tau = [&](double nh, double kappa, double beta) {
    return nh * ((kappa * 3.3200000000000004e-26) * 3.3200000000000004e-26) * std::pow(nu / 230000.0, beta);
  };
  FixtureComponent dust;
  dust.kind = 3;
  dust.t = 0.0;
  dust.log_n = 24.0;
  dust.rows[3] = 1e25;
  dust.width = 2.0;  // beta
  dust.lte = false;
  FixtureComponent own = FixtureComponent{};
  own.rows[7] = 15.0;
  own.rows[8] = -1001.0;
  own.rows[9] = 1e23;
  own.rows[10] = 2e24;
  own.rows[11] = 1.5;

  // Dust component at T_d = 0: optical depth only.
  base_model({dust, FixtureComponent{}}).install();
  Prepared s = prepare();
  DetectionResult out;
  double e = 0.0, a = 0.0;
  detectionequation(out, e, a, call_for(1, 1, 2), s.ev, s.lines);
  EXPECT_EQ(out.dust_temperature, 0.0);
  EXPECT_EQ(e, 0.0);
  EXPECT_DOUBLE_EQ(a, dust_tau(1e24, 1e25, 2.0));
  EXPECT_EQ(out.intensity, 0.0);  // not the last of its layer, not a line component

  // Own dust temperature independent of frequency (slope below -1000).
  base_model({own}).install();
  lumoracore.tdflag(1) = 1;
  lumoracore.nhflag(1) = 1;
  s = prepare();
  for (double f : {kNu, kNu + 3.0}) {
    DetectionCall k = call_for(1, 1, 1);
    k.nu = f;
    e = a = 0.0;
    detectionequation(out, e, a, k, s.ev, s.lines);
    EXPECT_EQ(out.dust_temperature, 15.0);
  }
  // And with a slope: T_d = row 7 (nu / start)^row 8 + row 1.
  lumoracore.tdflag(1) = 1;
  s.ev.copylumoraparameter(8, 1) = 2.0;
  DetectionCall k = call_for(1, 1, 1);
  e = a = 0.0;
  detectionequation(out, e, a, k, s.ev, s.lines);
  EXPECT_DOUBLE_EQ(out.dust_temperature, 15.0 * std::pow(kNu / 99990.0, 2.0) + 20.0);

  // Range-wide dust: only the lead component, only in the first layer.
  base_model({FixtureComponent{}, FixtureComponent{}}).install();
  auto& lc = lumoracore;
  lc.dust_flag_range(1) = 1;
  lc.hydrogencolumndensityrange(1) = 1e24;
  lc.kapparange(1) = 1e25;
  lc.dustbetarange(1) = 2.0;
  s = prepare();
  struct Case {
    const char* what;
    int c, lead, layer;
    bool dust;
  } cases[] = {
      {"lead, first layer", 1, 1, 1, true},
      {"not the lead", 2, 1, 1, false},
      {"lead, later layer", 1, 1, 2, false},
  };
  for (const auto& cs : cases) {
    DetectionCall kc = call_for(cs.c, 1, 2);
    kc.nu = kNu + 8.0;  // the line's Gaussian is exactly 0 there: only dust
    kc.lead = cs.lead;
    kc.layer = cs.layer;
    e = a = 0.0;
    detectionequation(out, e, a, kc, s.ev, s.lines);
    const double tau = cs.dust ? dust_tau(1e24, 1e25, 2.0) * std::pow((kNu + 8.0) / kNu, 2.0) : 0.0;
    EXPECT_NEAR(a, tau, 1e-12 * tau) << cs.what;
    EXPECT_EQ(out.dust_temperature, cs.dust ? 20.0 : 0.0) << cs.what;
    if (cs.dust) {
      EXPECT_NEAR(e, tau * radiation_temperature(kHOverK * (kNu + 8.0), 20.0), 1e-12) << cs.what;
    }
  }
  (void)hnuk;
}

TEST(DetectionEquation, EmptyLayerSumsGiveTheSharedIncomingIntensity) {
  base_model({FixtureComponent{}, FixtureComponent{}}).install();
  Prepared s = prepare();
  const double nu = kNu + 8.0;  // the line's Gaussian underflows: A = 0
  const double jcmb = radiation_temperature(kHOverK * nu, kCosmicBackground);
  DetectionCall k = call_for(1, 1, 2);
  k.nu = nu;
  k.incoming = 5.0;
  k.divisor = 2;
  DetectionResult out;
  double e = 0.0, a = 0.0;
  detectionequation(out, e, a, k, s.ev, s.lines);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(out.intensity, (5.0 + jcmb) / 2);
  // A later layer attenuates nothing and adds no source either.
  k.layer = 2;
  detectionequation(out, e, a, k, s.ev, s.lines);
  EXPECT_EQ(out.intensity, 5.0 / 2);
}

TEST(DetectionEquation, LocalOverlapLastComponentCarriesTheLines) {
  FixtureComponent warm;
  warm.size = 10.0;  // sizes in common: the layer fills 100 / 500 of the beam
  FixtureComponent cold = warm;
  cold.t = 1e-7;    // source function 1 in the overlap sums
  cold.voff = 0.3;  // its line 0.1 MHz below the other one
  base_model({warm, cold}).install();
  lumoracore.localoverlapflag = true;
  Prepared s = prepare();
  auto& lc = lumoracore;
  calclocaloverlaptransfreq(2, 1, 1, s.ev, lc.distanceorderingarray);
  ASSERT_EQ(lc.dopplershiftedtransfreqindex(1, 4), 2);  // the lower centre sorts first
  // At 1e-7 K the line of component 2 has no optical depth of its own; give it one.
  const int row2 = lc.dopplershiftedtransfreqindex(1, 6);
  lc.centralopticaldepth(row2, 1) = 0.25;
  lc.centralopticaldepth(row2, 2) = 0.5;
  s.lines.prepare_overlap(s.ev);
  DetectionResult out;
  double e = 0.0, a = 0.0;
  detectionequation(out, e, a, call_for(1, 1, 2), s.ev, s.lines);
  EXPECT_EQ(out.intensity, 0.0);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(a, 0.0);
  DetectionCall last = call_for(2, 2, 2);
  last.reset = false;
  detectionequation(out, e, a, last, s.ev, s.lines);
  const double phi1 = lineprofile(1, 1, kNu, kNu, 0.0, 1.0);
  const double phi2 = lineprofile(1, 2, kNu, kNu, 0.3, 1.0);
  const double tau1 = lc.centralopticaldepth(lc.dopplershiftedtransfreqindex(2, 6), 1) * phi1;
  EXPECT_DOUBLE_EQ(a, 0.5 * phi2 + tau1);
  EXPECT_DOUBLE_EQ(e, 0.25 * phi2 * 1.0 + tau1 * radiation_temperature(kHOverK * kNu, 20.0));
  EXPECT_NE(out.intensity, 0.0);
}

TEST(NearestEntry, FirstOfEquallyNearAndUnsortedLists) {
  const std::vector<double> list{1.0, 2.0, 2.0, 3.0, 5.0};
  struct Case {
    double x;
    int expect;
  } cases[] = {{0.0, 1}, {1.5, 1}, {2.0, 2}, {2.4, 2}, {2.6, 4}, {4.0, 4}, {9.0, 5}, {NAN, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_entry(list, c.x, true), c.expect) << c.x;
    EXPECT_EQ(nearest_entry(list, c.x, false), c.expect) << c.x;
  }
  // The last of equally near entries, where a window closes.
  for (const auto& [x, expect] : std::vector<std::pair<double, int>>{{2.0, 3}, {2.5, 4}, {0.0, 1}, {9.0, 5}}) {
    EXPECT_EQ(nearest_entry(list, x, true, Tie::Last), expect) << x;
    EXPECT_EQ(nearest_entry(list, x, false, Tie::Last), expect) << x;
  }
  EXPECT_EQ(nearest_entry({}, 1.0, true), 1);
  EXPECT_EQ(nearest_entry({NAN, NAN}, 1.0, false), 1);
  EXPECT_EQ(nearest_entry({NAN, 4.0, 1.0}, 1.2, false), 3);
}

}  // namespace
}  // namespace velor
