// Name and text routines of the line model's parameter reader.
#include <algorithm>

#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

int countsubstring(std::string_view string, std::string_view substring) {
  if (substring.empty()) return 0;
  int count = 0;
  size_t p = 0;
  while (p < string.size()) {
    const size_t f = string.find(substring, p);
    if (f == std::string_view::npos) break;
    ++count;
    // The search resumes one character past the end of the match: the
    // character right after a match is never the start of the next one.
    p = f + substring.size() + 1;
  }
  return count;
}

void converstringtolowercase(std::string& stringin) {
  stringin = adjustl(stringin);
  const size_t n = trim_right(stringin).size();
  for (size_t i = 0; i < n; ++i) {
    const char ch = stringin[i];
    if (ch >= 'A' && ch <= 'Z') stringin[i] = static_cast<char>(ch - 'A' + 'a');
  }
}

int checkmolnames(int n, std::string_view currmol) {
  // A 40-character field comparison of left-adjusted names.
  auto field = [](std::string_view s) { return trim_right(fixed(trim_left(s), reader::kMolNameWidth)); };
  const std::string wanted = field(currmol);
  const Array<std::string, 1>& names = lumoracore.moleculenames;
  for (int i = 1; i <= n && names.contains(i); ++i)
    if (field(names(i)) == wanted) return i;
  return 0;
}

std::vector<double> removeduplicates(const std::vector<double>& vecin) {
  std::vector<double> out;
  for (double v : vecin)
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  return out;
}

int checkcollisionpartner(std::string& localcollname) {
  converstringtolowercase(localcollname);
  const std::string name = trim(localcollname);
  if (name == "h2") return 1;
  if (name == "p-h2" || name == "p_h2") return 2;
  if (name == "o-h2" || name == "o_h2") return 3;
  if (name == "e") return 4;
  if (name == "h") return 5;
  if (name == "he") return 6;
  if (name == "h+") return 7;
  write_block({" ", indent(2, "Error in subroutine CheckCollisionPartner!"),
               indent(4, "Unknown species. Choose from: H2 p-H2 o-H2 e H He H+!"), " "},
              kErrAndLog);
  return 0;
}

}  // namespace velor
