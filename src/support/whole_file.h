// A file that another program reads back is there whole or not at all.
//
// The front-end reads the result files as soon as the run ends; a file cut
// short by a full disk would be read as a finished result. WholeFile writes
// through an ordinary stream and, when anything could not be written, removes
// what it wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>

namespace velor {

class WholeFile {
 public:
  // Opens `path` for writing, replacing an old file; is_open() tells whether
  // it could be created.
  explicit WholeFile(std::filesystem::path path);
  // A file that was opened but not finished is removed.
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  bool is_open() const { return out_.is_open(); }
  std::ostream& out() { return out_; }
  const std::filesystem::path& path() const { return path_; }

  // Closes the file. False when any write or the close failed; the partial
  // file is then removed.
  bool finish();

 private:
  void remove_partial();

  std::filesystem::path path_;
  std::ofstream out_;
  bool finished_ = false;
};

// True when `path` names a regular file or a link to one: a file that keeps
// what is written into it, so that the run may read it back or open it
// again. Anything else in a file's place (a device such as /dev/null, a FIFO,
// a pipe, a socket, a terminal) passes each byte on once: a reader would take
// bytes meant for someone else, or wait, and a second opening can wait for a
// reader that has gone. Such a file is written once and then left alone.
bool keeps_its_content(const std::filesystem::path& path);

// "Can not write the file <path>; the incomplete file has been removed."
std::string incomplete_file_removed_text(const std::filesystem::path& path);

// "Can not write the file <path>." for a file that stays as far as it was
// written (a log, which the user reads and the front-end does not).
std::string cannot_write_text(const std::filesystem::path& path);

// "Can not create the file <path>"
std::string cannot_create_text(const std::filesystem::path& path);

// "Can not remove the file <path>: <reason>"
std::string cannot_remove_text(const std::filesystem::path& path, const std::error_code& ec);

}  // namespace velor
