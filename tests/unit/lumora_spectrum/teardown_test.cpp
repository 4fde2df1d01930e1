/*
 * Checks lumoraparamfree on a state built by the fixture plus one evaluation with the output and
 * emission/absorption flags on. The first call must free arrays of lumoracore, variables and
 * functioncalling, set status to 0 and keep the framework scalars. The second call, with nothing
 * left to free, must leave status alone.
 */
#include "lumora/spectrum/teardown.h"

#include <gtest/gtest.h>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "spectrum_fixture.h"

namespace velor {
namespace {

using fixture::evaluate;
using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

TEST(Teardown, FreesEveryModuleOnceAndKeepsScalarsOfTheFramework) {
  FixtureModel f;
  f.ranges = {FixtureRange{}};
  f.lines = {FixtureLine{1, 100001.0}};
  f.comps = {FixtureComponent{}};
  f.overlap = true;
  f.free = {{1, 1}};
  f.install();
  lumoracore.alloutputfilesflag = true;
  lumoracore.emabsflag = true;
  // 20.0 matches the single free entry (component 1, row 1) as configured.
  evaluate({20.0});
  ASSERT_TRUE(lumoracore.dopplershiftedtransfreq.allocated());
  ASSERT_TRUE(lumoracore.intpercomparray.allocated());
  variables.numberexpfiles = 3;
  variables.paramset.allocate(4, 2);
  functioncalling.fitfktinput.allocate(1);

  // 7 is a sentinel that shows whether the call wrote status.
  int status = 7;
  lumoraparamfree(status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(variables.paramset.allocated());
  EXPECT_FALSE(functioncalling.fitfktinput.allocated());
  EXPECT_FALSE(lumoracore.lumoraparameter.allocated());
  EXPECT_FALSE(lumoracore.dopplershiftedtransfreq.allocated());
  EXPECT_FALSE(lumoracore.intpercomparray.allocated());
  EXPECT_FALSE(lumoracore.tauemabsarray.allocated());
  EXPECT_EQ(variables.numberexpfiles, 3);

  status = 7;
  lumoraparamfree(status);
  EXPECT_EQ(status, 7);  // nothing left to free
  variables.numberexpfiles = 0;
}

}  // namespace
}  // namespace velor
