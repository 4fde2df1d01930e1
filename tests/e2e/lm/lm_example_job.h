// A fit job of the built-in line model for the Levenberg-Marquardt program:
// a spectroscopic database of CO and 13CO computed from molecular physics,
// one observed spectrum with two frequency ranges around their 1-0 lines,
// made by the line model itself at known parameters (with fixed
// pseudo-random noise, or none), the two job files and a registration file
// that lists every parameter. Shared by the end-to-end test and the example.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/jobs/run_options.h"
#include "starter/starter.h"

namespace velor::lmjob {

// The run options (fixtures::RunOptions) keep their defaults for this job:
// job 1, one process, 100 iterations, one result set, one call, no live plot.
// Unset algorithm settings are those of the Levenberg-Marquardt program:
// `version` as setting 2, `gradient_variation` as setting 3, zeros elsewhere.
// The example's own free set is T_rot, N_tot, V_width_Gauss and V_off of CO
// and N_tot of 13CO; a free set of the options may also name T_rot,
// V_width_Gauss, V_off and source_size of 13CO and source_size of CO, which
// then start at their true values. Parameters of the own free set that the
// options leave fixed hold their true values. The observed spectrum is the
// same for every free set.
struct Options : fixtures::RunOptions {
  int version = 2;             // 1 trust-region, 2 damping-factor
  double noise = 0.05;         // standard deviation of the noise in K (0: none)
  double error = 0.05;         // error of every channel in K
  double gradient_variation = 1e-4;  // relative step of the numerical derivatives
  int channels_per_range = 121;
};

// A free parameter: its name in the job's list, the value that made the
// spectrum and the start value of the fit.
struct FreeParameter {
  std::string name;
  int index = 0;  // position in the parameter list
  double truth = 0.0;
  double start = 0.0;
};

struct ExampleJob {
  JobArgs job;
  std::filesystem::path dir;            // the job directory
  std::vector<std::string> arguments;   // the eight command-line values
  std::vector<FreeParameter> free;      // the free parameters in list order
};

// Writes database, job files and registration under `root` (the value of
// VELORTempDirectory) and returns the job. Throws std::invalid_argument for
// a free set that names no parameter of the list or one that cannot be free.
ExampleJob write_example_job(const std::filesystem::path& root, const Options& o);

// The parameter table at the end of a result file: per parameter the final
// value, the error estimate, and the two limits. Also the status (first record).
struct ResultTable {
  int status = -1;
  std::vector<std::array<double, 4>> rows;
};
ResultTable read_result_table(const std::filesystem::path& result_file, int parameternumber);

}  // namespace velor::lmjob
