#include "framework/chi2_log.h"

namespace velor {

bool Chi2LogFile::open(const std::filesystem::path& path) {
  close();
  path_ = path;
  out_.open(path, std::ios::out | std::ios::trunc);
  return out_.is_open();
}

void Chi2LogFile::close() {
  if (out_.is_open()) out_.close();
  out_.clear();
}

void Chi2LogFile::append(const std::string& line) {
  if (out_.is_open()) out_ << line << '\n';
}

void Chi2LogFile::flush() {
  if (out_.is_open()) out_.flush();
}

void Chi2LogFile::rewrite(const std::string& text) {
  if (path_.empty()) return;
  close();
  out_.open(path_, std::ios::out | std::ios::trunc);
  out_ << text;
  out_.flush();
}

}  // namespace velor
