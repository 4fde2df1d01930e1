// Message blocks and fatal stops.
//
// Every message of the system is a block of lines, each with its own
// indentation, written whole to each channel of its home in turn: standard
// error and the fit's log (the framework and the line model), the log and
// standard output (the model layer and the drivers), or standard output alone
// (the starter). The log channel is skipped while no log is open.
#pragma once

#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velor {

enum class Channel { StdOut, StdErr, Log };
using Block = std::vector<std::string>;

// Homes of the messages.
inline const std::vector<Channel> kErrAndLog{Channel::StdErr, Channel::Log};
inline const std::vector<Channel> kLogAndOut{Channel::Log, Channel::StdOut};
inline const std::vector<Channel> kOut{Channel::StdOut};

// The fit's log file (channel 11 of the system); null while none is open.
void set_log_stream(std::ostream* log);
std::ostream* log_stream();
// Redirects the standard channels (tests capture them).
void set_std_streams(std::ostream* out, std::ostream* err);
std::ostream& out_stream();
std::ostream& err_stream();

// Writes the block, one line each, to every channel of the list and flushes.
void write_block(const Block& lines, const std::vector<Channel>& channels);

// Base of the system's own errors: their text is written for the user and
// names the input, file, record or setting at fault. A failure of any other
// kind (the library's) is described in plain words instead of its text.
class VelorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a run is doing ("initialising the model layer"), for a failure that
// reaches the program's last handler; the drivers set it step by step.
void set_run_step(std::string step);
const std::string& run_step();

// The text of a failure for a message: a VelorError's own text; for the
// library's failures plain words (memory that could not be allocated, a
// size beyond what can be allocated, a file operation with its path), never
// the library's exception text.
std::string failure_text(const std::exception& e);

// Appends the lines every allocation-failure block shares, all indented by
// `at`: what could not be allocated (`cannot`), the size check's sentence
// naming the input when it refused the arrays (`why`, see refusal_line; no
// line when empty), and the advice "Please close all other programs and
// restart the program!".
void add_allocation_lines(Block& block, int at, const std::string& cannot, const std::string& why);

// Raised instead of ending the process while a test has installed the
// throwing handler.
class FatalError : public VelorError {
 public:
  FatalError(const std::string& what, int code) : VelorError(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Writes the block, then the stop text (if any) to standard error, and ends the
// run with a non-zero status: MPI_Abort on the world communicator while MPI is
// running, exit() otherwise. A code of 0 is raised to 1: nothing reports success
// after a failure.
[[noreturn]] void fatal(const Block& lines, const std::vector<Channel>& channels,
                        const std::string& stop_text = "", int code = 1);

// Ends the run with a non-zero status after the caller wrote its own messages.
[[noreturn]] void stop_run(int code = 1);

// Tests install a handler that throws FatalError; the default ends the process.
void set_fatal_throws(bool throws);
bool fatal_throws();

}  // namespace velor
