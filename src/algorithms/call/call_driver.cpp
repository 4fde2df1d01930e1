#include "algorithms/call/call_driver.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "algorithms/call/call_job_files.h"
#include "algorithms/call/functioncallpython.h"
#include "algorithms/driver_frame.h"
#include "framework/functioncalling.h"
#include "framework/live_plot.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "model/layer_kit.h"
#include "model/model.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace velor::call {

namespace {

namespace fs = std::filesystem;

Block error_lines(const std::string& text) { return {" ", "Error in subroutine MainAlg:", indent(2, text), " "}; }

// What the driver holds during one run.
struct CallWork {
  int nres = 0;   // given sets
  int np = 0;     // parameters
  int nfree = 0;  // free parameters
  fs::path jobdir;
  Array<double, 2> parameter_vector;  // (nres, np) the given sets
  Array<double, 1> valueofchi2;       // (nres)
  Array<double, 2> alpha;             // (np, np) curvature matrix
};

// The driver's own arrays over the whole run, the given sets' (the sets, their
// chi-square values, their free values and the model layer's batch of them)
// and the parameters' (the curvature matrix and the fit flags), checked
// before anything is allocated. The input named is the command-line value
// that asks for more of them.
void check_work_size(const CallWork& w) {
  const std::int64_t nres = w.nres, np = w.np, nfree = w.nfree;
  MemoryRequest sets;
  sets.add({nres, np}, sizeof(double));     // parameter_vector
  sets.add({nres}, sizeof(double));         // valueofchi2
  sets.add({nres, nfree}, sizeof(double));  // the free values of the batch
  sets.add(batch_request(nres, nfree));
  MemoryRequest parameters;
  parameters.add({np, np}, sizeof(double));  // alpha
  parameters.add({np}, sizeof(int) + sizeof(double));  // ia, the job's vector
  const bool by_sets = sets.overflowed() || (!parameters.overflowed() && sets.bytes() >= parameters.bytes());
  const std::string input = by_sets ? "The number of parameter sets (command-line value 7 = " + std::to_string(nres) + ")"
                                    : "The number of parameters (command-line value 6 = " + std::to_string(np) + ")";
  require_memory(MemoryRequest(sets).add(parameters), input,
                 std::to_string(nres) + " parameter sets of " + std::to_string(np) + " values and the " +
                     std::to_string(np) + " x " + std::to_string(np) + " curvature matrix");
}

void allocate_work(const JobArgs& args, const DriverProfile& p, CallWork& w) {
  try {
    check_work_size(w);
    allocate_parameter_block(args, w.nfree, std::max(w.nres, 1), w.nfree + 1);
    functioncallpython.ia.allocate(w.np);
    w.valueofchi2.allocate(w.nres);
    w.alpha.allocate(w.np, w.np);
  } catch (const std::bad_alloc& e) {
    allocation_failure(p, false, refusal_line(e));
  } catch (const std::length_error&) {
    allocation_failure(p, false);
  }
}

void clear_best_sites() {
  Variables& V = variables;
  V.bestsitesparamset.fill(0.0);
  for (size_t s = 1; s <= V.bestsitesparamset.extent(1); ++s) V.bestsitesparamset(static_cast<int>(s), 1) = kEmptySiteChi2;
  V.bestsitesmodelvalues.fill(0.0);
  V.bestsiteschi2values.fill(0.0);
}

// The live plot shows the front-end's best values. They serve the plot only:
// the best-sites tables are emptied afterwards, so that nothing of them
// reaches the results.
void refresh_live_plot(const JobArgs& args, const CallWork& w) {
  if (args.plotiteration == 0) {
    const bool complete = read_best_values(w.jobdir, w.nres, args.numberexpfiles, args.maxexplength);
    if (args.maxiterations == -1)
      plotfitfunction(true, args.xaxislabel, args.yaxislabel, args.zaxislabel);
    else if (complete)
      plotfitfunction(false, args.xaxislabel, args.yaxislabel, args.zaxislabel);
  }
  clear_best_sites();
}

// The model layer starts without screen lines; the workers keep printflag
// off for the whole run.
void start_model_layer(const JobArgs& args) {
  Variables& V = variables;
  functioncallpython.ia = take_fit_flags(args.parameternumber);
  V.printflag = 0;
  modelinit();
  V.printflag = args.printflag == 1;
}

// A value as the model input files show it (free form for a parameter
// registered nowhere).
std::string shown_value(double value, int j) {
  if (const std::optional<RegisteredPlace> p = find_registered_place(j))
    return trim(format_registered_value(value, functioncalling.parameterformat(p->file, p->line, p->position),
                                        p->intformat == 1));
  return trim(free_form(value));
}

// The model sees the job's fixed values whatever a set gives for them; a set
// that gives others is told so.
void warn_about_fixed_values(const CallWork& w) {
  const Variables& V = variables;
  for (int i = 1; i <= w.nres; ++i)
    for (int j = 1; j <= w.np; ++j) {
      if (functioncallpython.ia(j)) continue;
      const std::string given = shown_value(w.parameter_vector(i, j), j);
      const std::string job = shown_value(V.paramset(1, j), j);
      if (given == job) continue;
      write_block({indent(11, "WARNING:  parameter set " + std::to_string(i) + " gives the fixed parameter " +
                                  trim(V.fitparametername(j)) + " the value " + given + "; the job's value " + job +
                                  " is used.")},
                  kLogAndOut);
    }
}

// new-parameters.dat and gradientflag.dat, both read before either is removed.
void take_given_sets(CallWork& w) {
  Variables& V = variables;
  w.parameter_vector = read_new_parameters(w.jobdir, w.nres, w.np);
  const std::optional<double> step = read_gradient_step(w.jobdir);
  remove_input_files(w.jobdir);
  V.gradientflag = step.has_value() ? 1 : 0;
  if (step) functioncalling.gradientvariationvalue = *step;
  warn_about_fixed_values(w);
}

// Result set r carries the full vector behind its model values: the free
// values of the r-th best site (batch mode) or of set r (gradient mode),
// completed with the job's fixed values. Sets without a site stay zero.
void fill_result_vectors(JobArgs& args, const CallWork& w) {
  const Variables& V = variables;
  Array<double, 2>& out = args.finalparameterset;
  out.fill(0.0);
  const int rows = std::min(w.nres, static_cast<int>(out.extent(1)));
  for (int r = 1; r <= rows; ++r) {
    if (!V.gradientflag && !site_filled_chi2(V.bestsitesparamset(r, 1))) continue;
    for (int j = 1, k = 0; j <= w.np; ++j) {
      if (!functioncallpython.ia(j))
        out(r, j) = args.parametersetorg(1, j);
      else if (V.gradientflag)
        out(r, j) = w.parameter_vector(r, j);
      else
        out(r, j) = V.bestsitesparamset(r, ++k + 1);
    }
  }
}

// chi2Values.dat, the curvature matrix on request, and the two logs of every
// set; row 1 of the parameter table ends with the last set.
void write_job_files(JobArgs& args, const CallWork& w) {
  if (variables.gradientflag) write_covariance_matrix(w.jobdir, w.alpha, w.np);
  write_chi2_values(w.jobdir, w.valueofchi2, w.nres);
  std::vector<double> row(static_cast<size_t>(w.np));
  for (int i = 1; i <= w.nres; ++i) {
    for (int j = 1; j <= w.np; ++j) row[j - 1] = args.parametersetorg(1, j) = w.parameter_vector(i, j);
    write_set_logs(w.jobdir, i, w.valueofchi2(i), row);
  }
}

// Steps from the live plot to the job files; false after a reported failure.
bool run_steps(JobArgs& args, CallWork& w) {
  set_run_step("showing the front-end's best values");
  refresh_live_plot(args, w);
  set_run_step("reading the registration files");
  if (!register_model(false)) {
    driver_failure(args, error_lines("The registration files of the job could not be read; no parameter set is "
                                     "evaluated."));
    return false;
  }
  set_run_step("initialising the model layer");
  start_model_layer(args);
  set_run_step("reading the parameter sets");
  take_given_sets(w);
  w.alpha.fill(0.0);
  set_run_step("evaluating the parameter sets");
  determinemodelfunction(w.np, w.nfree, w.nres, args.numberexpfiles, args.maxexplength, args.maxcoly,
                         args.fitfunctionout, args.chi2values, w.parameter_vector, w.valueofchi2, w.alpha);
  fill_result_vectors(args, w);
  set_run_step("writing the job files");
  write_job_files(args, w);
  return true;
}

// Every end: the chi-square log closed (the front-end reads it, so one that
// could not be written whole is removed and fails the run), a fit log that
// could not be written ends the run, the workers released; the fit log stays
// only after a failure.
void end_run(JobArgs& args, DriverLogs& logs, bool ok) {
  const std::filesystem::path chi2log = functioncalling.chi2log.path();
  if (!functioncalling.chi2log.close() && !chi2log.empty()) {
    std::error_code ec;
    std::filesystem::remove(chi2log, ec);
    driver_failure(args, error_lines(incomplete_file_removed_text(chi2log)));
    ok = false;
  }
  logs.check_written();
  functioncallpython.reset();
  free_model_layer();
  if (ok)
    logs.delete_fit_log();
  else
    logs.close_fit_log();
}

}  // namespace

void mainalg(JobArgs& args) {
  Variables& V = variables;
  const DriverProfile& p = driver_profile(DriverKind::Call);
  set_last_driver_status(0);
  args.status = 0;
  CallWork w;
  w.nres = std::max(args.qualitylimit, 0);
  w.np = args.parameternumber;
  // The best-sites tables keep one row even without sets (the live plot
  // reads row 1), and the shared state describes them as they are.
  set_run_step("storing the job");
  store_job_values(args, std::max(w.nres, 1), /*take_last_call=*/false);

  DriverLogs logs;
  set_run_step("opening the logs");
  logs.open(args, p);
  set_run_step("storing the observations");
  store_observations(args, p);
  w.nfree = free_parameter_count(args.parametersetorg, w.np);
  V.gradientflag = 0;
  V.usecalculationreduction = p.use_calculation_reduction ? 1 : 0;
  V.currentnumberlinescalcreduction = 0;
  set_run_step("allocating the parameter block");
  allocate_work(args, p, w);

  bool ok = false;
  try {
    w.jobdir = job_directory(V.tempdirectory, V.jobid);
    ok = run_steps(args, w);
  } catch (const JobFileError& e) {
    driver_failure(args, error_lines(e.what()));
  } catch (const InputError& e) {
    driver_failure(args, error_lines(e.what()));
  }
  set_run_step("ending the run");
  end_run(args, logs, ok);
}

}  // namespace velor::call
