/*
 * Starts child processes with posix_spawn and keeps a mutex-guarded record of which pids this run
 * started and which it has stopped, so signals and stops reach only its own children.
 * ignore_broken_pipes records whether SIGPIPE was at its default, and every spawn uses
 * DefaultSignals to restore that default in the child. run_shell_in_dir runs a shell command in a
 * directory and waits for it; spawn_detached starts a program with its standard streams on
 * /dev/null and returns at once. Signalling, stopping and reaping keep both sets current, dropping
 * a pid once it is killed or found ended.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>

extern char** environ;

namespace velor {

namespace {
std::mutex g_mutex;
std::set<pid_t> g_started;
std::set<pid_t> g_stopped;  // stopped by this run and not continued since
// SIGPIPE had its default action before ignore_broken_pipes: the children get
// it back. One that this program was started with ignored stays ignored.
std::atomic<bool> g_pipe_signal_was_default{false};

// waitpid is retried when a signal interrupts it; any other failure gives exit_status -1 with
// started still true. exit_status is set only for a normal exit, signal only for a death by
// signal.
ProcessResult wait_child(pid_t pid) {
  ProcessResult r;
  r.started = true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      r.exit_status = -1;
      return r;
    }
  }
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// Spawn attributes that undo ignore_broken_pipes in the child.
class DefaultSignals {
 public:
  DefaultSignals() {
    posix_spawnattr_init(&attr_);
    sigset_t set;
    sigemptyset(&set);
    // With an empty set the child inherits this process's dispositions, so a SIGPIPE ignored at
    // program start stays ignored.
    if (g_pipe_signal_was_default) sigaddset(&set, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &set);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attr_); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};
}  // namespace

void ignore_broken_pipes() {
  const auto before = std::signal(SIGPIPE, SIG_IGN);
  if (before == SIG_DFL) g_pipe_signal_was_default = true;
}

ProcessResult run_shell_in_dir(const std::string& command, const std::filesystem::path& dir) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::string sh = "/bin/sh", dash_c = "-c", cmd = command;
  char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
  pid_t pid = -1;
  const DefaultSignals attr;
  const int rc = posix_spawn(&pid, "/bin/sh", &fa, attr.get(), argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // A failed spawn returns a default-constructed result, whereas wait_child always sets started.
  if (rc != 0) return ProcessResult{};
  return wait_child(pid);
}

pid_t spawn_detached(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawnp takes non-const char*, so the arguments are copied and the pointers point into
  // the copies, which outlive the call.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const DefaultSignals attr;
  const int rc = posix_spawnp(&pid, argv[0], &fa, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  // Only pids that really started are recorded; the signal and stop functions refuse any pid not
  // in this set.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_started.insert(pid);
  return pid;
}

bool started_by_this_run(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_started.count(pid) > 0;
}

bool signal_started_process(pid_t pid, int sig) {
  // kill with 0 or a negative pid signals process groups, and 1 is init, so those are refused
  // outright.
  if (pid <= 1 || !started_by_this_run(pid)) return false;
  if (kill(pid, sig) != 0) return false;
  // A continued or killed process is no longer stopped, so a later stop_started_process sends
  // SIGSTOP again instead of returning early.
  if (sig == SIGCONT || sig == SIGKILL) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopped.erase(pid);
  }
  if (sig == SIGKILL) {
    int status = 0;
    // The killed child is reaped and forgotten, so it leaves no zombie and a reused pid is not
    // signalled.
    waitpid(pid, &status, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_started.erase(pid);
  }
  return true;
}

bool stop_started_process(pid_t pid) {
  if (pid <= 1 || !started_by_this_run(pid)) return false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Waiting again for a process that is already stopped would never return.
    if (g_stopped.count(pid)) return true;
  }
  if (kill(pid, SIGSTOP) != 0) return false;
  int status = 0;
  pid_t r = -1;
  // WUNTRACED makes waitpid return when the child stops, not only when it ends.
  while ((r = waitpid(pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (r == pid && WIFSTOPPED(status)) {
    g_stopped.insert(pid);
    return true;
  }
  // Reported but not stopped means the child ended before the stop; that wait reaped it, so it is
  // forgotten and the call still reports true.
  if (r == pid) g_started.erase(pid);  // it ended and has been reaped
  return r == pid;
}

bool is_plain_relative_name(const std::string& name) {
  // Empty names, embedded NULs, rooted or absolute paths and any ".." part are rejected, so
  // joining the name cannot climb out of the directory lexically.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const std::filesystem::path p(name);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// No check is made here; under path's operator/ an absolute name would replace dir entirely.
std::filesystem::path join(const std::filesystem::path& dir, const std::string& name) {
  return dir / std::filesystem::path(name);
}

}  // namespace velor
