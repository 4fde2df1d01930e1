#include "starter/starter.h"

#include <mpi.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>

#include "framework/variables.h"
#include "starter/job_files.h"
#include "starter/result_file.h"
#include "support/format.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/mpi_util.h"
#include "support/process.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr int kCommandStop = 1;
// Non-zero: a stopped run never reports success.
constexpr int kAbortCode = 1;
// Reported as the allocation status when the job arrays cannot be had.
constexpr int kAllocStatus = 1;

Block mpi_start_block() {
  return {" ", "Error in program Starter:", indent(2, "Error occurred starting MPI program!"), " ",
          indent(2, "Program aborted!"), " "};
}

Block no_argument_block() {
  return {" ", "Error in program Starter:", indent(2, "There are no comment line arguments defined."), " "};
}

// `why`, when the size check refused the arrays, names the command-line
// value that sized them and the memory they need and may have.
Block allocation_block(int status, const std::string& why) {
  Block b{" ", "Error in program Starter:"};
  add_allocation_lines(b, 2, "Can not allocate variables lengthexpdataorg etc.", why);
  b.insert(b.end(), {" ", "allocstatus = " + fmt_i(status, 4), " "});
  return b;
}

Block startup_error_block(const std::string& what) {
  return {" ", "Error in program Starter:", indent(2, what), " ", indent(2, "Program aborted!"), " "};
}

// The workers wait in their loop for a command from rank 0; the stop
// command lets them free their data and finalise with everybody else.
void release_workers(int nsize) {
  for (int r = 1; r < nsize; ++r) mpi::send_command(kCommandStop, r);
}

// Ends rank 0 before the driver ran: the workers are released, MPI is
// finalised and the exit status tells the front-end that the run failed.
int end_before_driver(int nsize) {
  release_workers(nsize);
  MPI_Finalize();
  return 1;
}

void read_tempdirectory() {
  const char* value = std::getenv("VELORTempDirectory");
  variables.tempdirectory = value ? value : "";
}

// Command line, job arrays and the two job files; throws InputError for bad
// input, OutputError for an earlier result file that cannot be removed and
// std::bad_alloc when the arrays cannot be had.
std::filesystem::path read_job(int argc, char** argv, JobArgs& job, int nsize) {
  const CommandLineValues c = read_command_line(argc, argv);
  if (variables.tempdirectory.size() > kPathWidth)
    throw InputError("the value of VELORTempDirectory is longer than " + std::to_string(kPathWidth) + " characters");
  const std::filesystem::path dir = job_directory(variables.tempdirectory, c.jobid);
  // The front-end reads the result file after every call: one left by an
  // earlier call would pass for this call's if this one stops before its own.
  remove_earlier_result_file(dir / kResultFile);
  allocate_job_arrays(job, c);
  read_general_job_file(dir / kGeneralJobFile, job);
  read_specific_job_file(dir / kSpecificJobFile, job);
  // The model layer deals its work to exactly this many ranks and every
  // broadcast needs all of them: a mismatch would hang or fail later.
  if (job.parallelizationflag != nsize)
    throw InputError("the job asks for " + std::to_string(job.parallelizationflag) +
                     " processes (parallelizationflag) but the program runs with " + std::to_string(nsize) +
                     " MPI processes");
  return dir;
}

int run_rank0(int argc, char** argv, DriverFn mainalg, int nsize) {
  read_tempdirectory();
  if (argc < 2) {
    write_block(no_argument_block(), kOut);
    err_stream() << "STOP  Program aborted!" << std::endl;
    return end_before_driver(nsize);
  }

  auto job = std::make_unique<JobArgs>();
  std::filesystem::path dir;
  try {
    dir = read_job(argc, argv, *job, nsize);
  } catch (const std::bad_alloc& e) {
    job.reset();
    fatal(allocation_block(kAllocStatus, refusal_line(e)), kOut, "", kAbortCode);
  } catch (const std::length_error&) {
    job.reset();
    fatal(allocation_block(kAllocStatus, ""), kOut, "", kAbortCode);
  } catch (const FatalError&) {
    throw;  // tests that make fatal() throw see it unchanged
  } catch (const VelorError& e) {  // bad input, or an earlier result file that cannot be removed
    write_block(startup_error_block(e.what()), {Channel::StdErr});
    return end_before_driver(nsize);
  }

  try {
    mainalg(*job);
  } catch (const FatalError&) {
    throw;  // tests that make fatal() throw see it unchanged
  } catch (const std::exception& e) {
    // A driver that fails with an exception ends the run with a message
    // instead of a bare terminate, and without a result file that would
    // look like a finished run. The message says which step failed and how,
    // in the system's words rather than the library's.
    const std::string step = run_step().empty() ? std::string() : " while " + run_step();
    fatal(startup_error_block("The algorithm driver failed" + step + ": " + failure_text(e)), {Channel::StdErr}, "",
          kAbortCode);
  }

  // Whatever status the driver returned, the front-end gets the result file.
  try {
    write_result_file(dir / kResultFile, *job);
  } catch (const OutputError& e) {
    fatal(startup_error_block(e.what()), {Channel::StdErr}, "", kAbortCode);
  }
  job.reset();
  MPI_Finalize();
  return 0;
}

}  // namespace

int run_job(int argc, char** argv, DriverFn mainalg, WorkerLoopFn slaveloop) {
  if (MPI_Init(&argc, &argv) != MPI_SUCCESS) {
    write_block(mpi_start_block(), kOut);
    // Aborts through MPI when it came up at all, else exits.
    stop_run(kAbortCode);
  }
  // After MPI has set up its own signal handling: a file whose reader left
  // fails its write and is named, on every rank.
  ignore_broken_pipes();
  int nsize = 1, myrank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nsize);
  MPI_Comm_rank(MPI_COMM_WORLD, &myrank);
  if (myrank != 0) {
    slaveloop();
    MPI_Finalize();
    return 0;
  }
  return run_rank0(argc, argv, mainalg, nsize);
}

}  // namespace velor
