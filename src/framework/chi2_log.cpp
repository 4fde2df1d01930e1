/*
 * Keeps the fit's chi-square log on disk. Chi2LogFile holds one append stream, the byte count
 * written_ and the regular_ flag fixed at open; chi2_log_line builds each line and
 * write_chi2_log_line appends it. Readers flush first through flush_chi2_log_or_stop, then
 * read_chi2_log_lines takes back at most written_ bytes through a separate non-blocking
 * descriptor, and parse_chi2_log_line turns a line into numbers. sortchi2file chains these steps:
 * flush, read, parse, sort by chi-square, drop repeated sets and rewrite the file whole, after
 * which appending goes on behind the new text.
 */
#include "framework/chi2_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <sstream>

#include "framework/functioncalling.h"
#include "framework/parameter_display.h"
#include "framework/sorting.h"
#include "framework/variables.h"
#include "support/array.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/messages.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace velor {

bool Chi2LogFile::open(const std::filesystem::path& path) {
  // Closing first drops any earlier stream, so a reopened log starts with a zero byte count.
  close();
  path_ = path;
  written_ = 0;
  out_.open(path, std::ios::out | std::ios::trunc);
  // regular_ is fixed once per open: later reads and rewrites are allowed only when the open
  // succeeded and keeps_its_content(path) holds.
  regular_ = out_.is_open() && keeps_its_content(path);
  return out_.is_open();
}

bool Chi2LogFile::close() {
  // A stream that failed stays failed, also one whose reopening failed.
  bool whole = !out_.fail();
  if (out_.is_open()) {
    out_.close();
    whole = whole && !out_.fail();
  }
  // Clearing the flags after the result is taken lets a later open on this object start without an
  // earlier failure.
  out_.clear();
  return whole;
}

void Chi2LogFile::append(const std::string& line) {
  if (!out_.is_open()) return;
  out_ << line << '\n';
  // The count includes the added line end, so a 3-character line adds 4; read_chi2_log_lines uses
  // this total as its byte limit.
  written_ += line.size() + 1;
}

bool Chi2LogFile::flush() {
  // With no open stream nothing is buffered, so this counts as success.
  if (!out_.is_open()) return true;
  out_.flush();
  return !out_.fail();
}

bool Chi2LogFile::rewrite(const std::string& text) {
  // An empty path means open was never called, so there is no log to rewrite and nothing failed.
  if (path_.empty()) return true;
  if (!regular_) return false;
  close();
  out_.open(path_, std::ios::out | std::ios::trunc);
  out_ << text;
  out_.flush();
  // The byte count restarts at the text's size, so readers take exactly the new content and what
  // is appended after it.
  written_ = text.size();
  return out_.is_open() && !out_.fail();
}

std::string chi2_log_line(double chi2, std::span<const int> ia, std::span<const double> freevalues) {
  std::string line = fmt_es(chi2, 25, 15);
  size_t k = 0;
  // i walks every flag in ia while k walks only freevalues; with ia = {1, 0, 1} and two free
  // values, the first goes under parameter 1's format and the second under parameter 3's, and the
  // loop ends early if freevalues runs out.
  for (size_t i = 1; i <= ia.size() && k < freevalues.size(); ++i) {
    if (ia[i - 1] == 0) continue;
    line += "  ";
    line += trim(display_parameter_value(freevalues[k++], static_cast<int>(i)));
  }
  return line;
}

void write_chi2_log_line(double chi2, std::span<const int> ia, std::span<const double> freevalues) {
  // The counter is raised even when append writes nothing for want of an open stream, so it counts
  // evaluated sets, not written lines.
  ++variables.numberlineschi2;
  functioncalling.chi2log.append(chi2_log_line(chi2, ia, freevalues));
}

std::vector<std::string> read_chi2_log_lines(const Chi2LogFile& log, size_t max_lines) {
  if (!log.can_read_back()) return {};
  // Not a stream: a file swapped for a device since the log was opened must
  // neither be read without end nor be waited on.
  const int fd = ::open(log.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    fatal({" ", indent(3, "Error: can not read the chi-square log " + log.path().string()), " "},
          kErrAndLog, "Program aborted! Please restart the program!");
  std::vector<std::string> lines;
  std::string line;
  // left caps the bytes read at what this run wrote, so anything else in the file is not taken.
  std::uintmax_t left = log.written();
  char buffer[65536];
  while (left > 0 && lines.size() < max_lines) {
    const ssize_t got = ::read(fd, buffer, static_cast<size_t>(std::min<std::uintmax_t>(left, sizeof buffer)));
    // A read broken by a signal is retried rather than taken as the end.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end, or nothing to give now
    left -= static_cast<std::uintmax_t>(got);
    const char* p = buffer;
    const char* const end = buffer + got;
    while (p < end && lines.size() < max_lines) {
      const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      // A line cut off by the buffer end stays in line and is continued by the next read; 10
      // written bytes "a b\nc d\nef" give "a b", "c d" and, after the loop, "ef".
      line.append(p, eol ? eol : end);
      if (!eol) break;
      lines.push_back(std::move(line));
      line.clear();
      p = eol + 1;
    }
  }
  ::close(fd);
  if (!line.empty() && lines.size() < max_lines) lines.push_back(std::move(line));
  return lines;
}

std::vector<double> parse_chi2_log_line(const std::string& line, int count, const Chi2LogFile& log,
                                        long lineno) {
  std::istringstream in(line);
  ListReader reader(in, log.path().string());
  try {
    // A negative count asks for zero numbers.
    return reader.read_reals(static_cast<size_t>(std::max(count, 0)));
  } catch (const InputError& e) {
    fatal({" ", indent(3, "Error: line " + std::to_string(lineno) + " of the chi-square log " +
                              log.path().string()),
           indent(3, "does not hold " + std::to_string(count) + " numbers (" + e.problem() + "): " + trim(line)),
           " "},
          kErrAndLog, "Program aborted! Please restart the program!");
  }
}

namespace {

[[noreturn]] void stop_unwritten(const std::string& routine, const Chi2LogFile& log) {
  fatal({" ", indent(3, "Error in subroutine " + routine + ":"), indent(3, cannot_write_text(log.path())), " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

}  // namespace

void flush_chi2_log_or_stop(const std::string& routine) {
  if (!functioncalling.chi2log.flush()) stop_unwritten(routine, functioncalling.chi2log);
}

namespace {

const char* const kSortHeader = "    Nr.:               chi**2:     parameters:";

[[noreturn]] void report_sort_allocation(long numlines, int nfit) {
  fatal({" ", indent(3, "Error in subroutine SortChi2File:"),
         indent(3, "Can not allocate the following variables:"),
         indent(5, "- LogValuesChi2(NumLines), IndexArray(NumLines)"),
         indent(5, "- Entries(NumLines, nfit + 1)"),
         indent(5, "- SortChi2FileContents(NumLines, nfit + 1)"), " ", indent(3, "Used parameters:"),
         " ", indent(5, "- NumLines = " + fmt_i(numlines, 8)), indent(5, "- nfit = " + fmt_i(nfit, 8)),
         " ", " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

void sort_progress_done() {
  // The blanks wipe what the progress counter left on the terminal line.
  if (!variables.printflag) return;
  out_stream() << '\r' << std::string(11, ' ') << "Sorting chi2-log file .. done!"
               << std::string(120, ' ') << '\r' << " \n" << std::flush;
}

// One row of the sorted layout: number, chi-square, free values.
std::string sorted_row(int r, const Array<double, 2>& rows, int nfit, int ma,
                       std::span<const int> ia, std::vector<double>& a_copy) {
  std::string line = fmt_i(r, 8) + "  " + fmt_es(rows(r, 1), 20, 10);
  int k = 1;
  // Only parameters counted by all of ma, parameternumber and ia are walked; k starts at 1 and is
  // raised before use, so the free values come from columns 2 to nfit + 1.
  const int n = std::min({ma, variables.parameternumber, static_cast<int>(ia.size())});
  for (int i = 1; i <= n && k <= nfit; ++i) {
    if (ia[i - 1] == 0) continue;
    const double value = rows(r, ++k);
    if (static_cast<size_t>(i) <= a_copy.size()) a_copy[i - 1] = value;
    line += "     " + trim_right(display_parameter_value(value, i));
  }
  return line;
}

}  // namespace

void sortchi2file(int nfit, int ma, std::span<const int> ia, std::span<const double> a) {
  Chi2LogFile& log = functioncalling.chi2log;
  std::vector<double> a_copy(a.begin(), a.end());
  if (variables.printflag)
    out_stream() << " \n \n" << std::string(9, ' ') << "Sorting chi2-log file .. " << std::flush;
  // Flushing before reading makes the file hold every appended line; a log that cannot be read
  // back is left as written.
  flush_chi2_log_or_stop("SortChi2File");
  if (!log.can_read_back()) {
    sort_progress_done();
    return;
  }
  const std::vector<std::string> lines = read_chi2_log_lines(log);
  const long numlines = static_cast<long>(lines.size());
  const int width = std::max(nfit, 0) + 1;

  Array<double, 1> logvalueschi2, indexarray;
  Array<double, 2> entries, contents;
  try {
    logvalueschi2.allocate(numlines);
    indexarray.allocate(numlines);
    entries.allocate(numlines, width);
    contents.allocate(numlines, width);
  } catch (const std::bad_alloc&) {
    report_sort_allocation(numlines, nfit);
  }

  // With no lines the log is rewritten to the header alone.
  if (numlines == 0) {
    if (!log.rewrite(std::string(kSortHeader) + "\n")) stop_unwritten("SortChi2File", log);
    sort_progress_done();
    return;
  }
  for (long p = 1; p <= numlines; ++p) {
    const std::vector<double> values = parse_chi2_log_line(lines[p - 1], width, log, p);
    for (int c = 1; c <= width; ++c) entries(p, c) = values[c - 1];
    logvalueschi2(p) = entries(p, 1);
    // After sort2, indexarray(pos) names the entries row of the pos-th chi-square in sorted order.
    indexarray(p) = static_cast<double>(p);
  }
  sort2(static_cast<int>(numlines), logvalueschi2.data(), indexarray.data());

  // Keep each parameter set once: a line is dropped when a kept line of the
  // same chi-square shows the same values in their registered formats.
  int count = 0;
  std::vector<double> set1(static_cast<size_t>(width - 1)), set2(set1.size());
  for (long pos = 1; pos <= numlines; ++pos) {
    if (variables.printflag)
      out_stream() << '\r' << std::string(11, ' ') << "Sorting chi2-log file (" << pos << "/"
                   << numlines << ") .. " << '\r' << std::flush;
    const long j = static_cast<long>(indexarray(pos));
    bool keep = true;
    // Kept rows are walked from the last back while their chi-square is not below the current one;
    // with chi-squares 1.0, 2.0, 2.0 and equal sets, the third is compared with the second and
    // dropped, and the walk stops at 1.0.
    for (int k = count; pos > 1 && k >= 1 && !(logvalueschi2(pos) > contents(k, 1)); --k) {
      for (int c = 2; c <= width; ++c) {
        set1[c - 2] = contents(k, c);
        set2[c - 2] = entries(j, c);
      }
      int equal = 0;
      comparetwoparametersets(equal, ma, nfit, ia, set1, set2);
      if (equal == 1) {
        keep = false;
        break;
      }
    }
    if (!keep) continue;
    ++count;
    for (int c = 1; c <= width; ++c) contents(count, c) = entries(j, c);
  }

  std::string text = std::string(kSortHeader) + "\n";
  // Kept rows are numbered from 1 in sorted order below the header.
  for (int r = 1; r <= count; ++r) text += sorted_row(r, contents, nfit, ma, ia, a_copy) + "\n";
  if (!log.rewrite(text)) stop_unwritten("SortChi2File", log);
  sort_progress_done();
}

}  // namespace velor
