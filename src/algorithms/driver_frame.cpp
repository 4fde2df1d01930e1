/*
 * Provides the frame that every algorithm driver runs through, from the moment a job arrives to
 * the moment its results are handed back. A DriverProfile for each DriverKind fixes the log names
 * and layout, which tags appear in file names, how best sites are re-evaluated and returned, and
 * which failures apply. run_driver calls the steps in a fixed order: store the job values, open
 * the logs, read the settings, store the observations, allocate the parameter block, register the
 * model, take the fit flags, initialise the model layer, let the DriverCore run, copy the results,
 * close the logs, write the final files and finish. Shared state lives in the global variables and
 * functioncalling objects and in three file-local pointers and values. A failure either goes
 * through driver_failure, which sets the status, or through fatal, which ends the process.
 */
#include "algorithms/driver_frame.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <system_error>

#include "algorithms/iteration_report.h"
#include "framework/calculated_sets.h"
#include "framework/chi2_log.h"
#include "framework/functioncalling.h"
#include "framework/model_input.h"
#include "framework/live_plot.h"
#include "framework/registration.h"
#include "framework/variables.h"
#include "model/model.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/memory_limit.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace velor {

namespace {

// Status of the latest run. run_driver sets it to 0 at the start, driver_failure sets it to
// kFailureStatus, and last_driver_status reads it.
int g_last_status = 0;
// Callback that supplies the name of the parallelisation method for the banner; while it is null,
// parallelization_method_text returns "MPI".
MethodTextFn g_method_source = nullptr;

// The status a failed driver hands to the starter.
constexpr int kFailureStatus = 1;
// Reported as the allocation status when an array cannot be had.
constexpr int kAllocStatus = 1;

// Fills in the fields that every profile sets; all other fields keep their DriverProfile defaults
// until the caller changes them.
DriverProfile make_profile(std::string tag, std::string name, int log_dashes, int param_dashes, bool signed_index,
                           CallPiece call, SitePiece site) {
  DriverProfile p;
  p.tag = std::move(tag);
  p.name = std::move(name);
  p.log_dashes = log_dashes;
  p.parameter_log_dashes = param_dashes;
  p.signed_call_index = signed_index;
  p.call_piece = call;
  p.site_piece = site;
  return p;
}

DriverProfile lm_profile() {
  DriverProfile p = make_profile("__LM", "Levenberg-Marquardt", 43, 98, false, CallPiece::Always, SitePiece::Never);
  // Only this profile removes the three live-plot files when the run finishes, writes the start
  // heading just before the core runs, and leaves a fit with no free parameter to its own core.
  p.removes_plot_files = true;
  p.start_heading = StartHeading::BeforeCore;
  p.core_handles_empty_fit = true;
  return p;
}

// Several best sites, each possibly evaluated once more before its model
// values go back.
void hand_back_sites(DriverProfile& p, bool cache, bool plot_flag_around) {
  // multi_site makes copy_best_sites and write_final_files handle qualitylimit sites instead of
  // site 1 alone; the reevaluation mode runs a site once more when plotting is off and model
  // values were not stored.
  p.multi_site = true;
  p.reevaluation = Reevaluation::SitesWithoutPlotUnstored;
  p.use_calculation_reduction = cache;
  p.plot_flag_around_reevaluation = plot_flag_around;
}

DriverProfile genetic_profile() {
  DriverProfile p = make_profile("__Genetic", "Genetic", 31, 86, false, CallPiece::WhenSeveralCalls,
                                 SitePiece::WhenSeveralSites);
  p.limit_log_blanks = 1;
  p.limit_screen_blank_before = false;
  p.limit_screen_width = 25;
  p.limit_screen_decimals = 15;
  p.limit_screen_blanks = 1;
  p.ends_plot = false;
  p.start_heading = StartHeading::AtOpening;
  hand_back_sites(p, true, true);
  p.lowers_result_set_count = false;  // every asked set comes back, the unfilled ones empty
  return p;
}

DriverProfile bees_profile() {
  DriverProfile p =
      make_profile("__Bees", "Bees", 28, 93, true, CallPiece::WhenSeveralCalls, SitePiece::Always);
  // Names the routine that the allocation error blocks quote as the failing subroutine.
  p.error_routine = "dofit";
  p.limit_log_blanks = 1;
  p.limit_screen_blank_before = false;
  p.limit_screen_width = 25;
  p.limit_screen_decimals = 15;
  p.limit_screen_blanks = 1;
  hand_back_sites(p, false, true);
  return p;
}

DriverProfile annealing_profile() {
  DriverProfile p =
      make_profile("__SA", "Simulated-Annealing", 43, 98, false, CallPiece::Always, SitePiece::Never);
  p.limit_screen_width = 25;
  p.limit_screen_decimals = 15;
  // Only site 1 is evaluated again, and only when the plot-iteration flag is off.
  p.reevaluation = Reevaluation::SiteOneWithoutPlot;
  p.plot_flag_around_reevaluation = true;
  return p;
}

DriverProfile swarm_profile() {
  DriverProfile p =
      make_profile("__PSO", "Particle-Swarm", 38, 93, true, CallPiece::WhenSeveralCalls, SitePiece::Always);
  p.limit_log_blanks = 1;
  p.limit_screen_width = 25;
  p.limit_screen_decimals = 15;
  p.limit_screen_blanks = 1;
  p.indented_allocation_block = true;
  hand_back_sites(p, true, false);
  return p;
}

DriverProfile nested_profile() {
  // The number-of-objects line follows the limit line (the core's limit note).
  DriverProfile p =
      make_profile("__NS", "Nested-Sampling", 39, 94, true, CallPiece::WhenSeveralCalls, SitePiece::Always);
  p.limit_log_blanks = 1;
  p.limit_screen_width = 25;
  p.limit_screen_decimals = 15;
  p.limit_screen_blanks = 1;
  hand_back_sites(p, true, false);
  return p;
}

DriverProfile call_profile() {
  // No tag, no texts of its own: the job's log path as it stands.
  DriverProfile p = make_profile("", "", 0, 0, false, CallPiece::WhenSeveralCalls, SitePiece::Never);
  p.log_form = LogForm::CallMode;
  p.indented_allocation_block = true;
  p.use_calculation_reduction = true;
  p.ends_plot = false;
  // The call driver may run without a result set; run_driver skips its check that qualitylimit is
  // at least 1.
  p.needs_result_set = false;
  return p;
}

// A negative count yields no lines instead of a huge size_t.
Block blank_lines(int n) { return Block(static_cast<size_t>(std::max(n, 0)), " "); }

// Error blocks E1/E2 and E4: a different array line on each channel, then a
// stop.
[[noreturn]] void plain_allocation_failure(const DriverProfile& p, const std::string& log_arrays,
                                           const std::string& screen_arrays, const std::string& why) {
  // The same block is built for each channel; only the list of arrays differs, "expdatax" in the
  // log and "expdatax,expdatay" on the screen.
  auto block = [&](const std::string& arrays) {
    Block b{" ", "Error in subroutine " + p.error_routine + ":"};
    add_allocation_lines(b, 2, "Can not allocate variables " + arrays + " etc.", why);
    b.insert(b.end(), {" ", "allocstatus = " + fmt_i(kAllocStatus, 4), " "});
    return b;
  };
  Block log = block(log_arrays);
  // The log copy carries the abort line inside the block, while the screen copy receives it
  // through fatal's final argument; fatal ends the run, so this function does not return.
  log.push_back("Program aborted!");
  write_block(log, {Channel::Log});
  fatal(block(screen_arrays), kOut, " Program aborted!");
}

// The indented form of the parameter block's allocation error.
[[noreturn]] void indented_allocation_failure(const DriverProfile& p, const std::string& why) {
  // The same text as the plain form, indented by 11 and 13 columns, as the profiles with
  // indented_allocation_block require.
  Block text{indent(11, "Error in subroutine " + p.error_routine + ":")};
  add_allocation_lines(text, 13, "Can not allocate variables paramset etc.", why);
  const std::string status = indent(13, "allocstatus = " + fmt_i(kAllocStatus, 4));
  Block log{" "};
  log.insert(log.end(), text.begin(), text.end());
  log.insert(log.end(), {" ", status, " ", indent(13, "Program aborted!")});
  write_block(log, {Channel::Log});
  Block screen{" "};
  screen.insert(screen.end(), text.begin(), text.end());
  screen.insert(screen.end(), {" ", status, " "});
  fatal(screen, kOut, " Program aborted!");
}

// A file of the run that cannot be created, written or removed ends it.
[[noreturn]] void stop_on_file(const std::string& text) {
  // Both channels receive the block, so a file error is visible even when the log itself is the
  // file that failed.
  fatal({" ", "Error in subroutine MainAlg:", indent(2, text), " "}, kLogAndOut, " Program aborted!");
}

// trunc replaces any file of the same name left by an earlier run.
void open_or_stop(std::ofstream& f, const std::string& name) {
  f.open(name, std::ios::out | std::ios::trunc);
  if (!f) stop_on_file(cannot_create_text(name));
}

// The logs of the driver run in progress (one at a time), for the cores'
// checks.
DriverLogs* g_open_logs = nullptr;

std::string date_time(const std::string& lead) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900 in the day.month.year text
  // below.
  localtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d,     Time: %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return lead + buf;
}

}  // namespace

void allocation_failure(const DriverProfile& p, bool observations, const std::string& why) {
  // Each call here ends the run, so at most one of the three blocks is written: observations
  // first, then the indented or plain parameter-block form.
  if (observations) plain_allocation_failure(p, "expdatax", "expdatax,expdatay", why);
  if (p.indented_allocation_block) indented_allocation_failure(p, why);
  plain_allocation_failure(p, "paramset", "paramset", why);
}

const DriverProfile& driver_profile(DriverKind kind) {
  // Built once on the first call; the references returned stay valid for the rest of the process.
  static const DriverProfile lm = lm_profile(), ga = genetic_profile(), bees = bees_profile(),
                             sa = annealing_profile(), pso = swarm_profile(), ns = nested_profile(),
                             call = call_profile();
  switch (kind) {
    case DriverKind::LevenbergMarquardt: return lm;
    case DriverKind::Genetic: return ga;
    case DriverKind::Bees: return bees;
    case DriverKind::Annealing: return sa;
    case DriverKind::Swarm: return pso;
    case DriverKind::Nested: return ns;
    case DriverKind::Call: return call;
  }
  // Reached only for a value outside the listed kinds; it falls back to the Levenberg-Marquardt
  // profile.
  return lm;
}

// ------------------------------------------------------------ names

std::string call_text(const DriverProfile& p, int algorithmcallindex) {
  // Profiles with signed_call_index (Bees, Swarm, Nested) show index -3 as "-3", the others as
  // "3"; widening to long long before llabs keeps INT_MIN from overflowing.
  const long long n = p.signed_call_index ? algorithmcallindex : std::llabs(static_cast<long long>(algorithmcallindex));
  return std::to_string(n);
}

std::string fit_log_name(const std::string& logpath, const DriverProfile& p, int numberalgorithmcalls,
                         int algorithmcallindex) {
  // Example: logpath "run/fit.log" with tag "__Genetic", 2 calls and index 1 gives
  // "run/fit__Genetic__call_1.log"; "a.b/fit" has no extension, because its dot comes before the
  // last slash, and so gives "a.b/fit__Genetic.log".
  const std::string path = trim_right(logpath);
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const std::string piece =
      numberalgorithmcalls > 1 ? p.tag + "__call_" + call_text(p, algorithmcallindex) : p.tag;
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (has_extension) return trim(path.substr(0, dot)) + piece + path.substr(dot);
  return trim(path) + piece + ".log";
}

// Removes the directory and the last extension: "dir/model.in" becomes "model", while ".cfg" keeps
// its leading dot because dot == 0 is not treated as an extension.
std::string input_file_base(const std::string& fitfktinput) {
  std::string t = trim(fitfktinput);
  const size_t slash = t.rfind('/');
  if (slash != std::string::npos) t = trim(t.substr(slash + 1));
  const size_t dot = t.rfind('.');
  if (dot != std::string::npos && dot > 0) t = trim(t.substr(0, dot));
  return t;
}

// Example: fit log "/j/fit__LM.log", input "model.in", the LM profile (CallPiece::Always) and call
// index 2 give "/j/model__LM__call_2.out.input"; site pieces are added only when the profile asks
// for them.
std::string final_input_file_name(const std::string& fitlogname, const std::string& fitfktinput,
                                  const DriverProfile& p, int numberalgorithmcalls, int algorithmcallindex,
                                  int site, int sites) {
  const std::string log = trim(fitlogname);
  const size_t slash = log.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : log.substr(0, slash + 1);
  std::string piece = p.tag;
  if (p.call_piece == CallPiece::Always || numberalgorithmcalls > 1)
    piece += "__call_" + call_text(p, algorithmcallindex);
  const bool with_site =
      p.site_piece == SitePiece::Always || (p.site_piece == SitePiece::WhenSeveralSites && sites > 1);
  if (with_site) piece += "__site_" + std::to_string(site);
  return dir + input_file_base(fitfktinput) + piece + ".out" + ".input";
}

// ------------------------------------------------------------ the job

void store_job_values(const JobArgs& args, int qualitylimit, bool take_last_call) {
  Variables& V = variables;
  FunctionCalling& F = functioncalling;
  // Only a value of exactly 1 sets these flags; plotiterationflag, by contrast, becomes true when
  // args.plotiteration is 0.
  V.printflag = args.printflag == 1;
  V.lastalgorithmflag = take_last_call && args.lastalgorithmflag == 1;
  V.numberexpfiles = args.numberexpfiles;
  V.maxexplength = args.maxexplength;
  V.maxnumberranges = args.maxnumberranges;
  V.currentpath = trim(args.currentpathorg);
  V.maxcolx = args.maxcolx;
  V.maxcoly = args.maxcoly;
  V.parameternumber = args.parameternumber;
  F.detchi2 = args.detchi2;
  V.numberinputfiles = args.numberinputfiles;
  V.numberoutputfiles = args.numberoutputfiles;
  V.parallelizationflag = args.parallelizationflag;
  V.jobid = args.jobid;
  V.maxinputlines = args.maxinputlines;
  V.maxparameter = args.maxparameter;
  V.renormalizedchi2 = args.renormalizedchi2 == 1;
  V.qualitylimit = qualitylimit;
  V.plotiterationflag = args.plotiteration == 0;
  // When the variable is unset the temporary root is empty, and job_directory then decides what
  // that means.
  const char* temp = std::getenv("VELORTempDirectory");
  V.tempdirectory = temp ? temp : "";
}

// Starting from the sentinels ±1e99, a point replaces the first point only if every one of its x
// columns is at or below the current first values, and the last point only if every column is at
// or above the current last values. With one column and x = 3, 1, 2, first becomes 1 and last
// becomes 3; the file counts as reversed when its first point is at or above its last point in
// every column.
void first_and_last_points() {
  Variables& V = variables;
  for (int i = 1; i <= V.numberexpfiles; ++i) {
    const int n = std::min(V.numberxcolumns(i), V.maxcolx);
    const int len = std::min(V.lengthexpdata(i), V.maxexplength);
    for (int p = 1; p <= len && n >= 1; ++p) {
      bool below = true, above = true;
      for (int k = 1; k <= n; ++k) {
        below = below && V.expdatax(i, p, k) <= V.firstpointexpdata(i, k);
        above = above && V.expdatax(i, p, k) >= V.lastpointexpdata(i, k);
      }
      for (int k = 1; k <= n; ++k) {
        if (below) V.firstpointexpdata(i, k) = V.expdatax(i, p, k);
        if (above) V.lastpointexpdata(i, k) = V.expdatax(i, p, k);
      }
    }
    if (n == 0) {
      V.expdata_reversed_flag(i) = 1;
    } else if (n > 0 && len >= 1) {  // a file without points has no order
      bool reversed = true;
      for (int k = 1; k <= n; ++k) reversed = reversed && V.expdatax(i, 1, k) >= V.expdatax(i, len, k);
      V.expdata_reversed_flag(i) = reversed;
    }
  }
}

void store_observations(const JobArgs& args, const DriverProfile& p) {
  Variables& V = variables;
  FunctionCalling& F = functioncalling;
  const int nf = args.numberexpfiles, nx = args.maxcolx;
  // Copying the job's arrays can fail for lack of memory; allocation_failure then ends the run
  // with the observation block.
  try {
    V.expdatax = args.expdataxorg;
    V.expdatay = args.expdatayorg;
    V.expdatae = args.expdataerrororg;
    V.lengthexpdata = args.lengthexpdataorg;
    V.numberxcolumns = args.numberxcolumnsorg;
    V.numberycolumns = args.numberycolumnsorg;
    V.firstpointexpdata.allocate(nf, nx);
    V.lastpointexpdata.allocate(nf, nx);
    V.numberranges = args.numberrangesorg;
    V.minrange = args.minrangeorg;
    V.maxrange = args.maxrangeorg;
    V.expdata_reversed_flag.allocate(nf);
  } catch (const std::bad_alloc& e) {
    allocation_failure(p, true, refusal_line(e));
  }
  // The sentinels let the first point always replace them in first_and_last_points.
  V.firstpointexpdata.fill(1e99);
  V.lastpointexpdata.fill(-1e99);
  F.calculationmethod = args.calculationmethodorg;
  F.pathstartscript = args.pathstartscriptorg;
  F.execommandstartscript = args.execommandstartscriptorg;
  first_and_last_points();
}

int data_count() {
  const Variables& V = variables;
  int d = 0;
  // One datum per y column per point: two files of 3 y columns × 10 points count 60.
  for (int i = 1; i <= V.numberexpfiles; ++i) d += V.numberycolumns(i) * V.lengthexpdata(i);
  return d;
}

double chi2_limit(bool renormalized, double chi2limit) {
  const Variables& V = variables;
  // Without renormalisation the limit is simply |chi2limit|. With it, each file adds (y columns ×
  // points − parameters) × |limit|; for two files of 2 × 10 data, 3 parameters and a limit of 1.5,
  // that is 2 × 17 × 1.5 = 51.
  if (!renormalized) return std::fabs(chi2limit);
  double sum = 0.0;
  for (int i = 1; i <= V.numberexpfiles; ++i)
    sum += static_cast<double>(V.numberycolumns(i) * V.lengthexpdata(i) - V.parameternumber) * std::fabs(chi2limit);
  return std::fabs(sum);
}

int free_parameter_count(const Array<double, 2>& paramtable, int np) {
  double sum = 0.0;
  // Adds up row 2 of the table (the fit flags) and truncates the sum into the int range: flags 1,
  // 0, 1 give 2.
  for (int i = 1; i <= np; ++i) sum += paramtable(2, i);
  return trunc_clamped<int>(sum);
}

// ------------------------------------------------------------ logs

std::string log_date_time_line(const std::string& lead) { return date_time(lead); }

DriverLogs::~DriverLogs() {
  // Each global pointer is cleared only if it still points at this object's stream, so a later
  // DriverLogs that has taken them over keeps its own.
  if (functioncalling.parameterlog == &param_) functioncalling.parameterlog = nullptr;
  if (log_stream() == &fit_) set_log_stream(nullptr);
  if (g_open_logs == this) g_open_logs = nullptr;
}

void DriverLogs::open(JobArgs& args, const DriverProfile& p) {
  g_open_logs = this;
  if (p.log_form == LogForm::CallMode) {
    open_call_mode(args);
    return;
  }
  // The caller's fitlog is replaced by the derived name, so later steps and the core see the file
  // that was actually opened.
  name_ = velor::fit_log_name(args.fitlog, p, args.numberalgorithmcalls, args.algorithmcallindex);
  args.fitlog = name_;
  open_or_stop(fit_, name_);
  set_log_stream(&fit_);
  fit_ << " \n" << "log-file for " << p.name << " algorithm:\n" << std::string(p.log_dashes, '-') << "\n \n \n"
       << date_time("algorithm starts at Date: ") << "\n \n \n";
  check_written();

  open_or_stop(param_, parameter_log_name());
  functioncalling.parameterlog = &param_;
  param_ << " \n"
         << "log-file containing the actual values of the parameters used in the " << p.name << " algorithm:\n"
         << std::string(p.parameter_log_dashes, '-') << "\n \n";
  // StartHeading::BeforeCore profiles write it later, from run_driver; the others never write it.
  if (p.start_heading == StartHeading::AtOpening) write_start_heading();
  check_written();
  // The chi2 log sits next to the fit log under the same name with ".chi2" appended.
  open_chi2_log(name_ + ".chi2");
}

void DriverLogs::open_call_mode(const JobArgs& args) {
  name_ = trim_right(args.fitlog);
  open_or_stop(fit_, name_);
  set_log_stream(&fit_);
  fit_ << " \n \n";
  check_written();
  std::filesystem::path dir;
  try {
    // A job directory that cannot be formed ends the run at once, since the chi2 log is placed
    // there.
    dir = job_directory(variables.tempdirectory, variables.jobid);
  } catch (const InputError& e) {
    fatal({" ", "Error in subroutine MainAlg:", indent(2, e.what()), " "}, kLogAndOut, " Program aborted!");
  }
  open_chi2_log((dir / "log_chi2_single_call.dat").string());
}

void DriverLogs::open_chi2_log(const std::string& name) {
  // Switches on chi2 logging and restarts the line count that the calculation-reduction check
  // compares against.
  variables.writechi2flag = 1;
  variables.numberlineschi2 = 0;
  if (!functioncalling.chi2log.open(name)) stop_on_file(cannot_create_text(name));
}

// Errors from remove are collected in ec and ignored; a name that was never set is not removed.
void DriverLogs::delete_fit_log() {
  close_fit_log();
  std::error_code ec;
  if (!name_.empty()) std::filesystem::remove(name_, ec);
}

void DriverLogs::check_written() {
  if (fit_.is_open() && !fit_.flush()) {
    // The error block cannot go into the log that failed: the screen gets it.
    if (log_stream() == &fit_) set_log_stream(nullptr);
    stop_on_file(cannot_write_text(name_));
  }
  if (param_.is_open() && !param_.flush()) stop_on_file(cannot_write_text(parameter_log_name()));
}

void DriverLogs::close_chi2_and_parameter_logs() {
  const std::filesystem::path chi2 = functioncalling.chi2log.path();
  // A chi2 log that cannot be closed cleanly ends the run and names its path.
  if (!functioncalling.chi2log.close()) stop_on_file(cannot_write_text(chi2));
  if (functioncalling.parameterlog == &param_) functioncalling.parameterlog = nullptr;
  if (param_.is_open()) {
    param_.close();
    if (param_.fail()) stop_on_file(cannot_write_text(parameter_log_name()));
  }
  // The final model input files and the result follow only logs written whole.
  check_written();
}

void DriverLogs::write_end_lines() {
  if (!fit_.is_open()) return;
  // Closes the log with the end time and a rule of 150 dashes; it does nothing once the log is
  // closed.
  fit_ << '\n' << date_time("algorithm ends at Date: ") << "\n \n" << std::string(150, '-') << '\n';
  check_written();
}

void DriverLogs::close_fit_log() {
  // Detaches the global log stream before closing, so any later log write does not go to a closed
  // file.
  if (log_stream() == &fit_) set_log_stream(nullptr);
  if (!fit_.is_open()) return;
  fit_.close();
  if (fit_.fail()) stop_on_file(cannot_write_text(name_));
}

// Gives the cores a way to stop on a failed log write; it does nothing when no driver logs are
// open.
void check_logs_written() {
  if (g_open_logs) g_open_logs->check_written();
}

// ------------------------------------------------------------ steps

bool register_model(bool announce) {
  // The progress text appears only with printflag; on failure "done!" is never printed and the
  // line stays unfinished.
  announce = announce && variables.printflag;
  if (announce) out_stream() << std::string(9, ' ') << "Writing registration mask for the fit model .. " << std::flush;
  int status = 0;
  registrationmask(status);
  if (status != 0) return false;
  if (announce) out_stream() << "done!\n" << std::flush;
  return true;
}

Array<int, 1> take_fit_flags(int parameternumber) {
  Variables& V = variables;
  const int np = parameternumber;
  Array<int, 1> ia(np);
  int j = 0;
  for (int i = 1; i <= np; ++i)
    if (V.paramset(2, i) == 1.0) {
      ia(i) = 1;
      ++j;
    }
  // converterinfit lists the parameter index of each free parameter in turn: flags 0, 1, 1 give
  // converterinfit = 2, 3.
  V.converterinfit.allocate(j);
  for (int i = 1, k = 0; i <= np; ++i)
    if (ia(i)) V.converterinfit(++k) = i;
  // The free count comes from the sum of row 2 via free_parameter_count, not from j.
  V.numberfreeparameter = free_parameter_count(V.paramset, np);
  return ia;
}

void write_start_heading() {
  std::ostream& plog = parameter_log();
  plog << "  \n  \nInput file with start values of all parameters:\n" << std::string(46, '-') << "\n  \n";
  flush_logs();
}

namespace {

// The job directory as the banner shows it, with a final "/", the same
// whether or not the root ends in one.
std::string job_directory_shown() {
  const Variables& V = variables;
  try {
    // The banner shows the directory with a trailing "/"; if job_directory throws, the fallback
    // joins the trimmed root, "job_" and the job id.
    return job_directory(V.tempdirectory, V.jobid).string() + "/";
  } catch (const InputError&) {
    return trim(V.tempdirectory) + "job_" + std::to_string(V.jobid) + "/";
  }
}

}  // namespace

void write_banner(const DriverProfile& p, const std::string& method) {
  const Variables& V = variables;
  const std::string start = "Start " + p.name + " algorithm (" + trim(method) + " version) ..";
  // The screen receives the banner only with printflag; the log receives the start line either
  // way.
  if (V.printflag)
    write_block({" ", " ", indent(9, "Temporary files are stored in: " + job_directory_shown()),
                 " ", " ", indent(9, start), " "},
                kOut);
  write_block({indent(11, start), " "}, {Channel::Log});
}

void write_limit_lines(const DriverProfile& p, bool renormalized, double limit, const std::string& note) {
  const std::string label = renormalized ? "Renormalized limit for chi^2 = " : "Limit for chi^2 = ";
  const Block after_note{note, " ", " "};
  // The log always shows the limit 25 wide with 15 decimals; the screen uses the profile's width
  // and decimals.
  Block log{indent(11, label + fmt_es(limit, 25, 15))};
  for (const auto& l : blank_lines(p.limit_log_blanks)) log.push_back(l);
  // A core's note goes below the limit and is followed by two blank lines, in the log and on the
  // screen alike.
  if (!note.empty()) log.insert(log.end(), after_note.begin(), after_note.end());
  write_block(log, {Channel::Log});
  if (!variables.printflag) return;
  Block screen;
  if (p.limit_screen_blank_before) screen.push_back(" ");
  screen.push_back(indent(11, label + fmt_es(limit, p.limit_screen_width, p.limit_screen_decimals)));
  for (const auto& l : blank_lines(p.limit_screen_blanks)) screen.push_back(l);
  if (!note.empty()) screen.insert(screen.end(), after_note.begin(), after_note.end());
  write_block(screen, kOut);
}

bool result_set_exists(const JobArgs& args, int set) {
  // A negative qualitylimit counts as no result sets. The set must lie in 1..sets and within the
  // first extent of all three result arrays; otherwise a message is written and false returned,
  // without setting any status.
  const long sets = std::max(args.qualitylimit, 0);
  auto holds = [set](const auto& a) { return a.allocated() && set >= 1 && static_cast<size_t>(set) <= a.extent(1); };
  if (set >= 1 && set <= sets && holds(args.fitfunctionout) && holds(args.chi2values) &&
      holds(args.finalparameterset))
    return true;
  write_block({" ", "Error in subroutine MainAlg:",
               indent(2, "The job provides " + std::to_string(sets) +
                             " result set(s) (seventh command-line value); result set " + std::to_string(set) +
                             " cannot be written."),
               " "},
              kLogAndOut);
  return false;
}

void remove_plot_files() {
  std::filesystem::path dir;
  try {
    dir = job_directory(variables.tempdirectory, variables.jobid);
  } catch (const InputError&) {
    // Without a job directory nothing is removed and the run continues.
    return;  // no job directory known: nothing of ours to remove
  }
  for (const char* name : {"chi2_Values.dat", "Fit-Function_Values.dat", "experimental_data.dat"}) {
    std::error_code ec;
    std::filesystem::remove(dir / name, ec);  // one that is not there is fine
    if (ec) stop_on_file(cannot_remove_text(dir / name, ec));
  }
}

void end_live_plot(const DriverProfile& p, int plotiteration) {
  // The plot process ends only for profiles that end it and only when plotting was requested
  // (plotiteration 0).
  if (p.ends_plot && plotiteration == 0) end_plot_process();
}

// ------------------------------------------------------------ failures

void driver_failure(JobArgs& args, const Block& message) {
  // An empty message sets only the status.
  if (!message.empty()) write_block(message, kLogAndOut);
  args.status = kFailureStatus;
  g_last_status = kFailureStatus;
}

int last_driver_status() { return g_last_status; }
void set_last_driver_status(int status) { g_last_status = status; }

void free_model_layer() {
  Variables& V = variables;
  // Before modelinit the process count is not set yet; the workers still wait
  // for their first command and must be released all the same.
  if (V.totalnumberofthreads < 1) V.totalnumberofthreads = std::max(V.parallelizationflag, 1);
  int status = 0;
  modelparamfree(status);
  if (status == 0) return;
  // The log and screen texts differ ("expdatax" against "variables expdatax"); fatal ends the run
  // after the screen block.
  Block log{"", "Error in subroutine MainAlg:", indent(2, "Can not deallocate expdatax etc."), "",
            "deallocstatus = " + fmt_i(status, 4), " ", "Program aborted!"};
  write_block(log, {Channel::Log});
  fatal({" ", "Error in subroutine MainAlg:", indent(2, "Can not deallocate variables expdatax etc."), " ",
         "deallocstatus = " + fmt_i(status, 4), " "},
        kOut, " Program aborted!");
}

void set_parallelization_method_source(MethodTextFn fn) { g_method_source = fn; }

std::string parallelization_method_text() { return g_method_source ? g_method_source() : std::string("MPI"); }

// ------------------------------------------------------------ settings and results

namespace {

std::string setting_name(int k) { return "algorithm setting " + std::to_string(k); }

// A site out of range, or a table not yet allocated, counts as empty; otherwise the chi-square in
// column 1 decides.
bool site_filled(int s) {
  const auto& ps = variables.bestsitesparamset;
  if (!ps.allocated() || s < 1 || static_cast<size_t>(s) > ps.extent(1)) return false;
  return site_filled_chi2(ps(s, 1));
}

}  // namespace

// Counts leading filled sites only: with sites 1 and 2 filled, 3 empty and 4 filled, the result is
// 2.
int filled_sites(int reported) {
  int q = 0;
  while (q < reported && site_filled(q + 1)) ++q;
  return q;
}

double real_setting(const JobArgs& args, int k) {
  // A setting the job does not supply reads as 0.0; a supplied NaN or infinity throws, and
  // run_driver turns that into fail_early.
  if (k < 1 || static_cast<size_t>(k) > args.algorithmsettings.size()) return 0.0;
  const double v = args.algorithmsettings(k);
  if (!std::isfinite(v))
    throw DriverInputError("The " + setting_name(k) + " (= " + trim(free_form(v)) + ") is not a finite number.");
  return v;
}

int integer_setting(const JobArgs& args, int k) {
  const double v = real_setting(args, k);
  // trunc_to gives no value when the truncated setting does not fit an int, for example 3e10, and
  // that becomes a DriverInputError.
  const std::optional<int> n = trunc_to<int>(v);
  if (!n)
    throw DriverInputError("The " + setting_name(k) + " (= " + trim(free_form(v)) +
                           ") lies beyond the range of whole numbers.");
  return *n;
}

std::string no_valid_parameter_set_text() {
  return "The fit produced no valid parameter set: no parameter set within the limits was evaluated.";
}

namespace {

MemoryRequest parameter_block_request(const JobArgs& args, int nfit, int q, int vectors) {
  const std::int64_t np = args.parameternumber, nf = args.numberexpfiles, nl = args.maxexplength, ny = args.maxcoly;
  MemoryRequest r;
  // The terms match allocate_parameter_block in order: paramset, the two name/value string arrays
  // (their headers only), converterinfit, modelfunction, bestsitesparamset with the chi-square
  // column, and the two best-site tables.
  r.add({4, np}, sizeof(double));
  r.add({np}, 2 * sizeof(std::string));
  r.add({nfit}, sizeof(int));
  r.add({vectors, nf, ny, nl}, sizeof(double));
  r.add({q, std::int64_t{nfit} + 1}, sizeof(double));
  r.add({q, nf, nl, ny}, 2 * sizeof(double));
  return r;
}

}  // namespace

void allocate_parameter_block(const JobArgs& args, int nfit, int q, int vectors, const std::string& sites_input) {
  Variables& V = variables;
  const int np = args.parameternumber, nf = args.numberexpfiles, nl = args.maxexplength, ny = args.maxcoly;
  // The memory check comes before any allocation; the label names the input that set the counts,
  // by default command-line value 7.
  require_memory(parameter_block_request(args, nfit, q, vectors),
                 sites_input.empty() ? "The result-set count (command-line value 7 = " +
                                           std::to_string(args.qualitylimit) + ")"
                                     : sites_input,
                 std::to_string(q) + " best sites and " + std::to_string(vectors) +
                     " model-value slots of the parameter block");
  V.paramset = args.parametersetorg;
  V.fitparametername = args.fitparameternamelocal;
  V.fitparametervalue = args.fitparametervaluelocal;
  V.converterinfit.allocate(nfit);
  V.modelfunction.allocate(vectors, nf, ny, nl);
  V.chisqvalues.allocate(Dim{0, 0});
  V.bestsitesparamset.allocate(q, nfit + 1);
  // Every site starts with the empty marker, so site_filled reads false until the core stores that
  // site.
  for (int s = 1; s <= q; ++s) V.bestsitesparamset(s, 1) = kEmptySiteChi2;
  V.bestsitesmodelvalues.allocate(q, nf, nl, ny);
  V.bestsiteschi2values.allocate(q, nf, nl, ny);
  (void)np;
}

void take_start_values(Array<double, 1>& a) {
  const Variables& V = variables;
  // Reallocates only when the size differs from the parameter count; otherwise the values are
  // overwritten in place.
  if (a.size() != static_cast<size_t>(std::max(V.parameternumber, 0))) a.allocate(V.parameternumber);
  for (int i = 1; i <= V.parameternumber; ++i) a(i) = V.paramset(1, i);
}

std::vector<double> site_free_values(int s, int nfit) {
  std::vector<double> values(static_cast<size_t>(std::max(nfit, 0)));
  // Column 1 of a site holds its chi-square, so free value k sits in column k + 1.
  for (int k = 1; k <= nfit; ++k) values[static_cast<size_t>(k - 1)] = variables.bestsitesparamset(s, k + 1);
  return values;
}

std::vector<double> free_entries(const Array<double, 1>& a, const Array<int, 1>& ia) {
  std::vector<double> values;
  for (long i = 1; i <= static_cast<long>(std::min(ia.size(), a.size())); ++i)
    if (ia(i)) values.push_back(a(i));
  return values;
}

void set_free_entries(Array<double, 1>& a, const Array<int, 1>& ia, std::span<const double> values) {
  size_t k = 0;
  // Stops when the values run out; any free slots left over keep their old contents.
  for (long i = 1; i <= static_cast<long>(std::min(ia.size(), a.size())) && k < values.size(); ++i)
    if (ia(i)) a(i) = values[k++];
}

void evaluate_vectors(const Array<int, 1>& ia, Array<double, 1>& a, int nvec, int nfit,
                      const Array<double, 2>& vectors, Array<double, 1>& chi2, int nslices) {
  Variables& V = variables;
  // The cache is consulted only when calculation reduction is on, chi2 lines have been recorded
  // since the last check, and an installed model layer asks for it.
  if (V.usecalculationreduction && V.currentnumberlinescalcreduction > 0 && model_layer_installed() &&
      model_layer().consults_calculation_cache())
    checkcalculatedparametersets(nfit, nslices);
  modelcalcchifunctiongeneral(V.parameternumber, ia, a, nvec, nfit, V.numberexpfiles, V.maxexplength,
                              V.maxcoly, vectors, chi2);
  // Records the current chi2 line count, so the next check sees only lines logged after this
  // evaluation.
  V.currentnumberlinescalcreduction = V.numberlineschi2;
}

void evaluate_on_parameter_row(const Array<int, 1>& ia, int nvec, int nfit, const Array<double, 2>& vectors,
                               Array<double, 1>& chi2, int nslices) {
  Variables& V = variables;
  Array<double, 1> row;
  take_start_values(row);
  evaluate_vectors(ia, row, nvec, nfit, vectors, chi2, nslices);
  // The evaluation may change the row; the changed values go back to row 1 of paramset.
  for (int i = 1; i <= V.parameternumber; ++i) V.paramset(1, i) = row(i);
}

namespace {

// Site s once more through the model layer, on a copy of row 1 of paramset,
// so that the layer fills the site's model values.
void reevaluate_site(int s, const DriverRun& run) {
  Variables& V = variables;
  Array<double, 1> a;
  take_start_values(a);
  const std::vector<double> values = site_free_values(s, run.nfit);
  Array<double, 2> vector(1, run.nfit);
  for (int k = 1; k <= run.nfit; ++k) vector(1, k) = values[static_cast<size_t>(k - 1)];
  Array<double, 1> chi2(1);
  const bool around = run.profile->plot_flag_around_reevaluation;
  // reevaluates requires the flag to be 0, so setting it back to 0 afterwards restores its earlier
  // value.
  if (around) V.plotiterationflag = 1;
  evaluate_vectors(run.ia, a, 1, run.nfit, vector, chi2);
  if (around) V.plotiterationflag = 0;
}

bool reevaluates(const DriverProfile& p, int s) {
  const Variables& V = variables;
  switch (p.reevaluation) {
    case Reevaluation::None: return false;
    case Reevaluation::SiteOneWithoutPlot: return s == 1 && !V.plotiterationflag;
    case Reevaluation::SitesWithoutPlotUnstored: return !V.plotiterationflag && V.dontstoremodelfuncvaluesflag;
  }
  return false;
}

}  // namespace

bool copy_best_sites(JobArgs& args, const DriverRun& run) {
  Variables& V = variables;
  const DriverProfile& p = *run.profile;
  // Single-site profiles report only site 1.
  const int reported = p.multi_site ? V.qualitylimit : 1;
  int q = filled_sites(reported);
  // No filled site means no usable parameter set: the status is set and nothing is copied.
  if (q == 0) {
    driver_failure(args, {" ", "Error in subroutine MainAlg:", indent(2, no_valid_parameter_set_text()), " "});
    return false;
  }
  // Never copies more sites than the job has result sets.
  if (q > std::max(args.qualitylimit, 0)) q = std::max(args.qualitylimit, 0);
  // Rows past q keep zeros instead of values from an earlier run.
  args.fitfunctionout.fill(0.0);
  args.chi2values.fill(0.0);
  for (int s = 1; s <= q; ++s) {
    // Re-evaluation comes before the copy so that the best-site tables hold this site's model
    // values.
    if (reevaluates(p, s)) reevaluate_site(s, run);
    for (int k = 1; k <= V.maxcoly; ++k)
      for (int j = 1; j <= V.maxexplength; ++j)
        for (int i = 1; i <= V.numberexpfiles; ++i) {
          args.fitfunctionout(s, i, j, k) = V.bestsitesmodelvalues(s, i, j, k);
          args.chi2values(s, i, j, k) = V.bestsiteschi2values(s, i, j, k);
        }
  }
  if (p.multi_site) {
    // The Genetic profile keeps the job's count, so its unfilled sets come back as zeros; the
    // internal count drops to q for every multi-site profile.
    if (p.lowers_result_set_count) args.qualitylimit = q;
    V.qualitylimit = q;
  }
  return true;
}

void write_final_input_files(const JobArgs& args, const DriverRun& run, std::span<const double> a, int site,
                             int sites, int xflag) {
  const Variables& V = variables;
  // Every x value passed to writeparameter is zero.
  const std::vector<double> xvalues(static_cast<size_t>(std::max(V.maxcolx, 0)), 0.0);
  for (int i = 1; i <= V.numberinputfiles; ++i) {
    const std::string name = final_input_file_name(run.fitlogname, functioncalling.fitfktinput(i), *run.profile,
                                                   args.numberalgorithmcalls, args.algorithmcallindex, site, sites);
    // The file holds the fit's answer: it is there whole or not at all.
    WholeFile out(name);
    if (!out.is_open()) stop_on_file(cannot_create_text(name));
    writeparameter(out.out(), xflag, V.maxcolx, xvalues, V.parameternumber, a, i);
    if (!out.finish()) stop_on_file(incomplete_file_removed_text(name));
  }
}

void DriverCore::sort_chi2_log() {
  const Variables& V = variables;
  Array<double, 1> a;
  take_start_values(a);
  // The chi2 log is sorted with the fit flags and the current start values, both passed as spans
  // over their arrays.
  sortchi2file(run_.nfit, V.parameternumber, std::span<const int>(run_.ia.data(), run_.ia.size()),
               std::span<const double>(a.data(), a.size()));
}

void DriverCore::write_final_files(const JobArgs& args, const std::string&) {
  const Variables& V = variables;
  // Writes one set of final input files per reported site, each from its row of finalparameterset.
  const int q = run_.profile->multi_site ? V.qualitylimit : 1;
  std::vector<double> row(static_cast<size_t>(std::max(V.parameternumber, 0)));
  for (int s = 1; s <= q; ++s) {
    for (int i = 1; i <= V.parameternumber; ++i) row[i - 1] = args.finalparameterset(s, i);
    write_final_input_files(args, run_, row, s, q);
  }
}

// ------------------------------------------------------------ the run

namespace {

void finish(JobArgs& args, const DriverProfile& p, DriverCore& core, DriverLogs& logs, bool ok) {
  // The order is end lines, plot files, live plot, core arrays, model layer (which also releases
  // the workers) and finally the fit log, so every step before it can still log.
  logs.write_end_lines();
  if (p.removes_plot_files) remove_plot_files();
  end_live_plot(p, args.plotiteration);
  core.free_arrays();
  free_model_layer();
  logs.close_fit_log();
  if (ok && variables.printflag)
    write_block({" ", " ", indent(9, "Finished " + p.name + " algorithm!"), " ", " "}, kOut);
}

// A failure before the model layer starts: message, status, the logs closed
// as at every end, the workers released.
void fail_early(JobArgs& args, const DriverProfile& p, DriverCore& core, DriverLogs& logs, const std::string& text) {
  driver_failure(args, {" ", "Error in subroutine MainAlg:", indent(2, text), " "});
  // Closes the chi2 and parameter logs before finish, exactly as the normal path does.
  logs.close_chi2_and_parameter_logs();
  finish(args, p, core, logs, false);
}

// A fit without free parameter: the fixed set once, as site 1 and as the
// first result parameter set.
void evaluate_fixed_set(JobArgs& args, const DriverRun& run) {
  Variables& V = variables;
  const int np = V.parameternumber;
  Array<double, 1> a;
  take_start_values(a);
  // With no free parameter the one vector has zero columns.
  Array<double, 2> vector(1, 0);
  Array<double, 1> chi2(1);
  report_on_screen({" ", indent(11, "No free parameter to optimize!"), " "});
  write_block({indent(11, "No free parameter to optimize!"), " "}, {Channel::Log});
  evaluate_vectors(run.ia, a, 1, 0, vector, chi2);
  // A fixed set produces one result, so no more than one set is reported.
  if (V.qualitylimit > 1) V.qualitylimit = 1;
  // Copied only when the result array has at least one row.
  if (args.finalparameterset.allocated() && args.finalparameterset.extent(1) >= 1)
    for (int i = 1; i <= np; ++i) args.finalparameterset(1, i) = V.paramset(1, i);
}

}  // namespace

void run_driver(JobArgs& args, const DriverProfile& p, DriverCore& core) {
  Variables& V = variables;
  // Both statuses start at 0, so a status left from an earlier run does not survive.
  g_last_status = 0;
  args.status = 0;
  set_run_step("storing the job");
  store_job_values(args, core.qualitylimit(args));

  DriverLogs logs;
  set_run_step("opening the logs");
  // The logs open before the settings are read, so any error block from that point on reaches the
  // log.
  logs.open(args, p);
  DriverRun& run = core.run_;
  // Clears the run state left by any earlier run of this core.
  run = DriverRun{};
  run.profile = &p;
  run.fitlogname = logs.fit_log_name();

  // Bad settings and a job without result set end here, before any
  // evaluation.
  set_run_step("reading the algorithm settings");
  try {
    core.store_settings(args);
  } catch (const DriverInputError& e) {
    fail_early(args, p, core, logs, e.what());
    return;
  }
  if (p.needs_result_set && args.qualitylimit < 1) {
    fail_early(args, p, core, logs,
               "The job asks for " + std::to_string(args.qualitylimit) +
                   " result sets (seventh command-line value); at least one is needed.");
    return;
  }

  set_run_step("storing the observations");
  store_observations(args, p);
  // The free count is taken from the job's own table before allocation; take_fit_flags later
  // recounts it into numberfreeparameter.
  run.nfit = free_parameter_count(args.parametersetorg, args.parameternumber);
  V.gradientflag = 0;
  V.usecalculationreduction = p.use_calculation_reduction ? 1 : 0;
  V.currentnumberlinescalcreduction = 0;
  set_run_step("allocating the parameter block");
  try {
    core.allocate_parameters(args, run.nfit);
  } catch (const std::bad_alloc& e) {
    allocation_failure(p, false, refusal_line(e));
  }

  set_run_step("reading the registration files");
  // The registration must succeed before the fit flags are taken and the model layer is
  // initialised.
  if (!register_model()) {
    fail_early(args, p, core, logs, "The registration files of the job could not be read; the fit does not run.");
    return;
  }

  run.ia = take_fit_flags(args.parameternumber);
  core.take_fit_flags(run.ia);
  set_run_step("initialising the model layer");
  modelinit();
  write_banner(p, parallelization_method_text());
  run.limit = chi2_limit(V.renormalizedchi2 != 0, args.chi2limit);
  write_limit_lines(p, V.renormalizedchi2 != 0, run.limit, core.limit_note());
  if (p.start_heading == StartHeading::BeforeCore) write_start_heading();

  set_run_step("running the " + p.name + " algorithm");
  int status = 0;
  // Without free parameters the frame evaluates the fixed set itself, unless the profile leaves
  // that to its core.
  if (run.nfit == 0 && !p.core_handles_empty_fit) {
    evaluate_fixed_set(args, run);
    status = core.after_fixed_set(args);
  } else
    status = core.run(args, run.limit);
  set_run_step("copying the results");
  // copy_results runs only when the core reported 0.
  const bool ok = status == 0 && core.copy_results(args);
  // The chi2 log is sorted only on success with sortchi2flag 1, and before the logs close.
  if (ok && args.sortchi2flag == 1) core.sort_chi2_log();
  logs.close_chi2_and_parameter_logs();
  if (ok) {
    // Results are written back and final files created only on success; finish runs either way.
    core.write_back(args);
    set_run_step("writing the final model input files");
    core.write_final_files(args, logs.fit_log_name());
  }
  set_run_step("ending the run");
  finish(args, p, core, logs, ok);
}

}  // namespace velor
