// The bees driver hands the plot type (argument 14) back as 0 on every path:
// a search that runs, a fit without free parameter, a refused job.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "algorithms/bees/bees_driver.h"
#include "algorithms/driver_frame.h"
#include "bees_job.h"

namespace velor::beestest {
namespace {

using BeesPlotType = BeesJob;

TEST_F(BeesPlotType, ComesBackZeroOnEveryPath) {
  struct Case {
    const char* what;
    bool free;
    double bees;  // algorithm setting 3
    bool fails;
  };
  for (const Case& c : std::vector<Case>{{"a search", true, 0.0, false},
                                         {"no free parameter", false, 0.0, false},
                                         {"a refused bee count", true, std::numeric_limits<double>::quiet_NaN(), true}}) {
    SCOPED_TRACE(c.what);
    JobArgs job = make(1, 1, {{{c.free, 2, 0, 5}, {}, {}}});
    job.maxiterations = 1;
    job.algorithmsettings(3) = c.bees;
    job.plottypeglobal = 3;
    bees::mainalg(job);
    EXPECT_EQ(job.status != 0, c.fails) << out.str();
    EXPECT_EQ(job.plottypeglobal, 0);
    set_last_driver_status(0);
  }
}

}  // namespace
}  // namespace velor::beestest
