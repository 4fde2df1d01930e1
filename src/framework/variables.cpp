/*
 * Clears the job's shared state and builds the path of the job directory. free_arrays puts each
 * allocated array back to its default state and reports whether any was allocated. reset calls
 * free_arrays first to get that result and then replaces the whole struct, scalars and texts
 * included, with a fresh one.
 */
#include "framework/variables.h"

#include <type_traits>

#include "support/list_reader.h"
#include "support/text.h"

namespace velor {

bool Variables::free_arrays() {
  bool any = false;
  // A released array is put back to the never-allocated state, so that a
  // freed module compares equal to a fresh one.
  auto f = [&any](auto& a) {
    // An unallocated array is skipped, so it does not count toward the result.
    if (!a.allocated()) return;
    a = std::remove_reference_t<decltype(a)>{};
    any = true;
  };
  f(lengthexpdata);
  f(numberxcolumns);
  f(numberycolumns);
  f(numberranges);
  f(expdatax);
  f(expdatay);
  f(expdatae);
  f(minrange);
  f(maxrange);
  f(firstpointexpdata);
  f(lastpointexpdata);
  f(expdata_reversed_flag);
  f(paramset);
  f(fitparametername);
  f(fitparametervalue);
  f(fitparameternumbermissing);
  f(converterinfit);
  f(bestsitesparamset);
  f(bestsitesmodelvalues);
  f(bestsiteschi2values);
  f(modelfunction);
  f(atoncefunction);
  f(chisqvalues);
  f(atoncegradient);
  f(calculatedparametersets);
  f(outputfileformat);
  f(onlyycolumn);
  f(numberheaderlines);
  f(characterforcomments);
  f(characterseperatingcolumns);
  f(resamplingmethod);
  f(interpolationmethod);
  f(lsradjustement);
  f(lsradjustementfitflag);
  f(normalizationflag);
  f(valueemptyoutputfile);
  return any;
}

bool Variables::reset() {
  const bool any = free_arrays();
  *this = Variables{};
  return any;
}

std::filesystem::path job_directory(std::string_view tempdirectory, int jobid) {
  // For " /tmp/ " and job 42, the result is /tmp/job_42.
  const std::string root = trim(tempdirectory);
  if (root.empty()) throw InputError("the environment variable VELORTempDirectory is not set or empty");
  return std::filesystem::path(root) / ("job_" + std::to_string(jobid));
}

std::filesystem::path job_directory() { return job_directory(variables.tempdirectory, variables.jobid); }

}  // namespace velor
