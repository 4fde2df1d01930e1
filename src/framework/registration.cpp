/*
 * Reads the registration files the front-end leaves in the job directory, one per input file and
 * one per output file. It fills the registration tables of functioncalling and the per-output
 * settings of variables. registrationmask frees and reallocates every table, resets the job-wide
 * settings, then reads all input files in order and after them all output files. Every keyword is
 * looked for on every line. In input files, position keywords write to the line and position last
 * set by LineIndex and ColumnIndex; afterwards each position gets a numbered name and a visibility
 * of "true|" or "false|". A bad value stops the run, naming the file and line.
 */
#include "framework/registration.h"

#include <fstream>
#include <new>
#include <optional>
#include <vector>

#include "framework/functioncalling.h"
#include "framework/resampling.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/messages.h"
#include "support/numbers.h"
#include "support/process.h"
#include "support/text.h"

namespace velor {

namespace {

// A longer line stops the run rather than being cut.
constexpr size_t kMaxLineLength = 16384;  // longest record of a registration file
constexpr size_t kNameCompareWidth = 512;  // names are compared on their first 512 characters
// A name holding this text gets no [[k]] suffix and is left out of the listed names.
const char* const kNoNumber = "[[]]";      // marks a name that takes no part in the numbering
const char* const kStopText = "Program aborted! Please restart the program!";

// One registration file being read: its path and the line being interpreted.
struct Source {
  std::filesystem::path path;
  long line = 0;
};

[[noreturn]] void stop_input(const Source& src, const std::string& what) {
  fatal({" ", indent(3, "Error in subroutine RegistrationMask:"),
         indent(3, "In line " + std::to_string(src.line) + " of the registration file " +
                       src.path.string() + ":"),
         indent(3, what), " "},
        kErrAndLog, kStopText);
}

// The value of `keyword` in `line`: the text after its first occurrence up to
// the last "|" of the line (empty when the line has no "|" after it).
// nullopt when the keyword does not occur.
std::optional<std::string> keyword_value(const std::string& line, const std::string& keyword) {
  // The keyword may stand anywhere in the line. Every value runs to the same last "|", so
  // "ColumnIndex = 3 |" gives "3 ". With no "|" after the keyword the value is empty, and most
  // callers skip an empty value.
  const size_t at = line.find(keyword);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + keyword.size();
  const size_t bar = line.rfind('|');
  if (bar == std::string::npos || bar < start) return std::string();
  return line.substr(start, bar - start);
}

bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The first number of a value in free form.
double number_value(const Source& src, const std::string& keyword, const std::string& value) {
  // Only the first token counts, ending at a blank, comma, slash or tab. For example "2.5, 3"
  // gives 2.5.
  const std::string t = trim_left(value);
  const size_t end = t.find_first_of(" ,/\t");
  double x = 0.0;
  if (!parse_real(t.substr(0, end), x))
    stop_input(src, "the value \"" + trim(value) + "\" of \"" + trim(keyword) + "\" is no number.");
  return x;
}

int integer_value(const Source& src, const std::string& keyword, const std::string& value) {
  // The number is truncated toward zero, so "3.9" gives 3. A value outside the int range stops the
  // run.
  const std::optional<int> n = trunc_to<int>(number_value(src, keyword, value));
  if (!n) stop_input(src, "the value \"" + trim(value) + "\" of \"" + trim(keyword) + "\" is out of range.");
  return *n;
}

// A file name taken from a registration file names a file inside the run
// directory of a model run, never a place outside it.
bool is_run_file_name(const std::string& name) {
  // Beyond the plain-relative check, a name whose last component is empty, "." or ".." is refused,
  // for example "out/".
  if (!is_plain_relative_name(name)) return false;
  const std::filesystem::path p(name);
  const std::string last = p.filename().string();
  return !last.empty() && last != "." && last != "..";
}

std::string checked_file_name(const Source& src, const std::string& keyword, const std::string& name) {
  if (!is_run_file_name(name))
    stop_input(src, "the file name \"" + name + "\" of \"" + trim(keyword) +
                        "\" must be a relative name inside the run directory.");
  return name;
}

// The comparison is exact and lowercase after trimming, so "Yes" counts as no. Which extra
// spellings are accepted depends on the keyword.
bool is_yes(const std::string& v, bool also_y, bool also_true) {
  const std::string t = trim(v);
  return t == "yes" || (also_y && t == "y") || (also_true && t == "true");
}

std::vector<std::string> read_lines(const Source& src) {
  std::ifstream in(src.path);
  if (!in)
    fatal({" ", indent(3, "Error in subroutine RegistrationMask:"),
           indent(3, "Can not open the registration file " + src.path.string()), " "},
          kErrAndLog, kStopText);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > kMaxLineLength) {
      // The over-long line is reported with its own number, which is one more than the lines read
      // so far.
      Source at{src.path, static_cast<long>(lines.size()) + 1};
      stop_input(at, "the line is longer than " + std::to_string(kMaxLineLength) + " characters.");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void remove_registration_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A failed removal is ignored; this overload of remove reports through ec and does not throw.
  std::filesystem::remove(path, ec);
}

// ---- input registration files

struct InputFileState {
  int n = 0;                                  // file number
  // L and C are 1-based here, while the file gives them 0-based. A value of 0 blocks every keyword
  // that needs a position.
  int L = 0;                                  // current line, 0 = not set
  int C = 0;                                  // current position, 0 = not set
  std::vector<std::string> localparamnames;   // listed names, first 512 characters
};

void interpret_input_line(const Source& src, const std::string& line, InputFileState& st) {
  FunctionCalling& fc = functioncalling;
  const Variables& v = variables;
  const int n = st.n;
  if (auto val = keyword_value(line, "debugflag = ")) {
    // Only input file 1 can turn debugging on, and only with exactly "true". Nothing here turns it
    // back off.
    if (n == 1 && trim(*val) == "true") fc.debugflag = 1;
  }
  if (auto val = keyword_value(line, "FitFunctionIn = "); val && !is_blank(*val))
    fc.fitfktinput(n) = checked_file_name(src, "FitFunctionIn = ", trim(*val));
  if (auto val = keyword_value(line, "LineIndex = "); val && !is_blank(*val)) {
    const int index = integer_value(src, "LineIndex = ", *val);
    if (index >= v.maxinputlines)
      stop_input(src, "LineIndex " + std::to_string(index) + " is not below the maximum number of lines (" +
                          std::to_string(v.maxinputlines) + ").");
    st.L = index >= 0 ? index + 1 : 0;
  }
  // The count is ignored until a line has been selected.
  if (auto val = keyword_value(line, "NumberParameterLine = "); val && !is_blank(*val) && st.L > 0) {
    const int count = integer_value(src, "NumberParameterLine = ", *val);
    if (count < 0 || count > v.maxparameter)
      stop_input(src, "NumberParameterLine " + std::to_string(count) + " lies outside 0 .. " +
                          std::to_string(v.maxparameter) + ".");
    fc.numberparamperline(n, st.L) = count;
  }
  if (auto val = keyword_value(line, "ColumnIndex = "); val && !is_blank(*val)) {
    const int index = integer_value(src, "ColumnIndex = ", *val);
    if (index >= v.maxparameter)
      stop_input(src, "ColumnIndex " + std::to_string(index) +
                          " is not below the maximum number of parameters per line (" +
                          std::to_string(v.maxparameter) + ").");
    st.C = index >= 0 ? index + 1 : 0;
  }
  const bool at_position = st.L > 0 && st.C > 0;
  // Only an empty value is skipped, so a blank value is stored. The value keeps its blanks and
  // gets a "|" appended.
  if (auto val = keyword_value(line, "LeadingString = "); val && !val->empty() && at_position)
    fc.leadingstring(n, st.L, st.C) = *val + "|";
  if (auto val = keyword_value(line, "ParameterName = "); val && !is_blank(*val) && at_position) {
    const std::string name = trim_left(*val);
    // Limiting names to kNameCompareWidth means comparisons elsewhere never cut a name.
    if (trim_right(name).size() > kNameCompareWidth)
      stop_input(src, "the parameter name is longer than " + std::to_string(kNameCompareWidth) +
                          " characters.");
    fc.parametername(n, st.L, st.C) = name;
    // Names with "[[]]" are stored at their position but never listed.
    if (name.find(kNoNumber) == std::string::npos) {
      if (st.localparamnames.size() >= static_cast<size_t>(v.maxinputlines) * v.maxparameter)
        stop_input(src, "the file lists more parameter names than MaxInputLines * MaxParameter.");
      st.localparamnames.push_back(trim_right(name));
    }
  }
  if (auto val = keyword_value(line, "ParameterFormat = "); val && !is_blank(*val) && at_position) {
    // Example: "F8.3" is stored as "(F8.3)". It is parsed only to check it, and the result is
    // discarded.
    const std::string format = "(" + trim(*val) + ")";
    try {
      Format::parse(format);
    } catch (const FormatError& e) {
      stop_input(src, "the parameter format \"" + trim(*val) + "\" is no valid edit descriptor: " + e.what() + ".");
    }
    if (format.size() > kFormatWidth)
      stop_input(src, "the parameter format \"" + trim(*val) + "\" is longer than its field of " +
                          std::to_string(kFormatWidth - 2) + " characters within the parentheses.");
    fc.parameterformat(n, st.L, st.C) = format;
  }
  if (auto val = keyword_value(line, "TrailingString = "); val && !val->empty() && at_position)
    fc.trailingstring(n, st.L, st.C) = *val + "|";
  if (auto val = keyword_value(line, "ParamVisible = "); val && !is_blank(*val) && at_position)
    fc.paramvisible(n, st.L, st.C) = *val + "|";
  if (auto val = keyword_value(line, "InputDataPath = "); val && !is_blank(*val)) {
    const std::string path = trim(*val);
    // Only the file name part must be plain; the whole trimmed path is what gets stored.
    const std::string name = xdata_file_name(path);
    if (!is_run_file_name(name))
      stop_input(src, "the x-data file \"" + name + "\" taken from InputDataPath \"" + path +
                          "\" must be a plain file name.");
    fc.inputdatapath = path;
  }
}

// The text between the last "[[" and the last "]]" of a name as a number; 1
// when there is none.
int occurrence_of(const std::string& name) {
  // Example: "vel[[3]]" gives 3, while "vel", "vel[[x]]" and "vel[[]]" give 1.
  const size_t open = name.rfind("[[");
  const size_t close = name.rfind("]]");
  if (open == std::string::npos || close == std::string::npos || close < open + 2) return 1;
  long long k = 0;
  const std::string t = trim(name.substr(open + 2, close - open - 2));
  if (t.empty() || !parse_int(t, k) || k < 1 || k > 1000000000) return 1;
  return static_cast<int>(k);
}

// Hidden when the visibility is "f", or when the letter at place k of one of
// its ";"-separated segments is "f".
bool is_hidden(const std::string& visibility, int k) {
  // Text from the last "|" on is dropped before trimming. Example: "tf;ft" hides k = 1, because
  // the second segment has 'f' at its first place, and also hides k = 2 through the first segment.
  std::string v = visibility;
  if (const size_t bar = v.rfind('|'); bar != std::string::npos) v.resize(bar);
  v = trim(v);
  if (v == "f") return true;
  if (v.size() < 2) return false;
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find(';', start);
    if (end == std::string::npos) end = v.size();
    const size_t place = start + static_cast<size_t>(k) - 1;
    if (place < end && v[place] == 'f') return true;
    start = end + 1;
  }
  return false;
}

// Counts matches among the first upto entries only.
size_t count_equal(const std::vector<std::string>& names, size_t upto, const std::string& wanted) {
  size_t n = 0;
  for (size_t i = 0; i < upto && i < names.size(); ++i)
    if (names[i] == wanted) ++n;
  return n;
}

// Gives every position of input file n its numbered name and its visibility.
// A name that occurs several times in a file stands for distinct parameters of
// the job's list: the t-th visible occurrence of N becomes N[[t]], a hidden
// one keeps its number among all occurrences.
void number_positions(const InputFileState& st) {
  FunctionCalling& fc = functioncalling;
  const Variables& v = variables;
  const int n = st.n;
  const std::vector<std::string>& listed = st.localparamnames;
  const size_t c = listed.size();
  std::vector<std::string> visible(static_cast<size_t>(v.maxinputlines) * v.maxparameter);
  // Positions beyond the listed names get an empty name.
  auto listed_name = [&](size_t j) { return j <= c ? listed[j - 1] : std::string(); };
  size_t j = 0;
  for (int L = 1; L <= v.maxinputlines; ++L) {
    for (int C = 1; C <= fc.numberparamperline(n, L); ++C) {
      std::string& name = fc.parametername(n, L, C);
      const bool numbered = name.find(kNoNumber) == std::string::npos;
      if (numbered) {
        ++j;
        std::string base = trim_left(name);
        if (const size_t b = base.rfind("[["); b != std::string::npos) base.resize(b);
        base = trim_right(base.substr(0, kNameCompareWidth));
        const size_t k = (j >= 2 && j <= c) ? 1 + count_equal(listed, j - 1, base) : j;
        name = trim(name) + "[[" + std::to_string(k) + "]]";
      }
      if (is_hidden(fc.paramvisible(n, L, C), occurrence_of(name))) {
        fc.paramvisible(n, L, C) = "false|";
        continue;
      }
      fc.paramvisible(n, L, C) = "true|";
      if (!numbered) continue;
      visible[j - 1] = trim_left(listed_name(j));
      const size_t m = (j >= 2 && j <= c) ? 1 + count_equal(visible, j - 1, visible[j - 1]) : j;
      name = trim_right(visible[j - 1]) + "[[" + std::to_string(m) + "]]";
    }
  }
}

void read_input_file(int n) {
  InputFileState st;
  st.n = n;
  Source src{registration_file_path(true, n), 0};
  const std::vector<std::string> lines = read_lines(src);
  // The front-end closes every file with a line of its own: it is not read.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    src.line = static_cast<long>(i) + 1;
    interpret_input_line(src, lines[i], st);
  }
  // The file is removed only after all its lines are in memory, and only for the last algorithm.
  if (variables.lastalgorithmflag) remove_registration_file(src.path);
  number_positions(st);
}

// ---- output registration files

void interpret_output_line(const Source& src, const std::string& line, int n) {
  FunctionCalling& fc = functioncalling;
  Variables& v = variables;
  if (auto val = keyword_value(line, "OutputFileName = "); val && !is_blank(*val))
    fc.fitfktoutput(n) = checked_file_name(src, "OutputFileName = ", trim(*val));
  if (auto val = keyword_value(line, "OutputFileFormat = "); val && !is_blank(*val))
    v.outputfileformat(n) = integer_value(src, "OutputFileFormat = ", *val);
  // When the keyword is present with an empty value, the column flag is set to no.
  if (auto val = keyword_value(line, "OnlyYColumn = ")) v.onlyycolumn(n) = is_yes(*val, true, false);
  if (auto val = keyword_value(line, "AllInOneOutputFile = "))
    v.allinoneoutputfile = is_yes(*val, false, false);
  if (auto val = keyword_value(line, "NumOutputFilesEqualNumExpFiles = "))
    v.numoutputfilesequalnumexpfiles = is_yes(*val, false, true);
  if (auto val = keyword_value(line, "NumberHeaderLines = "); val && !is_blank(*val))
    v.numberheaderlines(n) = integer_value(src, "NumberHeaderLines = ", *val);
  if (auto val = keyword_value(line, "CharacterForComments = "); val && !is_blank(*val))
    v.characterforcomments(n) = trim(*val);
  if (auto val = keyword_value(line, "ResamplingMethod = "); val && !is_blank(*val)) {
    // An unknown method would silently give a column of zeros at every run.
    if (!is_known_resampling_method(*val))
      stop_input(src, "the resampling method \"" + trim(*val) + "\" of \"ResamplingMethod = \" is unknown (known: simple).");
    v.resamplingmethod(n) = trim(*val);
  }
  if (auto val = keyword_value(line, "LSRAdjustement = "); val && !is_blank(*val)) {
    v.lsradjustement(n) = number_value(src, "LSRAdjustement = ", *val);
    // This sets the format of slot (0,0,0), which is the place indexformat returns for
    // output-shift parameters.
    fc.parameterformat(0, 0, 0) = "(E20.10)";
  }
  if (auto val = keyword_value(line, "LSRAdjustementFlag = "); val && !is_blank(*val))
    v.lsradjustementfitflag(n) = is_yes(*val, true, false);
  if (auto val = keyword_value(line, "InterpolationMethod = "); val && !is_blank(*val)) {
    if (!is_known_interpolation_method(*val))
      stop_input(src, "the interpolation method \"" + trim(*val) +
                          "\" of \"InterpolationMethod = \" is unknown (known: nearest-neighbor, linear).");
    v.interpolationmethod(n) = trim(*val);
  }
  if (auto val = keyword_value(line, "NormalizationFlag = "); val && !is_blank(*val))
    v.normalizationflag(n) = is_yes(*val, true, false);
  if (auto val = keyword_value(line, "ValueEmptyOutputFile = "); val && !is_blank(*val))
    v.valueemptyoutputfile(n) = number_value(src, "ValueEmptyOutputFile = ", *val);
  // This is set on every line, whatever the line holds.
  v.nanreplacestring = "0.00";
}

void read_output_file(int n) {
  Source src{registration_file_path(false, n), 0};
  const std::vector<std::string> lines = read_lines(src);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    src.line = static_cast<long>(i) + 1;
    interpret_output_line(src, lines[i], n);
  }
  if (variables.lastalgorithmflag) remove_registration_file(src.path);
}

// ---- tables

void report_allocation_failure() {
  const Variables& v = variables;
  Block b{" ", indent(3, "Error in subroutine RegistrationMask:"),
          indent(3, "Can not allocate the following variables:")};
  for (const char* a :
       {"- NumberParamPerLine(NumberInputFiles, MaxInputLines)",
        "- ParameterName(NumberInputFiles, MaxInputLines, MaxParameter)",
        "- ParameterFormat(0:NumberInputFiles, 0:MaxInputLines, 0:MaxParameter)",
        "- LeadingString(NumberInputFiles, MaxInputLines, MaxParameter)",
        "- TrailingString(NumberInputFiles, MaxInputLines, MaxParameter)",
        "- FitFktInput(NumberInputFiles)", "- FitFktOutput(NumberOutputFiles)",
        "- ParamVisible(NumberInputFiles, MaxInputLines, MaxParameter)",
        "- OutputFileFormat(NumberOutputFiles)", "- OnlyYColumn(NumberOutputFiles)",
        "- NumberHeaderLines(NumberOutputFiles)", "- CharacterForComments(NumberOutputFiles)",
        "- CharacterSeperatingColumns(NumberOutputFiles)", "- ResamplingMethod(NumberOutputFiles)",
        "- LSRAdjustement(NumberOutputFiles)", "- LSRAdjustementFitFlag(NumberOutputFiles)",
        "- InterpolationMethod(NumberOutputFiles)", "- NormalizationFlag(NumberOutputFiles)",
        "- ValueEmptyOutputFile(NumberOutputFiles)", "- LocalParamNames(MaxInputLines * MaxParameter)",
        "- VisibleLocalParamNames(MaxInputLines * MaxParameter)"})
    b.push_back(indent(5, a));
  b.insert(b.end(), {" ", indent(3, "Used parameters:"), " ",
                     indent(5, "- NumberInputFiles = " + fmt_i(v.numberinputfiles, 8)),
                     indent(5, "- MaxInputLines = " + fmt_i(v.maxinputlines, 8)),
                     indent(5, "- MaxParameter = " + fmt_i(v.maxparameter, 8)),
                     indent(5, "- NumberOutputFiles = " + fmt_i(v.numberoutputfiles, 8)), " ", " "});
  write_block(b, kErrAndLog);
}

void allocate_tables() {
  FunctionCalling& fc = functioncalling;
  Variables& v = variables;
  // Negative counts are clamped to 0, giving empty tables.
  const int nin = std::max(v.numberinputfiles, 0);
  const int nout = std::max(v.numberoutputfiles, 0);
  const int lines = std::max(v.maxinputlines, 0);
  const int positions = std::max(v.maxparameter, 0);
  fc.numberparamperline.allocate(nin, lines);
  fc.parametername.allocate(nin, lines, positions);
  // parameterformat starts at 0 in every dimension so that slot (0,0,0) exists for output-shift
  // parameters.
  fc.parameterformat.allocate(Dim{0, nin}, Dim{0, lines}, Dim{0, positions});
  fc.leadingstring.allocate(nin, lines, positions);
  fc.trailingstring.allocate(nin, lines, positions);
  fc.paramvisible.allocate(nin, lines, positions);
  fc.fitfktinput.allocate(nin);
  fc.fitfktoutput.allocate(nout);
  v.outputfileformat.allocate(nout);
  v.onlyycolumn.allocate(nout);
  v.numberheaderlines.allocate(nout);
  v.characterforcomments.allocate(nout);
  v.characterseperatingcolumns.allocate(nout);
  v.resamplingmethod.allocate(nout);
  // Each output file starts with these methods until its registration file names another.
  v.resamplingmethod.fill("simple");
  v.lsradjustement.allocate(nout);
  v.lsradjustementfitflag.allocate(nout);
  v.interpolationmethod.allocate(nout);
  v.interpolationmethod.fill("nearest-neighbor");
  v.normalizationflag.allocate(nout);
  v.valueemptyoutputfile.allocate(nout);
}

}  // namespace

// Example: input file 3 is read from Registration_Input_3.txt in the job directory.
std::filesystem::path registration_file_path(bool input, int n) {
  return job_directory() / ((input ? "Registration_Input_" : "Registration_Output_") + std::to_string(n) + ".txt");
}

// Example: " data/x.dat extra" gives "x.dat". The first blank-free token is taken, then everything
// up to its last "/" is removed.
std::string xdata_file_name(const std::string& inputdatapath) {
  std::string s = trim_left(inputdatapath);
  if (const size_t blank = s.find(' '); blank != std::string::npos) s.resize(blank);
  if (const size_t slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  return s;
}

void registrationmask(int& status) {
  // status becomes 1 only when allocation fails. Any other problem ends the run inside the
  // readers.
  status = 0;
  FunctionCalling& fc = functioncalling;
  Variables& v = variables;
  // A previous call's tables are released whole; arrays that are already gone
  // are simply skipped.
  fc.free_registration();
  try {
    allocate_tables();
  } catch (const std::bad_alloc&) {
    fc.free_registration();
    report_allocation_failure();
    status = 1;
    return;
  }
  // Job-wide settings are reset before any file is read, so a repeated call does not inherit the
  // previous job's values.
  fc.commandwordoutput.clear();
  fc.inputdatapath.clear();
  fc.calculationmethod = "atonce";
  v.allinoneoutputfile = 0;
  v.numoutputfilesequalnumexpfiles = 0;
  fc.debugflag = 0;
  for (int n = 1; n <= v.numberinputfiles; ++n) read_input_file(n);
  for (int n = 1; n <= v.numberoutputfiles; ++n) read_output_file(n);
}

}  // namespace velor
