/*
 * Holds the process-wide output streams, the optional log stream and the switch that turns fatal
 * stops into exceptions, and routes every message block and fatal stop through them. write_block
 * resolves each channel to a stream when it is called, so a later set_std_streams or an opened log
 * takes effect on the next block. fatal writes its block, then either throws FatalError (tests) or
 * calls stop_run, which flushes and ends the process. failure_text turns a caught exception into
 * user text, and add_allocation_lines appends the shared tail of allocation-failure blocks.
 */
#include "support/messages.h"

#include <mpi.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include "support/array.h"
#include "support/memory_limit.h"
#include "support/text.h"

namespace velor {

namespace {
std::ostream* g_log = nullptr;
std::ostream* g_out = nullptr;
std::ostream* g_err = nullptr;
bool g_throws = false;
}  // namespace

void set_log_stream(std::ostream* log) { g_log = log; }
std::ostream* log_stream() { return g_log; }
void set_std_streams(std::ostream* out, std::ostream* err) {
  g_out = out;
  g_err = err;
}
// A null override falls back to the real standard stream, so set_std_streams(nullptr, nullptr)
// ends a capture.
std::ostream& out_stream() { return g_out ? *g_out : std::cout; }
std::ostream& err_stream() { return g_err ? *g_err : std::cerr; }

void write_block(const Block& lines, const std::vector<Channel>& channels) {
  for (Channel c : channels) {
    std::ostream* s = nullptr;
    switch (c) {
      case Channel::StdOut: s = &out_stream(); break;
      case Channel::StdErr: s = &err_stream(); break;
      case Channel::Log: s = g_log; break;
    }
    // Only the log can be null here, so a kErrAndLog block written before any log is open still
    // reaches standard error.
    if (!s) continue;
    for (const auto& l : lines) *s << l << '\n';
    s->flush();
  }
}

void set_fatal_throws(bool throws) { g_throws = throws; }
bool fatal_throws() { return g_throws; }

void stop_run(int code) {
  // With the throwing handler the FatalError carries the raised code, so a test sees 1 for a
  // requested 0.
  if (code == 0) code = 1;
  if (g_throws) throw FatalError("run stopped", code);
  std::cout.flush();
  std::cerr.flush();
  if (g_log) g_log->flush();
  // MPI_Finalized is asked only once initialisation is known; MPI_Abort on the world communicator
  // ends every rank, rather than leaving the others blocked on a rank that called exit.
  int up = 0, down = 0;
  MPI_Initialized(&up);
  if (up) MPI_Finalized(&down);
  if (up && !down) MPI_Abort(MPI_COMM_WORLD, code);
  std::exit(code);
}

void fatal(const Block& lines, const std::vector<Channel>& channels, const std::string& stop_text, int code) {
  write_block(lines, channels);
  if (!stop_text.empty()) err_stream() << stop_text << '\n' << std::flush;
  if (g_throws) {
    std::string what;
    // The exception text is each block line plus the stop text, so a test can match any of them.
    for (const auto& l : lines) what += l + "\n";
    throw FatalError(what + stop_text, code == 0 ? 1 : code);
  }
  stop_run(code);
}

namespace {
std::string g_step;
}  // namespace

void set_run_step(std::string step) { g_step = std::move(step); }
const std::string& run_step() { return g_step; }

std::string failure_text(const std::exception& e) {
  // Order matters: SizeRefused is a std::bad_alloc and filesystem_error is a system_error, so each
  // is tested before its base or its specific text would be lost.
  if (dynamic_cast<const VelorError*>(&e)) return e.what();
  if (const auto* r = dynamic_cast<const SizeRefused*>(&e)) return r->line();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "memory could not be allocated";
  if (dynamic_cast<const std::length_error*>(&e)) return "a size beyond what can be allocated was asked for";
  if (const auto* f = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    std::string text = "a file operation failed";
    if (!f->path1().empty()) text += " on " + f->path1().string();
    return text + ": " + f->code().message();
  }
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) return "a system call failed: " + s->code().message();
  return "an internal error occurred";
}

void add_allocation_lines(Block& block, int at, const std::string& cannot, const std::string& why) {
  block.push_back(indent(at, cannot));
  if (!why.empty()) block.push_back(indent(at, why));
  block.push_back(indent(at, "Please close all other programs and restart the program!"));
}

namespace detail {
void array_bounds_failure(const std::string& what) { throw std::out_of_range("Array: " + what); }
}  // namespace detail

}  // namespace velor
