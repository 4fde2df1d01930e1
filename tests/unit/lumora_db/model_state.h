// Test helpers of the line model's set-up: captured channels, scratch folders
// and a minimal line-model state written straight into lumoracore.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velor::testing {

// Redirects standard output, standard error and the log into strings and
// turns fatal stops into FatalError while alive.
class Capture {
 public:
  Capture();
  ~Capture();
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  std::string log() const { return log_.str(); }

 private:
  std::ostringstream out_, err_, log_;
};

// A fresh, empty folder for one test.
std::filesystem::path scratch_dir(const std::string& name);

// Writes a text file.
void write_file(const std::filesystem::path& path, const std::string& text);

// The smallest line-model state the loaders and importers read: frequency
// ranges over one observation file, molecules, one line component each.
struct MiniModel {
  struct Range {
    double start;
    double end;
    double vlsr = 0.0;
  };
  struct Component {
    int molecule = 1;
    double voff = 0.0;
    double fitflag = 0.0;  // velocity offset free when 1
    double lower = 0.0;    // its limits
    double upper = 0.0;
    int kind = 0;          // 0 molecule, 1 recombination line, 3 dust
    bool lte = true;
  };
  std::string db;
  std::vector<Range> ranges;
  std::vector<std::string> molecules;
  std::vector<Component> components;
  std::vector<double> channels;  // observed frequencies, ascending
  int maxnum = 0, minnum = 0, order = 0;
  double maxelow = 0.0, minga = 0.0;

  // Resets variables and lumoracore, sets the database names and the
  // temperature grid and writes the state.
  void install() const;
};

}  // namespace velor::testing

namespace velor::testing {

class ParamList;
// A job over the generated database plus a molecule "NOPF" that has lines but
// no partition function: one observation file (100 .. 250 GHz, 500 MHz
// channels) with the ranges 100-120 GHz and 200-240 GHz, molecules CO (free
// velocity offset within -10 .. 10 km/s), 13CO and NOPF.
std::string write_setup_database(const std::filesystem::path& path);
void install_setup_job(const std::string& db);

}  // namespace velor::testing
