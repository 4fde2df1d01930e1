/*
 * Runs the external model program once for one parameter vector and reads its output into the
 * caller's slot of variables.atoncefunction. fitfunctionatonce zeroes that slot and calls
 * callfitfunctionatonce, which makes the run directory, copies the start script, writes the model
 * input files and, if set up, the x-data file, runs the start command there, then reads the output
 * files and removes the directory. With OpenMP threads each thread has its own slot and directory;
 * under MPI the directory is named by the rank while the slot stays 0. Failures to create or write
 * end the run; a failed command or removal only warns.
 */
#include "framework/external_run.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "framework/functioncalling.h"
#include "framework/model_input.h"
#include "framework/output_reader.h"
#include "framework/registration.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/text.h"

namespace velor {

namespace fs = std::filesystem;

namespace {

int omp_thread_number() {
#ifdef _OPENMP
  // Without OpenMP every caller is thread 0.
  return omp_get_thread_num();
#else
  return 0;
#endif
}

bool threads_share_runs() {
  // Only parallezitionmethod 1 with more than one used thread gives threads separate slots.
  return variables.parallezitionmethod == 1 && functioncalling.numberofusedthreads > 1;
}

[[noreturn]] void fail_path(const std::string& what, const fs::path& path, const std::string& why) {
  fatal({" ", indent(3, "Error in subroutine FitFunctionAtOnce:"), indent(3, what), indent(5, path.string()),
         indent(3, why), " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

void make_run_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An existing directory is accepted; an error, or a non-directory at that path, ends the run.
  if (ec || !fs::is_directory(dir)) fail_path("Can not create the run directory", dir, ec.message());
}

void copy_start_script(const fs::path& dir) {
  const std::string script = trim(functioncalling.pathstartscript);
  if (script.empty()) return;
  const fs::path from(script);
  const fs::path to = dir / from.filename();
  std::error_code ec;
  // The script keeps its file name inside the run directory and replaces an earlier copy there.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) fail_path("Can not copy the start script " + from.string() + " to", to, ec.message());
}

// Opens, fills through `write` and closes one file; any failure ends the run.
template <class Write>
void write_file(const fs::path& path, const std::string& what, Write write) {
  std::ofstream out(path, std::ios::trunc);
  if (!out.is_open()) fail_path("Can not create the " + what, path, "the file can not be opened for writing");
  write(out);
  out.close();
  // The close is checked too, since buffered writes may fail only then.
  if (!out) fail_path("Can not write the " + what, path, "writing failed");
}

void write_input_files(const fs::path& dir, int ma, std::span<const double> a) {
  const Variables& v = variables;
  double total = 0.0;
  // The point count of all observation files is handed to writeparameter as a one-element array;
  // files of 100 and 50 points give 150.
  for (int f = 1; f <= v.numberexpfiles; ++f) total += v.lengthexpdata(f);
  const double posdataexp[1] = {total};
  for (int i = 1; i <= v.numberinputfiles; ++i) {
    const fs::path path = join(dir, trim(functioncalling.fitfktinput(i)));
    write_file(path, "model input file", [&](std::ostream& out) {
      writeparameter(out, 1, 1, std::span<const double>(posdataexp, 1), ma, a, i);
    });
  }
}

void run_start_command(const fs::path& dir) {
  const std::string command = trim(functioncalling.execommandstartscript);
  const ProcessResult r = run_shell_in_dir(command, dir);
  // Only a shell that could not be started ends the run.
  if (!r.started)
    fail_path("Can not start the shell for the start command \"" + command + "\" in", dir,
              "the process could not be created");
  if (r.ok()) return;
  // A signal is reported in preference to the exit status.
  const std::string how = r.signal != 0 ? "was ended by signal " + std::to_string(r.signal)
                                        : "ended with exit status " + std::to_string(r.exit_status);
  write_block({" ", indent(3, "WARNING in subroutine FitFunctionAtOnce:"),
               indent(3, "The start command of the external model program"), indent(5, command),
               indent(3, how + " (run directory " + dir.string() + ")."),
               indent(3, "Its output files are read as far as they exist."), " "},
              kErrAndLog);
}

void report_kept_directory(const fs::path& dir) {
  write_block({" ", indent(3, "The debug flag of the registration is set: the model program ran once"),
               indent(3, "and its run directory is kept with all its files:"), indent(5, dir.string()),
               indent(3, "The program stops now."), " "},
              kErrAndLog);
}

// The directory is removed only when it is this caller's run directory: the
// directory number below the job directory, and a directory of its own (not a
// link to somewhere else).
bool is_own_run_directory(const fs::path& dir) {
  fs::path d = dir;
  // A trailing separator leaves an empty file name, so the last real component is used;
  // ".../job/3/" becomes ".../job/3".
  if (!d.has_filename()) d = d.parent_path();
  const std::string number = std::to_string(getthreadnumberfortempdir());
  if (d.filename() != number) return false;
  std::error_code ec;
  // symlink_status does not follow a link, so a link bearing the run directory's name is refused.
  const fs::file_status st = fs::symlink_status(d, ec);
  if (ec || !fs::is_directory(st)) return false;
  const fs::path real_job = fs::canonical(job_directory(), ec);
  if (ec) return false;
  const fs::path real_dir = fs::canonical(d, ec);
  // Canonical paths are compared so that a directory reached through links elsewhere is not taken
  // as the job directory's child.
  return !ec && real_dir.parent_path() == real_job && real_dir.filename() == number;
}

void remove_run_directory(const fs::path& dir) {
  if (!is_own_run_directory(dir)) {
    write_block({" ", indent(3, "WARNING in subroutine FitFunctionAtOnce:"),
                 indent(3, "The run directory is not removed, it is not this process's directory below the job directory:"),
                 indent(5, dir.string()), " "},
                kErrAndLog);
    return;
  }
  std::error_code ec;
  // A failed removal only warns and the run goes on.
  fs::remove_all(dir, ec);
  if (ec)
    write_block({" ", indent(3, "WARNING in subroutine FitFunctionAtOnce:"),
                 indent(3, "Can not remove the run directory"), indent(5, dir.string()), indent(3, ec.message()), " "},
                kErrAndLog);
}

void callfitfunctionatonce(int& status, int ma, std::span<const double> a, int nf, int nl, int ny, int ncolx) {
  status = 0;
  const fs::path dir = run_directory();
  make_run_directory(dir);
  copy_start_script(dir);
  // Input files must exist before the start command runs, and output is read before the directory
  // is removed; the x-data file is written only when an input data path is set.
  write_input_files(dir, ma, a);
  if (!trim(functioncalling.inputdatapath).empty()) writedataforfitfunction();
  run_start_command(dir);
  // In debug mode no output is read and the directory stays.
  if (functioncalling.debugflag) {
    report_kept_directory(dir);
    status = 1;
    return;
  }
  readdataoffitfunction(variables.atoncefunction, variables.numberoutputfiles,
                        std::max(functioncalling.numberofusedthreads, 1), nf, nl, ny, ncolx);
  remove_run_directory(dir);
}

}  // namespace

// Under MPI the slot is 0 because each process has its own array, while its directory is the rank.
int getthreadnumber() { return threads_share_runs() ? omp_thread_number() : 0; }

int getthreadnumberfortempdir() {
  switch (variables.parallezitionmethod) {
    case 1: return functioncalling.numberofusedthreads > 1 ? omp_thread_number() : 0;
    case 2: return variables.myrankofmpi;
    default: return 0;
  }
}

double expsave(double x) {
  // The negated test also catches NaN, which becomes 700.
  if (!(x < 700.0)) x = 700.0;
  return std::exp(x);
}

fs::path run_directory() { return job_directory() / std::to_string(getthreadnumberfortempdir()); }

void writedataforfitfunction() {
  const Variables& v = variables;
  const std::string name = xdata_file_name(functioncalling.inputdatapath);
  if (name.empty()) return;
  const fs::path path = join(run_directory(), name);
  write_file(path, "x-data file", [&](std::ostream& out) {
    for (int f = 1; f <= v.numberexpfiles; ++f) {
      for (int p = 1; p <= v.lengthexpdata(f); ++p) {
        std::string line;
        // One line per point with its x columns in order; the observation files follow one another
        // without a separator.
        for (int c = 1; c <= v.numberxcolumns(f); ++c) line += list_item(v.expdatax(f, p, c));
        out << line << '\n';
      }
    }
  });
}

void fitfunctionatonce(int& status, int ma, std::span<const double> a, int nf, int nl, int ny, int ncolx) {
  Array<double, 4>& slots = variables.atoncefunction;
  const int slot = getthreadnumber();
  // Every file, output and point of the caller's slot is cleared so that output not read back
  // leaves zeros.
  if (slots.allocated())
    for (long f = slots.lbound(2); f <= slots.ubound(2); ++f)
      for (long j = slots.lbound(3); j <= slots.ubound(3); ++j)
        for (long p = slots.lbound(4); p <= slots.ubound(4); ++p) slots(slot, f, j, p) = 0.0;
  callfitfunctionatonce(status, ma, a, nf, nl, ny, ncolx);
}

}  // namespace velor
