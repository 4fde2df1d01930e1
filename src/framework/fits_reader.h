// Reading an external model's output written as a FITS image.
#pragma once

#include <string>

#include "framework/output_reader.h"
#include "support/array.h"

namespace velor {

// Reads the primary image of `filename` (surrounding blanks ignored) as model
// values of output file NumOut: every pixel, in file order, goes to
// functioncalling.valuesmodel_output(slot, p) and, for p <= nl, to
// atoncefunctionlocal(slot, NumOut, 1, p). Unless the output holds y values
// only, the linear world coordinates of the axes longer than one pixel, less
// the LSR shift, give each point its x values (xpointsmodel_output) and every
// point passes through checkresamplingflag. pointcount receives the number of
// points; it is left unchanged when the file cannot be opened or is refused
// (more than four axes, or more long axes than x columns), which is reported.
void readfitsfile(Array<double, 4>& atoncefunctionlocal, int NumOut, const std::string& filename,
                  int& pointcount, ModelPointTracker& tracker, int n, int nf, int ny, int nl,
                  int MaxX);

}  // namespace velor
