// Constants and small shared pieces of the line model's spectrum computation.
//
// Units throughout: frequencies in MHz, velocities and line widths in km/s,
// temperatures and intensities in K (radiation temperatures), sizes in arcsec.
#pragma once

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "support/array.h"
#include "support/memory_limit.h"
#include "support/messages.h"

namespace velor {

inline constexpr double kSpeedOfLight = 299792.458;            // km/s
inline constexpr double kHOverK = 4.7992433484894915e-05;      // K/MHz
inline constexpr double kTiny = 2.2250738585072014e-308;       // smallest normal double
inline constexpr double kCosmicBackground = 2.725;             // K
inline constexpr double kChannelCap = 1e20;                    // largest stored channel value
inline constexpr double kMinLineWidth = 1e-5;                  // km/s, as the set-up floors widths
inline constexpr double kFwhmToSigma = 2.3548200450309493;     // 2 sqrt(2 ln 2)
inline constexpr double kSqrtTwoPi = 2.5066282746310002;

// exp(min(x, 700)), an argument that is not a number giving exp(700): the rule
// of the framework's expsave. The line model keeps this inline copy because it
// sits in its innermost loops.
inline double expsave_inline(double x) { return std::exp(x < 700.0 ? x : 700.0); }

// Radiation temperature J(T) = (h nu / k) / (exp(h nu / (k T)) - 1), with
// hnuk = h nu / k already formed.
inline double radiation_temperature(double hnuk, double t) {
  return hnuk / (expsave_inline(hnuk / t) - 1.0);
}

// The evaluation's private copies of the component table, the molecule index,
// the isotopologue ratio table, and the partition functions at the component
// temperatures. The free values of one parameter vector go only in here.
struct EvaluationCopies {
  int ncomp = 0;  // TotalNumberComponents
  int nmol = 0;   // TotalNumberOfMolecules
  Array<int, 1> copycompmoleculeindex;           // (C)
  Array<double, 2> copylumoraparameter;          // (16, C)
  Array<double, 2> copyisoratioconversiontable;  // (M, M); only filled with isotopologue ratios
  Array<double, 2> q;                            // (C, M)

  double row(int r, int c) const { return copylumoraparameter(r, c); }
  double ratio(int m, int k) const {
    return copyisoratioconversiontable.allocated() ? copyisoratioconversiontable(m, k) : 0.0;
  }
};

// Ends the run with the line model's allocation block `failure` (a blank
// line, the routine, what could not be allocated, then its used parameters),
// the size check's sentence `why` added after what could not be allocated.
[[noreturn]] inline void stop_on_allocation_failure(Block failure, const std::string& why) {
  if (!why.empty()) {
    auto at = failure.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(failure.size()));
    while (at != failure.end() && *at != " ") ++at;
    failure.insert(at, "   " + why);
  }
  fatal(failure, kErrAndLog, "Program aborted! Please restart the program!");
}

// Runs `work`, which allocates; a failed allocation ends the run as
// stop_on_allocation_failure says.
template <class Work>
void allocating_or_stop(const Block& failure, Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc& e) {
    stop_on_allocation_failure(failure, refusal_line(e));
  } catch (const std::length_error& e) {
    stop_on_allocation_failure(failure, refusal_line(e));
  }
}

// Allocates `array` (zeroed) with `extents`, or ends the run as
// stop_on_allocation_failure says.
template <class A, class... E>
void allocate_or_stop(A& array, const Block& failure, E... extents) {
  allocating_or_stop(failure, [&] { array.allocate(extents...); });
}

}  // namespace velor
