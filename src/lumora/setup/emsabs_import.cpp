/*
 * Imports emission and absorption functions per distance layer from text files in the folder
 * lumoracore.emsabspath. importemsabsfile lists the folder once, reallocates emsabsfunc, and for
 * each layer l turns puredistances(l) into file-name text. Every listed entry that matches is read
 * by read_emsabs_file, and any read error stops the program. place_rows then writes each file's
 * emission and absorption into emsabsfunc(i, l, 1) and (i, l, 2) for channels inside the file's
 * frequency span, using NearestIndex. Files are taken in sorted name order, so where two files of
 * one layer overlap, the later file's values remain.
 */
#include "lumora/setup/emsabs_import.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/background_dust.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr const char* kStop = "Program aborted! Please restart the program!";
const std::string kErr = indent(3, "Error in subroutine ImportEmsAbsFile!");

[[noreturn]] void stop_file(const std::string& path, const std::string& problem) {
  fatal({" ", kErr, indent(3, "Can not import the emission/absorption file"), indent(5, path),
         indent(3, problem), " "},
        kErrAndLog, kStop);
}

// Puts the rows of one file on the channels of every range that lie inside
// the file's frequency span: each such channel takes the nearest row.
void place_rows(const EmsAbsRows& rows, int layer) {
  auto& lc = lumoracore;
  // An empty file gives no rows and no error, so nothing is placed for it.
  if (rows.frequency.empty()) return;
  const auto [lo, hi] = std::minmax_element(rows.frequency.begin(), rows.frequency.end());
  const double fmin = *lo, fmax = *hi;
  const NearestIndex nearest(rows.frequency);
  const long n = lc.totalnumberdatapoints;
  for (int r = 1; r <= lc.totalnumberoffrequencyranges; ++r) {
    for (long i = lc.datapointindexfreqrange(r, 1); i <= lc.datapointindexfreqrange(r, 2); ++i) {
      if (i < 1 || i > n) continue;
      const double f = lc.observationaldatalist(i, 1);
      // Channels below the file's lowest or above its highest frequency are left as they are;
      // there is no extrapolation.
      if (!(fmin <= f && f <= fmax)) continue;
      // When distances are equal, the earliest row in file order wins.
      const long k = nearest.find(f);
      if (k < 0) continue;
      lc.emsabsfunc(i, layer, 1) = rows.emission[k];
      lc.emsabsfunc(i, layer, 2) = rows.absorption[k];
    }
  }
}

void allocate_table() {
  auto& lc = lumoracore;
  try {
    lc.emsabsfunc.deallocate();
    // Replaces any earlier table. A negative layer count gives a middle dimension of zero.
    lc.emsabsfunc.allocate(lc.totalnumberdatapoints, std::max(lc.numberdistances, 0), 2);
  } catch (const std::bad_alloc&) {
    fatal({" ", kErr, indent(3, "Can not allocate variable EmsAbsFunc(NumFreqDataPoints, 3)!"), " ",
           indent(3, "Used parameter:"), " ",
           indent(5, "- TotalNumberDataPoints = " + fmt_i(lc.totalnumberdatapoints, 8)),
           indent(5, "- NumberDistances = " + fmt_i(lc.numberdistances, 8)), " ", " "},
          kErrAndLog, kStop);
  }
}

}  // namespace

std::string emsabs_distance_text(double distance) {
  // Lower-casing here matches the lower-cased entry names compared in emsabs_file_matches.
  return to_lower(trim(fmt_es(distance, 25, 15)));
}

bool emsabs_file_matches(const std::string& entry_name, const std::string& distance_text) {
  const std::string name = to_lower(entry_name);
  return starts_with(name, "emission_absorption") &&
         name.find("distance__" + distance_text + ".dat") != std::string::npos;
}

std::vector<std::string> list_folder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // An error while listing ends the loop, and the names gathered up to then are kept.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(name);
  }
  // Sorting fixes the order in which matching files are imported.
  std::sort(names.begin(), names.end());
  return names;
}

EmsAbsRows read_emsabs_file(const std::string& path, size_t max_rows) {
  EmsAbsRows rows;
  std::ifstream in(path);
  if (!in) {
    rows.error = "The file can not be opened for reading!";
    return rows;
  }
  ListReader reader(in, path);
  // max_rows bounds header and data lines together.
  size_t lines = 0;  // header lines and rows, as the file's records are counted
  try {
    for (const std::string* line; lines < max_rows && (line = reader.next_data_record()) != nullptr; ++lines) {
      // The first three lines are the header whatever they hold; later header
      // blocks are known by their text.
      if (lines < 3 || first_item_is_text(*line)) {
        reader.skip_record();
        continue;
      }
      double v[3] = {0, 0, 0};
      reader.read(v[0], v[1], v[2]);
      rows.frequency.push_back(v[0]);
      rows.emission.push_back(v[1]);
      rows.absorption.push_back(v[2]);
    }
  } catch (const InputError& e) {
    // Rows read before the failing line stay in the result alongside the error.
    rows.error = data_line_problem(reader, e);
  }
  return rows;
}

void importemsabsfile() {
  auto& lc = lumoracore;
  const std::string folder = trim(lc.emsabspath);
  if (variables.printflag)
    write_block({" ", " ",
                 indent(14, "Import ASCII files describing emission and absorption functions for different "
                            "distances .. "),
                 " "},
                kOut);
  // The folder is listed in memory: nothing is ever written into it.
  const std::vector<std::string> listing = list_folder(folder);
  allocate_table();
  // A layer with no matching file keeps whatever the allocation left in its entries.
  for (int l = 1; l <= lc.numberdistances; ++l) {
    const std::string distance = emsabs_distance_text(lc.puredistances(l));
    for (const std::string& entry : listing) {
      if (!emsabs_file_matches(entry, distance)) continue;
      const std::string path = join(folder, entry).string();
      if (variables.printflag) write_block({indent(16, "Import ASCII file " + path)}, kOut);
      const EmsAbsRows rows = read_emsabs_file(path);
      if (!rows.error.empty()) stop_file(path, rows.error);
      place_rows(rows, l);
    }
  }
}

}  // namespace velor
