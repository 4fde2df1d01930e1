/*
 * Finds where each parameter of the job's list is registered and writes parameter values with the
 * format stored at that place. find_registered_place looks through the registered names for the
 * parameter's trimmed name, and indexformat ends the run when none matches.
 * format_registered_value writes a value under a stored format and uses free form when the format
 * cannot show it. comparetwoparametersets and parameterlimitcheck both work on the free
 * parameters: the first compares two sets by their display texts, the second warns about values
 * outside their limits and corrects them. Parsed formats are cached per thread.
 */
#include "framework/parameter_display.h"

#include <algorithm>
#include <map>
#include <optional>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/numbers.h"
#include "support/text.h"

namespace velor {

namespace {

// Names longer than this after trimming are refused when they are registered, so a registered name
// is never cut by this width.
constexpr size_t kCompareWidth = 512;  // names are compared on their first 512 characters
const char* const kOutputShiftName = "VELOROutputLSRAdjustementName";

// Registered formats are few and are written on every logged or compared
// value: keep each one parsed. Thread-local, so concurrent callers never share.
const Format* parsed_format(const std::string& text) {
  // An invalid format is never cached, so it is checked again on every call. Callers get nullptr
  // for it and fall back to free form.
  thread_local std::map<std::string, Format> cache;
  auto it = cache.find(text);
  if (it == cache.end()) {
    if (!Format::valid(text)) return nullptr;
    // The returned pointer stays valid because std::map never moves its elements when more are
    // inserted.
    it = cache.emplace(text, Format::parse(text)).first;
  }
  return &it->second;
}

// Leading blanks are dropped, the name is cut to kCompareWidth, then trailing blanks are dropped.
// The wanted name in find_registered_place is trimmed the same way but not cut.
std::string compare_form(const std::string& name) {
  return trim_right(trim_left(name).substr(0, kCompareWidth));
}

// The three index values in the message are always printed as 0. All registered names follow, with
// their file, line and position, or none if the table was never allocated.
[[noreturn]] void report_unregistered(const std::string& name, int listindex) {
  const FunctionCalling& fc = functioncalling;
  const Variables& v = variables;
  Block log{"",
            indent(11, "Error in subroutine IndexFormat:"),
            indent(13, "Can not determine indices for parameter " + trim(name)),
            indent(13, "with index listindex = " + fmt_i(listindex, 5)),
            "",
            indent(13, "NumInputFile_index = " + fmt_i(0, 5)),
            indent(13, "i_index = " + fmt_i(0, 5)),
            indent(13, "j_index = " + fmt_i(0, 5)),
            "",
            indent(13, "List of parameter names:")};
  if (fc.numberparamperline.allocated()) {
    for (int f = 1; f <= v.numberinputfiles; ++f)
      for (int l = 1; l <= v.maxinputlines; ++l)
        for (int c = 1; c <= fc.numberparamperline(f, l); ++c)
          log.push_back(indent(13, "NumInputFile, i, j, parameter: " + fmt_i(f, 5) + ", " +
                                       fmt_i(l, 5) + ", " + fmt_i(c, 5) + ", " +
                                       trim(fc.parametername(f, l, c))));
  }
  // The copy is taken before "Program aborted!" is appended, because fatal receives that line
  // separately as its closing line. In the copy, empty lines become a single blank.
  Block out = log;
  for (auto& line : out)
    if (line.empty()) line = " ";
  log.push_back(indent(11, "Program aborted!"));
  write_block(log, {Channel::Log});
  fatal(out, kOut, indent(11, "Program aborted!"));
}

}  // namespace

bool is_integer_format(const std::string& format) {
  return format.find_first_of("Ii") != std::string::npos;
}

// The search runs by file, then line, then position, and the first match wins. A name registered
// more than once therefore resolves to its lowest file, line and position.
std::optional<RegisteredPlace> find_registered_place(int listindex) {
  const FunctionCalling& fc = functioncalling;
  const Variables& v = variables;
  RegisteredPlace place;
  const std::string name = trim_left(v.fitparametername(listindex));
  // The shift name may occur anywhere in the name and gives the all-zero place. That place selects
  // parameterformat(0,0,0), which registration sets to "(E20.10)".
  if (name.find(kOutputShiftName) != std::string::npos) return place;
  const std::string wanted = trim_right(name);
  // When the tables were never allocated, every parameter comes back as not registered.
  if (fc.numberparamperline.allocated()) {
    for (int f = 1; f <= v.numberinputfiles; ++f)
      for (int l = 1; l <= v.maxinputlines; ++l)
        for (int c = 1; c <= fc.numberparamperline(f, l); ++c) {
          if (compare_form(fc.parametername(f, l, c)) != wanted) continue;
          place.file = f;
          place.line = l;
          place.position = c;
          place.intformat = is_integer_format(fc.parameterformat(f, l, c)) ? 1 : 0;
          return place;
        }
  }
  return std::nullopt;
}

RegisteredPlace indexformat(int listindex) {
  // report_unregistered never returns, so no return statement is needed after it.
  if (const std::optional<RegisteredPlace> place = find_registered_place(listindex)) return *place;
  report_unregistered(trim_left(variables.fitparametername(listindex)), listindex);
}

void indexformat(int& intformat, int& numinputfile_index, int& i_index, int& j_index,
                 int listindex) {
  intformat = numinputfile_index = i_index = j_index = 0;
  const RegisteredPlace p = indexformat(listindex);
  intformat = p.intformat;
  numinputfile_index = p.file;
  i_index = p.line;
  j_index = p.position;
}

// trunc_to gives nullopt for NaN or a value outside the int range. Example: 3.7 under "(I5)" gives
// whole = 3, written as "    3". 1e12 under "(I5)" gives nullopt and is written as a free-form
// real.
std::string format_registered_value(double value, const std::string& format, bool intformat) {
  const Format* f = parsed_format(format);
  std::optional<int> whole;
  if (intformat) {
    whole = trunc_to<int>(value);
    // An integer format cannot show a value beyond the integer range or NaN:
    // show the real value in free form rather than an undefined integer.
    if (!whole) return list_item(value);
  }
  if (f) {
    try {
      const std::string text =
          whole ? f->write({static_cast<long long>(*whole)}) : f->write({value});
      // A '*' anywhere in the text means the field overflowed. For example, 12345.678 under
      // "(F6.2)" is written again in free form.
      if (text.find('*') == std::string::npos) return text;
    } catch (const FormatError&) {
      // A format that does not fit the value's kind (e.g. a text edit for a
      // number) shows the value in free form, like an overflowing field.
    }
  }
  // The free-form fallback keeps the truncated integer when the format is an integer format.
  return whole ? list_item(static_cast<long long>(*whole)) : list_item(value);
}

// An unregistered parameter ends the run here, through indexformat.
std::string display_parameter_value(double value, int listindex) {
  const RegisteredPlace p = indexformat(listindex);
  return format_registered_value(value, functioncalling.parameterformat(p.file, p.line, p.position),
                                 p.intformat == 1);
}

// i walks the packed free values and k walks ia, so the k-th flag picks the format for the i-th
// value. Example: with ia = {1,0,1} and nfit = 2, value 0 uses parameter 1's format and value 1
// uses parameter 3's.
void comparetwoparametersets(int& equalflag, int ma, int nfit, std::span<const int> ia,
                             std::span<const double> param_set_1,
                             std::span<const double> param_set_2) {
  equalflag = 0;
  int equal = 0;
  size_t i = 0;
  // A negative nfit reads nothing. Reading also stops at the shorter of the two spans.
  const size_t n = std::min({static_cast<size_t>(std::max(nfit, 0)), param_set_1.size(),
                             param_set_2.size()});
  for (int k = 1; k <= ma && k <= static_cast<int>(ia.size()) && i < n; ++k) {
    if (ia[k - 1] == 0) continue;
    const std::string t1 = trim_left(display_parameter_value(param_set_1[i], k));
    const std::string t2 = trim_left(display_parameter_value(param_set_2[i], k));
    ++i;
    // Leading blanks are ignored, so "  3.000" and "3.000" count as equal.
    if (t1 == t2) ++equal;
  }
  // When fewer than nfit values were compared, equal can never reach nfit and the sets count as
  // different. With nfit = 0 they count as equal.
  if (equal == nfit) equalflag = 1;
}

void parameterlimitcheck(int& outflag, int ma, std::span<double> parmval) {
  outflag = 0;
  Variables& v = variables;
  // Only the first n entries are checked, where n is the smallest of ma, parameternumber and
  // parmval's size.
  const int n = std::min({ma, v.parameternumber, static_cast<int>(parmval.size())});
  for (int k = 1; k <= n; ++k) {
    if (v.paramset(2, k) != 1.0) continue;
    const double lower = v.paramset(3, k);
    const double upper = v.paramset(4, k);
    double& x = parmval[k - 1];
    // NaN fails both comparisons, so it is neither flagged nor changed.
    if (!(x < lower) && !(x > upper)) continue;
    outflag = 1;
    const std::string name = trim(v.fitparametername(k));
    const std::string warning =
        fmt("(11x,'WARNING:  parameter ',A,'( = ',F15.8,') out of range [',F10.5,',',F10.5,'].')",
            {name, x, lower, upper});
    // The warning goes to standard output only when printflag is set. It also goes to the
    // parameter log and the log stream when each of them exists.
    if (v.printflag) out_stream() << warning << '\n';
    if (std::ostream* p = functioncalling.parameterlog) *p << warning << '\n';
    if (std::ostream* l = log_stream()) *l << warning << '\n';
    if (x < lower) {
      // A lower limit of exactly 0 reflects the value at 0; the reflection
      // must still respect the upper limit.
      x = lower == 0.0 ? -x : lower;
      if (x > upper) x = upper;
    } else {
      x = upper;
    }
    // The correction notice is written to standard output only, never to the logs.
    if (v.printflag)
      out_stream() << fmt("(21x,'parameter ',A,' corrected to ',F20.10)", {name, x}) << '\n';
  }
}

}  // namespace velor
