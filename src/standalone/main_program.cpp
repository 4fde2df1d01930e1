#include "standalone/main_program.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "lumora/spectrum/model_evaluation.h"
#include "lumora/spectrum/output_streams.h"
#include "standalone/command_line.h"
#include "standalone/model_cube.h"
#include "standalone/xml_instance.h"
#include "support/channels.h"
#include "support/format.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/process.h"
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

// The main program's block for a file it cannot create or write.
Block file_block(const std::string& line) {
  return {"", "Error in program LUMORA:", indent(2, line), "", "Abort LUMORA"};
}

std::string cannot_write(const std::string& name) { return "Cannot write the file \"" + name + "\"!"; }

void open_or_stop(std::ofstream& f, const char* name) {
  f.open(name, std::ios::out | std::ios::trunc);
  if (!f.is_open())
    fatal(file_block(std::string("Cannot create the file \"") + name + "\" in the current directory!"),
          {Channel::StdErr}, "", 2);
}

[[noreturn]] void stop_writing(const std::string& name) {
  fatal(file_block(cannot_write(name)), {Channel::StdErr}, "", 2);
}

// Buffered records reach the file only when flushed, so a full disk shows
// here rather than at the write.
void check_written(std::ofstream& f, const char* name) {
  f.flush();
  if (!f) stop_writing(name);
}

void close_or_stop(std::ofstream& f, const char* name) {
  check_written(f, name);
  f.close();
  if (!f) stop_writing(name);
}

[[noreturn]] void allocation_failure(const std::string& cannot, const std::string& why) {
  Block b{"", "Error in program LUMORA:"};
  add_allocation_lines(b, 2, cannot, why);
  b.push_back("");
  fatal(b, kErrAndLog, "Program aborted!", 2);
}

// The evaluation's work tables: the model spectrum over the grid and two
// file names of 4096 characters per component.
void make_work_tables(Array<double, 1>& modelfunclist) {
  auto& lc = lumoracore;
  const int points = variables.lengthexpdata(1);
  const int components = lc.totalnumbercomponents;
  try {
    MemoryRequest request({points}, sizeof(double));
    request.add({components, 2}, sizeof(std::string) + 4096);
    require_memory(request, grid_description(points) + " with " + std::to_string(components) + " components",
                   "the model spectrum and the file names of the components");
    modelfunclist.allocate(points);
    lc.intcompfilename.allocate(components);
    lc.taucompfilename.allocate(components);
  } catch (const std::bad_alloc& e) {
    allocation_failure("Can not allocate variables ModelFuncList, IntCompFileName and TauCompFileName!",
                       refusal_line(e));
  }
}

// A sub-beam description convolves one map of model pixels per channel, and
// the cube writer copies it: both exist at once, sized by the pixel keys and
// the grid. Beside them the convolution works on per-pixel tables: the
// complex FFT grid, the beam and its transform, each pixel's configuration,
// the component layers and configuration lists, the printed beam outline.
void check_model_map() {
  const auto& lc = lumoracore;
  if (!lc.subbeamdescriptionflag) return;
  const int nx = lc.numbermodelpixelxx, ny = lc.numbermodelpixelyy;
  const int channels = lc.datapointindexfreqrange(1, 2) - lc.datapointindexfreqrange(1, 1) + 1;
  const std::int64_t per_pixel = 2 * 8 + 2 * 8 + 3 * 4 + 2 * 4 * std::max(lc.totalnumbercomponents, 1);
  try {
    require_memory(MemoryRequest({nx, ny, channels, 2}, sizeof(double)).add({nx, ny, per_pixel}, 1),
                   "The model map of " + std::to_string(nx) + " x " + std::to_string(ny) +
                       " pixels (NumModelPixelXX, NumModelPixelYY) over " + std::to_string(channels) + " channels",
                   "the convolved map and its copy for the FITS cube, and the convolution's tables per pixel");
  } catch (const std::bad_alloc& e) {
    allocation_failure("Can not allocate variables IntTotalSubBeam and WorkingMap!", refusal_line(e));
  }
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
  ignore_broken_pipes();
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
  channels::attach(channels::kLineLog, &logfile, kLogFileName);

  // Step 5: log header.
  logfile << "\nLUMORA log-file for the calculation of the spectrum:\n" << std::string(54, '-') << "\n\n";

  // Step 6: set up the line model.
  lc.parallelizationmethod = "NoVELOR";
  lc.integrationflag = true;
  lumorainitvar();
  check_written(errfile, kErrorFileName);  // the set-up's warnings

  // Steps 7 and 8: start time, settings, number of points.
  logfile << "\n" << date_time_line("Calculation starts") << "\n";
  logfile << "\n\nCommand line arguments:\n";
  write_settings_echo(logfile, false);
  logfile << "\n\n\nNumber of frequency points of the modelled spectrum = " << lc.totalnumberdatapoints << "\n";
  check_written(logfile, kLogFileName);

  // Step 9: the spectrum file.
  open_or_stop(spectrum, kSpectrumFileName);
  channels::attach(channels::kSpectrum, &spectrum, kSpectrumFileName);

  // Step 10: work tables, and the map a sub-beam description will need.
  Array<double, 1> modelfunclist;
  make_work_tables(modelfunclist);
  check_model_map();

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
  check_written(errfile, kErrorFileName);

  // Step 14: the model cube.
  bool cube_ok = true;
  if (subbeam) {
    const int first = lc.datapointindexfreqrange(1, 1);
    const int last = lc.datapointindexfreqrange(1, 2);
    cube_ok = writemodelcube(last - first + 1, lc.numbermodelpixelxx, lc.numbermodelpixelyy, cube_input(first, last));
  }

  // Step 15: close the files; the error file goes only after a normal end.
  close_or_stop(spectrum, kSpectrumFileName);
  channels::attach(channels::kSpectrum, nullptr);
  logfile << "\n\n" << date_time_line("Calculation ends") << "\n";
  close_or_stop(logfile, kLogFileName);
  channels::attach(channels::kLineLog, nullptr);
  set_log_stream(nullptr);
  close_or_stop(errfile, kErrorFileName);
  std::error_code ec;
  std::filesystem::remove(kErrorFileName, ec);
  if (!cube_ok) {
    // The library's report is on standard output; this names the file.
    write_block(file_block(cannot_write(kModelCubeName)), {Channel::StdErr});
    return 1;
  }

  // Step 16.
  if (v.printflag) out << "\nLUMORA finished!" << std::endl;
  return 0;
}

}  // namespace velor
