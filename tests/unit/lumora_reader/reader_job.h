// Small builders of a named parameter list and observed spectra for the line
// model's parameter reader, written straight into module `variables`.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace velor::testing {

// One entry of the named parameter list.
struct ParamEntry {
  std::string name;
  double value = 0.0;
  double flag = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  std::string text{};
  // What spectrum-model notes for an entry whose value gave no number;
  // empty for an entry that has its number.
  std::string note{};
};

class ParamList {
 public:
  ParamList& num(const std::string& name, double value, double flag = 0.0, double lower = 0.0,
                 double upper = 0.0);
  ParamList& text(const std::string& name, const std::string& text);
  // A key with no meaningful value (e.g. "MolfitFileFormatVersion").
  ParamList& mark(const std::string& name) { return num(name, 0.0); }
  // Gives the last entry called `name` the note of a value that is no
  // number. A list with a note is installed with the notes array, as
  // spectrum-model's instance file leaves it; a list without one is
  // installed without, as the fit programs leave it.
  ParamList& note(const std::string& name, const std::string& sentence);

  // Molfit blocks.
  ParamList& molecule(const std::string& name, int index, int components);
  // Starts a component group.
  ParamList& component() { return mark("MolfitFileFormatVersion"); }

  // One observation file with one range [start, end] on a 30 m dish.
  ParamList& file_with_range(double start, double end, double telescope = 30.0);

  const std::vector<ParamEntry>& entries() const { return entries_; }

 private:
  std::vector<ParamEntry> entries_;
};

// Observed frequencies of each file (intensities j, errors 0.1 j).
using Spectra = std::vector<std::vector<double>>;
// Equidistant channels first, first + step, ...
std::vector<double> channels(double first, double step, int n);

// Fills `variables` (sizes, observations, paramset, names, values, notes) after
// resetting it and (unless asked not to) `lumoracore`.
void install(const ParamList& list, const Spectra& spectra, bool reset_model = true);

// Runs the reader with the standard channels captured and fatal stops
// turned into exceptions. Returns the text written to standard output.
struct ReaderRun {
  std::string out;
  std::string err;
  std::string log;
  bool stopped = false;
  std::string stop_message;
};
ReaderRun run_reader(const ParamList& list, const Spectra& spectra, bool printflag = false,
                     bool logflag = false, const std::string& method = "MPI");

}  // namespace velor::testing
