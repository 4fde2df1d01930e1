/*
 * Adapts the two Levenberg-Marquardt cores to the shared driver frame: mainalg hands an LmCore to
 * run_driver, which drives it through the DriverCore hooks. store_settings reads the core version
 * and the gradient variation from the algorithm settings. run starts from row 1 of paramset and
 * dispatches to the trust-region or the damping-factor core. Both cores leave their best set in
 * row 1 of the best-sites tables, which take_best_site and copy_results read. Shared state lives
 * in levenbergmarquardt_variables, and errors_ holds the error estimates.
 */
#include "algorithms/lm/lm_driver.h"

#include <cmath>
#include <fstream>
#include <span>
#include <string>

#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "algorithms/lm/levenbergmarquardt_minpack.h"
#include "algorithms/lm/levenbergmarquardt_nr.h"
#include "algorithms/lm/levenbergmarquardt_variables.h"
#include "algorithms/lm/lm_report.h"
#include "framework/chi2_log.h"
#include "framework/functioncalling.h"
#include "framework/model_input.h"
#include "framework/variables.h"
#include "model/model.h"
#include "support/format.h"
#include "support/numbers.h"
#include "support/text.h"

namespace velor::lm {

namespace {

Block error_lines(const std::string& text) {
  return {" ", "Error in subroutine MainAlg:", indent(2, text), " "};
}

class LmCore : public DriverCore {
 public:
  int qualitylimit(const JobArgs&) override { return 1; }
  void store_settings(const JobArgs& args) override;
  void allocate_parameters(const JobArgs& args, int nfit) override;
  // Copies the driver's fit flags so that both cores see which parameters are free.
  void take_fit_flags(const Array<int, 1>& ia) override { levenbergmarquardt_variables.ia = ia; }
  int run(JobArgs& args, double limit) override;
  bool copy_results(JobArgs& args) override;
  void sort_chi2_log() override;
  void write_back(JobArgs& args) override;
  void write_final_files(const JobArgs& args, const std::string& fitlogname) override;
  void free_arrays() override {
    levenbergmarquardt_variables.free_arrays();
    levenbergmarquardt_nr.free_arrays();
  }

 private:
  // Reports text under the MainAlg error header and returns the non-zero status that run passes
  // on.
  int fail(JobArgs& args, const std::string& text) {
    driver_failure(args, error_lines(text));
    return 1;
  }
  int run_core(JobArgs& args, int version, double limit);
  void take_best_site();

  // Algorithm setting 2 as read; run truncates it to the core version.
  double version_ = 0.0;
  // Only the damping-factor core fills this array; under the trust-region core it stays 0, so
  // write_back then stores zero errors.
  Array<double, 1> errors_;
};

void LmCore::store_settings(const JobArgs& args) {
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  L.xaxislabelglobal = args.xaxislabel;
  L.yaxislabelglobal = args.yaxislabel;
  L.zaxislabelglobal = args.zaxislabel;
  L.plotiterationglobal = args.plotiteration;
  L.numiterglobal = args.maxiterations;
  L.maxexplines = args.maxexplength;
  // Missing settings count as 0, and run then refuses a version of 0.
  version_ = args.algorithmsettings.size() >= 2 ? args.algorithmsettings(2) : 0.0;
  functioncalling.gradientvariationvalue = args.algorithmsettings.size() >= 3 ? args.algorithmsettings(3) : 0.0;
}

void LmCore::allocate_parameters(const JobArgs& args, int nfit) {
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  const int np = args.parameternumber;
  L.nfit = nfit;
  L.posdatexp.allocate(args.maxcolx);
  L.currentparmval.allocate(np);
  L.ia.allocate(np);
  allocate_parameter_block(args, nfit, 1, nfit + 1);
  errors_.allocate(np);
}

void variant_heading(const std::string& using_line, const std::string& columns) {
  if (variables.printflag) {
    write_block({indent(11, using_line), " ", " ", indent(11, columns)}, kOut);
    out_stream() << std::string(11, ' ') << "Initialize model function .." << std::string(20, ' ') << '\r'
                 << std::flush;
  }
  write_block({indent(11, using_line), " ", " ", indent(11, columns)}, {Channel::Log});
}

int LmCore::run(JobArgs& args, double limit) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  V.gradientflag = 1;
  // Both cores start from row 1 of paramset. Outputs and errors are cleared so that anything a
  // core does not fill reads 0.
  for (int i = 1; i <= V.parameternumber; ++i) L.currentparmval(i) = V.paramset(1, i);
  args.fitfunctionout.fill(0.0);
  args.chi2values.fill(0.0);
  errors_.fill(0.0);
  V.usecalculationreduction = 0;
  V.currentnumberlinescalcreduction = 0;

  // The result set is known before the fit: a job without one is refused
  // before any work is done.
  if (!result_set_exists(args, 1)) {
    driver_failure(args, {});
    return 1;
  }
  // Truncation maps 2.7 to version 2; a value trunc_to cannot turn into an int is refused like any
  // version other than 1 or 2.
  const std::optional<int> version = trunc_to<int>(version_);
  if (!version || (*version != 1 && *version != 2))
    return fail(args, "The version of the Levenberg-Marquardt algorithm (algorithm setting 2 = " +
                          trim(free_form(version_)) + ") must be 1 (MINPACK) or 2 (Numerical Recipes).");
  if (run_core(args, *version, limit) != 0) {
    driver_failure(args, {});
    return 1;
  }
  // Column 1 of best-sites row 1 holds the best chi-square; if no evaluation filled it, the fit
  // produced no valid set.
  const double best = V.bestsitesparamset(1, 1);
  if (!site_filled_chi2(best))
    return fail(args, no_valid_parameter_set_text());
  take_best_site();
  return 0;
}

int LmCore::run_core(JobArgs& args, int version, double limit) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  // The trust-region core uses d as its residual count, so it needs d >= nfit; 5 values with 6
  // free parameters are refused.
  const int d = data_count();
  if (version == 1) {
    if (d < L.nfit)
      return fail(args, "The job has " + std::to_string(d) + " observed values but " + std::to_string(L.nfit) +
                            " free parameters; the MINPACK version needs at least as many values as parameters.");
    variant_heading("Using MINACK version!",
                    "Iteration:" + std::string(20, ' ') + "chi^2:" + std::string(5, ' ') + "Parameter:");
    return call_levenbergmarquardt_minpack(d, L.nfit, limit);
  }
  variant_heading("Using Numerical Recepies (NR) version!", "Iteration:" + std::string(20, ' ') + "chi^2:" +
                                                                std::string(5, ' ') + "alamda:" +
                                                                std::string(5, ' ') + "Parameter:");
  // The damping-factor core gets errors_ to fill and the table dimensions: files, lines per file
  // and y columns.
  return call_levenbergmarquardt_nr(errors_, limit, V.parameternumber, V.numberexpfiles, args.maxexplength,
                                    V.maxcoly, V.renormalizedchi2 != 0);
}

// The final values are those of the best site, whatever the core left in
// currentparmval.
void LmCore::take_best_site() {
  const Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  // The j-th free parameter sits in column j+1 because column 1 holds the chi-square; fixed
  // parameters keep their start values.
  for (int i = 1, j = 0; i <= V.parameternumber; ++i)
    if (L.ia(i)) L.currentparmval(i) = V.bestsitesparamset(1, ++j + 1);
}

bool LmCore::copy_results(JobArgs& args) {
  const Variables& V = variables;
  const LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  if (!result_set_exists(args, 1)) {
    driver_failure(args, {});
    return false;
  }
  args.finalparameterset.fill(0.0);
  for (int i = 1, j = 0; i <= V.parameternumber; ++i)
    if (L.ia(i)) args.parametersetorg(1, i) = V.bestsitesparamset(1, ++j + 1);
  for (int c = 1; c <= V.maxcoly; ++c)
    for (int p = 1; p <= V.maxexplength; ++p)
      for (int f = 1; f <= V.numberexpfiles; ++f) {
        args.fitfunctionout(1, f, p, c) = V.bestsitesmodelvalues(1, f, p, c);
        args.chi2values(1, f, p, c) = V.bestsiteschi2values(1, f, p, c);
      }
  for (int i = 1; i <= V.parameternumber; ++i) args.finalparameterset(1, i) = args.parametersetorg(1, i);
  return true;
}

void LmCore::sort_chi2_log() {
  const LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  sortchi2file(L.nfit, variables.parameternumber, std::span<const int>(L.ia.data(), L.ia.size()),
               std::span<const double>(L.currentparmval.data(), L.currentparmval.size()));
}

void LmCore::write_back(JobArgs& args) {
  Variables& V = variables;
  const LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  for (int i = 1; i <= V.parameternumber; ++i) {
    // Row 1 receives the final values and row 2 the errors, and parametersetorg then takes the
    // whole of paramset.
    V.paramset(1, i) = L.currentparmval(i);
    V.paramset(2, i) = errors_(i);
  }
  args.parametersetorg = V.paramset;
}

// The x values stay 0 (posdatexp is never anything else).
void LmCore::write_final_files(const JobArgs& args, const std::string&) {
  const LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  write_final_input_files(args, frame(), std::span<const double>(L.currentparmval.data(), L.currentparmval.size()),
                          1, 1, 1);
}

}  // namespace

void mainalg(JobArgs& args) {
  // core exists only for this call, so errors_ and version_ start fresh for each job.
  LmCore core;
  run_driver(args, driver_profile(DriverKind::LevenbergMarquardt), core);
}

}  // namespace velor::lm
