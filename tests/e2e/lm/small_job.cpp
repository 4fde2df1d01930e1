/*
 * Builds either the toy linear job or the line-model example job with 41 channels per range. The
 * run options are copied into each builder's option type, and the job, its directory and its
 * arguments are returned.
 */
#include "small_job.h"

#include "fixtures/jobs/toy_job.h"
#include "lm_example_job.h"

namespace velor::fixtures {

SmallJob write_small_job(const std::filesystem::path& root, JobModel model, const RunOptions& run) {
  if (model == JobModel::Toy) {
    ToyJobOptions o;
    static_cast<RunOptions&>(o) = run;
    const ToyJob t = write_linear_job(root, o);
    return {t.job, t.dir, t.arguments};
  }
  lmjob::Options o;
  static_cast<RunOptions&>(o) = run;
  o.channels_per_range = 41;
  const lmjob::ExampleJob ex = lmjob::write_example_job(root, o);
  return {ex.job, ex.dir, ex.arguments};
}

}  // namespace velor::fixtures
