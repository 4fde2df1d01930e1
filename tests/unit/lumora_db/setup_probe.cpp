// Runs the line model's set-up on a small job over the generated database
// and prints what it loaded: the summaries of the loaders, then the
// transition table with its indices per range and molecule and the partition
// functions in molecule order.
//   lumora_setup_probe [database path]
#include <filesystem>
#include <iostream>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "model_state.h"
#include "support/format.h"

using namespace velor;

int main(int argc, char** argv) {
  const std::filesystem::path db =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(VELOR_BINARY_DIR) / "lumora_setup_probe.db";
  testing::write_setup_database(db);
  testing::install_setup_job(db.string());
  variables.printflag = 1;
  lumoracore.parallelizationmethod = "MPI";
  lumorainitvar();
  const auto& lc = lumoracore;
  std::cout << "\nIndices per range and molecule (count, first row, last row):\n";
  for (int r = 1; r <= lc.totalnumberoffrequencyranges; ++r)
    for (int m = 1; m <= lc.totalnumberofmolecules; ++m)
      std::cout << fmt("(2X,'range',I3,2X,A10,3I6)", {static_cast<long long>(r), lc.moleculenames(m),
                                                     static_cast<long long>(lc.numentriesranges(r, m)),
                                                     static_cast<long long>(lc.moleculardataindices(r, m, 1)),
                                                     static_cast<long long>(lc.moleculardataindices(r, m, 2))})
                << "\n";
  std::cout << "\nTransition table (frequency MHz, A s^-1, E_low K, g_up, upper level, lower level):\n";
  for (int j = 1; j <= std::max(lc.totalnumberoftransitions, 1); ++j)
    std::cout << fmt("(I5,F16.4,ES14.5,F12.4,F6.0,2X,A10,A10)",
                     {static_cast<long long>(j), lc.moleculardata(j, 1), lc.moleculardata(j, 2),
                      lc.moleculardata(j, 3), lc.moleculardata(j, 4), lc.lowerqnstring(j), lc.upperqnstring(j)})
              << "\n";
  std::cout << "\nPartition functions log10 Q at 1.072 K, 9.375 K, 300 K and 1000 K, in molecule order:\n";
  for (int m = 1; m <= lc.totalnumberofmolecules; ++m)
    std::cout << fmt("(2X,A10,4F12.6)", {lc.moleculenames(m), lc.lgq(1, m), lc.lgq(35, m), lc.lgq(91, m),
                                         lc.lgq(110, m)})
              << "\n";
  return 0;
}
