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
#include <string>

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
};

enum class DriverKind { LevenbergMarquardt, Genetic, Bees, Annealing, Swarm, Nested };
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
// environment.
void store_job_values(const JobArgs& args, int qualitylimit);

// Step 3.1 to 3.3: the observation arrays of module variables from the
// arguments, with the first and last point and the reversed flag of every
// observation file. Ends the run with the profile's error block when the
// arrays cannot be had.
void store_observations(const JobArgs& args, const DriverProfile& p);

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
  // headers. A log that cannot be created ends the run with a message.
  void open(JobArgs& args, const DriverProfile& p);
  std::ofstream& fit_log() { return fit_; }
  std::ofstream& parameter_log() { return param_; }
  const std::string& fit_log_name() const { return name_; }

  // Step 10.2: closes the chi-square log and the parameter log.
  void close_chi2_and_parameter_logs();
  // Step 12: the end date and the closing dashes.
  void write_end_lines();
  // Step 12: closes the fit log.
  void close_fit_log();

 private:
  std::string name_;
  std::ofstream fit_, param_;
};

// "dd.mm.yyyy" and "hh:mm:ss" of the local clock, as the logs show them.
std::string log_date_time_line(const std::string& lead);

// ------------------------------------------------------------ steps

// Step 4: registration with its screen lines; false when it failed.
bool register_model();

// Step 6: the start banner with the model layer's parallelisation text.
void write_banner(const DriverProfile& p, const std::string& method);

// Step 7: the limit lines.
void write_limit_lines(const DriverProfile& p, bool renormalized, double limit);

// True when result set `set` exists in the arrays the starter allocated
// (arguments 4, 5 and 33, from the seventh command-line value; a negative
// count means no set). Otherwise writes an error message naming the set.
bool result_set_exists(const JobArgs& args, int set);

// Step 12: removes the three plot files of the Levenberg-Marquardt run from
// the job directory (nowhere else), and ends the live plot when the job plots
// after every iteration and this run started it.
void remove_plot_files();
void end_live_plot(const DriverProfile& p, int plotiteration);

// ------------------------------------------------------------ the run

// The algorithm-specific part of a driver, called by run_driver at the steps
// named below.
class DriverCore {
 public:
  virtual ~DriverCore() = default;
  // Step 1: the number of best sites to keep (module qualitylimit), and the
  // core's own settings from the job.
  virtual int qualitylimit(const JobArgs& args) = 0;
  virtual void store_settings(const JobArgs& /*args*/) {}
  // Step 3.5: the parameter block for nfit free parameters.
  virtual void allocate_parameters(const JobArgs& args, int nfit) = 0;
  // Step 5: the free-parameter flags (1..parameternumber), before modelinit.
  virtual void take_fit_flags(const Array<int, 1>& ia) = 0;
  // Step 8: runs the core with the chi-square limit; 0, or non-zero after a
  // failure that has been reported through driver_failure.
  virtual int run(JobArgs& args, double limit) = 0;
  // Step 9: results into the starter's arrays; false after a reported failure.
  virtual bool copy_results(JobArgs& args) = 0;
  // Step 10.1: sortchi2file with the core's flags and values.
  virtual void sort_chi2_log() = 0;
  // Step 10.3: the parameter table handed back.
  virtual void write_back(JobArgs& /*args*/) {}
  // Step 11: the final model input files.
  virtual void write_final_files(const JobArgs& args, const std::string& fitlogname) = 0;
  // Step 12.4: the core's own arrays.
  virtual void free_arrays() {}
};

// Runs steps 1 to 12 of a driver with its profile and core.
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
