#include "framework/live_plot.h"

#include <signal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "framework/external_run.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace velor {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void stop_plot(const std::string& text) {
  fatal({" ", indent(3, "Error in subroutine PlotFitFunction:"), indent(3, text), " "}, kErrAndLog,
        "Program aborted! Please restart the program!");
}

// One file per observation file: first x value, first y value, the best
// site's model value and chi-square term of each point. The plot shows what
// it finds, so a file that cannot be written whole is removed; the text
// returned says so (empty when every file was written). A file that is no
// regular file (a FIFO a user reads the data from, a device) gets the first
// plot's data and is then left alone: opening it again could wait for a
// reader that has gone.
std::string write_plot_data(const fs::path& jobdir) {
  const Variables& v = variables;
  std::set<std::string>& passedon = functioncalling.plotfilespassedon;
  for (int i = 1; i <= v.numberexpfiles; ++i) {
    const fs::path path = jobdir / ("plot_data_" + std::to_string(i) + ".dat");
    if (passedon.count(path.string())) continue;
    WholeFile file(path);
    if (!file.is_open()) return cannot_create_text(file.path());
    std::ostream& out = file.out();
    for (int p = 1; p <= v.lengthexpdata(i); ++p) {
      out << list_item(v.expdatax(i, p, 1)) << list_item(v.expdatay(i, p, 1))
          << list_item(v.bestsitesmodelvalues(1, i, p, 1)) << list_item(v.bestsiteschi2values(1, i, p, 1))
          << '\n';
    }
    if (!file.finish()) return incomplete_file_removed_text(file.path());
    if (!keeps_its_content(path)) passedon.insert(path.string());
  }
  return {};
}

// The plot script is handed the job directory as the front-end writes it,
// with a final "/".
void start_plot_program(const fs::path& jobdir, const std::string& xlabel, const std::string& ylabel,
                        const std::string& zlabel) {
  spawn_detached({kPlotInterpreter, kPlotScript, "-dGTKAgg", (jobdir / "").string(),
                  std::to_string(variables.numberexpfiles),
                  trim(xlabel), trim(ylabel), trim(zlabel)});
}

// Reads the first line of the process-id file into plotpid; the file is
// created empty when it does not exist yet. False when it cannot be opened.
bool read_process_id(const fs::path& jobdir) {
  const fs::path path = jobdir / "pid.txt";
  std::error_code ec;
  if (!fs::exists(path, ec)) std::ofstream(path, std::ios::app).close();
  std::ifstream in(path);
  if (!in.is_open()) return false;
  std::string line;
  if (std::getline(in, line) && !trim(line).empty()) functioncalling.plotpid = trim(line);
  return true;
}

}  // namespace

pid_t plot_process_id() {
  const std::string text = trim(functioncalling.plotpid);
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  return static_cast<pid_t>(std::stol(text));
}

void plotfitfunction(bool firstcall, const std::string& xlabel, const std::string& ylabel,
                     const std::string& zlabel) {
  const fs::path jobdir = job_directory();
  if (!firstcall && plot_process_id() > 1) stop_started_process(plot_process_id());
  if (const std::string failure = write_plot_data(jobdir); !failure.empty()) {
    // The run ends; the plot program is left running as it was before.
    if (!firstcall && plot_process_id() > 1) signal_started_process(plot_process_id(), SIGCONT);
    stop_plot(failure);
  }
  if (firstcall) {
    functioncalling.plotpid.clear();
    start_plot_program(jobdir, xlabel, ylabel, zlabel);
    return;
  }
  if (!read_process_id(jobdir)) return;
  const pid_t pid = plot_process_id();
  if (pid > 1) signal_started_process(pid, SIGCONT);
}

void end_plot_process() {
  const pid_t pid = plot_process_id();
  if (pid > 1) signal_started_process(pid, SIGKILL);
}

}  // namespace velor
