// The per-component and per-transition values that the output mode of an
// evaluation leaves for the line model's output files.
#include <gtest/gtest.h>

#include <cmath>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/spectrum_common.h"
#include "subbeam_fixture.h"

namespace velor {
namespace {

using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

constexpr double kT = 25.0;

double j_of(double nu, double t) { return radiation_temperature(kHOverK * nu, t); }

// One LTE component (the last of the table) in the first layer, no size, no
// continuum, no background: a channel's own intensity is J(T)(1 - e^-tau)
// minus the cosmic background, tau holding the component's lines and dust.
double lone_intensity(int i) {
  const auto& lc = lumoracore;
  const double nu = lc.observationaldatalist(i, 1);
  const double tau = lc.taupercomparray(i, 1, 1);
  return j_of(nu, kT) * (1.0 - std::exp(-tau)) - j_of(nu, kCosmicBackground);
}

FixtureModel one_component(int ranges) {
  FixtureModel f;
  for (int r = 0; r < ranges; ++r) {
    FixtureRange range;
    range.start = 100000.0 + 50.0 * r;
    range.channels = 60;
    f.ranges.push_back(range);
    FixtureLine line;
    line.freq = range.start + 2.0 + 0.3 * r;
    line.einstein_a = 5e-5;
    f.lines.push_back(line);
  }
  FixtureComponent c;
  c.t = kT;
  c.log_n = 16.0;
  c.width = 2.0;
  f.comps = {c};
  return f;
}

TEST(OutputMode, TransitionIntensityCarriesItsEmissionInEveryRange) {
  one_component(2).install();
  auto& lc = lumoracore;
  lc.alloutputfilesflag = true;
  fixture::evaluate({});
  lc.alloutputfilesflag = false;
  for (int r = 1; r <= 2; ++r) {
    // Trapezoid integral over the channels of the range of the line's own
    // intensity (one line per range, so the line's optical depth is the
    // component's).
    double expect = 0.0;
    for (int i = lc.datapointindexfreqrange(r, 1) + 1; i <= lc.datapointindexfreqrange(r, 2); ++i) {
      const double dnu = lc.observationaldatalist(i, 1) - lc.observationaldatalist(i - 1, 1);
      expect += dnu * (lone_intensity(i - 1) + lone_intensity(i)) * 0.5;
    }
    const double got = lc.intensityperpeak(r, 1, 1, 1);
    EXPECT_NEAR(got, expect, 1e-10 * std::fabs(expect)) << r;
    // The line shines above the background it absorbs: without its emission
    // the integral would be the background's alone, below zero.
    const double width = lc.observationaldatalist(lc.datapointindexfreqrange(r, 2), 1) -
                         lc.observationaldatalist(lc.datapointindexfreqrange(r, 1), 1);
    EXPECT_GT(got, -j_of(100000.0, kCosmicBackground) * width + 0.1) << r;
  }
}

TEST(OutputMode, RangeDustIsCountedOnceInTheComponentValues) {
  one_component(1).install();
  auto& lc = lumoracore;
  lc.dust_flag_range(1) = 1;
  lc.hydrogencolumndensityrange(1) = 1e24;
  lc.kapparange(1) = 4.5e26;
  lc.dustbetarange(1) = 2.0;
  lc.alloutputfilesflag = true;
  fixture::evaluate({});
  lc.alloutputfilesflag = false;
  // Far from the line the optical depth is the dust's alone.
  const int far = lc.datapointindexfreqrange(1, 2);
  const double nu = lc.observationaldatalist(far, 1);
  const double tau_dust = 1e24 * ((4.5e26 * 3.3200000000000004e-26) * 3.3200000000000004e-26) *
                          std::pow(nu / 230000.0, 2.0);
  EXPECT_NEAR(lc.taupercomparray(far, 1, 1), tau_dust, 1e-12 * tau_dust);
  EXPECT_GT(tau_dust, 0.05);
  EXPECT_EQ(lc.tdpercomparray(far, 1), kT);
  // The dust has the component's temperature, so the source function is J(T)
  // throughout, and each channel's intensity attenuates by its optical depth
  // once.
  for (int i = 1; i <= far; ++i)
    EXPECT_NEAR(lc.intpercomparray(i, 1, 1), lone_intensity(i), 1e-12 * std::fabs(lone_intensity(i))) << i;
}

}  // namespace
}  // namespace velor
