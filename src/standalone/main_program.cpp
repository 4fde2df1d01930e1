#include "standalone/main_program.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "lumora/spectrum/model_evaluation.h"
#include "standalone/command_line.h"
#include "standalone/model_cube.h"
#include "standalone/xml_instance.h"
#include "support/channels.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

std::string date_time_line(const char* what) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s at Date: %02d.%02d.%04d,     Time: %02d:%02d:%02d", what, t.tm_mday,
                t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

void open_or_stop(std::ofstream& f, const char* name) {
  f.open(name, std::ios::out | std::ios::trunc);
  if (!f.is_open())
    fatal({"", "Error in program LUMORA:", indent(2, std::string("Cannot create the file \"") + name +
                                                         "\" in the current directory!"),
           "", "Abort LUMORA"},
          {Channel::StdErr}, "", 2);
}

void check_written(std::ofstream& f, const char* name) {
  f.flush();
  if (!f)
    fatal({"", "Error in program LUMORA:", indent(2, std::string("Cannot write the file \"") + name + "\"!"), "",
           "Abort LUMORA"},
          {Channel::StdErr}, "", 2);
}

// What the cube writer needs from the evaluation, read off the first range.
CubeInput cube_input(int first, int last) {
  const auto& lc = lumoracore;
  CubeInput in;
  in.map = &lc.inttotalsubbeam;
  // The line model keeps the pixel edge in arcseconds; the cube's axes are in
  // degrees (CUNIT1/2 "deg").
  in.sizeofpixel_deg = lc.sizeofpixel_deg / 3600.0;
  in.first_frequency = lc.observationaldatalist(first, 1);
  in.last_frequency = lc.observationaldatalist(last, 1);
  in.second_frequency = last > first ? lc.observationaldatalist(first + 1, 1) : in.first_frequency;
  in.step = commentlinevariables.sim_width;
  return in;
}

}  // namespace

int spectrum_model_main(int argc, char** argv) {
  auto& v = variables;
  auto& lc = lumoracore;
  // Step 1: settings before anything else.
  v.printflag = 1;
  v.logflag = 1;
  lc.alloutputfilesflag = false;
  lc.emabsflag = false;

  // Step 2: the command line.
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  getcommandlinearguments(args, status);
  if (status != 0) return 1;  // no arguments: nothing was computed, so not a success

  // Step 3: the instance file.
  readxmlinstancefile();

  // Step 4: error file (the line model's second error channel) and log.
  std::ofstream errfile, logfile, spectrum;
  open_or_stop(errfile, kErrorFileName);
  open_or_stop(logfile, kLogFileName);
  set_log_stream(&errfile);
  channels::attach(channels::kLineLog, &logfile);

  // Step 5: log header.
  logfile << "\nLUMORA log-file for the calculation of the spectrum:\n" << std::string(54, '-') << "\n\n";

  // Step 6: set up the line model.
  lc.parallelizationmethod = "NoVELOR";
  lc.integrationflag = true;
  lumorainitvar();

  // Steps 7 and 8: start time, settings, number of points.
  logfile << "\n" << date_time_line("Calculation starts") << "\n";
  logfile << "\n\nCommand line arguments:\n";
  write_settings_echo(logfile, false);
  logfile << "\n\n\nNumber of frequency points of the modelled spectrum = " << lc.totalnumberdatapoints << "\n";
  check_written(logfile, kLogFileName);

  // Step 9: the spectrum file.
  open_or_stop(spectrum, kSpectrumFileName);
  channels::attach(channels::kSpectrum, &spectrum);

  // Step 10: work tables.
  Array<double, 1> modelfunclist(v.lengthexpdata(1));
  lc.intcompfilename.allocate(lc.totalnumbercomponents);
  lc.taucompfilename.allocate(lc.totalnumbercomponents);

  // Steps 11 to 13: the evaluation.
  auto& out = out_stream();
  const bool subbeam = lc.subbeamdescriptionflag;
  if (v.printflag && !subbeam) out << "Calculate spectrum .. " << std::flush;
  double chi2 = 0.0;
  const std::vector<double> none;
  modelcalcspectrum(v.numberfreeparameter, std::span<const double>(none), 1, lc.totalnumbercomponents, chi2,
                    lc.compmoleculeindex, lc.lumoraparameter, lc.totalnumberofmolecules, lc.isoratioconversiontable,
                    v.lengthexpdata(1), modelfunclist, 0);
  if (v.printflag && !subbeam) out << "done!" << std::endl;

  // Step 14: the model cube.
  bool cube_ok = true;
  if (subbeam) {
    const int first = lc.datapointindexfreqrange(1, 1);
    const int last = lc.datapointindexfreqrange(1, 2);
    cube_ok = writemodelcube(last - first + 1, lc.numbermodelpixelxx, lc.numbermodelpixelyy, cube_input(first, last));
  }

  // Step 15: close the files; the error file goes only after a normal end.
  check_written(spectrum, kSpectrumFileName);
  channels::attach(channels::kSpectrum, nullptr);
  spectrum.close();
  logfile << "\n\n" << date_time_line("Calculation ends") << "\n";
  check_written(logfile, kLogFileName);
  channels::attach(channels::kLineLog, nullptr);
  logfile.close();
  set_log_stream(nullptr);
  errfile.close();
  std::error_code ec;
  std::filesystem::remove(kErrorFileName, ec);
  if (!cube_ok) return 1;  // the FITS failure is reported on standard output

  // Step 16.
  if (v.printflag) out << "\nLUMORA finished!" << std::endl;
  return 0;
}

}  // namespace velor
