#include "standalone/xml_instance.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "standalone/command_line.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// Largest grid we accept: three arrays of doubles of this length stay well
// inside memory.
constexpr long kMaxGridPoints = 20'000'000;

// What one grid point costs the run, whatever the model: the three columns of
// the observed spectrum made here, the line model's channel table (frequency
// list of three columns, background and dust columns), its count of
// transitions per channel for at least one molecule, the model spectrum, and
// the channel index the set-up builds while it reads the transitions (a copy
// of the frequencies and a sorted frequency-position pair).
constexpr std::uint64_t kBytesPerGridPoint = 3 * 8 + 5 * 8 + 4 + 8 + (8 + 16);

struct NamedEntry {
  std::string name, value;
  double number = 0;
  // Why the entry has no number, naming its line; empty once a value line
  // gave one. Only a key the line model reads as a number ever shows it.
  std::string missing;
};

// Text between the first `open` tag and the first `close` tag after it,
// leading blanks removed; blank when there is no closing tag.
std::string between(const std::string& line, const std::string& open, const std::string& close) {
  const size_t a = line.find(open);
  if (a == std::string::npos) return "";
  const size_t start = a + open.size();
  const size_t b = line.find(close, start);
  if (b == std::string::npos) return "";
  return trim_left(line.substr(start, b - start));
}

std::string cut512(const std::string& s) { return s.substr(0, std::min<size_t>(s.size(), kNameWidth)); }

std::string number_text(double v) { return fmt_f(v, 25, 15); }

void append_settings(std::vector<NamedEntry>& list) {
  const auto& c = commentlinevariables;
  const auto& g = globalvariables;
  // Every appended setting carries its number: none has a note.
  auto add = [&](const char* name, std::string text, double v) { list.push_back({name, std::move(text), v, {}}); };
  auto num = [&](const char* name, double v) { add(name, number_text(v), v); };
  auto flag = [&](const char* name, bool f) { add(name, "", f ? 1.0 : 0.0); };
  auto path = [&](const char* name, const std::string& p) { add(name, cut512(trim_left(p)), 0.0); };
  add("VELORImportExpFileNames", "", 0.0);
  num("VELORImportStartFrequency", c.freqmin);
  num("VELORImportEndFrequency", c.freqmax);
  num("VELORImportStepFrequency", c.sim_width);
  flag("VELORImportTBackFlag", c.tback_flag);
  num("VELORImportBackgroundTemperature", c.t_back);
  num("VELORImportTemperatureSlope", c.t_slope);
  path("VELORImportBackgroundFileName", c.localbackgroundfilename);
  if (g.nhflagcommline == 1) {
    num("VELORImportHydrogenColumnDensity", c.n_h);
    num("VELORImportDustBeta", c.beta_dust);
    num("VELORImportKappa", c.kappa_1300);
  }
  path("VELORImportDustFileName", c.localdustfilename);
  if (c.free_free_flag == 1) {
    num("VELORImportTeff", c.te_ff);
    num("VELORImportEMff", c.em_ff);
  }
  if (c.sync_flag == 1) {
    num("VELORImportKappaSync", c.kappa_sync);
    num("VELORImportBSync", c.b_sync);
    num("VELORImportPSync", c.p_sync);
    num("VELORImportLSync", c.l_sync);
  }
  if (c.phen_flag == 1) {
    num("VELORImportContPhenID", c.contphen[0]);
    num("VELORImportContParam1", c.contphen[1]);
    num("VELORImportContParam2", c.contphen[2]);
    num("VELORImportContParam3", c.contphen[3]);
    num("VELORImportContParam4", c.contphen[4]);
    num("VELORImportContParam5", c.contphen[5]);
  }
  num("VELORImportGlobalvLSR", c.localvlsr);
  if (c.redshift != 0) num("VELORImportRedshift", c.redshift);
  if (g.telescope_bmin != 0 && g.telescope_bmaj != 0) {
    num("VELORImportTelescopeBMIN", g.telescope_bmin);
    num("VELORImportTelescopeBMAJ", g.telescope_bmaj);
    num("VELORImportTelescopeBPA", g.telescope_bpa);
  }
  num("VELORImportTelescopeSize", g.telescope_size);
  flag("VELORImportInterferrometerFlag", g.inter_flag);
  if (c.nummodelpixelxx != 0 && c.nummodelpixelyy != 0) {
    add("VELORImportNumModelPixelXX", fmt_i(c.nummodelpixelxx, 10), double(c.nummodelpixelxx));
    add("VELORImportNumModelPixelYY", fmt_i(c.nummodelpixelyy, 10), double(c.nummodelpixelyy));
  }
  flag("VELORImportLocalOverlapFlag", c.flaglocaloverlap);
  flag("VELORImportNoSubBeamFlag", c.localnosubbeamflag);
  path("VELORImportEmAbsPATH", c.localemabspath);
  path("VELORImportdbFilename", lumoracore.dbname);
}

// `why`, when not empty, is a second line under `what` (the size check's
// sentence of an allocation failure).
[[noreturn]] void stop_with(const std::string& what, const std::string& why = "") {
  Block b{"", indent(1, "Error in subroutine ReadXMLInstanceFile!"), indent(3, what)};
  if (!why.empty()) b.push_back(indent(3, why));
  b.insert(b.end(), {"", indent(3, "Please restart the program!")});
  fatal(b, {Channel::StdErr}, "Program aborted!", 2);
}

// A setting as the user would write it: the shortest text that reads back
// as the same number.
std::string setting_text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The note of an entry without a number: a sentence around its name, its
// value and the file's path.
std::uint64_t note_bytes(const std::string& path) { return 2 * kNameWidth + path.size() + 128; }

// The parameter list: two texts of up to 512 characters, a column of four
// numbers and the note of a missing number per entry.
MemoryRequest parameter_list_request(std::int64_t entries, const std::string& path) {
  return MemoryRequest({entries}, 3 * sizeof(std::string) + 2 * kNameWidth + note_bytes(path) +
                                      4 * sizeof(double));
}

std::string where(size_t line, const std::string& path) {
  return "in line " + std::to_string(line) + " of the instance file \"" + path + "\"";
}

std::string no_value_text(const std::string& name, size_t line, const std::string& path) {
  return "The entry " + trim(name) + " " + where(line, path) + " has no value, where a number is needed!";
}

std::string not_a_number_text(const std::string& name, const std::string& value, size_t line,
                              const std::string& path) {
  if (trim(value).empty())
    return "The value of " + trim(name) + " " + where(line, path) + " is empty, where a number is needed!";
  return "The value \"" + trim(value) + "\" of " + trim(name) + " " + where(line, path) + " is not a number!";
}

std::string names_input(const std::string& path, std::int64_t names) {
  return "The instance file \"" + path + "\" with " + std::to_string(names) + " names";
}

[[noreturn]] void stop_parameter_list(const std::exception& e) {
  stop_with("Can not allocate variables FitParameterName and FitParameterValue!", refusal_line(e));
}

// The names as read, with room for the appended settings. They and the
// parameter list made from them exist at once, so both are checked here.
std::vector<NamedEntry> make_named_list(size_t names, const std::string& path) {
  if (names > static_cast<size_t>(INT32_MAX - 37))
    stop_with("The instance file \"" + path + "\" holds more names than a parameter list can take.");
  const auto entries = static_cast<std::int64_t>(names) + 37;
  std::vector<NamedEntry> list;
  try {
    MemoryRequest request = parameter_list_request(entries, path);
    request.add({entries}, sizeof(NamedEntry) + 2 * kNameWidth + note_bytes(path));
    require_memory(request, names_input(path, static_cast<std::int64_t>(names)),
                   "the named parameter list of " + std::to_string(entries) + " entries and the names as read");
    list.reserve(static_cast<size_t>(entries));
    list.resize(names);
  } catch (const std::bad_alloc& e) {
    stop_parameter_list(e);
  }
  return list;
}

void make_parameter_list(int entries, const std::string& path) {
  auto& v = variables;
  try {
    require_memory(parameter_list_request(entries, path), names_input(path, entries - 37),
                   "the named parameter list of " + std::to_string(entries) + " entries");
    v.fitparametername.allocate(entries);
    v.fitparametervalue.allocate(entries);
    v.fitparameternumbermissing.allocate(entries);
    v.paramset.allocate(4, entries);
  } catch (const std::bad_alloc& e) {
    stop_parameter_list(e);
  }
}

void make_grid_arrays(long n) {
  auto& v = variables;
  try {
    require_memory(MemoryRequest({n}, kBytesPerGridPoint), grid_description(n),
                   "the grid, the line model's channel tables and the model spectrum, " +
                       std::to_string(kBytesPerGridPoint) + " bytes per point");
    v.expdatax.allocate(1, n, 1);
    v.expdatay.allocate(1, n, 1);
    v.expdatae.allocate(1, n, 1);
  } catch (const std::bad_alloc& e) {
    stop_with("Can not allocate variables expdatax and expdatay!", refusal_line(e));
  }
}

// The file is held whole while its names are collected, so its size is
// checked first; what the lines cost beyond their text takes the allocation
// failure's path.
std::vector<std::string> read_lines(std::ifstream& in, const std::string& path) {
  std::vector<std::string> lines;
  try {
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (!ec)
      require_memory(MemoryRequest::of_bytes(bytes),
                     "The instance file \"" + path + "\" of " + std::to_string(bytes) + " bytes",
                     "its lines, read whole");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    // A line that cannot be held ends the reading as a failure of the
    // stream, not as the end of the file.
    if (in.bad()) stop_with("Can not read the instance file \"" + path + "\" to its end!");
  } catch (const std::bad_alloc& e) {
    stop_with("Can not allocate the lines of the instance file \"" + path + "\"!", refusal_line(e));
  }
  return lines;
}

}  // namespace

std::string grid_description(long points) {
  const auto& c = commentlinevariables;
  return "The frequency grid of " + std::to_string(points) + " points (FreqMin = " + setting_text(c.freqmin) +
         ", FreqMax = " + setting_text(c.freqmax) + ", FreqStep = " + setting_text(c.sim_width) + ")";
}

bool numberq(const std::string& text) {
  const std::string t = trim_left(text);
  if (t.empty()) return false;
  double v = 0;
  return parse_real(t.substr(0, t.find_first_of(" \t,/")), v);
}

long grid_point_count(double freqmin, double freqmax, double step, std::string& why) {
  if (!std::isfinite(freqmin) || !std::isfinite(freqmax) || !std::isfinite(step)) {
    why = "The frequency limits and the step must be numbers.";
    return -1;
  }
  if (step <= 0) {
    why = "The frequency step (FreqStep) must be positive.";
    return -1;
  }
  if (freqmax < freqmin) {
    why = "The last frequency (FreqMax) lies below the first (FreqMin).";
    return -1;
  }
  const double x = (freqmax - freqmin) / step;
  if (!(x < static_cast<double>(kMaxGridPoints))) {
    why = "The frequency grid would have more than " + std::to_string(kMaxGridPoints) + " points.";
    return -1;
  }
  const long whole = static_cast<long>(x);
  long n = whole + 1;
  const double fraction = std::fabs(x) - static_cast<double>(static_cast<float>(whole));
  if (fraction > static_cast<double>(0.99f)) ++n;
  return n;
}

void readxmlinstancefile() {
  auto& out = out_stream();
  if (variables.printflag) out << "Reading parameters from file .. " << std::flush;
  const std::string path = trim(globalvariables.instancefilename);
  if (path.empty()) stop_with("No instance file is given (key --in).");
  std::ifstream in(path);
  if (!in.is_open()) stop_with("Cannot open the instance file \"" + path + "\".");

  const std::vector<std::string> lines = read_lines(in, path);
  size_t c = 0;
  for (const auto& l : lines)
    if (l.find("<name>") != std::string::npos) ++c;

  std::vector<NamedEntry> list = make_named_list(c, path);
  size_t k = 0;
  bool warned = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trim_left(lines[i]);
    if (line.find("<name>") != std::string::npos) {
      ++k;
      list[k - 1].name = cut512(between(line, "<name>", "</name>"));
      list[k - 1].missing = no_value_text(list[k - 1].name, i + 1, path);
    }
    if (line.find("<value>") != std::string::npos) {
      if (k == 0) {
        // A value before any name belongs to no parameter.
        if (!warned)
          write_block({"", indent(1, "Warning in subroutine ReadXMLInstanceFile:"),
                       indent(3, "Line " + std::to_string(i + 1) + " of file \"" + path +
                                     "\" holds a value before any name; the value is ignored."),
                       ""},
                      {Channel::StdErr});
        warned = true;
        continue;
      }
      NamedEntry& e = list[k - 1];
      e.value = cut512(between(line, "<value>", "</value>"));
      const std::string v = trim_right(e.value);
      if (numberq(v)) {
        double d = 0;
        parse_real(trim_left(v).substr(0, trim_left(v).find_first_of(" \t,/")), d);
        e.number = d;
        e.missing.clear();
      } else {
        // A text key keeps its text; a key read as a number stops on this.
        e.missing = not_a_number_text(e.name, e.value, i + 1, path);
      }
    }
  }
  append_settings(list);

  const auto& cs = commentlinevariables;
  std::string why;
  const long n = grid_point_count(cs.freqmin, cs.freqmax, cs.sim_width, why);
  if (n < 1) stop_with(why);

  auto& v = variables;
  v.parameternumber = static_cast<int>(c + 37);
  make_parameter_list(v.parameternumber, path);
  for (int p = 1; p <= v.parameternumber; ++p) {
    const bool used = static_cast<size_t>(p) <= list.size();
    v.fitparametername(p) = used ? list[p - 1].name : "";
    v.fitparametervalue(p) = used ? list[p - 1].value : "";
    v.paramset(1, p) = used ? list[p - 1].number : 0.0;
    v.fitparameternumbermissing(p) = used ? list[p - 1].missing : "";
  }
  v.numberfreeparameter = 0;

  v.numberexpfiles = 1;
  v.maxexplength = static_cast<int>(n);
  v.maxcolx = 1;
  v.maxcoly = 1;
  v.lengthexpdata.allocate(1);
  v.lengthexpdata(1) = static_cast<int>(n);
  v.numberxcolumns.allocate(1);
  v.numberxcolumns(1) = 1;
  v.numberycolumns.allocate(1);
  v.numberycolumns(1) = 1;
  make_grid_arrays(n);
  for (long i = 1; i <= n; ++i) v.expdatax(1, i, 1) = cs.freqmin + static_cast<double>(i - 1) * cs.sim_width;
  if (v.printflag) out << "done!" << std::endl;
}

}  // namespace velor
