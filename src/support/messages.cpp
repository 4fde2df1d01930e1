#include "support/messages.h"

#include <mpi.h>

#include <cstdlib>
#include <iostream>

#include "support/array.h"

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
    if (!s) continue;
    for (const auto& l : lines) *s << l << '\n';
    s->flush();
  }
}

void set_fatal_throws(bool throws) { g_throws = throws; }
bool fatal_throws() { return g_throws; }

void stop_run(int code) {
  if (code == 0) code = 1;
  if (g_throws) throw FatalError("run stopped", code);
  std::cout.flush();
  std::cerr.flush();
  if (g_log) g_log->flush();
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
    for (const auto& l : lines) what += l + "\n";
    throw FatalError(what + stop_text, code == 0 ? 1 : code);
  }
  stop_run(code);
}

namespace detail {
void array_bounds_failure(const std::string& what) { throw std::out_of_range("Array: " + what); }
}  // namespace detail

}  // namespace velor
