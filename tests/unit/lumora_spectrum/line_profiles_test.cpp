/*
 * Checks the line-centre optical depth, the line width and the line profile against a fixture with
 * one range around 100 GHz, one transition and one component. Each test installs the fixture into
 * the shared core first. Some tests then overwrite single core fields, such as transition data,
 * the isotopologue flag or the profile choice, before calling the functions. Expected values are
 * either pinned exactly or rebuilt from the formula.
 */
#include "lumora/spectrum/line_profiles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lumora/lumoracore.h"
#include "spectrum_fixture.h"

namespace velor {
namespace {

using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

// One range around 100 GHz, one transition at its centre, one component.
FixtureModel one_line(FixtureComponent comp, FixtureLine line = FixtureLine{1, 100000.0, 1e-5, 10.0, 5.0}) {
  FixtureModel f;
  // 101 channels of 0.1 MHz from 99995 end at 100005, so the 100 GHz line sits on the middle
  // channel.
  f.ranges = {FixtureRange{99995.0, 0.1, 101}};
  f.lines = {line};
  f.comps = {comp};
  return f;
}

TEST(LineCentreOpticalDepth, WorkedExampleOfAnLteMolecule) {
  one_line(FixtureComponent{}).install();
  double n = 1e15;
  const double tau0 = computecentralopticaldepthlte(1, 1, 50.0, 1.0, 20.0, n);
  EXPECT_EQ(tau0, 4.6273402792946994e+05);
  EXPECT_EQ(line_fwhm(1.0, 100000.0), 0.33356409519815206);
  const double phi = lineprofile(1, 1, 100000.0, 100000.0, 0.0, 1.0);
  EXPECT_EQ(phi, 2.8163621091819955e-06);
  EXPECT_DOUBLE_EQ(tau0 * phi, 1.3032265828897225);
}

TEST(LineCentreOpticalDepth, WorkedExampleOfARecombinationLine) {
  FixtureComponent c;
  c.kind = 1;
  one_line(c).install();
  lumoracore.moleculardata(1, 2) = 1.0;
  lumoracore.moleculardata(1, 3) = -5.0;
  lumoracore.moleculardata(1, 5) = 1.0;
  double n = 1e6;
  EXPECT_EQ(computecentralopticaldepthlte(1, 1, 0.0, 1.0, 8000.0, n), 0.028443424378174768);
  // |E| / T beyond 700: the factor stays exp(700).
  lumoracore.moleculardata(1, 3) = -8000.0 * 800.0;
  // The energy of -6.4e6 over 8000 K gives 800, above the cap of 700.
  n = 1e6;
  const double capped = computecentralopticaldepthlte(1, 1, 0.0, 1.0, 8000.0, n);
  EXPECT_TRUE(std::isfinite(capped));
  // The last factor is 1 - exp(-h nu / k T), where h nu / k T = 4.8e-5 * 1e5 / 8000 = 6e-4.
  EXPECT_DOUBLE_EQ(capped, 33.91508455234682 * 1e6 / std::pow(8000.0, 1.5) * std::exp(700.0) *
                               (1.0 - std::exp(-4.7992433484894915e-05 * 100000.0 / 8000.0)));
}

TEST(LineCentreOpticalDepth, ZeroCasesAndTheInPlaceScaling) {
  struct Case {
    const char* what;
    int kind;
    bool lte;
    double q;
    bool iso;
    // N is passed by reference and is multiplied by the ratio only where isotopologue ratios are
    // on.
    double expect_n;  // N after the call, from 1e15 with ratio 0.5
  } cases[] = {
      {"partition function 0", 0, true, 0.0, false, 1e15},
      {"not in LTE", 0, false, 50.0, false, 1e15},
      {"dust, ratio in use", 3, true, 50.0, true, 5e14},
      {"continuum, no ratios", 6, true, 50.0, false, 1e15},
  };
  for (const auto& k : cases) {
    FixtureComponent c;
    c.kind = k.kind;
    c.lte = k.lte;
    one_line(c).install();
    lumoracore.isoflag = k.iso;
    double n = 1e15;
    // Every case yields zero optical depth, including the dust case that still scales N.
    EXPECT_EQ(computecentralopticaldepthlte(1, 1, k.q, 0.5, 20.0, n), 0.0) << k.what;
    EXPECT_EQ(n, k.expect_n) << k.what;
  }
}

TEST(LineCentreOpticalDepth, RatioScalesOnlyWithIsotopologueRatios) {
  one_line(FixtureComponent{}).install();
  double n1 = 1e15, n2 = 1e15;
  const double off = computecentralopticaldepthlte(1, 1, 50.0, 0.25, 20.0, n1);
  lumoracore.isoflag = true;
  // With ratios on, N shrinks in place to a quarter and the optical depth follows by the same
  // factor.
  const double on = computecentralopticaldepthlte(1, 1, 50.0, 0.25, 20.0, n2);
  EXPECT_EQ(n1, 1e15);
  EXPECT_EQ(n2, 2.5e14);
  EXPECT_DOUBLE_EQ(on, off * 0.25);
}

TEST(LineProfile, WidthsAndShapes) {
  one_line(FixtureComponent{}).install();
  const double c = 299792.458;
  struct Case {
    const char* what;
    double width;
    double nu0;
    double expect_fwhm;
  } cases[] = {
      {"30 km/s at 100 GHz", 30.0, 100000.0, 30.0 / c * 100000.0},
      {"-2 is 2 MHz", -2.0, 100000.0, 2.0},
      {"-2 is 2 MHz anywhere", -2.0, 230000.0, 2.0},
      {"zero takes the width floor", 0.0, 100000.0, 1e-5 / c * 100000.0},
  };
  for (const auto& k : cases) {
    EXPECT_DOUBLE_EQ(line_fwhm(k.width, k.nu0), k.expect_fwhm) << k.what;
    const double centre_value = lineprofile(1, 1, k.nu0, k.nu0, 0.0, k.width);
    EXPECT_EQ(centre_value, gaussianfunction(k.nu0, k.nu0, k.expect_fwhm)) << k.what;
    EXPECT_TRUE(std::isfinite(centre_value)) << k.what;
    // 2.3548... is 2 sqrt(2 ln 2), which turns the FWHM into sigma; the 1e-6 turns a per-MHz
    // density into a per-Hz one.
    const double s = k.expect_fwhm / 2.3548200450309493;
    EXPECT_NEAR(centre_value, 1e-6 / (s * std::sqrt(2.0 * M_PI)), 1e-12 * centre_value) << k.what;
  }
}

TEST(LineProfile, GaussianIsSymmetricAndNormalised) {
  const double fwhm = 0.5;
  EXPECT_EQ(gaussianfunction(100.3, 100.0, fwhm), gaussianfunction(99.7, 100.0, fwhm));
  // Sum over a fine grid times the step (in Hz) is 1.
  double sum = 0.0;
  const double step = 0.001;
  // 10001 points 0.001 MHz apart span plus or minus 5 MHz, which is 10 FWHM on each side.
  for (int k = -5000; k <= 5000; ++k) sum += gaussianfunction(100.0 + k * step, 100.0, fwhm) * step * 1e6;
  EXPECT_NEAR(sum, 1.0, 1e-9);
  // Half maximum at half the width.
  EXPECT_NEAR(gaussianfunction(100.25, 100.0, fwhm) / gaussianfunction(100.0, 100.0, fwhm), 0.5, 1e-12);
}

TEST(LineProfile, VelocityShiftAndFlatProfile) {
  FixtureModel f = one_line(FixtureComponent{});
  f.ranges[0].vlsr = 40.0;
  f.install();
  // The offset of 60 and the range velocity of 40 add to 100 km/s: (1 - 100 / 299792.458) * 1e5 is
  // about 99966.64 MHz.
  const double centre = (1.0 - (60.0 + 40.0) / 299792.458) * 100000.0;
  EXPECT_NEAR(centre, 99966.64, 0.01);
  EXPECT_EQ(lineprofile(1, 1, centre, 100000.0, 60.0, 1.0), gaussianfunction(centre, centre, line_fwhm(1.0, centre)));
  // Profile choice 0 makes the profile 1 at any frequency.
  lumoracore.lineprofilefunction(1) = 0;
  EXPECT_EQ(lineprofile(1, 1, 12345.0, 100000.0, 60.0, 1.0), 1.0);
}

}  // namespace
}  // namespace velor
