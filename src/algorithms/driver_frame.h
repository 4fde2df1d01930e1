// The common shape of the algorithm drivers `mainalg`.
//
// Every optimiser driver stores the job in the shared modules, opens the fit
// log, the parameter log and the chi-square log, stores the observations,
// reads the registration, initialises the model layer, derives the chi-square
// limit, runs its core, copies the results back, sorts the chi-square log,
// writes the final model input files, ends the live plot and frees the model
// layer. The steps live here once; what differs between the drivers is a
// DriverProfile, and the algorithm itself is a DriverCore.
#pragma once

#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "starter/starter.h"
#include "support/messages.h"

namespace velor {

// How the final model input files carry the call index.
enum class CallPiece {
  Always,            // tag + "__call_" + n, whatever the number of calls
  WhenSeveralCalls,  // tag alone for a job of one call
};

// Whether the final model input files carry the best site.
enum class SitePiece { Never, WhenSeveralSites, Always };

// Where the parameter log's start heading goes.
enum class StartHeading {
  None,
  AtOpening,   // right after the parameter log's header, before the chi-square log opens
  BeforeCore,  // just before the core runs
};

// When the best sites are evaluated once more before their model values are
// handed back.
enum class Reevaluation {
  None,
  SiteOneWithoutPlot,         // site 1, when no live plot ran
  SitesWithoutPlotUnstored,   // every site, when no live plot ran and the layer
                              // keeps no model values per vector
};

// How the logs are opened.
enum class LogForm {
  Tagged,    // tagged fit log with headers, parameter log and chi-square log beside it
  CallMode,  // the job's log path as it stands, no parameter log, the
             // chi-square log in the job directory; the fit log is deleted
             // at a normal end
};

struct DriverProfile {
  std::string tag;   // "__LM" in the file names
  std::string name;  // "Levenberg-Marquardt" in the log and screen texts
  int log_dashes = 0;            // under the fit-log title
  int parameter_log_dashes = 0;  // under the parameter-log title
  bool signed_call_index = false;  // false: the call index is written without its sign
  CallPiece call_piece = CallPiece::Always;
  SitePiece site_piece = SitePiece::Never;
  std::string error_routine = "MainAlg";  // named in the allocation error blocks
  // Chi-square limit lines: blank lines after the line in the fit log; on the
  // screen a blank line before (or not), the field width and decimals, and
  // the blank lines after.
  int limit_log_blanks = 2;
  bool limit_screen_blank_before = true;
  int limit_screen_width = 20;
  int limit_screen_decimals = 10;
  int limit_screen_blanks = 2;
  bool removes_plot_files = false;  // the three fixed-name plot files
  bool ends_plot = true;            // when the job plots after every iteration
  StartHeading start_heading = StartHeading::None;
  LogForm log_form = LogForm::Tagged;
  // The parameter block's allocation error at indents 11 and 13.
  bool indented_allocation_block = false;
  // The computed-set cache switch, set before modelinit so that the workers
  // receive it.
  bool use_calculation_reduction = false;
  // Several best sites come back: result sets 1..q with q the filled sites,
  // the job's result-set count lowered to q, the core filling the result
  // parameter sets.
  bool multi_site = false;
  // With several sites: the job's result-set count comes back lowered to q
  // (otherwise the sets beyond q are handed back empty).
  bool lowers_result_set_count = true;
  Reevaluation reevaluation = Reevaluation::None;
  // plotiterationflag is switched on around each re-evaluation.
  bool plot_flag_around_reevaluation = false;
  // The core evaluates a fit without free parameter itself (otherwise the
  // frame evaluates the fixed set once and the core does not run).
  bool core_handles_empty_fit = false;
  // Result set 1 must exist (seventh command-line value at least 1).
  bool needs_result_set = true;
};

enum class DriverKind { LevenbergMarquardt, Genetic, Bees, Annealing, Swarm, Nested, Call };
const DriverProfile& driver_profile(DriverKind kind);

// ------------------------------------------------------------ names

// The call index as the names show it (absolute value unless the profile
// keeps the sign).
std::string call_text(const DriverProfile& p, int algorithmcallindex);

// The fit-log name from the job's log path: the tag (and "__call_" + n when
// the job has more than one algorithm call) goes before the extension of the
// file part, or ".log" is appended when the file part has none.
std::string fit_log_name(const std::string& logpath, const DriverProfile& p, int numberalgorithmcalls,
                         int algorithmcallindex);

// The base name a final model input file takes from a registered input file:
// the part after the last "/", cut before its last "." unless that "." is the
// first character.
std::string input_file_base(const std::string& fitfktinput);

// The final model input file of input file `fitfktinput` and best site
// `site` of `sites`, next to the fit log.
std::string final_input_file_name(const std::string& fitlogname, const std::string& fitfktinput,
                                  const DriverProfile& p, int numberalgorithmcalls, int algorithmcallindex,
                                  int site = 1, int sites = 1);

// ------------------------------------------------------------ the job

// Step 1, common part: the job's sizes and switches into module variables
// and functioncalling; qualitylimit as given; tempdirectory from the
// environment. The call mode leaves lastalgorithmflag false.
void store_job_values(const JobArgs& args, int qualitylimit, bool take_last_call = true);

// Step 3.1 to 3.3: the observation arrays of module variables from the
// arguments, with the first and last point and the reversed flag of every
// observation file. Ends the run with the profile's error block when the
// arrays cannot be had.
void store_observations(const JobArgs& args, const DriverProfile& p);

// The profile's allocation error block for the parameter block (or, with
// `observations`, for the observation arrays); ends the run. `why`, when not
// empty, is the size check's sentence naming the input that sized the arrays
// (refusal_line), written after the "Can not allocate" line.
[[noreturn]] void allocation_failure(const DriverProfile& p, bool observations, const std::string& why = {});

// The first and last point and the reversed flag of every file from expdatax.
void first_and_last_points();

// Number of observed values: sum over the files of y columns times points.
int data_count();

// The chi-square limit: |chi2limit|, or renormalised |sum over the files of
// (y columns x points - parameters) x |chi2limit||.
double chi2_limit(bool renormalized, double chi2limit);

// Truncated sum of the fit flags (row 2) of a parameter table.
int free_parameter_count(const Array<double, 2>& paramtable, int np);

// ------------------------------------------------------------ logs

// The fit log (also the log channel of the messages), the parameter log
// (functioncalling.parameterlog) and the chi-square log
// (functioncalling.chi2log) of one driver run.
class DriverLogs {
 public:
  DriverLogs() = default;
  ~DriverLogs();
  DriverLogs(const DriverLogs&) = delete;
  DriverLogs& operator=(const DriverLogs&) = delete;

  // Step 2: builds the names, writes the fit-log name back into
  // args.fitlog, opens the three logs (replacing old files) and writes the
  // headers (and the start heading when the profile puts it there). The
  // call-mode form opens the job's log path as it stands and the chi-square
  // log "log_chi2_single_call.dat" in the job directory. A log that cannot
  // be created ends the run with a message.
  void open(JobArgs& args, const DriverProfile& p);
  // Closes the fit log and removes it (the call mode's normal end).
  void delete_fit_log();
  std::ofstream& fit_log() { return fit_; }
  std::ofstream& parameter_log() { return param_; }
  const std::string& fit_log_name() const { return name_; }

  // Ends the run, naming the file, when text written to the fit log or the
  // parameter log has not reached it (a full disk shows only when the buffer
  // goes out). The error block then goes to the screen alone when the fit
  // log is the one that failed.
  void check_written();
  // Step 10.2: closes the chi-square log and the parameter log; a log that
  // could not be written (the fit log too) ends the run.
  void close_chi2_and_parameter_logs();
  // Step 12: the end date and the closing dashes; the fit log is checked.
  void write_end_lines();
  // Step 12: closes the fit log; a failed close ends the run.
  void close_fit_log();

 private:
  void open_call_mode(const JobArgs& args);
  void open_chi2_log(const std::string& name);
  std::string parameter_log_name() const { return name_ + ".param"; }

  std::string name_;
  std::ofstream fit_, param_;
};

// DriverLogs::check_written of the driver run in progress (nothing without
// one); the cores call it where they flush their logs.
void check_logs_written();

// "dd.mm.yyyy" and "hh:mm:ss" of the local clock, as the logs show them.
std::string log_date_time_line(const std::string& lead);

// ------------------------------------------------------------ steps

// Step 4: registration with its screen lines (none when `announce` is
// false); false when it failed.
bool register_model(bool announce = true);

// Step 5: the fit flags (1 = free, parameter order) from row 2 of
// variables.paramset, with converterinfit and numberfreeparameter.
Array<int, 1> take_fit_flags(int parameternumber);

// The parameter log's start heading.
void write_start_heading();

// Step 6: the start banner with the model layer's parallelisation text.
void write_banner(const DriverProfile& p, const std::string& method);

// Step 7: the limit lines, with an optional note line (and two blank lines)
// after them.
void write_limit_lines(const DriverProfile& p, bool renormalized, double limit, const std::string& note = {});

// True when result set `set` exists in the arrays the starter allocated
// (arguments 4, 5 and 33, from the seventh command-line value; a negative
// count means no set). Otherwise writes an error message naming the set.
bool result_set_exists(const JobArgs& args, int set);

// Step 12: removes the three plot files of the Levenberg-Marquardt run from
// the job directory (nowhere else; one that is there but cannot be removed
// ends the run), and ends the live plot when the job plots after every
// iteration and this run started it.
void remove_plot_files();
void end_live_plot(const DriverProfile& p, int plotiteration);

// A bad job value found before any evaluation (an algorithm setting that is
// not a usable number, ...): the driver reports it and ends with a failure.
class DriverInputError : public VelorError {
 public:
  using VelorError::VelorError;
};

// Algorithm setting k (1..15) truncated toward zero; a value that is not
// finite or lies beyond the integer range is a DriverInputError naming the
// setting.
int integer_setting(const JobArgs& args, int k);
// Algorithm setting k as it stands (0 when the job has fewer settings); a
// value that is not finite is a DriverInputError naming the setting.
double real_setting(const JobArgs& args, int k);

// The message of a fit that ended without any valid parameter set.
std::string no_valid_parameter_set_text();

// What the frame knows of the run in progress; cores read it.
struct DriverRun {
  const DriverProfile* profile = nullptr;
  Array<int, 1> ia;  // fit flags (1 = free) in parameter order, from step 5
  int nfit = 0;
  double limit = 0.0;
  std::string fitlogname;
};

// Shared arrays of the parameter block (step 3.5) for nfit free parameters
// and q best sites: paramset, names and values from the job; converterinfit;
// modelfunction with `vectors` slots; chisqvalues (0:0); the best-sites
// tables with 1e99 in every site's chi-square column. Sizes beyond the memory
// this process may use are refused (SizeRefused) before anything is
// allocated, naming `sites_input` (default: the result-set count,
// command-line value 7) as what sized them.
void allocate_parameter_block(const JobArgs& args, int nfit, int q, int vectors = 1,
                              const std::string& sites_input = {});

// Step 9 of the drivers that hand back best sites: re-evaluates the sites
// where the profile says so (on a copy of row 1 of paramset), copies the
// model values and per-point chi-square of sites 1..q into the result sets
// (every other set zero) and, for several sites, lowers module qualitylimit
// and (where the profile says so) the job's result-set count to q. q is the number of leading
// filled sites (chi-square below 1e99) among the sites the core reports in
// module qualitylimit (one site without multi_site). Without a filled site
// the run fails with no_valid_parameter_set_text(); returns false then.
bool copy_best_sites(JobArgs& args, const DriverRun& run);

// The number of leading filled sites (chi-square below 1e99) among the first
// `reported` rows of the best-sites table.
int filled_sites(int reported);

// Step 11: the final model input files of best site `site` of `sites`,
// filled with the full vector `a` (x-value flag `xflag`, x values 0). A file
// that cannot be written whole is removed and ends the run.
void write_final_input_files(const JobArgs& args, const DriverRun& run, std::span<const double> a, int site = 1,
                             int sites = 1, int xflag = 0);

// The free entries of the full parameter vector `a` (flags ia), in
// free-parameter order.
std::vector<double> free_entries(const Array<double, 1>& a, const Array<int, 1>& ia);
// Sets the free entries of `a` from `values` in free-parameter order (as
// many as both hold).
void set_free_entries(Array<double, 1>& a, const Array<int, 1>& ia, std::span<const double> values);

// The job's start values: a := row 1 of variables.paramset (a is sized to
// parameternumber when it differs).
void take_start_values(Array<double, 1>& a);

// The free values of best site s (columns 2..nfit+1 of bestsitesparamset).
std::vector<double> site_free_values(int s, int nfit);

// A batch of a core: rebuilds the computed-set cache from the chi-square log
// first (only where the installed layer consults it and the cache is on),
// evaluates rows 1..nvec of `vectors` through modelcalcchifunctiongeneral and
// then marks every logged line as known to the cache.
void evaluate_vectors(const Array<int, 1>& ia, Array<double, 1>& a, int nvec, int nfit,
                      const Array<double, 2>& vectors, Array<double, 1>& chi2, int nslices = 1);

// evaluate_vectors with row 1 of variables.paramset as the full parameter
// vector, handed over and taken back (the layer leaves the last vector's free
// values in it).
void evaluate_on_parameter_row(const Array<int, 1>& ia, int nvec, int nfit, const Array<double, 2>& vectors,
                               Array<double, 1>& chi2, int nslices = 1);

// The algorithm-specific part of a driver, called by run_driver at the steps
// named below.
class DriverCore {
 public:
  virtual ~DriverCore() = default;
  // Step 1: the number of best sites to keep (module qualitylimit).
  virtual int qualitylimit(const JobArgs& args) = 0;
  // Step 1: the core's own settings from the job, once the logs are open;
  // may throw DriverInputError (integer_setting), which ends the run before
  // any evaluation.
  virtual void store_settings(const JobArgs& /*args*/) {}
  // Step 3.5: the parameter block for nfit free parameters (typically
  // allocate_parameter_block plus the core's own arrays).
  virtual void allocate_parameters(const JobArgs& args, int nfit) = 0;
  // Step 5: the free-parameter flags (1..parameternumber), before modelinit.
  // Row 1 of variables.paramset holds the start values here: a core vector
  // that later steps read must be set now, since a fit without free
  // parameter never reaches run().
  virtual void take_fit_flags(const Array<int, 1>& ia) = 0;
  // Step 7: a line the limit lines end with (e.g. the number of objects).
  virtual std::string limit_note() const { return {}; }
  // Step 8: runs the core with the chi-square limit; 0, or non-zero after a
  // failure that has been reported through driver_failure.
  virtual int run(JobArgs& args, double limit) = 0;
  // Step 8 of a fit without free parameter, after the frame has evaluated
  // the fixed set as site 1: what the core writes besides the result arrays
  // (e.g. result files of its own); 0, or non-zero after a reported failure.
  virtual int after_fixed_set(JobArgs& /*args*/) { return 0; }
  // Step 9: results into the starter's arrays; false after a reported
  // failure. Default: copy_best_sites.
  virtual bool copy_results(JobArgs& args) { return copy_best_sites(args, run_); }
  // Step 10.1: sortchi2file with the frame's flags (row 1 of paramset as the
  // formatting template).
  virtual void sort_chi2_log();
  // Step 10.3: the parameter table handed back.
  virtual void write_back(JobArgs& /*args*/) {}
  // Step 11: the final model input files. Default: one set per reported
  // site, filled with row s of finalparameterset.
  virtual void write_final_files(const JobArgs& args, const std::string& fitlogname);
  // Step 12.4: the core's own arrays.
  virtual void free_arrays() {}

  const DriverRun& frame() const { return run_; }

 private:
  friend void run_driver(JobArgs& args, const DriverProfile& p, DriverCore& core);
  DriverRun run_;
};

// Runs steps 1 to 12 of a driver with its profile and core. The frame's
// rules for every driver: a result-set count below 1 (when the profile needs
// result set 1) or a bad setting fails before any evaluation; a fit without
// free parameter evaluates the fixed set once and returns it as site 1
// (unless the core does so itself); no filled site at the end fails with
// no_valid_parameter_set_text(). Every failure releases the workers.
void run_driver(JobArgs& args, const DriverProfile& p, DriverCore& core);

// ------------------------------------------------------------ failures

// A driver failure: writes the message block (if any) to the fit log and the screen,
// sets the driver status (argument 3) to a non-zero value and remembers it
// for the program's exit status. The caller then tears down as usual.
void driver_failure(JobArgs& args, const Block& message);

// Non-zero when the last driver run on this process failed; the programs
// turn it into their exit status.
int last_driver_status();
void set_last_driver_status(int status);
// A program's exit status from run_job's: a driver that reported a failure in
// its status ends the program with a failure as well, after the result file
// has been written.
inline int program_exit_status(int run_job_status) {
  if (run_job_status != 0) return run_job_status;
  return last_driver_status() != 0 ? 1 : 0;
}

// Stops the worker ranks and frees the model layer (step 12.5); also when
// modelinit never ran, so that workers waiting for their first command are
// released. A non-zero free status is error block E5.
void free_model_layer();

// The parallelisation text of the model layer for the start banner; the
// programs point it at their layer's text ("MPI").
using MethodTextFn = std::string (*)();
void set_parallelization_method_source(MethodTextFn fn);
std::string parallelization_method_text();

}  // namespace velor
