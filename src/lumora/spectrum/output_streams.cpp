#include "lumora/spectrum/output_streams.h"

#include "support/channels.h"
#include "support/messages.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace velor {

namespace {
const char* const kAbort = "Program aborted! Please restart the program!";

// `what` followed by the name of the file open on that stream, when the
// program named it.
std::string with_file_name(const std::ostream& channel, std::string_view what) {
  const std::string name = channels::file_name_of(channel);
  return name.empty() ? std::string(what) : std::string(what) + " " + name;
}

}  // namespace

void output_failure(std::string_view action, std::string_view name) {
  fatal({" ", indent(3, "Error in subroutine ModelCalcSpectrum!"),
         indent(3, std::string("Can not ") + std::string(action) + " " + std::string(name) + "!"), " "},
        kErrAndLog, kAbort);
}

std::ostream& line_model_channel(int number, std::string_view what) {
  std::ostream* s = channels::get(number);
  if (!s) output_failure("write to", std::string(what) + " (unit " + std::to_string(number) + " is not open)");
  return *s;
}

void write_channel_record(std::ostream& channel, std::string_view what, std::string_view record) {
  channel << record << '\n';
  if (!channel) output_failure("write to", with_file_name(channel, what));
}

void flush_channel(std::ostream& channel, std::string_view what) {
  channel.flush();
  if (!channel) output_failure("write to", with_file_name(channel, what));
}

OutputFile::~OutputFile() {
  // Reached only when a failure elsewhere unwinds the evaluation: the file is
  // left as it is, and that failure is the one reported.
  if (file_.is_open()) file_.close();
}

void OutputFile::open(const std::string& name, bool append) {
  close();
  name_ = name;
  file_.clear();
  file_.open(name, append ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
  if (!file_.is_open()) output_failure("open file", name);
  regular_ = velor::keeps_its_content(name);
}

void OutputFile::write(std::string_view record) {
  file_ << record << '\n';
  if (!file_) output_failure("write file", name_);
}

void OutputFile::close() {
  if (!file_.is_open()) return;
  file_.close();
  if (!file_) output_failure("close file", name_);
}

}  // namespace velor
