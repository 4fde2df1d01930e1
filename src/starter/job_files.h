// Command line and job input files of the optimiser programs.
//
// Every reader throws InputError with a message that names the command-line
// position, or the file and record, of the bad input. The starter turns that
// into its error block; nothing here ends the process.
#pragma once

#include <filesystem>
#include <string>

#include "starter/starter.h"
#include "support/list_reader.h"

namespace velor {

inline constexpr const char* kGeneralJobFile = "general-variables__input.dat";
inline constexpr const char* kSpecificJobFile = "specific-alg-variables__input.dat";
inline constexpr const char* kResultFile = "result-variables__output.dat";

// The eight integers of the command line, by position.
struct CommandLineValues {
  int numberexpfiles = 0;   // 1 c1
  int maxexplength = 0;     // 2 c2
  int maxcolx = 0;          // 3 c3
  int maxcoly = 0;          // 4 c4
  int maxnumberranges = 0;  // 5 c5
  int parameternumber = 0;  // 6 c6
  int qualitylimit = 0;     // 7 c7, number of result sets
  int jobid = 0;            // 8 c8
};

// The argument at `position` (1 = first after the program name), or an
// empty text when the program got fewer arguments.
std::string getargument(int argc, char** argv, int position);

// Reads the eight integers; a missing or non-integer value is an InputError
// naming its position.
CommandLineValues read_command_line(int argc, char** argv);

// Stores the command-line values in the driver arguments and allocates the
// job arrays with their extents (a negative value counts as 0), all zero or
// empty. Extents whose arrays together need more memory than this process
// may use (or more than 64 bits can count) are refused before anything is
// allocated, with SizeRefused naming the command-line value that sizes them
// most; std::bad_alloc when an allocation fails all the same.
void allocate_job_arrays(JobArgs& job, const CommandLineValues& c);

// Reads general-variables__input.dat into the job. The loop bounds are the
// command-line values already stored in the job (allocate_job_arrays).
void read_general_job_file(const std::filesystem::path& path, JobArgs& job);

// Reads specific-alg-variables__input.dat into the job and deletes the file
// once everything in it has been read and found sound; a file with an error
// is left in place for inspection.
void read_specific_job_file(const std::filesystem::path& path, JobArgs& job);

}  // namespace velor
