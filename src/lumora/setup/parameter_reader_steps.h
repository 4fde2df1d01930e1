// Steps of the parameter reader and the helpers they share. Internal to the
// line model's set-up; the entry point is getlumoraparameter().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/array.h"
#include "support/messages.h"

namespace velor {

// Importers of the per-range and per-layer auxiliary files, defined with the
// file importers of the set-up.
void importdustfile(int r);
void importbackgroundfile(int r);
void importemsabsfile();

namespace reader {

inline constexpr const char* kStopText = "Program aborted! Please restart the program!";
inline constexpr const char* kErrLine = "Error in subroutine GetLUMORAParameter!";
// Smallest positive normalised double: sizes and sums below it count as 0.
inline constexpr double kTiny = 2.2250738585072014e-308;
inline constexpr int kMolNameWidth = 40;

// ---- one entry of the named parameter list (1-based position i)

// The entry's key: its name left-adjusted, cut before the first "[[", without
// trailing blanks.
std::string entry_key(int i);
// Row 1 of paramset. An entry whose value text gave no number (noted in
// variables.fitparameternumbermissing) stops the run with that note: a key
// read as a number is only read here, so text keys keep any text. Read it
// only for keys that are numbers.
double entry_number(int i);
double entry_fitflag(int i);   // row 2
double entry_lower(int i);     // row 3
double entry_upper(int i);     // row 4
std::string entry_text(int i); // value text, left-adjusted, trailing blanks removed
// The number truncated toward zero; not-a-number or out of range stops the
// run with a message naming the key.
int entry_int(int i);
bool entry_switch(int i);      // true unless the number is exactly 0
// The value text checked against a field width (longer stops the run naming
// the key: a name is never cut silently).
std::string entry_text_width(int i, size_t width);

// ---- messages

// An empty message line: a line holding a single blank.
inline const std::string kEmpty = " ";
// Writes an error block of the reader to standard error and the log and stops.
[[noreturn]] void stop(const Block& lines);
// The block of a bad entry: the reader's error line and one explaining line.
[[noreturn]] void stop_entry(int i, const std::string& what);
// Index errors of the tables: names the array, the index and the key.
[[noreturn]] void stop_index(const std::string& array, long index, long lo, long hi, int i);
// Allocation failure block with the array lines and the used sizes.
[[noreturn]] void stop_alloc(const std::vector<std::string>& arrays,
                             const std::vector<std::pair<std::string, long>>& sizes,
                             const char* used_title = "Used parameters:");

// ---- state of one reading that lives only while the reader runs
struct ReadingState {
  int maxnumberofmolecules = 0;   // numbermolecules + 2 * numberofisomasters
  int iii = 1;                    // rows of the conversion table
  int numberoffilekeys = 0;       // "VELORImportExpFileNames" keys seen
  std::vector<std::string> expfilenames;  // their texts, for messages
  Array<std::string, 1> isocollpartnerfilename;  // work table of the isotopologue entries
  bool cfflagdefined = false;     // some component has a "CFFlag" entry
  bool distancedefined = false;   // some component has a "LayerDistance" entry
  bool geometryfitted = false;    // a size or centre of some component is free
  Array<double, 1> beamfillingfactor;
  // Cumulative fit flags: position of each entry's value among the free
  // parameters (entry i -> sum of row 2 over 1..i).
  std::vector<double> fitflagsum;
};

// ---- phases, in the order getlumoraparameter runs them
void print_start_banner();
void set_start_values();
void read_global_keys(ReadingState& st);            // first pass
void allocate_range_arrays(ReadingState& st);
void read_range_keys(ReadingState& st);             // second pass
void fill_observed_channel_list(const ReadingState& st);
void set_range_channel_indices_and_import(const ReadingState& st);
void build_molecule_list(const ReadingState& st);
void build_pair_tables();
void count_components_per_molecule();
void allocate_component_arrays();
void read_components(ReadingState& st);             // molfit pass with query settings
void print_reading_done();
void check_layer_description(const ReadingState& st);
void form_distance_layers(const ReadingState& st);
void decide_subbeam(ReadingState& st);
void allocate_subbeam_maps();
void print_subbeam_banners();

// Channel indices of range r, as pure functions of the observed frequencies
// of its file (exposed for tests): first and last local channel (1-based) of
// a range [start, end] in `x`; an empty `x` gives {1, 0}.
struct ChannelSpan { int first; int last; };
ChannelSpan range_channels(const std::vector<double>& x, double start, double end);

// Beam width in arcseconds of a single dish of diameter `size` (m) at
// `freq` (MHz); an interferometric range gives its size as the width.
double beam_width_arcsec(double size, double freq, bool interferometric);

// Prints warning block W (molecule index 0) on standard output.
void warn_molecule_index_zero(const std::string& molecule);
// The molecule index of a "Molecule_Inex" entry: its number truncated, 0 -> 1
// with warning W.
int molecule_index(int i, const std::string& molecule);

}  // namespace reader
}  // namespace velor
