/*
 * Drives a job's input: eight integers from the command line size every job array, the general job
 * file then fills the observation data and parameter texts, and the specific job file fills one
 * algorithm call's settings and parameter table before it is deleted. allocate_job_arrays must run
 * before either reader, because the readers loop over the counts and maxima it stores in the job
 * and write into the arrays it allocates. A malformed or out-of-range record ends the reading with
 * an InputError naming the file and record. Before any allocation the arrays' byte total is
 * checked, naming the command-line value that contributes most.
 */
#include "starter/job_files.h"

#include <cstdint>
#include <sstream>
#include <system_error>

#include "support/format.h"
#include "support/memory_limit.h"
#include "support/text.h"

namespace velor {

namespace {

// Indexed by argument position minus one, both for the error texts of read_command_line and for
// the memory check's message.
const char* const kCommandLineNames[8] = {"numberexpfiles",  "maxexplength",    "maxcolx", "maxcoly",
                                          "maxnumberranges", "parameternumber", "result sets", "jobid"};

// Every reading error carries the file's name and the current record number, so the user can find
// the faulty line.
[[noreturn]] void fail_at(const ListReader& r, const std::string& what) {
  throw InputError("file " + r.name() + ", record " + std::to_string(r.record()) + ": " + what);
}

// One text record as a field of `width` characters. Trailing blanks are
// padding; anything longer than the field would be lost, so it is refused.
std::string read_text(ListReader& r, size_t width, const std::string& what) {
  std::string t = trim_right(r.read_line());
  if (t.size() > width)
    fail_at(r, what + " has " + std::to_string(t.size()) + " characters, more than its field of " +
                   std::to_string(width));
  return t;
}

// A negative maximum is treated as 0, so any positive count is refused against it; for example
// maxcolx = -1 with one x column fails.
int at_least_zero(int n) { return n < 0 ? 0 : n; }

// A per-file count above its maximum would send every loop over the file
// beyond the job arrays; a negative one would size the driver's and the
// model's arrays from a negative number.
void check_count(const ListReader& r, int file, const char* what, int count, int maximum, const char* max_name) {
  const std::string head =
      std::string(what) + " of observation file " + std::to_string(file) + " is " + std::to_string(count);
  if (count < 0) fail_at(r, head + "; a count cannot be negative");
  if (count > at_least_zero(maximum)) fail_at(r, head + ", more than " + max_name + " = " + std::to_string(maximum));
}

// Reads one record of four counts per observation file and checks each against its command-line
// maximum at once, so a bad count stops the reading before any observation block is read.
void read_counts(ListReader& r, JobArgs& job) {
  for (int i = 1; i <= job.numberexpfiles; ++i) {
    r.read(job.lengthexpdataorg(i), job.numberxcolumnsorg(i), job.numberycolumnsorg(i), job.numberrangesorg(i));
    check_count(r, i, "number of points", job.lengthexpdataorg(i), job.maxexplength, "maxexplength");
    check_count(r, i, "number of x columns", job.numberxcolumnsorg(i), job.maxcolx, "maxcolx");
    check_count(r, i, "number of y columns", job.numberycolumnsorg(i), job.maxcoly, "maxcoly");
    check_count(r, i, "number of ranges", job.numberrangesorg(i), job.maxnumberranges, "maxnumberranges");
  }
}

// Reads the full padded block of maxexplength points and maxnumberranges ranges for every file,
// whatever that file's own counts are, so the record layout is fixed by the command line alone.
void read_observation_block(ListReader& r, JobArgs& job, int i) {
  for (int j = 1; j <= job.maxexplength; ++j) {
    for (int k = 1; k <= job.maxcolx; ++k) r.read(job.expdataxorg(i, j, k));
    for (int k = 1; k <= job.maxcoly; ++k) r.read(job.expdatayorg(i, j, k), job.expdataerrororg(i, j, k));
  }
  for (int n = 1; n <= job.maxnumberranges; ++n)
    for (int k = 1; k <= job.maxcolx; ++k) r.read(job.minrangeorg(i, n, k), job.maxrangeorg(i, n, k));
}

// Appends the parameter's name only when fitparameternamelocal has an entry at p.
std::string parameter_label(const JobArgs& job, int p) {
  std::string label = "parameter " + std::to_string(p);
  if (job.fitparameternamelocal.contains(p)) label += " (\"" + trim(job.fitparameternamelocal(p)) + "\")";
  return label;
}

// Row 2 of the parameter table counts the free parameters and every map
// from free parameters to the list relies on it holding exactly 0 or 1.
void check_fit_flag(const ListReader& r, const JobArgs& job, int p) {
  const double flag = job.parametersetorg(2, p);
  if (flag != 0.0 && flag != 1.0)
    fail_at(r, "fit flag of " + parameter_label(job, p) + " is " + trim(free_form(flag)) + "; it must be 0 or 1");
}

// The bytes of the job arrays, in 64 bits (a negative value counts as 0).
MemoryRequest job_array_request(const CommandLineValues& c) {
  // Widened to 64 bits so the products below cannot overflow int; each add names one group of
  // arrays by its extents and element bytes, matching allocate_job_arrays term by term apart from
  // the fixed 15 algorithm settings.
  const std::int64_t c1 = c.numberexpfiles, c2 = c.maxexplength, c3 = c.maxcolx, c4 = c.maxcoly;
  const std::int64_t c5 = c.maxnumberranges, c6 = c.parameternumber, c7 = c.qualitylimit;
  MemoryRequest r;
  r.add({c1}, 4 * sizeof(int));
  r.add({c1, c2, c3}, sizeof(double));
  r.add({c1, c2, c4}, 2 * sizeof(double));
  r.add({c1, c5, c3}, 2 * sizeof(double));
  r.add({4, c6}, sizeof(double));
  r.add({c7, c6}, sizeof(double));
  r.add({c6}, 2 * sizeof(std::string));
  r.add({c7, c1, c2, c4}, 2 * sizeof(double));
  return r;
}

// Takes a position from 1 to 8, in the order of kCommandLineNames.
int command_line_value(const CommandLineValues& c, int position) {
  const int v[8] = {c.numberexpfiles,  c.maxexplength,    c.maxcolx,      c.maxcoly,
                    c.maxnumberranges, c.parameternumber, c.qualitylimit, c.jobid};
  return v[position - 1];
}

// An overflowed total counts as 2^64 bytes, above any total that can be held, so setting to 1 a
// value that caused the overflow gives the largest cut.
long double bytes_or_beyond(const MemoryRequest& r) { return r.overflowed() ? 0x1p64L : r.bytes(); }

// The command-line value that sizes the job arrays most: the one whose
// replacement by 1 takes the most bytes off.
int largest_sizing_value(const CommandLineValues& c) {
  int best = 1;
  long double best_cut = -1.0L;
  const long double total = bytes_or_beyond(job_array_request(c));
  // Example: numberexpfiles 2, maxexplength 1000, maxcolx 1, maxcoly 1, qualitylimit 5 make
  // fitfunctionout and chi2values 5*2*1000*1*16 = 160000 bytes; maxexplength = 1 shrinks them to
  // 160 bytes and shrinks the x, y and error arrays as well, so position 2 is chosen. Position 8,
  // jobid, is not tried because it sizes no array.
  for (int position = 1; position <= 7; ++position) {
    CommandLineValues one = c;
    int* v[7] = {&one.numberexpfiles,  &one.maxexplength,    &one.maxcolx,     &one.maxcoly,
                 &one.maxnumberranges, &one.parameternumber, &one.qualitylimit};
    *v[position - 1] = 1;
    const long double cut = total - bytes_or_beyond(job_array_request(one));
    // The strict comparison keeps the earliest position when two cuts are equal.
    if (cut > best_cut) {
      best_cut = cut;
      best = position;
    }
  }
  return best;
}

// The job arrays are sized by the command line alone: a size no machine can
// hold is refused before any of them is allocated, naming the value.
void check_job_array_size(const CommandLineValues& c) {
  const int k = largest_sizing_value(c);
  std::string values;
  // The message lists values 1 to 7 only; jobid sizes nothing.
  for (int position = 1; position <= 7; ++position)
    values += (position > 1 ? ", " : "") + std::to_string(command_line_value(c, position));
  require_memory(job_array_request(c),
                 "Command-line value " + std::to_string(k) + " (" + kCommandLineNames[k - 1] + " = " +
                     std::to_string(command_line_value(c, k)) + ")",
                 "the job arrays for the command-line values 1 to 7 = " + values);
}

}  // namespace

std::string getargument(int argc, char** argv, int position) {
  // Out-of-range positions and null entries give an empty string instead of failing; position 0,
  // the program name, also counts as out of range.
  if (position < 1 || position >= argc || argv[position] == nullptr) return std::string();
  return argv[position];
}

CommandLineValues read_command_line(int argc, char** argv) {
  int v[8] = {};
  for (int position = 1; position <= 8; ++position) {
    const std::string name = "command-line argument " + std::to_string(position) + " (" +
                             kCommandLineNames[position - 1] + ")";
    // Reports how many arguments were given; for example five arguments give "got 5".
    if (position >= argc)
      throw InputError(name + " is missing: the program needs eight integers, got " + std::to_string(argc - 1));
    std::istringstream in(getargument(argc, argv, position));
    ListReader r(in, name);
    // The ListReader's own error is replaced by one that quotes the raw argument text.
    try {
      r.read(v[position - 1]);
    } catch (const InputError&) {
      throw InputError(name + " \"" + getargument(argc, argv, position) + "\" is not an integer");
    }
  }
  return CommandLineValues{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

void allocate_job_arrays(JobArgs& job, const CommandLineValues& c) {
  // The size check comes before any member is set or any array is allocated.
  check_job_array_size(c);
  job.numberexpfiles = c.numberexpfiles;
  job.maxexplength = c.maxexplength;
  job.maxcolx = c.maxcolx;
  job.maxcoly = c.maxcoly;
  job.maxnumberranges = c.maxnumberranges;
  job.parameternumber = c.parameternumber;
  job.qualitylimit = c.qualitylimit;
  job.jobid = c.jobid;

  const int c1 = c.numberexpfiles, c2 = c.maxexplength, c3 = c.maxcolx, c4 = c.maxcoly;
  const int c5 = c.maxnumberranges, c6 = c.parameternumber, c7 = c.qualitylimit;
  job.lengthexpdataorg.allocate(c1);
  job.numberxcolumnsorg.allocate(c1);
  job.numberycolumnsorg.allocate(c1);
  job.numberrangesorg.allocate(c1);
  job.expdataxorg.allocate(c1, c2, c3);
  job.expdatayorg.allocate(c1, c2, c4);
  job.expdataerrororg.allocate(c1, c2, c4);
  job.minrangeorg.allocate(c1, c5, c3);
  job.maxrangeorg.allocate(c1, c5, c3);
  job.parametersetorg.allocate(4, c6);
  job.finalparameterset.allocate(c7, c6);
  job.fitparameternamelocal.allocate(c6);
  job.fitparametervaluelocal.allocate(c6);
  job.fitfunctionout.allocate(c7, c1, c2, c4);
  job.chi2values.allocate(c7, c1, c2, c4);
  // Fifteen entries, matching the single record of fifteen settings read by
  // read_specific_job_file.
  job.algorithmsettings.allocate(15);
}

void read_general_job_file(const std::filesystem::path& path, JobArgs& job) {
  // The records come in this order: six header integers, the counts, one observation block per
  // file, five text records, and then a name text and a value text for each parameter.
  ListReader r = ListReader::open(path);
  r.read(job.printflag);
  r.read(job.numberalgorithmcalls);
  r.read(job.numberinputfiles);
  r.read(job.numberoutputfiles);
  r.read(job.maxinputlines);
  r.read(job.maxparameter);
  read_counts(r, job);
  for (int i = 1; i <= job.numberexpfiles; ++i) read_observation_block(r, job, i);
  job.fitlog = read_text(r, kPathWidth, "the log file path");
  job.calculationmethodorg = read_text(r, kMethodWidth, "the calculation method");
  job.pathstartscriptorg = read_text(r, kPathWidth, "the start script path");
  job.execommandstartscriptorg = read_text(r, kPathWidth, "the start command");
  job.currentpathorg = read_text(r, kPathWidth, "the current path");
  for (int p = 1; p <= job.parameternumber; ++p) {
    job.fitparameternamelocal(p) = read_text(r, kNameWidth, "the name of parameter " + std::to_string(p));
    job.fitparametervaluelocal(p) = read_text(r, kNameWidth, "the value text of parameter " + std::to_string(p));
  }
}

void read_specific_job_file(const std::filesystem::path& path, JobArgs& job) {
  {
    // The reader lives in this inner scope so that the file is closed before it is removed below.
    ListReader r = ListReader::open(path);
    r.read(job.lastalgorithmflag);
    r.read(job.maxiterations);
    r.read(job.parallelizationflag);
    r.read(job.detchi2);
    r.read(job.plotiteration);
    r.read(job.plottypeglobal);
    r.read(job.renormalizedchi2);
    r.read(job.algorithmcallindex);
    r.read(job.sortchi2flag);
    r.read(job.chi2limit);
    {
      auto& s = job.algorithmsettings;
      r.read(s(1), s(2), s(3), s(4), s(5), s(6), s(7), s(8), s(9), s(10), s(11), s(12), s(13), s(14), s(15));
    }
    for (int p = 1; p <= job.parameternumber; ++p) {
      auto& t = job.parametersetorg;
      r.read(t(1, p), t(2, p), t(3, p), t(4, p));
      // Checked row by row, so the error names the record and the parameter that hold the bad
      // flag.
      check_fit_flag(r, job, p);
    }
    job.xaxislabel = read_text(r, kLabelWidth, "the x-axis label");
    job.yaxislabel = read_text(r, kLabelWidth, "the y-axis label");
    job.zaxislabel = read_text(r, kLabelWidth, "the z-axis label");
  }
  // The front-end writes a new specific file for every algorithm call.
  std::error_code ec;
  // A file that is already gone also fails, because remove then returns false without setting an
  // error code.
  if (!std::filesystem::remove(path, ec) || ec)
    throw InputError("cannot delete file " + path.string() + (ec ? ": " + ec.message() : std::string()));
}

}  // namespace velor
