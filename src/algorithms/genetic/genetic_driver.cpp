/*
 * Adapts the genetic algorithm to the shared driver: mainalg hands a GeneticCore with the genetic
 * profile to run_driver, which calls its hooks. store_settings reads the iteration count, range
 * flag and population size into genvariables. allocate_parameters and take_fit_flags size and
 * preset the arrays. run calls callgenalg with the stored population size, which comes back as the
 * size used. new_range_full_ carries the final ranges to write_back, which copies them and the
 * best site into paramset.
 */
#include "algorithms/genetic/genetic_driver.h"

#include <climits>
#include <cstdlib>
#include <span>
#include <string>

#include "algorithms/driver_frame.h"
#include "algorithms/genetic/generation_loop.h"
#include "algorithms/genetic/genvariables.h"
#include "framework/chi2_log.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/text.h"

namespace velor::genetic {

namespace {

class GeneticCore : public DriverCore {
 public:
  int qualitylimit(const JobArgs& args) override {
    // INT_MIN maps to INT_MAX instead of going through std::abs, which cannot represent its
    // magnitude; any other value counts by its magnitude, so -3 gives 3.
    return args.qualitylimit == INT_MIN ? INT_MAX : std::abs(args.qualitylimit);
  }
  void store_settings(const JobArgs& args) override;
  void allocate_parameters(const JobArgs& args, int nfit) override;
  void take_fit_flags(const Array<int, 1>& ia) override;
  int run(JobArgs& args, double limit) override;
  void sort_chi2_log() override;
  void write_back(JobArgs& args) override;
  void free_arrays() override {
    genvariables.free_arrays();
    new_range_full_.deallocate();
  }

 private:
  int population_ = 0;
  Array<double, 2> new_range_full_;  // (parameternumber, 2): final lower and upper limits
};

void GeneticCore::store_settings(const JobArgs& args) {
  GenVariables& G = genvariables;
  G.reset();
  G.maxgeneticiter = args.maxiterations;
  // Range reporting is on only when setting 2 is exactly 1.
  G.rangeflag = integer_setting(args, 2) == 1;
  population_ = integer_setting(args, 3);
  // The setting's own text is kept for the refusal messages.
  G.populationsetting = trim(free_form(args.algorithmsettings(3)));
  // One chromosome gives no parent at all; a negative size no population.
  if (population_ < 0 || population_ == 1)
    throw DriverInputError("The population size (algorithm setting 3 = " + G.populationsetting +
                           ") must be 0 (chosen from the number of free parameters) or at least 2.");
}

void GeneticCore::allocate_parameters(const JobArgs& args, int nfit) {
  GenVariables& G = genvariables;
  const int np = args.parameternumber;
  allocate_parameter_block(args, nfit, qualitylimit(args), 1);
  G.optimizedparameterlowlimit.allocate(nfit);
  G.optimizedparameterupperlimit.allocate(nfit);
  G.ia.allocate(np);
  G.a.allocate(np);
  new_range_full_.allocate(np, 2);
}

void GeneticCore::take_fit_flags(const Array<int, 1>& ia) {
  GenVariables& G = genvariables;
  G.ia = ia;
  take_start_values(G.a);
  // A fit without free parameter never runs the loop: the job's limits
  // come back as they are.
  for (int i = 1; i <= variables.parameternumber; ++i) {
    new_range_full_(i, 1) = variables.paramset(3, i);
    new_range_full_(i, 2) = variables.paramset(4, i);
  }
}

int GeneticCore::run(JobArgs& args, double limit) {
  GenVariables& G = genvariables;
  Variables& V = variables;
  G.chilim = limit;
  V.gradientflag = 0;
  // Start values are reloaded into a and the final ranges cleared before the loop fills them.
  take_start_values(G.a);
  new_range_full_.fill(0.0);
  int Npar = 0, Nmut = 0, Ntot = 0;
  // population_ is passed by reference, so a setting of 0 comes back as the chosen size.
  callgenalg(args.maxiterations, frame().nfit, V.parameternumber, population_, Npar, Nmut, Ntot,
             args.finalparameterset, new_range_full_, args.plotiteration, args.xaxislabel, args.yaxislabel,
             args.zaxislabel);
  // The status returned is always 0.
  return 0;
}

void GeneticCore::sort_chi2_log() {
  const GenVariables& G = genvariables;
  sortchi2file(frame().nfit, variables.parameternumber, std::span<const int>(G.ia.data(), G.ia.size()),
               std::span<const double>(G.a.data(), G.a.size()));
}

// Row 1: the best site (free values) over the start values of the fixed
// parameters, whatever the re-evaluations left behind; rows 3 and 4: the
// final ranges.
void GeneticCore::write_back(JobArgs& args) {
  Variables& V = variables;
  for (int i = 1; i <= V.parameternumber; ++i) {
    V.paramset(1, i) = args.finalparameterset(1, i);
    V.paramset(3, i) = new_range_full_(i, 1);
    V.paramset(4, i) = new_range_full_(i, 2);
  }
  // The whole updated paramset, including rows untouched here, becomes the job's parametersetorg.
  args.parametersetorg = V.paramset;
}

}  // namespace

void mainalg(JobArgs& args) {
  // Each call builds a fresh core, so population_ starts at 0 and the range table starts
  // unallocated.
  GeneticCore core;
  run_driver(args, driver_profile(DriverKind::Genetic), core);
}

}  // namespace velor::genetic
