// The fit's chi-square log: one line per evaluated parameter set.
//
// The driver opens the log on rank 0 before the first evaluation; the model
// layers append a line per evaluated vector (write_chi2_log_line); the cache
// loader reads the first lines back (checkcalculatedparametersets); at the end
// the sorter rewrites it in ascending chi-square order (sortchi2file). The line
// is defined once here so that every writer and reader agrees on it:
//
//   chi-square as ES25.15 (three-digit exponents without the letter), then per
//   free parameter, in list order, two blanks and the value under its
//   registered format with surrounding blanks removed (free form when the
//   field overflows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace velor {

// The open log. Writing goes through one append stream; every reader opens a
// stream of its own on the path, so reading never moves the place where the
// next line is appended.
//
// Only a log that is a regular file (or a link to one) when it is opened is
// read back and rewritten. Anything else in its place (a device, a FIFO, a
// pipe a user streams the log through) gets each line once, as the run writes
// it: reading it back would take lines from the user's reader or wait, and
// reopening it could wait for a reader that has left.
class Chi2LogFile {
 public:
  Chi2LogFile() = default;
  Chi2LogFile(const Chi2LogFile&) = delete;
  Chi2LogFile& operator=(const Chi2LogFile&) = delete;
  Chi2LogFile(Chi2LogFile&&) = default;
  Chi2LogFile& operator=(Chi2LogFile&&) = default;

  // Creates the file (an existing one is emptied) and keeps it open for
  // appending. Returns false when it cannot be created.
  bool open(const std::filesystem::path& path);
  // Closes the file; false when a line or the close could not be written
  // (a full disk, a pipe whose reader has left), so that a reader of the
  // file can be told.
  bool close();
  bool is_open() const { return out_.is_open(); }
  const std::filesystem::path& path() const { return path_; }
  // The open log is a regular file: it may be read back and rewritten.
  bool can_read_back() const { return regular_; }
  // Bytes this run has put into the file since it was created or last
  // rewritten: all that a reader may take back from it.
  std::uintmax_t written() const { return written_; }

  // Appends one line; the line end is added here. A line that cannot be
  // written is found at the next flush or close (a check per line would cost
  // a write per evaluation).
  void append(const std::string& line);
  // Pushes buffered lines to the file so that a reader sees all of them;
  // false when a line written so far did not reach the file.
  bool flush();
  // Replaces the whole content by `text` (the file is truncated first, so no
  // tail of a longer old content survives) and keeps appending after it;
  // false when the text could not be written. Only for a log that can be
  // read back: any other is never reopened, and this returns false.
  bool rewrite(const std::string& text);

 private:
  std::filesystem::path path_;
  std::ofstream out_;
  std::uintmax_t written_ = 0;
  bool regular_ = false;
};

// One chi-square log line without its line end: `chi2`, then the entries of
// `freevalues` in order, the k-th under the registered format of the k-th
// parameter whose flag in `ia` is non-zero.
std::string chi2_log_line(double chi2, std::span<const int> ia, std::span<const double> freevalues);

// Appends that line to functioncalling.chi2log and raises
// variables.numberlineschi2 by one. Nothing is written while no log is open
// (the count is still raised, as the number of evaluated sets).
void write_chi2_log_line(double chi2, std::span<const int> ia, std::span<const double> freevalues);

// The first `max_lines` lines of the log as they stand in its file (the
// caller flushes buffered lines first), read through a descriptor of its
// own. A log that cannot be read back gives none. Never more than the bytes
// this run wrote are read, and a file with nothing to give at once ends the
// reading, so that a file swapped for a device meanwhile neither runs without
// end nor waits. A log that cannot be opened for reading ends the run naming
// it.
std::vector<std::string> read_chi2_log_lines(const Chi2LogFile& log,
                                             size_t max_lines = static_cast<size_t>(-1));
// The first `count` numbers of line `lineno` of the log; a line with fewer
// ends the run with a message naming the log and the line.
std::vector<double> parse_chi2_log_line(const std::string& line, int count,
                                        const Chi2LogFile& log, long lineno);

// Ends the run naming the log and `routine` when lines written to the log
// did not reach its file: what a reader would find there is not the log.
void flush_chi2_log_or_stop(const std::string& routine);

// Reads the log back, orders it by ascending chi-square, drops repeated
// parameter sets and rewrites it whole with a header and numbered rows; a log
// that cannot be written ends the run. A log that cannot be read back is left
// as it was written, as an empty log would be.
// nfit: free parameters; ma: parameters; ia(ma): fit flags (non-zero = free);
// a(ma): parameter vector, only a template for formatting.
void sortchi2file(int nfit, int ma, std::span<const int> ia, std::span<const double> a);

}  // namespace velor
