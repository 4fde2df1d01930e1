/*
 * Writes through an ofstream and removes the file when it was opened but not completed: finish()
 * closes and checks the stream, and the destructor removes an opened file that finish() never saw.
 */
#include "support/whole_file.h"

#include <system_error>

namespace velor {

WholeFile::WholeFile(std::filesystem::path path) : path_(std::move(path)) {
  out_.open(path_, std::ios::out | std::ios::trunc);
}

WholeFile::~WholeFile() {
  if (out_.is_open() && !finished_) remove_partial();
}

bool WholeFile::finish() {
  // Set first, so the destructor never acts after finish(), whichever way finish() went.
  finished_ = true;
  if (!out_.is_open()) return false;
  out_.close();
  // failbit stays set from any earlier failed write, and close sets it when the final flush fails,
  // so this one check covers both.
  if (!out_.fail()) return true;
  remove_partial();
  return false;
}

void WholeFile::remove_partial() {
  if (out_.is_open()) out_.close();
  std::error_code ec;
  // The error_code overload drops a failed removal without throwing.
  std::filesystem::remove(path_, ec);
}

bool keeps_its_content(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string incomplete_file_removed_text(const std::filesystem::path& path) {
  return "Can not write the file " + path.string() + "; the incomplete file has been removed.";
}

std::string cannot_write_text(const std::filesystem::path& path) {
  return "Can not write the file " + path.string() + ".";
}

std::string cannot_create_text(const std::filesystem::path& path) { return "Can not create the file " + path.string(); }

std::string cannot_remove_text(const std::filesystem::path& path, const std::error_code& ec) {
  return "Can not remove the file " + path.string() + ": " + ec.message();
}

}  // namespace velor
