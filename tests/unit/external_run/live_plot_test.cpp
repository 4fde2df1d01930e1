// The live plot: data files in the job directory, the plot program started
// without a shell, and the stop and continue signals around every rewrite.
// The plot program is a stand-in "python" first on PATH that records its
// arguments and reports every continue signal on a FIFO.
#include "framework/live_plot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ext_test_support.h"
#include "support/format.h"
#include "support/process.h"

using namespace velor;
using namespace velor::test;

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class LivePlot : public Captured {
 protected:
  void SetUp() override {
    Captured::SetUp();
    job = std::make_unique<TempJob>(9);
    // The plot script lies at its relative path below the working directory.
    work = job->root() / "work";
    write_file(work / kPlotScript, "# plot script\n");
    old_cwd = fs::current_path();
    fs::current_path(work);
    fifo_path = job->root() / "reports";
    ASSERT_EQ(mkfifo(fifo_path.c_str(), 0600), 0);
    // Opened for reading and writing: neither side blocks on opening.
    fifo = open(fifo_path.c_str(), O_RDWR);
    ASSERT_GE(fifo, 0);
    path.emplace("PATH", std::string(VELOR_PYTHON_STANDIN_DIR) + ":" + std::getenv("PATH"));
    args_env.emplace("VELOR_STANDIN_ARGS", (job->root() / "args.txt").string());
    fifo_env.emplace("VELOR_STANDIN_FIFO", fifo_path.string());
  }
  void TearDown() override {
    const pid_t pid = plot_process_id();
    if (pid > 1) end_plot_process();
    if (started > 1) signal_started_process(started, SIGKILL);
    path.reset();
    args_env.reset();
    fifo_env.reset();
    close(fifo);
    fs::current_path(old_cwd);
    job.reset();
    Captured::TearDown();
  }
  // The next report of the stand-in; fails after a generous wait instead of
  // hanging when the stand-in never reports.
  std::string report() {
    std::string line;
    char c = 0;
    while (true) {
      pollfd p{fifo, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) return "<no report>";
      if (read(fifo, &c, 1) != 1) return "<read failed>";
      if (c == '\n') return line;
      line += c;
    }
  }
  // Waits for the stand-in to be up and keeps its process id for the end.
  void expect_ready() {
    const std::string r = report();
    ASSERT_EQ(r.rfind("READY ", 0), 0u) << r;
    started = static_cast<pid_t>(std::stol(r.substr(6)));
  }
  // True when nothing more has been reported.
  bool no_more_reports() {
    pollfd p{fifo, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  // Whether the process was continued after a stop since the last look.
  static bool continued_since_last_look(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WCONTINUED | WNOHANG) != 0) return false;
    return info.si_pid == pid && info.si_code == CLD_CONTINUED;
  }
  void observations(int nf) {
    std::vector<Points> files;
    for (int f = 1; f <= nf; ++f) files.push_back({{f + 0.5, 99.0}, {f + 1.5, 98.0}});
    set_observations(files, 2);
    Variables& v = variables;
    v.bestsitesmodelvalues.allocate(1, nf, 2, 2);
    v.bestsiteschi2values.allocate(1, nf, 2, 2);
    for (int f = 1; f <= nf; ++f)
      for (int p = 1; p <= 2; ++p)
        for (int j = 1; j <= 2; ++j) {
          v.expdatay(f, p, j) = 10.0 * f + p + 0.25 * j;
          v.bestsitesmodelvalues(1, f, p, j) = 20.0 * f + p + j;
          v.bestsiteschi2values(1, f, p, j) = 0.5 * f * p * j;
        }
  }
  std::vector<std::string> recorded_args() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(job->root() / "args.txt"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string jobdir() const { return job->job_dir().string() + "/"; }

  std::unique_ptr<TempJob> job;
  fs::path work, old_cwd, fifo_path;
  int fifo = -1;
  pid_t started = -1;
  std::optional<ScopedEnv> path, args_env, fifo_env;
};

TEST_F(LivePlot, FirstCallWritesTheDataFilesAndStartsThePlotProgram) {
  observations(3);
  plotfitfunction(true, "  x label \"quoted\" ", "y 'label'", "z; rm -rf /");
  expect_ready();
  EXPECT_EQ(recorded_args(),
            (std::vector<std::string>{kPlotScript, "-dGTKAgg", jobdir(), "3", "x label \"quoted\"", "y 'label'",
                                      "z; rm -rf /", "script-present=1"}));
  for (int f = 1; f <= 3; ++f) {
    std::string want;
    for (int p = 1; p <= 2; ++p)
      want += list_item(f + p - 0.5) + list_item(10.0 * f + p + 0.25) + list_item(20.0 * f + p + 1) +
              list_item(0.5 * f * p) + "\n";
    EXPECT_EQ(read_file(job->job_dir() / ("plot_data_" + std::to_string(f) + ".dat")), want) << f;
  }
  EXPECT_TRUE(functioncalling.plotpid.empty());
  // The stand-in wrote its process id; the second call reads it.
  plotfitfunction(false, "x", "y", "z");
  EXPECT_EQ(plot_process_id(), started);
  EXPECT_TRUE(started_by_this_run(started));
}

// A root without its final "/" names the same job directory: the data files
// land in it and the plot script is handed it with the final "/".
TEST_F(LivePlot, RootWithoutFinalSlashNamesTheSameJobDirectory) {
  variables.tempdirectory = job->root().string();
  observations(1);
  plotfitfunction(true, "x", "y", "z");
  expect_ready();
  const std::vector<std::string> args = recorded_args();
  ASSERT_GT(args.size(), 2u);
  EXPECT_EQ(args[2], jobdir());
  EXPECT_TRUE(fs::exists(job->job_dir() / "plot_data_1.dat"));
  EXPECT_FALSE(fs::exists(job->root().string() + "job_9"));
}

TEST_F(LivePlot, StopAndContinueAroundEveryLaterRewrite) {
  observations(1);
  plotfitfunction(true, "x", "y", "z");
  expect_ready();
  // Second call: no process id known before it, so no stop; it reads the id
  // and lets the program continue (it was not stopped).
  plotfitfunction(false, "x", "y", "z");
  const pid_t pid = plot_process_id();
  ASSERT_GT(pid, 1);
  EXPECT_FALSE(continued_since_last_look(pid));
  EXPECT_EQ(report(), "CONT");
  for (int call = 3; call <= 4; ++call) {
    variables.bestsitesmodelvalues(1, 1, 1, 1) = 1000.0 + call;
    plotfitfunction(false, "x", "y", "z");
    // Continued after a stop that had taken effect: stop, rewrite, continue.
    EXPECT_TRUE(continued_since_last_look(pid)) << call;
    EXPECT_EQ(report(), "CONT") << call;
    EXPECT_NE(read_file(job->job_dir() / "plot_data_1.dat").find(list_item(1000.0 + call)), std::string::npos);
  }
  end_plot_process();
  EXPECT_FALSE(started_by_this_run(pid));
  EXPECT_TRUE(no_more_reports());
}

// A data file that is no regular file (a FIFO the user reads the data from)
// gets the first plot's data and is never opened again: its reader gets that
// once, while the regular file beside it follows every plot.
TEST_F(LivePlot, AFifoInADataFilesPlaceGetsTheFirstPlotOnly) {
  observations(2);
  const fs::path streamed = job->job_dir() / "plot_data_1.dat";
  ASSERT_EQ(mkfifo(streamed.c_str(), 0600), 0);
  const int reader = open(streamed.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  plotfitfunction(true, "x", "y", "z");
  expect_ready();
  std::string first;
  for (int p = 1; p <= 2; ++p)
    first += list_item(p + 0.5) + list_item(10.0 + p + 0.25) + list_item(20.0 + p + 1) + list_item(0.5 * p) + "\n";
  for (int call = 2; call <= 3; ++call) {
    variables.bestsitesmodelvalues(1, 1, 1, 1) = 1000.0 + call;
    variables.bestsitesmodelvalues(1, 2, 1, 1) = 2000.0 + call;
    plotfitfunction(false, "x", "y", "z");
    EXPECT_NE(read_file(job->job_dir() / "plot_data_2.dat").find(list_item(2000.0 + call)), std::string::npos);
  }
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  close(reader);
  EXPECT_EQ(got, first);
  EXPECT_TRUE(fs::is_fifo(streamed));
}

TEST_F(LivePlot, SecondCallBeforeTheProcessIdIsWritten) {
  ScopedEnv no_pid("VELOR_STANDIN_PID", "0");
  observations(1);
  plotfitfunction(true, "x", "y", "z");
  expect_ready();
  plotfitfunction(false, "x", "y", "z");
  EXPECT_TRUE(fs::exists(job->job_dir() / "pid.txt"));
  EXPECT_EQ(read_file(job->job_dir() / "pid.txt"), "");
  EXPECT_TRUE(functioncalling.plotpid.empty());
  EXPECT_TRUE(no_more_reports());
}

TEST_F(LivePlot, SignalsGoOnlyToTheProcessThisRunStarted) {
  observations(1);
  // A process of this test that the plot did not start.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    for (;;) pause();
  }
  for (const std::string& text : {std::to_string(other), std::string("1"), std::string("0"), std::string("-5")}) {
    functioncalling.plotpid = text;
    write_file(job->job_dir() / "pid.txt", text + "\n");
    plotfitfunction(false, "x", "y", "z");
    siginfo_t info{};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(other), &info, WSTOPPED | WCONTINUED | WNOHANG), 0);
    EXPECT_EQ(info.si_pid, 0) << text;
  }
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  functioncalling.plotpid.clear();
}

TEST(PlotProcessId, OnlyAProcessNumber) {
  struct Case {
    const char* text;
    pid_t want;
  };
  for (const Case& c : {Case{"", -1}, Case{"   ", -1}, Case{"abc", -1}, Case{"12a", -1}, Case{" 4242 ", 4242},
                        Case{"-3", -1}, Case{"99999999999999", -1}}) {
    functioncalling.plotpid = c.text;
    EXPECT_EQ(plot_process_id(), c.want) << c.text;
  }
  functioncalling.plotpid.clear();
}

}  // namespace
