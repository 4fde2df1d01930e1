// Process and path helpers. Only the registered start command of an external
// model runs through the shell; everything else is a direct call.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velor {

struct ProcessResult {
  bool started = false;   // false: the child could not be created
  int exit_status = -1;   // exit status when the child exited normally
  int signal = 0;         // terminating signal, 0 if none
  bool ok() const { return started && signal == 0 && exit_status == 0; }
};

// A file of the run may be a pipe or a FIFO (a user streaming a log to
// another program). When its reader leaves, a write into it must fail like a
// write to a full disk, so that the check of that file ends the run naming
// it, instead of SIGPIPE ending the run without a word. Every program calls
// this once at its start; the children started below get the signal's
// default action back, as if this program had never touched it.
void ignore_broken_pipes();

// Runs `command` through /bin/sh -c with `dir` as the child's working
// directory (the directory never enters the shell text) and waits for it.
ProcessResult run_shell_in_dir(const std::string& command, const std::filesystem::path& dir);

// Starts a program in the background with an argument vector (argv[0] is looked
// up on PATH), its standard output and error discarded. Returns the pid, or -1.
// The pid is remembered as started by this run.
pid_t spawn_detached(const std::vector<std::string>& argv);

// Sends a signal only to a process this run started, and only to a pid > 1.
// Returns true when the signal was sent.
bool signal_started_process(pid_t pid, int sig);
bool started_by_this_run(pid_t pid);

// Stops a process this run started (SIGSTOP) and waits until the stop has
// taken effect, so that files it reads can be rewritten while it cannot run.
// A process this run already stopped and has not continued since is left as
// it is. Returns true when the process is stopped (or has ended meanwhile).
// SIGCONT or SIGKILL through signal_started_process ends the stopped state.
bool stop_started_process(pid_t pid);

// A plain relative name that stays inside its directory: not empty, not
// absolute, no "..", no NUL.
bool is_plain_relative_name(const std::string& name);

// Joins a directory and a name with std::filesystem (with or without the
// directory's final separator).
std::filesystem::path join(const std::filesystem::path& dir, const std::string& name);

}  // namespace velor
