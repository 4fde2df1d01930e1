// Emission and absorption functions of the distance layers, taken from files:
// one text file per layer distance with emission and absorption values on a
// frequency grid, placed on the observed channels (lumoracore.emsabsfunc).
//
// The importer itself (importemsabsfile) is declared with the parameter
// reader's steps, which call it once the layer distances are known.
#pragma once

#include <string>
#include <vector>

namespace velor {

// The distance as it appears in the file names: exponent form, 25 characters
// with 15 decimals, left-adjusted, trimmed and lower-cased
// (1000 -> "1.000000000000000e+03").
std::string emsabs_distance_text(double distance);

// True when the entry name, compared in lower case, starts with
// "emission_absorption" and contains "distance__" + distance text + ".dat".
bool emsabs_file_matches(const std::string& entry_name, const std::string& distance_text);

// Names of the entries of a folder, sorted, without those starting with ".";
// a folder that cannot be listed gives an empty list.
std::vector<std::string> list_folder(const std::string& folder);

struct EmsAbsRows {
  std::vector<double> frequency;
  std::vector<double> emission;
  std::vector<double> absorption;
  std::string error;  // empty when the file was read soundly
};

// Reads one emission/absorption file: the first three non-blank lines are a
// header; afterwards each row (frequency, emission, absorption) is one
// free-format read of three numbers that starts on a line beginning with a
// number, goes on to the next line when one holds too few and skips the rest
// of its last line. A line that starts with text begins a further header
// block (one per frequency range, as the line model's own writer produces
// them), which is skipped.
EmsAbsRows read_emsabs_file(const std::string& path, size_t max_rows = 10'000'000);

}  // namespace velor
