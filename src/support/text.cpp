/*
 * Fixed-width and whitespace helpers for the fields of job files and messages; each reads a
 * string_view and returns a new string. Trimming is split into a right pass over blanks, tabs, CR,
 * LF and NUL and a left pass over blanks and tabs only, and trim runs the right pass first.
 */
#include "support/text.h"

#include <algorithm>
#include <cctype>

namespace velor {

namespace {
// NUL counts as space, so text from a zero-filled buffer trims down to its content.
bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }
bool is_leading_space(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::string pad(std::string_view s, size_t width) {
  std::string r(s);
  if (r.size() < width) r.append(width - r.size(), ' ');
  return r;
}

std::string fixed(std::string_view s, size_t width) {
  // Cuts first, then pads: fixed("abcdef", 4) gives "abcd", fixed("ab", 4) gives "ab  ".
  std::string r(s.substr(0, std::min(s.size(), width)));
  r.append(width - r.size(), ' ');
  return r;
}

std::string right_align(std::string_view s, size_t width) {
  if (s.size() >= width) return std::string(s);
  return std::string(width - s.size(), ' ') + std::string(s);
}

std::string trim_right(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_trailing_space(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string trim_left(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_leading_space(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string trim(std::string_view s) { return trim_left(trim_right(s)); }

std::string adjustl(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::string r(s.substr(i));
  r.append(i, ' ');
  return r;
}

std::string to_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string to_upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool fits_width(std::string_view s, size_t width) { return s.size() <= width; }

size_t count_substring(std::string_view s, std::string_view sub) {
  if (sub.empty()) return 0;
  size_t n = 0;
  // The search resumes after each match, so "aaaa" holds "aa" twice, not three times.
  for (size_t pos = s.find(sub); pos != std::string_view::npos; pos = s.find(sub, pos + sub.size())) ++n;
  return n;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  // Resuming after the inserted text keeps a `to` that contains `from` from being replaced again:
  // "a" to "aa" turns "ab" into "aab".
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

std::string indent(int n, std::string_view text) {
  // A negative n gives no blanks.
  return std::string(static_cast<size_t>(std::max(n, 0)), ' ') + std::string(text);
}

}  // namespace velor
