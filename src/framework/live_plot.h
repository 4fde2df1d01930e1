// Live plot of the best model while a fit runs.
//
// After an iteration the drivers write one plot data file per observation file
// into the job directory ("plot_data_<i>.dat": x, observed value, best model
// value and chi-square term per point). The first call starts the front-end's
// plot program; later calls stop it while the files are rewritten and let it
// continue afterwards. The plot program writes its process id into "pid.txt"
// in the job directory, which is kept in functioncalling.plotpid.
#pragma once

#include <string>
#include <sys/types.h>

namespace velor {

// The plot program relative to the fit program's working directory, and the
// interpreter that runs it (looked up on PATH).
inline constexpr const char* kPlotInterpreter = "python";
inline constexpr const char* kPlotScript = "Modules/velor-parts_python/PlotPerIteration.py";

void plotfitfunction(bool firstcall, const std::string& xlabel, const std::string& ylabel,
                     const std::string& zlabel);

// The process id held in functioncalling.plotpid, or -1 when it is blank or
// holds no process number.
pid_t plot_process_id();

// Ends the plot program at the end of a fit (signal 9), only when it is the
// process this run started; nothing is reported.
void end_plot_process();

}  // namespace velor
