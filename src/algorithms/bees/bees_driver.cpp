#include "algorithms/bees/bees_driver.h"

#include <optional>
#include <string>

#include "algorithms/bees/beevariables.h"
#include "algorithms/bees/callbees.h"
#include "algorithms/driver_frame.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/text.h"

namespace velor::bees {

namespace {

// Algorithm setting holding the requested number of bees.
constexpr int kBeeCountSetting = 3;

class BeesCore : public DriverCore {
 public:
  int qualitylimit(const JobArgs& args) override { return args.qualitylimit; }
  void store_settings(const JobArgs& args) override;
  void allocate_parameters(const JobArgs& args, int nfit) override;
  void take_fit_flags(const Array<int, 1>& ia) override;
  int run(JobArgs& args, double limit) override;
  void free_arrays() override { beevariables.free_arrays(); }

 private:
  int requested_ = 0;
};

// The hive is sized from the result-set count and the free parameters: a
// size beyond the integer range is refused before anything is allocated.
void check_hive_size(const JobArgs& args) {
  const int q = args.qualitylimit;
  const int nfit = free_parameter_count(args.parametersetorg, args.parameternumber);
  if (q < 1 || nfit < 1 || hive_size(q, nfit)) return;  // the frame's rules cover the rest
  throw DriverInputError("The hive of nfit x (11 Q^2 + 5 Q) bees for " + std::to_string(nfit) +
                         " free parameters and Q = " + std::to_string(q) +
                         " result sets (seventh command-line value) lies beyond the range of whole numbers.");
}

// What sizes the hive, named when the hive is refused: the bee request when
// it enlarges the hive, otherwise the result-set count.
std::string hive_input(const JobArgs& args, int requested) {
  const int q = args.qualitylimit;
  const int nfit = free_parameter_count(args.parametersetorg, args.parameternumber);
  if (requested != 0 && number_of_bees(q, nfit, requested) == requested)
    return "The number of bees (algorithm setting " + std::to_string(kBeeCountSetting) + " = " +
           trim(free_form(args.algorithmsettings(kBeeCountSetting))) + ")";
  return "The result-set count (command-line value 7 = " + std::to_string(q) + ", a hive of " +
         std::to_string(nfit) + " x (11 Q^2 + 5 Q) bees)";
}

void BeesCore::store_settings(const JobArgs& args) {
  BeeVariables& B = beevariables;
  B.reset();
  B.bestsitescount = args.qualitylimit;
  B.maxbeesiter = args.maxiterations;
  B.minmaxtrans = 0.0;
  B.runcount = 1;
  B.max_func_counter = 10;
  requested_ = integer_setting(args, kBeeCountSetting);
  check_hive_size(args);
  B.hiveinput = hive_input(args, requested_);
}

void BeesCore::allocate_parameters(const JobArgs& args, int nfit) {
  BeeVariables& B = beevariables;
  allocate_parameter_block(args, nfit, args.qualitylimit, 1);
  B.optimizedparameterlowlimit.allocate(nfit);
  B.optimizedparameterupperlimit.allocate(nfit);
}

void BeesCore::take_fit_flags(const Array<int, 1>& ia) {
  BeeVariables& B = beevariables;
  B.ia = ia;
  take_start_values(B.a);
}

int BeesCore::run(JobArgs& args, double limit) {
  BeeVariables& B = beevariables;
  B.chilim = limit;
  args.finalparameterset.fill(0.0);
  callbees(requested_, frame().nfit, B.runcount, args.finalparameterset, args.plotiteration, args.xaxislabel,
           args.yaxislabel, args.zaxislabel);
  return 0;
}

}  // namespace

void mainalg(JobArgs& args) {
  // The plot type comes back as 0 on every path, also when the search never
  // runs (a refused job, a fit without free parameter).
  args.plottypeglobal = 0;
  BeesCore core;
  run_driver(args, driver_profile(DriverKind::Bees), core);
}

}  // namespace velor::bees
