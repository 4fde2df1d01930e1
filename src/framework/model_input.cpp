/*
 * Builds the text of an external model's input files from the registration tables. For each line,
 * every registered position is turned into a value text by value_text, which handles the x-value
 * positions, hidden positions, names wholly in "[[...]]" and job parameters found by
 * determineparametervalue. Numeric parameters are formatted with the position's registered format,
 * with a fallback to free form. Leading and trailing strings are copied up to their last "|" so
 * that their blanks survive. Registration errors end the run through fatal.
 */
#include "framework/model_input.h"

#include <optional>

#include "framework/functioncalling.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/numbers.h"
#include "support/text.h"

namespace velor {

namespace {

// A parameter whose stored value in the job's list equals this marker takes its value from the
// parameter vector. Any other stored value is written as its own text.
const char* const kNumericValue = "nUMnUMnUMnUM";
const char* const kStopText = "Program aborted! Please restart the program!";

// A stored text that ends in "|" carries its value in front of the bar (blanks
// included); a text without a bar is taken without its trailing blanks.
std::string up_to_last_bar(const std::string& s) {
  // Example: "true|" gives "true", and " x  |" keeps " x  ". "abc  " has no bar, so it gives
  // "abc".
  const size_t bar = s.rfind('|');
  return bar == std::string::npos ? trim_right(s) : s.substr(0, bar);
}

struct Position {
  int file, line, column;
};

std::string describe(const Position& p) {
  return "input file " + std::to_string(p.file) + ", line " + std::to_string(p.line) +
         ", position " + std::to_string(p.column);
}

[[noreturn]] void stop_writer(const Position& p, const std::string& name, const std::string& why) {
  fatal({" ", indent(3, "Error in subroutine WriteParameter:"),
         indent(3, "Can not write the parameter " + trim(name) + " (" + describe(p) + "):"),
         indent(3, why), " "},
        kErrAndLog, kStopText);
}

// Writes v with the position's stored format. A field too narrow for the value
// would put "*" into the model's input; the value goes in free form instead,
// with one warning per parameter.
std::string format_for_input(double v, const Position& p, const std::string& name) {
  const FunctionCalling& fc = functioncalling;
  const std::string& format = fc.parameterformat(p.file, p.line, p.column);
  if (trim(format).empty()) stop_writer(p, name, "no format is registered for it.");
  if (!Format::valid(format)) stop_writer(p, name, "its format " + trim(format) + " is not valid.");
  // With an integer format the value is truncated toward zero. When trunc_to yields no value,
  // nothing is formatted: text stays empty and the free-form branch below writes v itself.
  const bool intformat = is_integer_format(format);
  const Format f = Format::parse(format);
  std::string text;
  std::optional<int> whole;
  if (intformat) whole = trunc_to<int>(v);
  try {
    if (intformat && whole)
      text = f.write({static_cast<long long>(*whole)});
    else if (!intformat)
      text = f.write({v});
  } catch (const FormatError&) {
    // A format that refuses the value leaves the text empty, which sends it to the free-form path.
    text.clear();
  }
  // A field too narrow for its value fills with "*". For example, 1234.5 written with (F6.3) needs
  // eight characters and becomes "******", so it is replaced here.
  if (!text.empty() && text.find('*') == std::string::npos) return text;
  const std::string free = whole ? free_form(static_cast<long long>(*whole)) : free_form(v);
  const std::string key = trim(name);
  // insert(...).second is true only the first time a trimmed name is seen. The set lives in
  // functioncalling and is cleared only by reset, so the warning appears once per parameter until
  // then.
  if (functioncalling.overflowwarned.insert(key).second) {
    write_block({" ", indent(3, "WARNING in subroutine WriteParameter:"),
                 indent(3, "The value " + free + " of parameter " + key + " does not fit its format " +
                               trim(format) + " (" + describe(p) + ");"),
                 indent(3, "it is written in free form instead."),
                 " "},
                kErrAndLog);
  }
  return free;
}

// Example: three observation files with 10, 0 and 7 points give "10, 0, 7".
std::string point_counts() {
  const Variables& v = variables;
  std::string s;
  for (int f = 1; f <= v.numberexpfiles; ++f) {
    if (f > 1) s += ", ";
    s += std::to_string(v.lengthexpdata(f));
  }
  return s;
}

// The value text of one position; nullopt when the position is left out.
std::optional<std::string> value_text(const Position& p, int xvalueflag, int ncolx,
                                      std::span<const double> posdataexp,
                                      std::span<const double> modelparam) {
  const FunctionCalling& fc = functioncalling;
  const Variables& v = variables;
  const std::string& name = fc.parametername(p.file, p.line, p.column);
  // "NumberXValueAll" must be tested before "NumberXValue", because the second name is contained
  // in the first.
  if (name.find("NumberXValueAll") != std::string::npos) {
    if (xvalueflag == 0) return std::nullopt;
    return point_counts();
  }
  if (name.find("NumberXValue") != std::string::npos) {
    if (xvalueflag == 0) return std::nullopt;
    // The base name is cut at the last "[[", limited to 50 characters and trimmed. For example,
    // "NumberXValue2[[x]]" becomes "NumberXValue2", which matches k = 2 and writes posdataexp[1].
    // k is limited by both ncolx and the span size.
    std::string base = trim_left(name);
    if (const size_t b = base.rfind("[["); b != std::string::npos) base.resize(b);
    base = trim_right(base.substr(0, 50));
    for (int k = 1; k <= ncolx && k <= static_cast<int>(posdataexp.size()); ++k)
      if (base == "NumberXValue" + std::to_string(k)) return format_for_input(posdataexp[k - 1], p, name);
    stop_writer(p, name,
                "no x value belongs to it (" + std::to_string(ncolx) + " x values are given).");
  }
  if (up_to_last_bar(fc.paramvisible(p.file, p.line, p.column)) == "false") return std::nullopt;
  const std::string left = trim_left(name);
  // A name that is wholly enclosed in "[[ ... ]]" (within its first 512 characters) gives an empty
  // value, so only its leading and trailing strings reach the line.
  if (starts_with(left, "[[")) {
    const std::string cut = trim_right(left.substr(0, 512));
    if (cut.size() >= 2 && cut.compare(cut.size() - 2, 2, "]]") == 0) return std::string();
  }
  int index = -1;
  std::string lookup = name;
  // xvalueflag serves as the error flag here. When it is non-zero, an unknown name ends the run
  // inside the lookup.
  determineparametervalue(index, lookup, xvalueflag);
  // Without x values (final files of some drivers) a name the job does not
  // know is passed over.
  if (index < 1) return std::nullopt;
  // The index is checked against modelparam, which writeparameter may have cut down to ma entries.
  if (trim(v.fitparametervalue(index)) == kNumericValue) {
    if (index > static_cast<int>(modelparam.size()))
      stop_writer(p, name, "the parameter vector holds no value for it.");
    return format_for_input(modelparam[index - 1], p, name);
  }
  return v.fitparametervalue(index);
}

}  // namespace

void writeparameter(std::ostream& unit, int xvalueflag, int ncolx,
                    std::span<const double> posdataexp, int ma,
                    std::span<const double> modelparam, int fileindex) {
  const FunctionCalling& fc = functioncalling;
  const Variables& v = variables;
  // A negative ma, or one at or past the vector's size, keeps the whole vector. For example, ma =
  // 3 with five values keeps the first three.
  if (ma >= 0 && static_cast<size_t>(ma) < modelparam.size()) modelparam = modelparam.first(ma);
  for (int l = 1; l <= v.maxinputlines; ++l) {
    const int n = fc.numberparamperline(fileindex, l);
    std::string line;
    for (int c = 1; c <= n; ++c) {
      const Position p{fileindex, l, c};
      const std::optional<std::string> text = value_text(p, xvalueflag, ncolx, posdataexp, modelparam);
      if (!text) continue;
      // A position is written only when its visibility text is exactly "true". "false" was already
      // dropped in value_text, and any other text is dropped here.
      if (up_to_last_bar(fc.paramvisible(fileindex, l, c)) != "true") continue;
      line += up_to_last_bar(fc.leadingstring(fileindex, l, c));
      line += trim_right(*text);
      line += up_to_last_bar(fc.trailingstring(fileindex, l, c));
    }
    // A line with no registered positions is not written at all. Each written line ends with one
    // blank before the newline.
    if (n > 0) unit << line << " \n";
  }
}

void determineparametervalue(int& index, std::string& string, int errorflag) {
  const Variables& v = variables;
  string = trim_left(string);
  index = -1;
  const std::string wanted = trim_right(string);
  for (int k = 1; k <= v.parameternumber; ++k)
    if (trim(v.fitparametername(k)) == wanted) index = k;
  // With errorflag zero, a missing name quietly leaves index at -1.
  if (index != -1 || errorflag == 0) return;
  const std::string name = trim(string);
  // The message goes to the log in one layout, then to the output channel in another, and fatal
  // ends the run.
  write_block({"", "Error in subroutine DetermineParameterValue:",
               indent(2, "Can not find the parameter " + name),
               indent(2, "in the list of parameters given by the parameter file!"),
               indent(2, "Please correct parameter or registration file"),
               indent(2, "and restart VELOR!"), " Program aborted!"},
              {Channel::Log});
  fatal({" ", " Error in subroutine DetermineParameterValue:",
         "   Can not find the parameter " + name,
         "   in the list of parameters given by the parameter file!",
         "   Please correct parameter or registration file", "   and restart VELOR!", " "},
        kOut, "Program aborted!");
}

}  // namespace velor
