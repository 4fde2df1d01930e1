// Command-line keys of the standalone spectrum program: --Key=value settings
// for the model options (`commentlinevariables`) and for the beam and the
// instance file (`globalvariables`).
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace velor {

struct CommentLineVariables {
  double freqmin = 0, freqmax = 0, sim_width = 0;
  double localvlsr = 0, redshift = 0;
  bool tback_flag = false;
  double t_back = 0, t_slope = 0;
  std::string localbackgroundfilename;
  int backgroundfile_flag = 0;
  double n_h = 0, beta_dust = 0, kappa_1300 = 0;
  double te_ff = 0, em_ff = 0;
  int free_free_flag = 0;
  double kappa_sync = 0, b_sync = 0, p_sync = 0, l_sync = 0;
  int sync_flag = 0;
  std::array<double, 6> contphen{};  // contphen(1..6) at [0..5]
  int phen_flag = 0;
  int nummodelpixelxx = 0, nummodelpixelyy = 0;
  bool flaglocaloverlap = false;
  bool localnosubbeamflag = false;
  std::string localdustfilename;
  int dustfile_flag = 0;
  bool iso_flag = false;
  std::string localemabspath;
  int numberproc = 1;
  void reset() { *this = CommentLineVariables{}; }
};

struct GlobalVariables {
  double telescope_size = 0, telescope_bmin = 0, telescope_bmaj = 0, telescope_bpa = 0;
  bool inter_flag = false;
  int nhflagcommline = 0;
  std::string instancefilename;
  void reset() { *this = GlobalVariables{}; }
};

inline CommentLineVariables commentlinevariables;
inline GlobalVariables globalvariables;

// The database the line model reads when no dbFile key is given.
inline const char* const kDefaultDatabase = "../../../Database/lynd_sqlite.db";

// Resets the settings, applies the arguments (argv[1..]) in order and echoes
// the settings on standard output. Status 1: no argument was given (the error
// block is on standard error). A number key whose value is not a number ends
// the run with a message naming the key.
void getcommandlinearguments(const std::vector<std::string>& args, int& status);

// The settings echo; the log copy leaves out the ContPhen line.
void write_settings_echo(std::ostream& out, bool with_contphen);

}  // namespace velor
