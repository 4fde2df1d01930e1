// A whole optimiser program with the real job starter and stand-ins for the
// driver and the model layer: the driver reports row 1 of the parameter table
// as the result set and the observed values and errors as the model and
// chi-square values of set 1, then stops the workers as the model teardown
// does; the worker loop waits for that stop command. A job with
// maxiterations = -1 makes the driver fail with an error of the system's own,
// -2 with the library's std::bad_alloc while in a named step; -3 makes it put
// a link to /dev/full where the result file goes, as a disk that fills while
// the driver runs (the starter has removed what stood there before).
//
// The stand-ins also check the shared state as the starter leaves it: rank 0
// holds the temporary directory from the environment, while a worker holds
// nothing at all until the model layer's broadcast (which this program never
// sends), since workers read no environment and no job file.
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "framework/variables.h"
#include "starter/job_files.h"
#include "starter/starter.h"
#include "support/messages.h"
#include "support/mpi_util.h"

namespace {

constexpr int kCommandStop = 1;

void stub_mainalg(velor::JobArgs& job) {
  if (job.maxiterations == -1) throw velor::VelorError("stub driver asked to fail");
  if (job.maxiterations == -2) {
    velor::set_run_step("running the stub core");
    throw std::bad_alloc();
  }
  const char* env = std::getenv("VELORTempDirectory");
  if (velor::variables.tempdirectory != std::string(env ? env : ""))
    throw std::runtime_error("rank 0 does not hold VELORTempDirectory");
  if (job.maxiterations == -3)
    std::filesystem::create_symlink("/dev/full", velor::job_directory(velor::variables.tempdirectory, job.jobid) /
                                                     velor::kResultFile);
  job.status = 0;
  for (int p = 1; p <= job.parameternumber; ++p)
    if (job.finalparameterset.contains(1, p)) job.finalparameterset(1, p) = job.parametersetorg(1, p);
  for (int f = 1; f <= job.numberexpfiles; ++f)
    for (int j = 1; j <= job.maxexplength; ++j)
      for (int k = 1; k <= job.maxcoly; ++k)
        if (job.fitfunctionout.contains(1, f, j, k)) {
          job.fitfunctionout(1, f, j, k) = job.expdatayorg(f, j, k);
          job.chi2values(1, f, j, k) = job.expdataerrororg(f, j, k);
        }
  for (int r = 1; r < job.parallelizationflag; ++r) velor::mpi::send_command(kCommandStop, r);
}

void stub_slaveloop() {
  while (velor::mpi::wait_command(0) != kCommandStop) {
  }
  if (!(velor::variables == velor::Variables{})) velor::stop_run(3);
}

}  // namespace

int main(int argc, char** argv) { return velor::run_job(argc, argv, stub_mainalg, stub_slaveloop); }
