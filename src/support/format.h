// Edit-descriptor formatting: one formatter for every file and message writer.
//
// A format is the parenthesised list the files and messages are specified with,
// e.g. "(ES27.15E3)", "(F8.3)", "(3x,'T =',I5,2(1x,F8.3))". It is parsed once
// (Format::parse) and can write any number of records. Supported:
//   Iw Iw.m  Fw.d  Ew.d Ew.dEe  ESw.d ESw.dEe  Dw.d  Gw.d Gw.dEe  Lw  Aw A
//   nX  'literal' "literal"  /  :  $ (no line end)  kP  SP SS S  repeat counts
//   and nested groups, with format reversion when items remain.
// A value that does not fit its field gives a field of '*'. An exponent beyond
// 99 without an explicit exponent width is written with three digits and no
// letter (1.0+100). Rounding is to nearest on the exact binary value, ties to
// even. Not-a-number is written "NaN", infinities "Infinity"/"-Infinity" (or
// "Inf"/"-Inf" in a narrower field), right-aligned.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/messages.h"

namespace velor {

// Every failure of the formatter, from parsing and from writing, is a
// FormatError whose text names the format.
class FormatError : public VelorError {
 public:
  using VelorError::VelorError;
};

// Limits of one format, checked when it is parsed (a registered format is
// refused at registration, not at its first use). Within them every field is
// written exactly.
inline constexpr int kMaxFieldWidth = 1000;      // w of an edit, e of Ew.dEe, n of nX
inline constexpr int kMaxDecimals = 1000;        // d of Fw.d etc., m of Iw.m
inline constexpr int kMaxScaleFactor = 1000;     // |k| of kP
inline constexpr int kMaxGroupDepth = 100;       // nested parentheses
inline constexpr long kMaxEditsPerPass = 10000;  // edits of one pass through the format, repeats multiplied out
inline constexpr long kMaxCharsPerPass = 1000000;  // characters the fields of one pass give, likewise

// One output item: an integer, a real or a text.
using FormatArg = std::variant<long long, double, std::string>;

class Format {
 public:
  // Parses a format with or without its outer parentheses; throws FormatError
  // naming the problem (a malformed format or one beyond the limits above).
  static Format parse(std::string_view text);
  // True when the text parses.
  static bool valid(std::string_view text);

  // Writes the items; records are separated by '\n'. The result carries no
  // final line end (callers add it unless the format ended with '$').
  std::string write(const std::vector<FormatArg>& items) const;
  // True when the format holds a '$' edit (the record is not ended).
  bool suppresses_newline() const;
  // The first data edit descriptor's letter ('I', 'F', 'E', 'A', ...), 0 if none.
  char first_data_kind() const;

  struct Node;
 private:
  std::shared_ptr<const Node> root_;
  std::string text_;
};

// Formats with a format text parsed on every call (convenient for fixed
// message formats; hot paths keep a parsed Format).
std::string fmt(std::string_view format, const std::vector<FormatArg>& items);

// Single-field shorthands.
std::string fmt_i(long long v, int w, int m = -1);
std::string fmt_f(double v, int w, int d);
std::string fmt_e(double v, int w, int d, int e = 0);
std::string fmt_es(double v, int w, int d, int e = 0);
std::string fmt_d(double v, int w, int d);

// List-directed (free-form) output as the common Fortran run-time writes it:
// a real is one blank and a 25-character field (17 significant digits, fixed
// form for 0.1 <= |x| < 1e17 followed by 5 blanks, else exponent form with three
// exponent digits); an integer one blank and 11 characters.
std::string list_item(double v);
std::string list_item(long long v);
inline std::string list_item(int v) { return list_item(static_cast<long long>(v)); }
// The same value without the surrounding blanks ("1.5000000000000000").
std::string free_form(double v);
std::string free_form(long long v);

}  // namespace velor
