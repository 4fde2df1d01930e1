// List-directed (free-form) reading of text records.
//
// One read() call behaves like one list-directed READ statement: it starts at
// the next record, takes values separated by blanks or commas, continues over
// as many records as it needs, and skips the rest of the last record it used.
// "r*value" repeats a value. Every target must be given a value: a null
// value (two commas in a row, a leading comma, a null repeat "r*") or a slash
// that comes before the last target is an InputError ("value 2 of 4 not
// given"), never a silent 0; values beyond the targets, null or not, and a
// slash after the last one are skipped with the rest of the record. Reals
// accept E, D and Q exponents, and an exponent without its letter
// ("2.6+121", "1.5-5"). A value that cannot be read is an InputError naming
// the file and record, never a zero.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "support/messages.h"

namespace velor {

class InputError : public VelorError {
 public:
  using VelorError::VelorError;
  // `problem` is the message without the place ("value 2 of 4 not given"),
  // for callers that name the place in their own words.
  InputError(const std::string& what, std::string problem) : VelorError(what), problem_(std::move(problem)) {}
  // The problem alone; the whole message when it was given as one.
  std::string problem() const { return problem_.empty() ? what() : problem_; }

 private:
  std::string problem_;
};

// Parses one list-directed token; throw InputError-free helpers for callers that
// read a single value out of a text (the named parameter list, keys).
bool parse_real(const std::string& token, double& out);
bool parse_int(const std::string& token, long long& out);

// True when the first list-directed item of a record is a text and not a
// value (a number, a repeat "r*c" of one, a null or a slash all count as the
// start of values): how a reader tells a header line from a data line it
// must read, and refuse when a value is missing, as the reader reads it.
bool first_item_is_text(const std::string& record);

class ListReader {
 public:
  using Target = std::variant<int*, long long*, double*, std::string*>;

  // Reads from a stream; `name` is used in messages.
  ListReader(std::istream& in, std::string name);
  // Opens a file read-only; throws InputError "cannot open file <path>" when it
  // does not exist or cannot be read.
  static ListReader open(const std::filesystem::path& path);

  template <class... T>
  void read(T&... targets) {
    read_targets({Target(&targets)...});
  }
  void read_targets(const std::vector<Target>& targets);
  // Reads n reals (one READ statement).
  std::vector<double> read_reals(size_t n);

  // The next whole record as text, as a "(A)" read does; throws at end of file.
  std::string read_line();
  // Skips one record; throws at end of file.
  void skip_record();
  // True when no record is left.
  bool at_end();
  // Skips blank records and shows the next one without taking it, so that a
  // caller can tell a header line from data before it reads; nullptr when only
  // blank records were left.
  const std::string* next_data_record();
  // Number of the last record taken (1 for the first).
  long record() const { return record_; }
  const std::string& name() const { return name_; }

 private:
  bool next_record(std::string& line);
  [[noreturn]] void fail(const std::string& what) const;

  std::unique_ptr<std::istream> owned_;
  std::istream* in_;
  std::string name_;
  long record_ = 0;
  bool have_peek_ = false;
  std::string peek_;
};

}  // namespace velor
