// Registration files of an external model program.
//
// The front-end writes one "Registration_Input_<n>.txt" per model input file
// and one "Registration_Output_<n>.txt" per model output file into the job
// directory. registrationmask reads them once per algorithm run into the
// registration tables of module functioncalling and the output settings of
// module variables.
#pragma once

#include <filesystem>
#include <string>

namespace velor {

// Reads every registration file of the job. status: 0 when all were read; 1
// when the tables could not be released or allocated (the message is written,
// nothing was read). Bad input (missing file, a value that is no number, a
// format the formatter rejects, an index outside the tables, a file name that
// leaves the run directory) ends the run with a message naming file and line.
// Needs numberinputfiles, numberoutputfiles, maxinputlines, maxparameter,
// tempdirectory, jobid and lastalgorithmflag of module variables.
void registrationmask(int& status);

// Path of registration file n of the job: input (true) or output (false).
std::filesystem::path registration_file_path(bool input, int n);

// Name of the x-data file inside the run directory for an InputDataPath text:
// leading blanks removed, cut before the first embedded blank, everything up
// to and including the last "/" removed. Empty when the text is blank.
std::string xdata_file_name(const std::string& inputdatapath);

}  // namespace velor
