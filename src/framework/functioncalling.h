// Module `functioncalling`: how an external model program is described to the
// framework, and the small shared state of the fit-function services.
//
// Plain data like module `variables`: the registration tables that
// `registrationmask` fills (where each parameter value goes in each model
// input file, in which format and between which texts), the settings of the
// external run, the random seed word and the live-plot process id. Rank 0
// fills it; the model layer broadcasts the registration part to the workers.
// Members keep the system's names; booleans are 4-byte int flags.
//
// Texts are held without their blank padding. Where the system stores a text
// followed by "|" (leading and trailing strings, visibility) the "|" is kept,
// because the blanks in front of it are part of the value.
//
// Extents: nin = numberinputfiles, nout = numberoutputfiles,
// lines = maxinputlines, positions = maxparameter (all of module variables).
#pragma once

#include <ostream>
#include <set>
#include <string>

#include "framework/chi2_log.h"
#include "support/array.h"

namespace velor {

// Field of a registered format, its parentheses included: formats travel to
// the workers in it, so registration refuses a longer one.
inline constexpr size_t kFormatWidth = 10;

struct FunctionCalling {
  // ---- registration (filled by registrationmask, broadcast to the workers)
  Array<int, 2> numberparamperline;         // (nin, lines) registered positions per line
  Array<std::string, 3> parametername;      // (nin, lines, positions) numbered names
  Array<std::string, 3> parameterformat;    // (0:nin, 0:lines, 0:positions) "(F8.3)"; (0,0,0) output shifts
  Array<std::string, 3> leadingstring;      // (nin, lines, positions) value + "|", or empty
  Array<std::string, 3> trailingstring;     // (nin, lines, positions) value + "|", or empty
  Array<std::string, 3> paramvisible;       // (nin, lines, positions) "true|" or "false|"
  Array<std::string, 1> fitfktinput;        // (nin) model input file names in the run directory
  Array<std::string, 1> fitfktoutput;       // (nout) model output file names
  std::string inputdatapath;                // x-data file; empty = none
  int debugflag = 0;                        // stop after the first model run
  std::string calculationmethod;            // 20-character field; "atonce" after registration
  std::string commandwordoutput;            // 8192-character field; never filled
  int numberlinesoutput = 0;                // per-point registration keywords,
  int numbercolumnsbegin = 0;               // never interpreted ("atonce" only)
  int numbercolumnsend = 0;

  // ---- external model run (set by the drivers from the job, or by modelinit)
  std::string pathstartscript;              // 8192-character field
  std::string execommandstartscript;        // 8192-character field
  int numberofusedthreads = 0;              // threads sharing the runs of a process (1 under MPI)
  int detchi2 = 0;                          // per-point chi-square rule (absolute value 1 or 2)
  int gradientmethod = 0;                   // 2 trust-region, 1 damping-factor, 0 acts like 1
  double gradientvariationvalue = 0.0;      // relative finite-difference step

  // ---- work arrays of the model output reader, one slot per thread
  Array<double, 3> xpointsmodel_output;     // (0:n-1, lines of the output file, colx)
  Array<double, 2> valuesmodel_output;      // (0:n-1, lines of the output file)

  // ---- random numbers and live plot
  int idum = 0;                             // seed and state word passed to ran1
  std::string plotpid;                      // 100-character field; empty until read
  // Live-plot data files that are no regular file (a FIFO, a device) and
  // have had their data once: they are never opened again.
  std::set<std::string> plotfilespassedon;

  // ---- the driver's log streams that the framework writes to (rank 0)
  Chi2LogFile chi2log;                      // the fit's chi-square log
  std::ostream* parameterlog = nullptr;     // the parameter log; null while none is open

  // Parameters whose value overflowed its registered field in a model input
  // file and was already reported (the warning is given once per parameter).
  std::set<std::string> overflowwarned;

  // Frees every array and returns every member to its start value (closing the
  // chi-square log). Returns true when at least one array was allocated.
  bool reset();
  // Frees the allocated arrays only; returns true when one was allocated.
  bool free_arrays();
  // Frees the registration tables of this module and the output settings of
  // module variables that registrationmask fills.
  bool free_registration();
};

// The process-wide instance.
inline FunctionCalling functioncalling;

}  // namespace velor
