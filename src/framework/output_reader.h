// Reading the output files of one external model run back into model values.
//
// After the model program has run in its run directory, readdataoffitfunction
// reads every registered output file (text columns, or a FITS image through
// readfitsfile) and stores one model value per observation file, y column and
// observed point in the calling slot of the model value array. When the model
// points do not coincide with the observed points the values are resampled
// onto them (resampling.h).
#pragma once

#include <string>

#include "support/array.h"

namespace velor {

// Bookkeeping of one output file and y column while its points are read: the
// lowest and the highest model point with their values, and whether a model
// point missed the observed point of the same number.
struct ModelPointTracker {
  int resamplingflag = 0;
  Array<double, 1> firstpointoutputfile;  // (colx) lowest model point
  Array<double, 1> lastpointoutputfile;   // (colx) highest model point
  double firstpointvalue = 0.0;
  double lastpointvalue = 0.0;

  // Start values: 1e99 and -1e99 in every column, values 0, flag 0.
  void start(int colx);
  // Takes a point with m x values into the lowest and highest point. A point
  // equal to the stored one replaces it; one lower in a column and higher in
  // another changes neither. With m = 0 both values become v.
  void update_extremes(int m, const double* x, double v);
};

// Reads every output file of the run of the calling slot into
// atoncefunctionlocal(0:n-1, nf, ny, nl); the slot is zeroed first. Problems
// with a file are reported and answered with the file's empty-file value.
void readdataoffitfunction(Array<double, 4>& atoncefunctionlocal, int numberoutputfiles,
                           int numberofusedthreads, int numberexpfiles, int maxexplength,
                           int maxcoly, int colx);

// Per-point bookkeeping of image points: sets the flag when the point number
// exceeds the observation file's length or an x value differs in any way from
// the observed x of the same point (no tolerance; nothing is compared when the
// observation has no x columns), then updates the lowest and highest point.
// x holds colx values (index 1 .. colx).
void checkresamplingflag(int colx, int NumOut, int point, const Array<double, 1>& x,
                         double value, ModelPointTracker& tracker);

// Name of output file NumOut in the run directory: the registered name without
// leading blanks, with "_" and the file number put in front of its last "."
// when each observation file has its own output file (at the end when the
// name has no ".").
std::string output_file_name(int NumOut);

// The LSR shift of output file NumOut: the value of the parameter
// "VELOROutputLSRAdjustementName<NumOut>" when the shift is a fit parameter
// and the job has one (stored into lsradjustement), else the stored shift.
double current_lsr_adjustment(int NumOut);

}  // namespace velor
