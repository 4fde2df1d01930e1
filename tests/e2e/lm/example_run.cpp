/*
 * Writes the example job under the root and runs the program on that job's directory and
 * arguments. It reads the parameter table back only when the run left a result file.
 */
#include "example_run.h"

#include "starter/job_files.h"

namespace velor::lmjob {

ExampleRun run_example(const std::string& program, const fixtures::TempRoot& root, const Options& o, int processes,
                       const std::string& log, bool final_slash) {
  ExampleRun r;
  r.ex = write_example_job(root.path(), o);
  // Only the JobRun base part is assigned, so r.ex, filled just before, is kept.
  static_cast<fixtures::JobRun&>(r) = fixtures::run_job(program, processes, root, r.ex.dir, r.ex.arguments, log, final_slash);
  if (r.result_exists) r.table = read_result_table(r.ex.dir / kResultFile, r.ex.job.parameternumber);
  return r;
}

}  // namespace velor::lmjob
