// A small fit job of either model, for tests that run whole programs to see
// how they end rather than what they find: the example job of the line model
// with 41 channels per range, or the linear job of the toy external model.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/jobs/run_options.h"
#include "starter/starter.h"

namespace velor::fixtures {

enum class JobModel { Line, Toy };

struct SmallJob {
  JobArgs job;
  std::filesystem::path dir;           // the job directory
  std::vector<std::string> arguments;  // the eight command-line values
};

// Writes the job under `root` (the value of VELORTempDirectory) with the run
// options given; unset algorithm settings are the job builder's own.
SmallJob write_small_job(const std::filesystem::path& root, JobModel model, const RunOptions& run);

}  // namespace velor::fixtures
