#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace velor;
namespace fs = std::filesystem;

TEST(Process, ShellRunsInItsDirectoryAndReportsStatus) {
  const fs::path dir = fs::temp_directory_path() / ("velor_proc_" + std::to_string(getpid()) + " with space");
  fs::create_directories(dir);
  ProcessResult r = run_shell_in_dir("pwd > where.txt; exit 3", dir);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_FALSE(r.ok());
  std::ifstream in(dir / "where.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(fs::path(line), fs::canonical(dir));
  EXPECT_TRUE(run_shell_in_dir("true", dir).ok());
  fs::remove_all(dir);
}

TEST(Process, SignalsOnlyProcessesThisRunStarted) {
  EXPECT_FALSE(signal_started_process(1, 0));
  EXPECT_FALSE(signal_started_process(getppid(), 0));
  const pid_t pid = spawn_detached({"sleep", "30"});
  ASSERT_GT(pid, 1);
  EXPECT_TRUE(started_by_this_run(pid));
  EXPECT_TRUE(signal_started_process(pid, SIGKILL));
  EXPECT_EQ(spawn_detached({"/nonexistent/program"}), -1);
}

// The programs ignore SIGPIPE, so that a write into a pipe whose reader has
// left fails and is reported; the programs they start (the external model's
// command, the plot program) get the default action back.
TEST(Process, BrokenPipesFailTheWriteHereAndStillSignalTheChildren) {
  ignore_broken_pipes();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  errno = 0;
  EXPECT_EQ(::write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(ends[1]);

  const fs::path dir = fs::temp_directory_path() / ("velor_pipe_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A shell that kept an ignored SIGPIPE would outlive its own signal.
  const char* kills_itself = "kill -PIPE $$; exit 0";
  EXPECT_EQ(run_shell_in_dir(kills_itself, dir).signal, SIGPIPE);
  const pid_t pid = spawn_detached({"/bin/sh", "-c", kills_itself});
  ASSERT_GT(pid, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  fs::remove_all(dir);
}

TEST(Process, PlainRelativeNames) {
  for (const char* ok : {"input.txt", "sub/dir/f.dat", "./a"}) EXPECT_TRUE(is_plain_relative_name(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../b", "a/.."})
    EXPECT_FALSE(is_plain_relative_name(bad)) << bad;
  EXPECT_EQ(join("/tmp/job_1", "a.txt"), fs::path("/tmp/job_1/a.txt"));
  EXPECT_EQ(join("/tmp/job_1/", "a.txt"), fs::path("/tmp/job_1/a.txt"));
}
