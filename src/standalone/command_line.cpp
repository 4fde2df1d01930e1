/*
 * Turns the program's --Key=value arguments into settings. getcommandlinearguments resets the
 * shared command-line and global settings, then hands each argument to apply_argument, which
 * splits off the key and looks it up in the table built by key_table. Each table row holds a
 * setter closure bound by reference to one field of those settings, or of lumoracore, and some
 * setters also raise a companion indicator. Unreadable numbers end the run through read_error,
 * while malformed or unknown arguments only draw a warning. After the last argument the dust-file
 * check runs, and when printing is on write_settings_echo shows the result.
 */
#include "standalone/command_line.h"

#include <cmath>
#include <functional>

#include "lumora/lumoracore.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// Short handles to the two shared settings objects, used by the key table and the echo.
CommentLineVariables& cl() { return commentlinevariables; }
GlobalVariables& gv() { return globalvariables; }

// Only an exact word from this list counts as true, after trailing blanks are cut, so "tRue", "1"
// or "on" give false. Leading blanks are already removed by apply_argument.
bool true_word(const std::string& v) {
  static const char* const words[] = {"t", "T", "true", "True", "TRUE", "y", "Y", "yes", "YES", "Yes"};
  const std::string t = trim_right(v);
  for (const char* w : words)
    if (t == w) return true;
  return false;
}

// The first free-form token of a value: it ends at a blank, comma or slash.
std::string first_token(const std::string& v) {
  const std::string t = trim_left(v);
  // When no delimiter is found, find_first_of returns npos and substr keeps the whole rest; for
  // example "1.5e9, x" yields "1.5e9".
  const size_t end = t.find_first_of(" \t,/");
  return t.substr(0, end);
}

// Declared noreturn, so a setter never goes on to store or flag anything after a value it could
// not read.
[[noreturn]] void read_error(const std::string& key, const std::string& value, const char* kind) {
  fatal({"", "Error in program LUMORA:", indent(2, "Cannot read the value \"" + value + "\" of key --" + key +
                                                       " as " + kind + "!"),
         "", "Abort LUMORA"},
        {Channel::StdErr}, "", 2);
}

double real_value(const std::string& key, const std::string& value) {
  double d = 0;
  // Only the first token is parsed, so text after a blank, comma or slash is ignored: "300 GHz"
  // reads as 300.
  if (!parse_real(first_token(value), d)) read_error(key, value, "a number");
  return d;
}

int int_value(const std::string& key, const std::string& value) {
  long long n = 0;
  // The value is read as long long and then range-checked, so out-of-range input is reported
  // instead of wrapped: "3000000000" exceeds INT32_MAX and fails.
  if (!parse_int(first_token(value), n) || n < INT32_MIN || n > INT32_MAX) read_error(key, value, "an integer");
  return static_cast<int>(n);
}

using Setter = std::function<void(const std::string& key, const std::string& value)>;

// One table row: the exact, case-sensitive key name and the setter that parses and stores its
// value.
struct Key {
  const char* name;
  Setter apply;
};

// The closures capture their target by reference, so the target must outlive the table; here every
// target is a global settings object.
Setter real_into(double& d) {
  return [&d](const std::string& k, const std::string& v) { d = real_value(k, v); };
}
// Beam sizes and angles: a value that is not finite has no beam to draw.
Setter finite_real_into(double& d) {
  return [&d](const std::string& k, const std::string& v) {
    d = real_value(k, v);
    if (!std::isfinite(d)) read_error(k, v, "a finite number");
  };
}
// The indicator becomes 1 only after a successful read, because a bad number never returns. The
// indicator later switches on the matching block of the settings echo; for example, N_H sets
// nhflagcommline.
Setter real_with(double& d, int& indicator) {
  return [&d, &indicator](const std::string& k, const std::string& v) {
    d = real_value(k, v);
    indicator = 1;
  };
}
// A flag can only be switched on. A word that is not true leaves the flag unchanged, so
// --Inter_Flag=F keeps the reset value false.
Setter flag_into(bool& f) {
  return [&f](const std::string&, const std::string& v) {
    if (true_word(v)) f = true;
  };
}
// The value is stored trimmed on both sides. The optional indicator is set even when the trimmed
// path is empty.
Setter path_into(std::string& p, int* indicator = nullptr) {
  return [&p, indicator](const std::string&, const std::string& v) {
    p = trim_right(trim_left(v));
    if (indicator) *indicator = 1;
  };
}

// Keys in the order they are compared.
std::vector<Key> key_table() {
  auto& c = cl();
  auto& g = gv();
  // apply_argument stops at the first row with a matching name. Repeated arguments with the same
  // key are applied in order, so the last one wins.
  return {
      {"FreqMin", real_into(c.freqmin)},
      {"FreqMax", real_into(c.freqmax)},
      {"FreqStep", real_into(c.sim_width)},
      {"TelescopeSize", finite_real_into(g.telescope_size)},
      {"BMIN", finite_real_into(g.telescope_bmin)},
      {"BMAJ", finite_real_into(g.telescope_bmaj)},
      {"BPA", finite_real_into(g.telescope_bpa)},
      {"Inter_Flag", flag_into(g.inter_flag)},
      {"vLSR", real_into(c.localvlsr)},
      {"Redshift", real_into(c.redshift)},
      {"t_back_flag", flag_into(c.tback_flag)},
      {"tBack", real_into(c.t_back)},
      {"tSlope", real_into(c.t_slope)},
      {"BackgroundFileName", path_into(c.localbackgroundfilename, &c.backgroundfile_flag)},
      {"N_H", real_with(c.n_h, g.nhflagcommline)},
      {"beta_dust", real_into(c.beta_dust)},
      {"kappa_1300", real_into(c.kappa_1300)},
      {"Te_ff", real_with(c.te_ff, c.free_free_flag)},
      {"EM_ff", real_into(c.em_ff)},
      {"kappa_sync", real_with(c.kappa_sync, c.sync_flag)},
      {"B_sync", real_into(c.b_sync)},
      {"p_sync", real_into(c.p_sync)},
      {"l_sync", real_into(c.l_sync)},
      {"ContPhenID", real_with(c.contphen[0], c.phen_flag)},
      {"ContParam1", real_into(c.contphen[1])},
      {"ContParam2", real_into(c.contphen[2])},
      {"ContParam3", real_into(c.contphen[3])},
      {"ContParam4", real_into(c.contphen[4])},
      {"ContParam5", real_into(c.contphen[5])},
      {"NumModelPixelXX", [&c](const std::string& k, const std::string& v) { c.nummodelpixelxx = int_value(k, v); }},
      {"NumModelPixelYY", [&c](const std::string& k, const std::string& v) { c.nummodelpixelyy = int_value(k, v); }},
      {"LocalOverlapFlag", flag_into(c.flaglocaloverlap)},
      {"NoSubBeamFlag", flag_into(c.localnosubbeamflag)},
      {"EmAbsFlag", flag_into(lumoracore.emabsflag)},
      {"DustFileName", path_into(c.localdustfilename, &c.dustfile_flag)},
      {"in", path_into(g.instancefilename)},
      {"iso_flag", flag_into(c.iso_flag)},
      {"EmAbsPATH", path_into(c.localemabspath)},
      {"log",
       [&c](const std::string& k, const std::string& v) {
         // A negative --log value also switches on all output files, and numberproc keeps that
         // negative number.
         c.numberproc = int_value(k, v);
         if (c.numberproc < 0) lumoracore.alloutputfilesflag = true;
       }},
      {"dbFile", path_into(lumoracore.dbname)},
  };
}

// An argument that sets nothing is still ignored, but said so: a misspelt key
// would otherwise leave its default in place without a word.
void warn_ignored(const std::string& raw, const std::string& why) {
  write_block({"", "Warning in program LUMORA:", indent(2, "The command-line argument \"" + raw + "\" is ignored:"),
               indent(2, why), ""},
              {Channel::StdErr});
}

void apply_argument(const std::vector<Key>& keys, const std::string& raw) {
  // The argument is cut to 4096 characters before anything else, so anything beyond that is
  // dropped without a word. Leading blanks then go, while trailing ones are left for the setters.
  const std::string arg = trim_left(raw.substr(0, std::min<size_t>(raw.size(), 4096)));
  if (!starts_with(arg, "--")) return warn_ignored(arg, "it does not begin with \"--\".");
  // Only the first '=' splits key from value, so the value may itself contain '=': "--dbFile=a=b"
  // gives key dbFile and value "a=b".
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return warn_ignored(arg, "it has no \"=\" between key and value.");
  std::string key = trim_left(arg.substr(2, eq - 2));
  // The key is cut to 40 characters. A longer key cannot match any row, because every table name
  // is shorter.
  key = trim_right(key.substr(0, std::min<size_t>(key.size(), 40)));
  const std::string value = trim_left(arg.substr(eq + 1));
  // A linear search in table order; the first exact match applies its setter and ends the search.
  for (const auto& k : keys)
    if (key == k.name) {
      k.apply(key, value);
      return;
    }
  warn_ignored(arg, "\"" + key + "\" is no key of this program (keys are case-sensitive).");
}

std::string number_line(const std::string& label, double v) { return "  " + pad(label, 30) + fmt_es(v, 20, 10); }
std::string flag_line(const std::string& label, bool f) { return "  " + pad(label, 34) + (f ? "T" : "F"); }
std::string path_line(const std::string& label, const std::string& p) {
  return "  " + pad(label, 34) + "\"" + trim(p) + "\"";
}

// Dust is computed only where a hydrogen column density is given: a dust file
// without one has no effect, which the user should hear of.
void warn_about_unused_dust_file() {
  const auto& c = cl();
  // Only the case of a dust file given without --N_H writes anything. With N_H given, or with no
  // dust file, the function returns silently.
  if (c.dustfile_flag != 1 || gv().nhflagcommline == 1) return;
  write_block({"WARNING: the dust file \"" + trim(c.localdustfilename) +
                   "\" is not used: dust is computed only with a hydrogen column density (--N_H)."},
              {Channel::StdErr});
}

}  // namespace

// The echo shows only what applies. The three BMIN/BMAJ/BPA lines replace the telescope size only
// when both BMIN and BMAJ are nonzero. Redshift, the background file, dust, free-free,
// synchrotron, ContPhen, pixel counts, the Em-abs flag, the emission path and the dust file appear
// only when their value or indicator is set. Labels of numbers are padded to 30 characters, and
// those of flags and paths to 34.
void write_settings_echo(std::ostream& out, bool with_contphen) {
  const auto& c = cl();
  const auto& g = gv();
  out << number_line("First frequency:", c.freqmin) << '\n';
  out << number_line("Last frequency:", c.freqmax) << '\n';
  out << number_line("Stepsize (resolution):", c.sim_width) << '\n';
  if (g.telescope_bmin != 0 && g.telescope_bmaj != 0) {
    out << number_line("BMIN:", g.telescope_bmin) << '\n';
    out << number_line("BMAJ:", g.telescope_bmaj) << '\n';
    out << number_line("BPA:", g.telescope_bpa) << '\n';
  } else {
    out << number_line("Size of telescope:", g.telescope_size) << '\n';
  }
  out << flag_line("Interferrometer flag:", g.inter_flag) << '\n';
  out << number_line("v_LSR:", c.localvlsr) << '\n';
  if (c.redshift != 0) out << number_line("Redshift:", c.redshift) << '\n';
  out << flag_line("Background temperature flag:", c.tback_flag) << '\n';
  out << number_line("Background Temperature:", c.t_back) << '\n';
  out << number_line("Temperature Slope:", c.t_slope) << '\n';
  if (c.backgroundfile_flag == 1) out << path_line("Path and name of background file:", c.localbackgroundfilename) << '\n';
  if (g.nhflagcommline == 1) {
    out << number_line("N_H:", c.n_h) << '\n';
    out << number_line("beta dust:", c.beta_dust) << '\n';
    out << number_line("kappa:", c.kappa_1300) << '\n';
  }
  if (c.free_free_flag == 1) {
    out << number_line("Te_ff:", c.te_ff) << '\n';
    out << number_line("EM_ff:", c.em_ff) << '\n';
  }
  if (c.sync_flag == 1) {
    out << number_line("kappa_sync:", c.kappa_sync) << '\n';
    out << number_line("B_sync:", c.b_sync) << '\n';
    out << number_line("p_sync:", c.p_sync) << '\n';
    out << number_line("l_sync:", c.l_sync) << '\n';
  }
  if (c.phen_flag == 1 && with_contphen) {
    std::string line = "  " + pad("ContPhen(1:6):", 30);
    // All six ContPhen entries are printed, including those no ContParam key set, which stay at
    // their reset value of 0.
    for (double v : c.contphen) line += fmt_es(v, 20, 10);
    out << line << '\n';
  }
  if (c.nummodelpixelxx != 0 && c.nummodelpixelyy != 0) {
    out << "  " << pad("NumModelPixelXX:", 34) << c.nummodelpixelxx << '\n';
    out << "  " << pad("NumModelPixelYY:", 34) << c.nummodelpixelyy << '\n';
  }
  out << flag_line("Local-overlap flag:", c.flaglocaloverlap) << '\n';
  out << flag_line("No sub-beam flag:", c.localnosubbeamflag) << '\n';
  if (lumoracore.emabsflag) out << flag_line("Em-abs flag:", lumoracore.emabsflag) << '\n';
  if (!trim(c.localemabspath).empty()) out << path_line("Path of emission/abs. files:", c.localemabspath) << '\n';
  if (c.dustfile_flag == 1) out << path_line("Path and name of dust file:", c.localdustfilename) << '\n';
  out << path_line("Path and name of instance file:", g.instancefilename) << '\n';
  out << flag_line("Iso flag:", c.iso_flag) << '\n';
  out << path_line("Path and name of database file:", lumoracore.dbname) << '\n';
}

// Every call starts from defaults: both settings objects, the all-output flag and the database
// name are reset before any argument is read, so nothing carries over between calls. An empty list
// gives status 1 and an error block, with only the reset applied.
void getcommandlinearguments(const std::vector<std::string>& args, int& status) {
  status = 0;
  cl().reset();
  gv().reset();
  lumoracore.alloutputfilesflag = false;
  lumoracore.dbname = kDefaultDatabase;
  if (args.empty()) {
    write_block({"", "", "Error in program LUMORA:", "", indent(2, "No command-line arguments are specified!"),
                 indent(2, "Please start LUMORA with command-line arguments!"), "", "Abort LUMORA"},
                {Channel::StdErr});
    status = 1;
    return;
  }
  auto& out = out_stream();
  // variables.printflag gates every message on standard output here. Warnings about ignored
  // arguments therefore appear on standard error between "Reading" and "done".
  if (variables.printflag) out << "\nReading command line parameters .. " << std::flush;
  const auto keys = key_table();
  for (const auto& a : args) apply_argument(keys, a);
  // This check must run after all arguments, because --N_H may come after --DustFileName.
  warn_about_unused_dust_file();
  if (variables.printflag) {
    out << "done!\n\nCommand line arguments:\n";
    write_settings_echo(out, true);
    out << "\n\n" << std::flush;
  }
}

}  // namespace velor
