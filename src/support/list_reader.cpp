#include "support/list_reader.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "support/text.h"

namespace velor {

bool parse_real(const std::string& token_in, double& out) {
  std::string t = trim(token_in);
  if (t.empty()) return false;
  for (char& c : t)
    if (c == 'd' || c == 'D' || c == 'q' || c == 'Q') c = 'e';
  const std::string lower = to_lower(t);
  if (lower == "nan" || lower == "+nan" || lower == "-nan") {
    out = std::nan("");
    return true;
  }
  if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") {
    out = HUGE_VAL;
    return true;
  }
  if (lower == "-inf" || lower == "-infinity") {
    out = -HUGE_VAL;
    return true;
  }
  // Only digits, one point, a sign and one exponent: no hex, no "inf" prefixes.
  // The exponent may come without its letter ("2.5+121", "1.5-5"): that is
  // how three-digit exponents are written, by this system and by external
  // model programs alike.
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  bool digits = false, point = false;
  for (; i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'); ++i) {
    if (t[i] == '.') {
      if (point) return false;
      point = true;
    } else {
      digits = true;
    }
  }
  if (!digits) return false;
  if (i < t.size()) {
    const size_t mantissa_end = i;
    if (t[i] == 'e' || t[i] == 'E') ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const size_t exponent_digits = i;
    for (; i < t.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    if (exponent_digits == t.size()) return false;
    if (t[mantissa_end] != 'e' && t[mantissa_end] != 'E') t.insert(mantissa_end, 1, 'e');
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return false;
  out = v;
  return true;
}

bool parse_int(const std::string& token_in, long long& out) {
  const std::string t = trim(token_in);
  if (t.empty()) return false;
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i >= t.size()) return false;
  for (size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE || end != t.c_str() + t.size()) return false;
  out = v;
  return true;
}

ListReader::ListReader(std::istream& in, std::string name) : in_(&in), name_(std::move(name)) {}

ListReader ListReader::open(const std::filesystem::path& path) {
  auto f = std::make_unique<std::ifstream>(path);
  if (!f->is_open()) throw InputError("cannot open file " + path.string());
  ListReader r(*f, path.string());
  r.owned_ = std::move(f);
  r.in_ = r.owned_.get();
  return r;
}

void ListReader::fail(const std::string& what) const {
  throw InputError("file " + name_ + ", record " + std::to_string(record_) + ": " + what, what);
}

bool ListReader::next_record(std::string& line) {
  if (have_peek_) {
    line = std::move(peek_);
    have_peek_ = false;
  } else if (!std::getline(*in_, line)) {
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++record_;
  return true;
}

bool ListReader::at_end() {
  if (have_peek_) return false;
  if (!std::getline(*in_, peek_)) return true;
  have_peek_ = true;
  return false;
}

const std::string* ListReader::next_data_record() {
  for (;;) {
    if (!have_peek_) {
      if (!std::getline(*in_, peek_)) return nullptr;
      have_peek_ = true;
    }
    if (peek_.find_first_not_of(" \t\r") != std::string::npos) return &peek_;
    have_peek_ = false;
    ++record_;
  }
}

std::string ListReader::read_line() {
  std::string line;
  if (!next_record(line)) {
    ++record_;
    fail("end of file");
  }
  return line;
}

void ListReader::skip_record() { read_line(); }

namespace {

// Splits a record into list-directed tokens. A token "/" marks a slash; an
// empty token marks a null value (two separators in a row with a comma).
struct Token {
  std::string text;
  bool null = false;
  bool slash = false;
  bool quoted = false;
};

// `after_value` carries over from the record before within one read: the end
// of a record separates like a blank, so "1" ending one record and ",2"
// starting the next are two values, while "1," and ",2" leave a null between
// them.
std::vector<Token> tokenize(const std::string& line, bool& after_value) {
  std::vector<Token> out;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == ',') {
      if (!after_value) out.push_back(Token{"", true, false, false});
      after_value = false;
      ++i;
      continue;
    }
    if (c == '/') {
      out.push_back(Token{"", false, true, false});
      return out;
    }
    Token t;
    if (c == '\'' || c == '"') {
      const char q = c;
      ++i;
      while (i < n) {
        if (line[i] == q) {
          if (i + 1 < n && line[i + 1] == q) {
            t.text += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text += line[i++];
      }
      t.quoted = true;
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != '/') t.text += line[i++];
    }
    out.push_back(t);
    after_value = true;
  }
  return out;
}

// The repeat count of an item "r*c" or "r*" (0 when the item is none), and
// the repeated part in `rest`.
long long repeat_count(const std::string& text, std::string& rest) {
  const size_t star = text.find('*');
  long long r = 0;
  if (star == std::string::npos || star == 0 || !parse_int(text.substr(0, star), r) || r <= 0) return 0;
  rest = text.substr(star + 1);
  return r;
}

std::string not_given(size_t index, size_t count) {
  return "value " + std::to_string(index + 1) + " of " + std::to_string(count) + " not given";
}

}  // namespace

bool first_item_is_text(const std::string& record) {
  bool after_value = false;
  const std::vector<Token> toks = tokenize(record, after_value);
  if (toks.empty()) return false;
  const Token& t = toks.front();
  if (t.slash || t.null) return false;
  if (t.quoted) return true;
  std::string item = t.text, rest;
  if (repeat_count(item, rest) > 0) {
    if (rest.empty()) return false;  // a null repeat
    item = rest;
  }
  double v = 0;
  return !parse_real(item, v);
}

void ListReader::read_targets(const std::vector<Target>& targets) {
  size_t k = 0;
  long repeat_left = 0;
  Token repeat_tok;
  bool after_value = false;
  while (k < targets.size()) {
    std::string line;
    if (!next_record(line)) {
      ++record_;
      fail("end of file while reading value " + std::to_string(k + 1) + " of " + std::to_string(targets.size()));
    }
    std::vector<Token> toks = tokenize(line, after_value);
    size_t ti = 0;
    while (k < targets.size() && (repeat_left > 0 || ti < toks.size())) {
      Token tok;
      if (repeat_left > 0) {
        tok = repeat_tok;
        --repeat_left;
      } else {
        tok = toks[ti++];
        // A slash ends the values of the read: fine after the last needed
        // one, a missing value before it.
        if (tok.slash) fail(not_given(k, targets.size()));
        std::string rest;
        if (const long long r = tok.quoted || tok.null ? 0 : repeat_count(tok.text, rest); r > 0) {
          repeat_tok = Token{rest, rest.empty(), false, false};
          repeat_left = static_cast<long>(r) - 1;
          tok = repeat_tok;
        }
      }
      // A null value ("1.0,,2.0", a null repeat "2*") gives nothing: a
      // number the caller needs would silently keep whatever it held.
      if (tok.null) fail(not_given(k, targets.size()));
      const Target& t = targets[k++];
      if (auto p = std::get_if<std::string*>(&t)) {
        **p = tok.text;
      } else if (auto p = std::get_if<double*>(&t)) {
        double v = 0;
        if (!parse_real(tok.text, v)) fail("cannot read \"" + tok.text + "\" as a real number");
        **p = v;
      } else {
        long long v = 0;
        if (!parse_int(tok.text, v)) {
          // An integer item given as a real with no fraction ("3.", "3.0") is
          // still refused: the files carry integers where integers belong.
          fail("cannot read \"" + tok.text + "\" as an integer");
        }
        if (auto pi = std::get_if<int*>(&t)) {
          if (v < INT32_MIN || v > INT32_MAX) fail("integer \"" + tok.text + "\" out of range");
          **pi = static_cast<int>(v);
        } else {
          *std::get<long long*>(t) = v;
        }
      }
    }
  }
}

std::vector<double> ListReader::read_reals(size_t n) {
  std::vector<double> v(n, 0.0);
  std::vector<Target> t;
  t.reserve(n);
  for (auto& x : v) t.emplace_back(&x);
  read_targets(t);
  return v;
}

}  // namespace velor
