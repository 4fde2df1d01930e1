// The standalone spectrum program: one evaluation of the built-in line model
// for the parameters of an instance file and the command-line keys.
#pragma once

namespace velor {

inline const char* const kErrorFileName = "orvine_spectrum.err";
inline const char* const kLogFileName = "orvine_spectrum.log";
inline const char* const kSpectrumFileName = "orvine_spectrum_output.dat";

// Runs the program; returns the exit status.
int spectrum_model_main(int argc, char** argv);

}  // namespace velor
