// Checked writing of the line model's readable output: the numbered channels
// the standalone program opens (spectrum records, log) and the files the
// evaluation creates itself. A failed open, write or close ends the run with
// a message naming the file; no output is lost silently.
#pragma once

#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

namespace velor {

// The stream of numbered channel `number` (2222 spectrum records, 2224 the
// line model's log); stops the run with a message naming `what` when the
// program has not opened it.
std::ostream& line_model_channel(int number, std::string_view what);

// Writes one record (the text and a line end) to a numbered channel and checks
// the stream; a failure names `what` and the channel's file.
void write_channel_record(std::ostream& channel, std::string_view what, std::string_view record);

// Flushes a numbered channel and checks it: buffered records that cannot be
// written fail here.
void flush_channel(std::ostream& channel, std::string_view what);

// Stops the run with the line model's message for a failed file operation.
[[noreturn]] void output_failure(std::string_view action, std::string_view name);

// One output file of the evaluation: opened from its beginning (an existing
// file is replaced) or for appending; every operation is checked.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void open(const std::string& name, bool append);
  void write(std::string_view record);  // one record with its line end
  void close();                         // closing a file that is not open does nothing
  bool is_open() const { return file_.is_open(); }
  const std::string& name() const { return name_; }
  // The open file is a regular file, which may be closed and opened again.
  bool keeps_its_content() const { return regular_; }

 private:
  std::ofstream file_;
  std::string name_;
  bool regular_ = false;
};

}  // namespace velor
