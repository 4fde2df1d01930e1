// Shared set-up of the functioncalling tests: a temporary job root, the job's
// parameter list, a registration built in memory, raw registration files, and
// capture of the message channels.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "support/messages.h"

namespace velor::test {

// One parameter of the job's list.
struct JobParameter {
  std::string name;
  std::string value_text = "nUMnUMnUMnUM";
  double value = 0.0;
  double fitflag = 1.0;
  double lower = -1e10;
  double upper = 1e10;
};

inline void set_job_parameters(const std::vector<JobParameter>& params) {
  Variables& v = variables;
  const int n = static_cast<int>(params.size());
  v.parameternumber = n;
  v.paramset.allocate(4, n);
  v.fitparametername.allocate(n);
  v.fitparametervalue.allocate(n);
  int nfit = 0;
  for (int k = 1; k <= n; ++k) {
    const JobParameter& p = params[k - 1];
    v.fitparametername(k) = p.name;
    v.fitparametervalue(k) = p.value_text;
    v.paramset(1, k) = p.value;
    v.paramset(2, k) = p.fitflag;
    v.paramset(3, k) = p.lower;
    v.paramset(4, k) = p.upper;
    nfit += p.fitflag == 1.0;
  }
  v.numberfreeparameter = nfit;
}

// One registered position of input file `file`, line `line`, position `pos`
// (all from 1), stored as registrationmask leaves it.
struct Registered {
  Registered(int file, int line, int pos, std::string name, std::string format,
             std::string leading = "", std::string trailing = "", bool visible = true)
      : file(file), line(line), pos(pos), name(std::move(name)), format(std::move(format)),
        leading(std::move(leading)), trailing(std::move(trailing)), visible(visible) {}
  int file;
  int line;
  int pos;
  std::string name;
  std::string format;
  std::string leading;   // without the "|"; empty = none
  std::string trailing;  // without the "|"; empty = none
  bool visible;
};

// Allocates the registration tables for nin files of `lines` x `positions`
// and fills them with the given positions.
inline void set_registration(int nin, int lines, int positions, const std::vector<Registered>& regs) {
  FunctionCalling& fc = functioncalling;
  Variables& v = variables;
  v.numberinputfiles = nin;
  v.maxinputlines = lines;
  v.maxparameter = positions;
  fc.numberparamperline.allocate(nin, lines);
  fc.parametername.allocate(nin, lines, positions);
  fc.parameterformat.allocate(Dim{0, nin}, Dim{0, lines}, Dim{0, positions});
  fc.leadingstring.allocate(nin, lines, positions);
  fc.trailingstring.allocate(nin, lines, positions);
  fc.paramvisible.allocate(nin, lines, positions);
  fc.fitfktinput.allocate(nin);
  fc.calculationmethod = "atonce";
  for (const Registered& r : regs) {
    int& count = fc.numberparamperline(r.file, r.line);
    count = std::max(count, r.pos);
    fc.parametername(r.file, r.line, r.pos) = r.name;
    fc.parameterformat(r.file, r.line, r.pos) = r.format;
    if (!r.leading.empty()) fc.leadingstring(r.file, r.line, r.pos) = r.leading + "|";
    if (!r.trailing.empty()) fc.trailingstring(r.file, r.line, r.pos) = r.trailing + "|";
    fc.paramvisible(r.file, r.line, r.pos) = r.visible ? "true|" : "false|";
  }
}

// Free parameters registered one per position on line 1 of file 1, with the
// job's list holding the same names: the usual set-up of display tests.
inline void register_free_parameters(const std::vector<std::pair<std::string, std::string>>& name_format) {
  std::vector<JobParameter> params;
  std::vector<Registered> regs;
  int pos = 0;
  for (const auto& [name, format] : name_format) {
    params.push_back({name});
    regs.emplace_back(1, 1, ++pos, name, format);
  }
  set_job_parameters(params);
  set_registration(1, 1, std::max(pos, 1), regs);
}

// A fresh temporary job root; `tempdirectory` and `jobid` point at it, and
// this process runs as rank `rank` of an MPI run (its run directory is
// <job>/<rank>).
class TempJob {
 public:
  explicit TempJob(int jobid = 7, int rank = 0) : jobid_(jobid), rank_(rank) {
    static int counter = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("velor_fc_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    std::filesystem::create_directories(job_dir());
    variables.tempdirectory = root_.string() + "/";
    variables.jobid = jobid_;
    variables.parallezitionmethod = 2;
    variables.myrankofmpi = rank_;
    functioncalling.numberofusedthreads = 1;
  }
  ~TempJob() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempJob(const TempJob&) = delete;
  TempJob& operator=(const TempJob&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path job_dir() const { return root_ / ("job_" + std::to_string(jobid_)); }
  std::filesystem::path file(const std::string& name) const { return job_dir() / name; }
  std::filesystem::path run_dir() const { return job_dir() / std::to_string(rank_); }

 private:
  std::filesystem::path root_;
  int jobid_;
  int rank_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a registration file, followed by the closing line the
// front-end always writes (it is never interpreted).
inline std::string registration_text(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\n";
  return t + "end of registration\n";
}

// Captures standard output, standard error and the fit's log; fatal stops
// throw FatalError. Everything is restored and both modules reset afterwards.
class Captured : public ::testing::Test {
 protected:
  void SetUp() override {
    variables.reset();
    functioncalling.reset();
    set_std_streams(&out, &err);
    set_log_stream(&log);
    set_fatal_throws(true);
  }
  void TearDown() override {
    set_fatal_throws(false);
    set_log_stream(nullptr);
    set_std_streams(nullptr, nullptr);
    functioncalling.reset();
    variables.reset();
  }
  std::ostringstream out, err, log;
};

}  // namespace velor::test
