/*
 * Implements Fortran-style edit formats. Parser turns the text into a tree of Nodes (data edits,
 * literals, skips, slashes, colons, dollars, scale and sign settings, repeated groups), enforcing
 * limits and the size of one pass. Format::parse stores that tree as const. Writer then walks it
 * over an item list, consuming one item per data edit. When items remain after a pass, it starts a
 * new record at the last top-level group. The per-descriptor renderers (write_int, write_fixed,
 * write_exp, write_general) format one value into its width, writing asterisks when it does not
 * fit, and list_item and free_form reuse them for list-style output.
 */
#include "support/format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/text.h"

namespace velor {

// kind selects which fields matter, and Group nodes own their children by value, so a whole format
// is one tree.
struct Format::Node {
  enum Kind { Data, Literal, Skip, Slash, Colon, Dollar, Scale, Sign, Group } kind = Data;
  char letter = 0;      // Data: I F E D G L A, and 'S' for ES
  // w 0 asks for the minimal width the value needs.
  int w = -1, d = -1, e = -1, m = -1;  // -1: not given
  int count = 1;        // Skip: blanks; Scale: k; Sign: 0 S/SS, 1 SP
  std::string text;     // Literal
  int repeat = 1;       // Group and Data repeat count
  std::vector<Node> children;
};

namespace {

using Node = Format::Node;

// A recursive descent with one cursor pos_: most steps skip blanks before reading, and every error
// throws FormatError quoting the full text.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // The outer parentheses are optional, so "(I30)" and "I30" give the same root group; with them,
  // only blanks may follow the closing one.
  Node parse_all() {
    skip_blanks();
    Node root;
    root.kind = Node::Group;
    if (peek() == '(') {
      ++pos_;
      root.children = parse_list(')');
      expect(')');
      skip_blanks();
      if (pos_ != s_.size()) fail("text after the closing parenthesis");
    } else {
      root.children = parse_list('\0');
    }
    check_pass_size(root);
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw FormatError("bad format \"" + std::string(s_) + "\": " + why);
  }
  // Only the upper bound is checked, so -1 for an absent part passes.
  void limit(long value, long most, const char* what) const {
    if (value > most)
      fail(std::string(what) + " " + std::to_string(value) + " is beyond the limit of " + std::to_string(most));
  }

  // Edits and characters of one pass through a list, repeat counts multiplied
  // out. Doubles: a product beyond every limit need not be exact.
  struct PassSize {
    double edits = 0, chars = 0;
  };
  // Every node counts as one edit, skips and literals included, and a group replaces that one with
  // its children's totals times its repeat. For example, "(4(1x,ES27.15E3))" gives children worth
  // 2 edits and 28 characters, so one pass is 8 edits and 112 characters.
  static PassSize pass_size(const std::vector<Node>& list) {
    PassSize total;
    for (const Node& n : list) {
      PassSize one{1, 0};
      switch (n.kind) {
        // Width 0 (F0.d) takes what the value needs: at most 309 integer
        // digits, sign, point and d decimals. A without a width writes its
        // item, whose length is the caller's.
        case Node::Data: one.chars = n.w > 0 ? n.w : (n.w == 0 ? 311 + std::max(n.d, 0) : 1); break;
        case Node::Literal: one.chars = static_cast<double>(n.text.size()); break;
        case Node::Skip: one.chars = n.count; break;
        case Node::Slash: one.chars = 1; break;
        case Node::Group: one = pass_size(n.children); break;
        default: break;
      }
      total.edits += n.repeat * one.edits;
      total.chars += n.repeat * one.chars;
    }
    return total;
  }
  void check_pass_size(const Node& root) const {
    const PassSize size = pass_size(root.children);
    // This runs once on the finished tree, so nested repeat counts that each pass the limits alone
    // are still refused together.
    if (size.edits > kMaxEditsPerPass)
      fail("one pass through it takes more than " + std::to_string(kMaxEditsPerPass) +
           " edits (repeat counts multiplied out)");
    if (size.chars > kMaxCharsPerPass)
      fail("one pass through it writes more than " + std::to_string(kMaxCharsPerPass) +
           " characters (repeat counts multiplied out)");
  }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void skip_blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  void expect(char c) {
    skip_blanks();
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  bool digit() const { return std::isdigit(static_cast<unsigned char>(peek())) != 0; }
  // Digits only, with blanks skipped before them but not between them. Any value over 100000
  // fails, so the result always fits in int.
  int number() {
    skip_blanks();
    if (!digit()) fail("expected a number");
    long v = 0;
    while (digit()) {
      v = v * 10 + (peek() - '0');
      if (v > 100000) fail("number too large");
      ++pos_;
    }
    return static_cast<int>(v);
  }

  // Commas are optional separators, and '/', ':', '$' and '\\' stand alone. With close '\0' the
  // list runs to the end of the text, and a stray ')' there fails in parse_item as an unknown
  // descriptor.
  std::vector<Node> parse_list(char close) {
    std::vector<Node> items;
    while (true) {
      skip_blanks();
      const char c = peek();
      // Reaching the end is fine for the unparenthesised top level but an error inside any open
      // group.
      if (c == '\0') {
        if (close != '\0') fail("missing ')'");
        return items;
      }
      if (c == close) return items;
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == '/') {
        ++pos_;
        Node n;
        n.kind = Node::Slash;
        items.push_back(n);
        continue;
      }
      if (c == ':') {
        ++pos_;
        Node n;
        n.kind = Node::Colon;
        items.push_back(n);
        continue;
      }
      if (c == '$' || c == '\\') {
        ++pos_;
        Node n;
        n.kind = Node::Dollar;
        items.push_back(n);
        continue;
      }
      items.push_back(parse_item());
    }
  }

  // A sign is allowed only before P, so "-2P" gives scale -2 while "-2X" fails as a negative
  // repeat count.
  Node parse_item() {
    skip_blanks();
    Node n;
    char c = peek();
    if (c == '\'' || c == '"') {
      n.kind = Node::Literal;
      n.text = quoted(c);
      return n;
    }
    bool neg = false;
    if (c == '-' || c == '+') {
      neg = c == '-';
      ++pos_;
      if (!digit()) fail("sign without a scale factor");
    }
    int rep = -1;
    if (digit()) rep = number();
    skip_blanks();
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(peek())));
    if (neg && c != 'P') fail("negative repeat count");
    if (c == '(') {
      ++pos_;
      n.kind = Node::Group;
      n.repeat = rep < 0 ? 1 : rep;
      if (n.repeat == 0) fail("zero repeat count");
      // depth_ counts the open groups; the decrement runs only on success, since any failure
      // throws out of the whole parse.
      limit(++depth_, kMaxGroupDepth, "group nesting depth");
      n.children = parse_list(')');
      expect(')');
      --depth_;
      return n;
    }
    if (c == '\'' || c == '"') fail("repeat count before a literal");
    if (c == 'X') {
      ++pos_;
      n.kind = Node::Skip;
      // A bare X skips one blank and "3X" skips three.
      n.count = rep < 0 ? 1 : rep;
      limit(n.count, kMaxFieldWidth, "skip count");
      return n;
    }
    if (c == 'P') {
      ++pos_;
      if (rep < 0) fail("P without a scale factor");
      n.kind = Node::Scale;
      n.count = neg ? -rep : rep;
      limit(rep, kMaxScaleFactor, "scale factor");
      return n;
    }
    // After S, a following P or S selects a sign mode, and E makes the descriptor ES. S followed
    // by anything else except a digit is sign mode S, and a digit there fails.
    if (c == 'S') {
      ++pos_;
      const char c2 = static_cast<char>(std::toupper(static_cast<unsigned char>(peek())));
      if (c2 == 'P' || c2 == 'S') {
        ++pos_;
        n.kind = Node::Sign;
        n.count = c2 == 'P' ? 1 : 0;
        return n;
      }
      if (c2 != 'E' && !std::isdigit(static_cast<unsigned char>(c2))) {
        n.kind = Node::Sign;
        n.count = 0;
        return n;
      }
      if (c2 == 'E') {
        ++pos_;
        n.letter = 'S';  // ES
      } else {
        fail("unknown edit descriptor S");
      }
    } else if (c == 'E' && pos_ + 1 < s_.size() && std::toupper(static_cast<unsigned char>(s_[pos_ + 1])) == 'S') {
      pos_ += 2;
      n.letter = 'S';  // ES
    } else if (c == 'I' || c == 'F' || c == 'E' || c == 'D' || c == 'G' || c == 'L' || c == 'A') {
      ++pos_;
      n.letter = c;
    } else {
      fail(std::string("unknown edit descriptor '") + (c ? std::string(1, c) : std::string("end")) + "'");
    }
    n.kind = Node::Data;
    n.repeat = rep < 0 ? 1 : rep;
    if (n.repeat == 0) fail("zero repeat count");
    // width, .d or .m, Ee
    if (digit()) n.w = number();
    if (peek() == '.') {
      ++pos_;
      const int v = number();
      // For I, the number after the point is the minimum digit count m; for every other letter it
      // is the decimal count d.
      if (n.letter == 'I') n.m = v; else n.d = v;
    }
    // The exponent width is read only after a .d, so a trailing E on a descriptor without decimals
    // is left for parse_list to meet as a new item.
    if ((n.letter == 'E' || n.letter == 'S' || n.letter == 'G') &&
        std::toupper(static_cast<unsigned char>(peek())) == 'E' && n.d >= 0) {
      ++pos_;
      n.e = number();
      if (n.e == 0) fail("exponent width 0");
    }
    limit(n.w, kMaxFieldWidth, "field width");
    limit(std::max(n.d, n.m), kMaxDecimals, "number of decimals");
    limit(n.e, kMaxFieldWidth, "exponent width");
    switch (n.letter) {
      case 'I':
        if (n.w < 0) fail("I needs a width");
        break;
      case 'F': case 'E': case 'D': case 'S': case 'G':
        if (n.w < 0 || n.d < 0) fail(std::string(n.letter == 'S' ? "ES" : std::string(1, n.letter)) +
                                     " needs a width and a number of decimals");
        if (n.w == 0 && n.letter != 'F' && n.letter != 'S' && n.letter != 'E' && n.letter != 'D')
          fail("zero width");
        break;
      case 'L':
        if (n.w < 1) fail("L needs a width");
        break;
      default:
        break;
    }
    return n;
  }

  // A doubled quote stands for one, so 'it''s' yields it's.
  std::string quoted(char q) {
    ++pos_;
    std::string t;
    while (true) {
      if (pos_ >= s_.size()) fail("unterminated literal");
      if (s_[pos_] == q) {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == q) {
          t += q;
          pos_ += 2;
          continue;
        }
        ++pos_;
        return t;
      }
      t += s_[pos_++];
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  long depth_ = 0;
};

// snprintf into a string of the length it needs (the usual short number
// without a second pass).
std::string printed(const char* format, int precision, double v) {
  // Most numbers fit in 128 bytes. snprintf returns the full length regardless, so a longer text,
  // such as the 1074-decimal expansion, is printed a second time into a string sized from that
  // count.
  char buf[128];
  const int n = std::snprintf(buf, sizeof buf, format, precision, v);
  if (n < 0) throw FormatError(std::string("cannot print a number with \"") + format + "\"");
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // The extra byte holds the terminating NUL that snprintf writes, and the resize drops it again.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, precision, v);
  text.resize(static_cast<size_t>(n));
  return text;
}

// A width of 0 or less still gives one asterisk.
std::string stars(int w) { return std::string(static_cast<size_t>(w > 0 ? w : 1), '*'); }

// A width of 0 or less returns the text unchanged. Otherwise the text is right-aligned, or
// replaced by w asterisks when longer.
std::string fit(std::string s, int w) {
  if (w <= 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return right_align(s, static_cast<size_t>(w));
}

// +inf gives "  Inf" in width 5, and in width 2 even "Inf" does not fit, giving "**". NaN is
// tested first, so its sign is never shown.
std::string special_real(double v, int w) {
  std::string t;
  if (std::isnan(v)) {
    t = "NaN";
  } else if (v > 0) {
    t = (w == 0 || w >= 8) ? "Infinity" : "Inf";
  } else {
    t = (w == 0 || w >= 9) ? "-Infinity" : "-Inf";
  }
  return fit(t, w);
}

// Significant digits of |v| rounded to nsig digits and the decimal exponent X
// such that |v| = 0.d1d2...dn x 10^X. Zero gives nsig zeros and X = 0.
void sig_digits(double v, int nsig, std::string& digits, int& x) {
  if (nsig < 1) nsig = 1;
  if (v == 0) {
    digits.assign(static_cast<size_t>(nsig), '0');
    x = 0;
    return;
  }
  // %e puts one digit before the point, so d.ddd x 10^E equals 0.dddd x 10^(E+1). For example,
  // 123.45 with nsig 3 prints "1.23e+02", giving digits 123 and x 3. A rounding carry such as 9.99
  // to 2 digits ("1.0e+01") is already reflected in the exponent.
  const std::string text = printed("%.*e", nsig - 1, std::fabs(v));
  digits.clear();
  const char* p = text.c_str();
  for (; *p && *p != 'e'; ++p)
    if (std::isdigit(static_cast<unsigned char>(*p))) digits += *p;
  x = (*p == 'e') ? std::atoi(p + 1) + 1 : 1;
}

// With an exponent width e, the digits are zero-padded to e, and a longer exponent sets ok false.
// Without e, the form is letter, sign and two digits up to 99; from 100 to 999 the letter is
// dropped for sign and three digits. So x 5 with e 3 gives "E+005", and x 123 without e gives
// "+123".
std::string exponent_text(int x, int e, char letter, bool& ok) {
  ok = true;
  const int ax = std::abs(x);
  const char sign = x < 0 ? '-' : '+';
  if (e > 0) {
    std::string dig = std::to_string(ax);
    if (static_cast<int>(dig.size()) > e) {
      ok = false;
      return "";
    }
    return std::string(1, letter) + sign + std::string(static_cast<size_t>(e) - dig.size(), '0') + dig;
  }
  if (ax <= 99) {
    std::string dig = std::to_string(ax);
    if (dig.size() < 2) dig = "0" + dig;
    return std::string(1, letter) + sign + dig;
  }
  if (ax <= 999) return std::string(1, sign) + std::to_string(ax);
  ok = false;
  return "";
}

std::string sign_text(bool negative, bool plus) { return negative ? "-" : (plus ? "+" : ""); }

// Ew.d / Dw.d with scale factor k; ESw.d when es is set.
std::string write_exp(double v, int w, int d, int e, int k, bool es, char letter, bool plus) {
  if (!std::isfinite(v)) return special_real(v, w);
  const bool neg = std::signbit(v);
  std::string digits, mant;
  int x = 0;
  // ES has one digit before the point and d after, so it needs d + 1 significant digits, and the
  // exponent becomes x - 1. For example, 1234.6 in ES12.3 gives digits 1235 and x 4, written "
  // 1.235E+03". Zero keeps exponent 0 whatever the shift.
  if (es) {
    sig_digits(v, d + 1, digits, x);
    mant = digits.substr(0, 1) + "." + digits.substr(1);
    x -= 1;
    if (v == 0) x = 0;
  } else if (k <= 0) {
    if (k <= -d) return stars(w);
    sig_digits(v, d + k, digits, x);
    mant = "0." + std::string(static_cast<size_t>(-k), '0') + digits;
    x -= k;
    if (v == 0) x = 0;
  } else {
    if (k >= d + 2) return stars(w);
    sig_digits(v, d + 1, digits, x);
    mant = digits.substr(0, static_cast<size_t>(k)) + "." + digits.substr(static_cast<size_t>(k));
    x -= k;
    if (v == 0) x = 0;
  }
  bool ok = true;
  const std::string ex = exponent_text(x, e, letter, ok);
  if (!ok) return stars(w);
  std::string s = sign_text(neg, plus) + mant + ex;
  // Only for E and D with k <= 0, a field that is too wide first drops the optional leading zero.
  // For example, -1234.6 in E10.4 becomes "-.1235E+04" instead of asterisks.
  if (w > 0 && static_cast<int>(s.size()) > w && !es && k <= 0 && mant.rfind("0.", 0) == 0) {
    s = sign_text(neg, plus) + mant.substr(1) + ex;  // the leading zero is optional
  }
  return fit(s, w);
}

// a x 10^k (a >= 0 finite) rounded to d decimals, ties to even, from the
// exact decimal expansion of a: "ddd.ddd" with at least one digit before the
// point. The scale moves the point of the exact digits, so no product is
// formed in floating point (it could overflow, underflow or round twice).
std::string scaled_fixed(double a, int d, int k) {
  // 1074 decimals hold every double exactly.
  const std::string exact = printed("%.*f", 1074, a);
  const size_t dot = exact.find('.');
  std::string digits = exact.substr(0, dot) + exact.substr(dot + 1);
  // Moving the point k places multiplies the exact digits by 10^k, and a point left of the first
  // digit is padded with zeros. For example, a 1.5 with k -2 turns "15..." into "0015..." with
  // point 1, which is 0.015.
  long point = static_cast<long>(dot) + k;
  if (point < 1) {
    digits.insert(0, static_cast<size_t>(1 - point), '0');
    point = 1;
  }
  // keep is the number of digits through the d-th decimal. The digit after it, and any nonzero
  // digit beyond, decide the rounding, with exact halves going to an even last digit.
  const size_t keep = static_cast<size_t>(point + d);
  if (digits.size() < keep + 1) digits.append(keep + 1 - digits.size(), '0');
  const char first = digits[keep];
  const bool above_half = first > '5' || (first == '5' && digits.find_first_not_of('0', keep + 1) != std::string::npos);
  const bool half = first == '5' && !above_half;
  digits.resize(keep);
  if (above_half || (half && (digits.back() - '0') % 2 == 1)) {
    // A carry runs left through nines and out of the first digit adds a leading 1 and moves the
    // point. For example, 9.96 to one decimal becomes 10.0.
    size_t i = keep;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(0, 1, '1');
      ++point;
    } else {
      ++digits[i - 1];
    }
  }
  // Leading zeros are dropped, but at least one digit always stays before the point.
  const size_t lead = std::min(digits.find_first_not_of('0'), static_cast<size_t>(point - 1));
  return digits.substr(lead, static_cast<size_t>(point) - lead) + "." + digits.substr(static_cast<size_t>(point));
}

// With k 0 printf does the rounding. Any other k goes through scaled_fixed, so the scaled value is
// never formed as a double.
std::string write_fixed(double v, int w, int d, int k, bool plus) {
  if (!std::isfinite(v)) return special_real(v, w);
  const bool neg = std::signbit(v);
  std::string body = k == 0 ? printed("%.*f", d, std::fabs(v)) : scaled_fixed(std::fabs(v), d, k);
  // With d 0 the point is still written, so 3.0 in F3.0 gives " 3.". scaled_fixed already ends in
  // a point, hence the check.
  if (d == 0 && body.back() != '.') body += ".";
  std::string s = sign_text(neg, plus) + body;
  // A value below 1 that is too wide loses its leading zero, so 0.5 in F2.1 gives ".5".
  if (w > 0 && static_cast<int>(s.size()) > w && body.rfind("0.", 0) == 0)
    s = sign_text(neg, plus) + body.substr(1);
  if (w == 0 && body.rfind("0.", 0) == 0 && d > 0) s = sign_text(neg, plus) + body;
  return fit(s, w);
}

// Fixed form is used when the rounded decimal exponent x lies in 0..d. The value is then written
// with d - x decimals in w - n columns, followed by n blanks, with n = e + 2 (or 4 without e). For
// example, 123.456 in G12.4 gives digits 1235 and x 3, so F8.1 writes "   123.5" plus four blanks.
std::string write_general(double v, int w, int d, int e, int k, bool plus) {
  if (!std::isfinite(v)) return special_real(v, w);
  const double a = std::fabs(v);
  // Fixed form when 0.1 <= |v| (rounded to d digits) < 10^d, per the standard.
  if (a == 0) {
    const int n = e > 0 ? e + 2 : 4;
    std::string f = write_fixed(v, w - n, d > 0 ? d - 1 : 0, 0, plus);
    // An overflowing fixed part turns the whole width w into asterisks, not just w - n.
    if (f.find('*') != std::string::npos) return stars(w);
    return f + std::string(static_cast<size_t>(n), ' ');
  }
  std::string digits;
  int x = 0;
  sig_digits(v, d > 0 ? d : 1, digits, x);
  if (x >= 0 && x <= d) {
    const int n = e > 0 ? e + 2 : 4;
    std::string f = write_fixed(v, w - n, d - x, 0, plus);
    if (f.find('*') != std::string::npos) return stars(w);
    return f + std::string(static_cast<size_t>(n), ' ');
  }
  return write_exp(v, w, d, e, k, false, 'E', plus);
}

// The magnitude is taken in unsigned arithmetic, so the most negative long long is written in
// full. m pads with zeros, so -42 in I6.4 gives " -0042". m 0 with value 0 writes no digits, only
// blanks, or a plus in SP mode.
std::string write_int(long long v, int w, int m, bool plus) {
  const unsigned long long mag =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  std::string dig = std::to_string(mag);
  if (m >= 0) {
    if (m == 0 && v == 0) dig.clear();
    else if (static_cast<int>(dig.size()) < m) dig = std::string(static_cast<size_t>(m) - dig.size(), '0') + dig;
  }
  return fit(sign_text(v < 0, plus) + dig, w);
}

// Integer items are converted under real descriptors, while text items fail.
double as_real(const FormatArg& a) {
  if (auto p = std::get_if<double>(&a)) return *p;
  if (auto p = std::get_if<long long>(&a)) return static_cast<double>(*p);
  throw FormatError("a text item under a numeric edit descriptor");
}

// Holds the output, the next-item cursor and the stop flag. The scale factor and sign mode set by
// P, SP or SS stay in force until changed, across reversions too.
class Writer {
 public:
  explicit Writer(const std::vector<FormatArg>& items) : items_(items) {}

  // For "(I3,2(F5.1))" with five items, the first record takes I3 and two F5.1, and the second
  // restarts at the group and takes the last two.
  std::string run(const Node& root) {
    // Format reversion restarts at the last top-level group (with its repeat
    // count) or at the beginning, on a new record.
    size_t revert = 0;
    for (size_t i = 0; i < root.children.size(); ++i)
      if (root.children[i].kind == Node::Group) revert = i;
    bool first = true;
    while (true) {
      const size_t start = first ? 0 : revert;
      const bool had_data = walk_list(root.children, start);
      first = false;
      if (stopped_ || next_ >= items_.size()) break;
      // A pass that meets no data descriptor while items remain would consume nothing forever, so
      // it fails. With no items at all, a literal-only format is written once.
      if (!had_data) throw FormatError("format has no data edit descriptor for the items");
      out_ += '\n';
    }
    return out_;
  }
  bool dollar() const { return dollar_; }

 private:
  // Returns true when a data descriptor was met (whether or not it consumed).
  bool walk_list(const std::vector<Node>& list, size_t start) {
    bool had = false;
    for (size_t i = start; i < list.size() && !stopped_; ++i) had |= walk(list[i]);
    return had;
  }

  bool walk(const Node& n) {
    switch (n.kind) {
      case Node::Literal:
        out_ += n.text;
        return false;
      case Node::Skip:
        out_.append(static_cast<size_t>(n.count), ' ');
        return false;
      case Node::Slash:
        out_ += '\n';
        return false;
      case Node::Colon:
        if (next_ >= items_.size()) stopped_ = true;
        return false;
      case Node::Dollar:
        dollar_ = true;
        return false;
      case Node::Scale:
        scale_ = n.count;
        return false;
      case Node::Sign:
        plus_ = n.count == 1;
        return false;
      case Node::Group: {
        bool had = false;
        for (int r = 0; r < n.repeat && !stopped_; ++r) had |= walk_list(n.children, 0);
        return had;
      }
      case Node::Data:
        // Running out of items sets stopped_, which ends every enclosing loop. Literals between
        // the last consumed item and this descriptor have already been written; a ':' placed
        // before them prevents that.
        for (int r = 0; r < n.repeat && !stopped_; ++r) {
          if (next_ >= items_.size()) {
            stopped_ = true;
            break;
          }
          out_ += edit(n, items_[next_++]);
        }
        return true;
    }
    return false;
  }

  std::string edit(const Node& n, const FormatArg& a) {
    switch (n.letter) {
      case 'I': {
        if (auto p = std::get_if<long long>(&a)) return write_int(*p, n.w, n.m, plus_);
        if (auto p = std::get_if<double>(&a)) {
          if (!std::isfinite(*p) || std::fabs(*p) >= 9.2e18) return stars(n.w);
          return write_int(static_cast<long long>(*p), n.w, n.m, plus_);
        }
        throw FormatError("a text item under an I edit descriptor");
      }
      case 'F':
        return write_fixed(as_real(a), n.w, n.d, scale_, plus_);
      case 'E':
        return write_exp(as_real(a), n.w, n.d, n.e, scale_, false, 'E', plus_);
      case 'D':
        return write_exp(as_real(a), n.w, n.d, n.e, scale_, false, 'D', plus_);
      case 'S':
        // ES ignores the scale factor.
        return write_exp(as_real(a), n.w, n.d, n.e, 0, true, 'E', plus_);
      case 'G': {
        if (auto p = std::get_if<long long>(&a)) return write_int(*p, n.w, -1, plus_);
        if (auto p = std::get_if<std::string>(&a)) return fixed_text(*p, n.w);
        return write_general(as_real(a), n.w, n.d, n.e, scale_, plus_);
      }
      case 'L': {
        bool b = false;
        if (auto p = std::get_if<long long>(&a)) b = *p != 0;
        else if (auto p = std::get_if<double>(&a)) b = *p != 0;
        else throw FormatError("a text item under an L edit descriptor");
        // Any nonzero number counts as true.
        return right_align(b ? "T" : "F", static_cast<size_t>(n.w));
      }
      case 'A': {
        if (auto p = std::get_if<std::string>(&a)) return fixed_text(*p, n.w);
        throw FormatError("a numeric item under an A edit descriptor");
      }
    }
    throw FormatError("unknown edit descriptor");
  }

  // Without a width the whole text is written; a longer text is cut to w characters, and a shorter
  // one gets leading blanks.
  static std::string fixed_text(const std::string& s, int w) {
    if (w < 0) return s;
    const size_t uw = static_cast<size_t>(w);
    if (s.size() >= uw) return s.substr(0, uw);
    return std::string(uw - s.size(), ' ') + s;
  }

  const std::vector<FormatArg>& items_;
  size_t next_ = 0;
  std::string out_;
  bool stopped_ = false;
  bool dollar_ = false;
  bool plus_ = false;
  int scale_ = 0;
};

// A '$' or '\\' anywhere in the tree counts, even inside a group that a write never reaches.
bool has_dollar(const Node& n) {
  if (n.kind == Node::Dollar) return true;
  for (const auto& c : n.children)
    if (has_dollar(c)) return true;
  return false;
}

// Searches depth-first for the first data descriptor and reports ES as E. It returns 0 when there
// is none.
char first_data(const Node& n) {
  if (n.kind == Node::Data) return n.letter == 'S' ? 'E' : n.letter;
  for (const auto& c : n.children)
    if (char k = first_data(c)) return k;
  return 0;
}

}  // namespace

Format Format::parse(std::string_view text) {
  Format f;
  f.root_ = std::make_shared<const Node>(Parser(text).parse_all());
  f.text_ = text;
  return f;
}

bool Format::valid(std::string_view text) {
  try {
    parse(text);
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

// A fresh Writer per call means that position, scale and sign never carry from one write to the
// next.
std::string Format::write(const std::vector<FormatArg>& items) const {
  try {
    Writer w(items);
    return w.run(*root_);
  } catch (const std::exception& e) {
    // Whatever stops a write (a wrong item kind, memory) reaches the caller
    // as a FormatError naming the format.
    throw FormatError("cannot write with format \"" + text_ + "\": " + failure_text(e));
  }
}

bool Format::suppresses_newline() const { return has_dollar(*root_); }

char Format::first_data_kind() const { return first_data(*root_); }

// The format is parsed on every call; result_file.cpp keeps static parsed Formats instead.
std::string fmt(std::string_view format, const std::vector<FormatArg>& items) {
  return Format::parse(format).write(items);
}

// These shortcuts use no scale factor and no plus sign; fmt_d passes e 0, which gives the exponent
// form without a fixed exponent width.
std::string fmt_i(long long v, int w, int m) { return write_int(v, w, m, false); }
std::string fmt_f(double v, int w, int d) { return write_fixed(v, w, d, 0, false); }
std::string fmt_e(double v, int w, int d, int e) { return write_exp(v, w, d, e, 0, false, 'E', false); }
std::string fmt_es(double v, int w, int d, int e) { return write_exp(v, w, d, e, 0, true, 'E', false); }
std::string fmt_d(double v, int w, int d) { return write_exp(v, w, d, 0, 0, false, 'D', false); }

namespace {
// Reals are rounded to 17 significant digits. A value whose exponent x lies outside 0..17 is
// written as ES25.16E3; otherwise it gets 17 - x decimals, right-aligned in 20 columns plus 5
// blanks, so both forms take 25 columns. For example, 0.5 has x 0 and gets 17 decimals, and zero
// gets 16.
std::string list_field(double v) {
  if (!std::isfinite(v)) return special_real(v, 25);
  std::string digits;
  int x = 0;
  sig_digits(v, 17, digits, x);
  if (v != 0 && (x < 0 || x > 17)) return write_exp(v, 25, 16, 3, 0, true, 'E', false);
  const int decimals = v == 0 ? 16 : 17 - x;
  return right_align(write_fixed(v, 0, decimals, 0, false), 20) + std::string(5, ' ');
}
}  // namespace

// Each list item starts with one blank, and integers take 11 columns.
std::string list_item(double v) { return " " + list_field(v); }
std::string list_item(long long v) { return " " + write_int(v, 11, -1, false); }
// free_form gives the same digits as list_item without the padding.
std::string free_form(double v) { return trim(list_field(v)); }
std::string free_form(long long v) { return std::to_string(v); }

}  // namespace velor
