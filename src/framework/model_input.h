// Model input files of an external model program, written from the
// registration, and the lookup of a parameter of the job's list by name.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace velor {

// Writes the whole text of registered model input file `fileindex` for the
// parameter vector modelparam(ma) to `unit`.
// xvalueflag non-zero: the x-value positions ("NumberXValue<k>",
// "NumberXValueAll") are written from posdataexp(ncolx) and the point counts,
// and a registered name missing from the job's list ends the run; 0: the
// x-value positions are left out.
// A value that overflows its registered field is written in free form instead
// of "*" (with one warning per parameter).
void writeparameter(std::ostream& unit, int xvalueflag, int ncolx,
                    std::span<const double> posdataexp, int ma,
                    std::span<const double> modelparam, int fileindex);

// index: position (1 .. parameternumber) of the parameter named `string` in
// the job's list (the last equal entry wins), -1 when there is none. `string`
// is left-adjusted in place. errorflag non-zero: a missing name ends the run.
void determineparametervalue(int& index, std::string& string, int errorflag);

}  // namespace velor
