#include "algorithms/nested/nested_driver.h"

#include "algorithms/driver_frame.h"
#include "algorithms/nested/nested_loop.h"
#include "algorithms/nested/nested_run.h"
#include "algorithms/nested/nestedsamplingvariables.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor::nested {

namespace {

// The live objects come from this algorithm setting.
constexpr int kObjectsSetting = 3;

class NestedCore : public DriverCore {
 public:
  int qualitylimit(const JobArgs& args) override { return args.qualitylimit; }
  void store_settings(const JobArgs& args) override;
  void allocate_parameters(const JobArgs& args, int nfit) override;
  void take_fit_flags(const Array<int, 1>& ia) override;
  std::string limit_note() const override {
    return fmt("(11x,\"Number of objects = \",I10)", {static_cast<long long>(objects_)});
  }
  int run(JobArgs& args, double limit) override;
  // The front-end reads the result files after every run: the fixed set's
  // replace those of an earlier call.
  int after_fixed_set(JobArgs& args) override { return report(args, write_nested_result_files(1, 0)); }
  void free_arrays() override { nestedsamplingvariables.reset(); }

 private:
  static int report(JobArgs& args, const std::string& error) {
    if (error.empty()) return 0;
    driver_failure(args, {" ", "Error in subroutine MainAlg:", indent(2, error), " "});
    return 1;
  }
  int objects_ = 0;
};

void NestedCore::store_settings(const JobArgs& args) {
  NestedSamplingVariables& N = nestedsamplingvariables;
  N.reset();
  objects_ = integer_setting(args, kObjectsSetting);
  // The loop discards one of its objects in every iteration and divides the
  // prior mass among them: it needs at least one.
  if (objects_ < 1)
    throw DriverInputError("The number of objects (algorithm setting 3 = " + std::to_string(objects_) +
                           ") must be at least 1.");
  N.maxnsiter = args.maxiterations;
  N.minmaxtrans = 0.0;
}

void NestedCore::allocate_parameters(const JobArgs& args, int nfit) {
  NestedSamplingVariables& N = nestedsamplingvariables;
  const int np = args.parameternumber;
  // The loop's objects are allocated much later, after the model layer has
  // started; a number of them that cannot be held ends the run here.
  require_memory(objects_request(objects_, nfit),
                 "The number of objects (algorithm setting " + std::to_string(kObjectsSetting) + " = " +
                     std::to_string(objects_) + ")",
                 std::to_string(objects_) + " live objects of " + std::to_string(nfit) +
                     " free parameters and their model batch");
  allocate_parameter_block(args, nfit, variables.qualitylimit);
  N.ia.allocate(np);
  N.a.allocate(np);
  N.optparamlowlimit.allocate(nfit);
  N.optparamupperlimit.allocate(nfit);
  N.objectminval.allocate(nfit);
  N.objectmaxval.allocate(nfit);
}

void NestedCore::take_fit_flags(const Array<int, 1>& ia) {
  NestedSamplingVariables& N = nestedsamplingvariables;
  N.ia = ia;
  take_start_values(N.a);
}

int NestedCore::run(JobArgs& args, double limit) {
  NestedSamplingVariables& N = nestedsamplingvariables;
  Variables& V = variables;
  N.chilim = limit;
  V.gradientflag = 0;
  take_start_values(N.a);
  NestedRunInput in;
  in.nfit = frame().nfit;
  in.objects = objects_;
  in.plotiteration = args.plotiteration;
  in.xaxislabel = args.xaxislabel;
  in.yaxislabel = args.yaxislabel;
  in.zaxislabel = args.zaxislabel;
  const std::string error = callnestedsampling(in, args.finalparameterset);
  args.qualitylimit = V.qualitylimit;
  return report(args, error);
}

}  // namespace

void mainalg(JobArgs& args) {
  NestedCore core;
  run_driver(args, driver_profile(DriverKind::Nested), core);
}

}  // namespace velor::nested
