/*
 * Frees the arrays of the process-wide FunctionCalling record and of the module variables it
 * fills, and can return the record to its start values. Each function reports, through one flag
 * built by free_all, whether anything was allocated.
 */
#include "framework/functioncalling.h"

#include "framework/variables.h"

namespace velor {

namespace {
// The fold calls free_if_allocated before testing `any`, so every array is freed even after an
// earlier one returned true. With the operands swapped, short-circuiting would leave the later
// arrays allocated.
template <class... A>
bool free_all(A&... arrays) {
  bool any = false;
  ((any = free_if_allocated(arrays) || any), ...);
  return any;
}
}  // namespace

bool FunctionCalling::free_registration() {
  const bool own = free_all(numberparamperline, parametername, parameterformat, leadingstring,
                            trailingstring, paramvisible, fitfktinput, fitfktoutput);
  Variables& v = variables;
  const bool out = free_all(v.outputfileformat, v.onlyycolumn, v.numberheaderlines,
                            v.characterforcomments, v.characterseperatingcolumns,
                            v.resamplingmethod, v.lsradjustement, v.lsradjustementfitflag,
                            v.interpolationmethod, v.normalizationflag, v.valueemptyoutputfile);
  return own || out;
}

bool FunctionCalling::free_arrays() {
  return free_all(numberparamperline, parametername, parameterformat, leadingstring,
                  trailingstring, paramvisible, fitfktinput, fitfktoutput, xpointsmodel_output,
                  valuesmodel_output);
}

// The arrays are freed and the chi-square log is closed first. Then the whole record is replaced
// by a default one, so the sets, flags, texts and parameterlog also return to their start values.
bool FunctionCalling::reset() {
  const bool any = free_arrays();
  chi2log.close();
  *this = FunctionCalling{};
  return any;
}

}  // namespace velor
