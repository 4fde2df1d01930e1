/*
 * Prepares the line model's shared lumoracore state: fixed database table and column names, a
 * 110-column partition-function temperature grid, then the parameter reader and both loaders. The
 * grid is built once from 100 log-spaced temperatures and ten fixed ones, sorted by value, and
 * each column holds a name and log10 of its temperature. The closing warning runs after both
 * loaders, since it reads the results of both.
 */
#include "lumora/setup/setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader.h"
#include "lumora/setup/partition_functions.h"
#include "lumora/setup/transitions.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr const char* kStop = "Program aborted! Please restart the program!";
constexpr int kNumberOfTemperatures = 110;
// Position of 300 K in the sorted grid: 10^(0.03k) stays below 300 for k up to 82 (k = 83 gives
// about 309), and eight fixed temperatures lie below 300, so 300.000 is the 91st column.
constexpr int kColumn300K = 91;

std::string three_decimals(double t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", t);
  return buf;
}

std::vector<PartitionGridColumn> make_grid() {
  std::vector<std::string> temps;
  // Each value is rounded to three decimals first, e.g. k = 50 gives 31.623.
  for (int k = 1; k <= 100; ++k) temps.push_back(three_decimals(std::pow(10.0, 0.03 * k)));
  for (const char* t : {"2.725", "5.000", "9.375", "18.750", "37.500", "75.000", "150.000", "225.000", "300.000",
                        "500.000"})
    temps.emplace_back(t);
  // Sorting compares numbers, not text; text order would put 100.000 before 2.725.
  std::sort(temps.begin(), temps.end(),
            [](const std::string& a, const std::string& b) { return std::stod(a) < std::stod(b); });
  std::vector<PartitionGridColumn> grid;
  for (const std::string& t : temps) {
    std::string name = "PF_" + t;
    // Only the first dot is replaced: PF_300.000 becomes PF_300_000.
    name[name.find('.')] = '_';
    grid.push_back({name, std::log10(std::stod(t))});
  }
  return grid;
}

}  // namespace

void set_database_names() {
  auto& lc = lumoracore;
  lc.nameofradtranstable = "transitions";
  lc.nameofpartfunctable = "partitionfunctions";
  lc.columnnamefornametransitions = "T_Name";
  lc.columnnameforfreqtransitions = "T_Frequency";
  lc.columnnameforinttransitions = "T_Intensity";
  lc.columnnameforeinsteinatransitions = "T_EinsteinA";
  lc.columnnameforfreqerrtransitions = "T_Uncertainty";
  lc.columnnameforelowtransitions = "T_EnergyLower";
  lc.columnnameforguptransitions = "T_UpperStateDegeneracy";
  lc.columnnameforlowerqntransitions = "T_LowerStateQuantumNumbers";
  lc.columnnameforupperqntransitions = "T_UpperStateQuantumNumbers";
  lc.columnnamefornamepartfunc = "PF_Name";
  lc.numberoftemperatures = kNumberOfTemperatures;
}

void set_temperature_grid() {
  auto& lc = lumoracore;
  lc.numberoftemperatures = kNumberOfTemperatures;
  // Freeing first lets a repeated call allocate afresh.
  lc.columnnamespartfunc.deallocate();
  lc.temppartfunc.deallocate();
  try {
    lc.columnnamespartfunc.allocate(lc.numberoftemperatures);
    lc.temppartfunc.allocate(lc.numberoftemperatures);
  } catch (const std::bad_alloc&) {
    fatal({" ", indent(3, "Error in subroutine LUMORAInitVar!"), indent(3, "Can not allocate the following variables:"),
           indent(5, "- ColumnNamesPartFunc(NumberOfTemperatures)"), indent(5, "- TempPartFunc(NumberOfTemperatures)"),
           " ", indent(3, "Used parameter:"), " ",
           indent(5, "- NumberOfTemperatures = " + fmt_i(lc.numberoftemperatures, 8)), " ", " "},
          kErrAndLog, kStop);
  }
  const auto& grid = partition_function_grid();
  for (int i = 1; i <= lc.numberoftemperatures; ++i) {
    lc.columnnamespartfunc(i) = grid[i - 1].name;
    lc.temppartfunc(i) = grid[i - 1].log10t;
  }
  // The grid bounds in log10: about 0.030 (for 1.072 K) and 3 (for 1000 K).
  lc.templow = lc.temppartfunc(1);
  lc.temphigh = lc.temppartfunc(lc.numberoftemperatures);
  lc.firsti = 1;
  lc.lasti = lc.numberoftemperatures;
  lc.stepi = 1;
  lc.column300kpartfunc = kColumn300K;
}

namespace {

bool has_stored_transitions(int m) {
  const auto& lc = lumoracore;
  // Before the transition loader has allocated the indices, no molecule counts as having
  // transitions.
  if (!lc.moleculardataindices.allocated()) return false;
  for (int r = 1; r <= lc.totalnumberoffrequencyranges; ++r)
    if (lc.moleculardataindices(r, m, 1) != 0) return true;
  return false;
}

}  // namespace

const std::vector<PartitionGridColumn>& partition_function_grid() {
  // Built on the first call and shared by every later call.
  static const std::vector<PartitionGridColumn> grid = make_grid();
  return grid;
}

void warn_missing_partition_functions() {
  const auto& lc = lumoracore;
  for (int m = 1; m <= lc.totalnumberofmolecules; ++m) {
    const std::string name = trim(lc.moleculenames(m));
    // Recombination lines need no partition function of the table.
    if (starts_with(to_lower(name), "rrl") || !has_stored_transitions(m) || has_partition_function(m)) continue;
    write_block({" ", indent(2, "Warning in subroutine LUMORAInitVar:"),
                 indent(4, "The SQLite3 table " + trim(lc.nameofpartfunctable) +
                               " holds no partition function for molecule \"" + name + "\","),
                 indent(4, "although the molecule has transitions in the given frequency ranges!"),
                 indent(4, "Its partition function is set to 1 at every temperature."), " "},
                kErrAndLog);
  }
}

void lumorainitvar() {
  set_database_names();
  set_temperature_grid();
  getlumoraparameter();
  int status = 0;
  getpartitionfunction(status);
  // The block is empty because the loader has already written its own error block before returning
  // 1.
  if (status != 0) fatal({}, kErrAndLog, kStop);
  gettransitionparameters(status);
  if (status != 0) fatal({}, kErrAndLog, kStop);
  // Runs last because it needs both the partition-function rows and the transition indices.
  warn_missing_partition_functions();
}

}  // namespace velor
