// Fixed-width text helpers. Text is std::string in memory; fixed widths exist only
// where a file format or a message fixes them: pad on output, trim on input.
#pragma once

#include <string>
#include <string_view>

namespace velor {

// Field widths that the job files and messages use.
inline constexpr size_t kPathWidth = 8192;   // paths and commands
inline constexpr size_t kNameWidth = 512;    // parameter names and values
inline constexpr size_t kLabelWidth = 256;   // axis labels
inline constexpr size_t kMethodWidth = 20;   // calculation method

// Right-pads with blanks to `width`; longer text is returned unchanged (callers
// that must fit a field check with fits_width first).
std::string pad(std::string_view s, size_t width);
// Pads or cuts to exactly `width` characters (for writing a fixed field whose
// content is known to fit, e.g. a label).
std::string fixed(std::string_view s, size_t width);
// Right-aligns in `width` (blanks on the left); longer text is unchanged.
std::string right_align(std::string_view s, size_t width);
// Removes trailing blanks (and tabs, CR, NUL).
std::string trim_right(std::string_view s);
// Removes leading blanks and tabs.
std::string trim_left(std::string_view s);
// Removes both.
std::string trim(std::string_view s);
// Moves leading blanks to the end, keeping the length.
std::string adjustl(std::string_view s);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
bool fits_width(std::string_view s, size_t width);
// Number of non-overlapping occurrences of `sub` in `s` (0 for an empty `sub`).
size_t count_substring(std::string_view s, std::string_view sub);
bool starts_with(std::string_view s, std::string_view prefix);
// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// `n` blanks followed by `text`: one message line with its indentation.
std::string indent(int n, std::string_view text);

}  // namespace velor
