/*
 * The swarm's driver plugs into the shared run_driver through SwarmCore's overrides.
 * store_settings resets psovariables and fixes the particle count, and allocate_parameters and
 * take_fit_flags fill the module's limit, flag and full vectors. run checks the memory of a whole
 * swarm before handing over to callpso. sort_chi2_log and free_arrays pass the module's vectors to
 * the chi-square log and release them.
 */
#include "algorithms/swarm/swarm_driver.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "algorithms/driver_frame.h"
#include "algorithms/swarm/hybrid_swarm_run.h"
#include "algorithms/swarm/pso_variables.h"
#include "framework/chi2_log.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor::swarm {

namespace {

// Element of the algorithm settings that asks for a particle count.
constexpr int kParticleSetting = 3;

// Truncates toward zero and prints the integer, so 12.9 gives 12 and -3.7 gives -3; magnitudes of
// 1e18 or more, and NaN, fall back to the free format of the untruncated value.
std::string whole_number_text(double v) {
  const double t = std::trunc(v);
  if (std::fabs(t) < 1e18) return std::to_string(static_cast<long long>(t));
  return trim(free_form(v));
}

class SwarmCore : public DriverCore {
 public:
  int qualitylimit(const JobArgs& args) override { return args.qualitylimit; }

  void store_settings(const JobArgs& args) override {
    // The reset clears every field of psovariables, arrays included, so the iteration limit has to
    // be set after it.
    psovariables.reset();
    psovariables.maxpsoiter = args.maxiterations;
    const double requested = real_setting(args, kParticleSetting);
    const int nfit = free_parameter_count(args.parametersetorg, args.parameternumber);
    std::string warning;
    particles_ = particle_count(requested, nfit, warning);
    // A notice goes to the screen only under printflag but always to the log, and not at all when
    // there are no free parameters.
    if (warning.empty() || nfit == 0) return;
    if (variables.printflag) write_block({indent(11, warning), " "}, kOut);
    write_block({indent(11, warning), " "}, {Channel::Log});
  }

  void allocate_parameters(const JobArgs& args, int nfit) override {
    PsoVariables& P = psovariables;
    allocate_parameter_block(args, nfit, args.qualitylimit);
    P.optimizedparameterlowlimit.allocate(nfit);
    P.optimizedparameterupperlimit.allocate(nfit);
    P.ia.allocate(args.parameternumber);
    P.a.allocate(args.parameternumber);
  }

  void take_fit_flags(const Array<int, 1>& ia) override {
    psovariables.ia = ia;
    take_start_values(psovariables.a);
  }

  int run(JobArgs& args, double limit) override {
    // The swarm's tables grow with the square of the free parameters: a
    // swarm the process cannot hold ends the run before any is allocated.
    const int nfit = frame().nfit;
    // A refused size is reported through driver_failure, and the return of 1 skips the run, before
    // chi2lim or the start values are set.
    try {
      require_memory(swarm_run_request(nfit, particles_), free_parameter_input(nfit),
                     std::to_string(particles_) + " particles with " + std::to_string(nfit) +
                         " free values each, and the swarm phase's tables");
    } catch (const SizeRefused& e) {
      driver_failure(args, {" ", "Error in subroutine MainAlg:", indent(2, e.line()), " "});
      return 1;
    }
    psovariables.chi2lim = limit;
    variables.gradientflag = 0;
    take_start_values(psovariables.a);
    callpso(nfit, args.parameternumber, particles_, args.finalparameterset, args.numberexpfiles,
            args.maxexplength, args.maxcoly, args.plotiteration,
            PlotLabels{args.xaxislabel, args.yaxislabel, args.zaxislabel});
    return 0;
  }

  // The module's vector, with best site 1 in its free entries, formats the
  // sorted lines.
  void sort_chi2_log() override {
    const PsoVariables& P = psovariables;
    sortchi2file(frame().nfit, variables.parameternumber, std::span<const int>(P.ia.data(), P.ia.size()),
                 std::span<const double>(P.a.data(), P.a.size()));
  }

  void free_arrays() override { psovariables.free_arrays(); }

 private:
  // Stays 1 until store_settings sets it from the free-parameter count.
  int particles_ = 1;
};

}  // namespace

int particle_count(double requested, int nfit, std::string& warning) {
  // The floor is 3N + 1, with a negative N counted as 0, and it is returned in every case. For N =
  // 4 the floor is 13: a request of 20 adds a warning, while 13.9 truncates to 13 and a NaN fails
  // the comparison, both without one.
  const int floor = 3 * std::max(nfit, 0) + 1;
  warning.clear();
  if (!(std::trunc(requested) > floor)) return floor;
  warning = "Warning: algorithm setting " + std::to_string(kParticleSetting) + " asks for " +
            whole_number_text(requested) + " particles; the swarm holds 3 x " + std::to_string(nfit) +
            " + 1 = " + std::to_string(floor) + " particles.";
  return floor;
}

void mainalg(JobArgs& args) {
  SwarmCore core;
  run_driver(args, driver_profile(DriverKind::Swarm), core);
}

}  // namespace velor::swarm
