// An optimiser program run end to end on the line-model example job: the job
// written, the program run, the result file's parameter table read back.
#pragma once

#include <string>

#include "fixtures/jobs/fit_run.h"
#include "lm_example_job.h"

namespace velor::lmjob {

struct ExampleRun : fixtures::JobRun {
  ExampleJob ex;
  ResultTable table;
};

// Writes the example job of `o` under `root` and runs `program` on it with
// `processes` processes; `log` is the fit log's file name (e.g. "fit__LM.log").
ExampleRun run_example(const std::string& program, const fixtures::TempRoot& root, const Options& o, int processes,
                       const std::string& log, bool final_slash = true);

}  // namespace velor::lmjob
