// The files the call mode exchanges with the front-end in the job directory.
//
// In: "new-parameters.dat" (the sets to evaluate), "gradientflag.dat" (its
// presence asks for the curvature matrix; its first value is the relative
// step of the derivatives) and the front-end's best values per set and
// observation file for the live plot. Out: "chi2Values.dat",
// "covariance-matrix.dat" and two logs per set. Every problem with one of
// them is a JobFileError naming the file; a file that cannot be written whole
// is removed, and the error says so.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>

#include "support/array.h"
#include "support/messages.h"

namespace velor::call {

class JobFileError : public VelorError {
 public:
  using VelorError::VelorError;
};

inline constexpr const char* kNewParametersFile = "new-parameters.dat";
inline constexpr const char* kGradientFlagFile = "gradientflag.dat";
inline constexpr const char* kCovarianceFile = "covariance-matrix.dat";
inline constexpr const char* kChi2ValuesFile = "chi2Values.dat";

// nres sets of np values, set i in row i; each set starts on a new record and
// may run over several. A missing file (when nres > 0), too few values or a
// value that is not a number (NaN included; an infinite value is a number) is
// an error. The file is left in place.
Array<double, 2> read_new_parameters(const std::filesystem::path& jobdir, int nres, int np);

// The relative step of the derivatives when gradientflag.dat exists: its
// first value, which must be a finite number other than 0. The file is left
// in place.
std::optional<double> read_gradient_step(const std::filesystem::path& jobdir);

// Removes the two input files once both have been read. One that is there
// but cannot be removed is a JobFileError: the next call of the series would
// take it for its own.
void remove_input_files(const std::filesystem::path& jobdir);

// The front-end's best values of sets 1..nres and observation files 1..nf
// into rows 1..nres of the best-sites tables (y column 1): nl values from
// each pair of files, in the order set, file. Stops at the first missing
// file; returns whether every pair was there. A file of the pair with fewer
// than nl values is an error.
bool read_best_values(const std::filesystem::path& jobdir, int nres, int nf, int nl);

// chi2Values.dat: one record per set.
void write_chi2_values(const std::filesystem::path& jobdir, const Array<double, 1>& chi2, int nres);

// covariance-matrix.dat: np x np records, alpha(i, j) with i outer.
void write_covariance_matrix(const std::filesystem::path& jobdir, const Array<double, 2>& alpha, int np);

// The two logs of set i: the model input files filled with the set's full
// vector `a`, and one line with its chi-square and the parameter text of its
// free values.
void write_set_logs(const std::filesystem::path& jobdir, int i, double chi2, std::span<const double> a);

}  // namespace velor::call
