// Numbered output channels. Several procedures write to files that another
// procedure opened (the standalone program opens the spectrum file and the
// log into which the line model writes its records). The numbers are part of
// that contract: 2222 the spectrum records, 2224 the line model's log,
// 11 the fit's log (also reached through set_log_stream).
#pragma once

#include <ostream>
#include <string>

namespace velor::channels {

inline constexpr int kSpectrum = 2222;
inline constexpr int kLineLog = 2224;

// Registers (or, with nullptr, removes) the stream of a channel number and
// the name of the file open on it, so that a failed write can name the file.
void attach(int number, std::ostream* stream, std::string file_name = "");
// The stream of a channel, or nullptr when none is open.
std::ostream* get(int number);
// The file name registered with `stream`; empty when none was given.
std::string file_name_of(const std::ostream& stream);

}  // namespace velor::channels
