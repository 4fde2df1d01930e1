// A fit job of the built-in line model for the Levenberg-Marquardt program:
// a spectroscopic database of CO and 13CO computed from molecular physics,
// one observed spectrum with two frequency ranges around their 1-0 lines,
// made by the line model itself at known parameters (with fixed
// pseudo-random noise, or none), the two job files and a registration file
// that lists every parameter. Shared by the end-to-end test and the example.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "starter/starter.h"

namespace velor::lmjob {

struct Options {
  int jobid = 1;
  int processes = 1;
  int version = 2;             // 1 trust-region, 2 damping-factor
  double noise = 0.05;         // standard deviation of the noise in K (0: none)
  double error = 0.05;         // error of every channel in K
  int maxiterations = 100;
  double gradient_variation = 1e-4;  // relative step of the numerical derivatives
  int channels_per_range = 121;
  int printflag = 0;
  int sortchi2flag = 1;
  double chi2limit = 0.0;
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
  std::vector<FreeParameter> free;
};

// Writes database, job files and registration under `root` (the value of
// VELORTempDirectory) and returns the job.
ExampleJob write_example_job(const std::filesystem::path& root, const Options& o);

// The parameter table at the end of a result file: per parameter the final
// value, the error estimate, and the two limits. Also the status (first record).
struct ResultTable {
  int status = -1;
  std::vector<std::array<double, 4>> rows;
};
ResultTable read_result_table(const std::filesystem::path& result_file, int parameternumber);

}  // namespace velor::lmjob
