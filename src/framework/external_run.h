// One run of a registered external model program for one parameter vector:
// make the run directory, copy the start script, write the model input files
// and the x-data file, run the start command in the directory, read the output
// back into the model value array and remove the directory.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace velor {

// Slot of the calling thread in the model value array: the OpenMP thread
// number when threads share the runs of one process, otherwise 0.
int getthreadnumber();
// Number of the calling process's or thread's run directory: the MPI rank
// under MPI (parallezitionmethod 2), the OpenMP thread number when threads
// share the runs of one process, otherwise 0.
int getthreadnumberfortempdir();

// e raised to min(x, 700); a NaN argument gives e^700 as well.
double expsave(double x);

// The run directory of the caller: the directory named by its directory
// number inside the job directory (job_directory() of framework/variables.h).
std::filesystem::path run_directory();

// Writes the x-data file of the calling run into the run directory: for each
// observation file in turn, one line per point with its x values in free form.
void writedataforfitfunction();

// One run for the complete parameter vector a(ma). The slot of the caller in
// variables.atoncefunction (extents nf, ny, nl) is zeroed and then filled from
// the model output; ncolx is the number of x columns.
// status: 0 after a complete run; 1 when the registration's debug flag is set:
// the model program ran, its run directory is kept (and named in a message)
// and no output was read. The caller then stops the run with a non-zero exit
// status (stop_run).
// A directory, copy or file that cannot be made or written ends the run with a
// message naming the path; a start command that exits non-zero is reported as
// a warning and its output, if any, is read.
void fitfunctionatonce(int& status, int ma, std::span<const double> a, int nf, int nl, int ny,
                       int ncolx);

}  // namespace velor
