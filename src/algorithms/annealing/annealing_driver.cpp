/*
 * AnnealingCore adapts the two annealing cores to the driver frame that mainalg hands it to.
 * store_settings copies the job's algorithm settings into both annealing modules and throws
 * DriverInputError on a bad start temperature or an endless simplex run. take_fit_flags loads the
 * start values into a_, the full parameter vector that the chosen core leaves at its best point.
 * run packs the frame's sizes, limit and labels into an AnnealingRun. write_back copies a_ into
 * the parameter table and result set 1.
 */
#include "algorithms/annealing/annealing_driver.h"

#include <cmath>

#include "algorithms/annealing/annealed_simplex.h"
#include "algorithms/annealing/annealing_common.h"
#include "algorithms/annealing/annealing_variables.h"
#include "algorithms/annealing/schedule_annealing.h"
#include "algorithms/driver_frame.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/text.h"

namespace velor::annealing {

namespace {

// Algorithm setting 2: this value selects the schedule-based core.
constexpr int kScheduleCore = 1;

class AnnealingCore : public DriverCore {
 public:
  // Annealing yields a single result set, whatever result-set count the job carries.
  int qualitylimit(const JobArgs&) override { return 1; }
  void store_settings(const JobArgs& args) override;
  void allocate_parameters(const JobArgs& args, int nfit) override {
    allocate_parameter_block(args, nfit, 1);
    a_.allocate(args.parameternumber);
  }
  void take_fit_flags(const Array<int, 1>&) override { take_start_values(a_); }
  int run(JobArgs& args, double limit) override;
  void write_back(JobArgs& args) override;
  void free_arrays() override { simulatedannealing_scipy.free_arrays(); }

 private:
  int core_ = 0;
  Array<double, 1> a_;
};

void AnnealingCore::store_settings(const JobArgs& args) {
  SimulatedAnnealingScipy& S = simulatedannealing_scipy;
  SimulatedAnnealingVariables& V = simulatedannealing_variables;
  // Setting 2 picks the core: kScheduleCore (1) selects call_scipy, any other value selects
  // call_amebsa.
  core_ = integer_setting(args, 2);
  S.schedulesa = integer_setting(args, 3);
  const double t = real_setting(args, 4);
  // Written as !(t > 0.0) so that a NaN temperature is refused as well as zero or negative ones.
  if (!(t > 0.0))
    throw DriverInputError("The start temperature (algorithm setting 4 = " + trim(free_form(t)) +
                           ") must be a number above 0.");
  // Both modules get the same start temperature; the schedule core may later lower its copy t0 in
  // the start search.
  S.t0 = V.temperature = t;
  S.learn_rate = V.temperaturereductionkoeff = real_setting(args, 5);
  S.dwell = V.numberofreductions = integer_setting(args, 6);
  V.maxnumberofreheatingphases = integer_setting(args, 7);
  // Only the simplex core is checked here; the schedule core's loop is bounded by maxiterations.
  if (core_ != kScheduleCore && V.numberofreductions < 1 && V.maxnumberofreheatingphases < 1)
    throw DriverInputError(
        "The simplex steps per phase (algorithm setting 6 = " + std::to_string(V.numberofreductions) +
        ") and the number of reheating phases (algorithm setting 7 = " +
        std::to_string(V.maxnumberofreheatingphases) + ") are both below 1: the run would never end.");
}

int AnnealingCore::run(JobArgs& args, double limit) {
  AnnealingRun run;
  run.nfit = frame().nfit;
  run.limit = limit;
  run.maxiterations = args.maxiterations;
  run.ia = &frame().ia;
  run.plotiteration = args.plotiteration;
  run.xaxislabel = args.xaxislabel;
  run.yaxislabel = args.yaxislabel;
  run.zaxislabel = args.zaxislabel;
  if (core_ == kScheduleCore)
    call_scipy(run, a_, simulatedannealing_variables.maxnumberofreheatingphases);
  else
    call_amebsa(run, a_);
  // The status is always 0; bad input is reported by the exceptions thrown in store_settings.
  return 0;
}

// Row 1 of the parameter table takes the best point, the fit flags are
// cleared, and result set 1 carries the same values.
void AnnealingCore::write_back(JobArgs& args) {
  Variables& V = variables;
  const int np = V.parameternumber;
  for (int i = 1; i <= np; ++i) V.paramset(1, i) = a_(i);
  // The whole table is copied before rows 1 and 2 are edited, so other rows keep the values of
  // variables.paramset.
  args.parametersetorg = V.paramset;
  for (int i = 1; i <= np; ++i) {
    args.finalparameterset(1, i) = args.parametersetorg(1, i);
    args.parametersetorg(2, i) = 0.0;
  }
}

}  // namespace

void mainalg(JobArgs& args) {
  AnnealingCore core;
  run_driver(args, driver_profile(DriverKind::Annealing), core);
}

}  // namespace velor::annealing
