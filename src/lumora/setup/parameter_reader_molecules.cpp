// Molecule list, isotopologue pair tables and the number of components of
// each molecule.
#include <cmath>
#include <new>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "support/format.h"
#include "support/numbers.h"
#include "support/text.h"

namespace velor::reader {

namespace {

// The inverse of a ratio; a ratio not above 1e-30 (single precision) in
// magnitude has none, and 1 stands in for it.
double inverse_ratio(double r) {
  // For example, r = 0.25 gives 4, while r = 1e-31 or r = 0 gives 1 instead of dividing.
  return std::fabs(r) <= static_cast<double>(1e-30f) ? 1.0 : 1.0 / r;
}

// The count is raised before the bound check, so the new molecule's 1-based position is the new
// total. A partner molecule that does not come from an entry passes i = 0 as the key position.
void append_molecule(const ReadingState& st, const std::string& name, int i) {
  LumoraCore& lc = lumoracore;
  ++lc.totalnumberofmolecules;
  if (lc.totalnumberofmolecules > st.maxnumberofmolecules)
    stop_index("MoleculeNames", lc.totalnumberofmolecules, 1, st.maxnumberofmolecules, i);
  lc.moleculenames(lc.totalnumberofmolecules) = name;
}

// Only positions 1..numbermolfitmolecules are scanned, so a partner appended here is not itself
// searched for partners. If a molecule appears on either side of an isotopologue entry, the other
// side is added.
void append_isotopologue_partners(const ReadingState& st) {
  LumoraCore& lc = lumoracore;
  for (int m = 1; m <= lc.numbermolfitmolecules; ++m) {
    const std::string name = trim(lc.moleculenames(m));
    for (int L = 1; L <= lc.numberofisomasters; ++L) {
      std::string partner;
      if (name == trim(lc.isomolecule(L)))
        partner = trim(lc.isomasters(L));
      else if (name == trim(lc.isomasters(L)))
        partner = trim(lc.isomolecule(L));
      else
        continue;
      // The list grows as partners are appended, so a partner shared by several pairs is added
      // once; checkmolnames returns 0 when the name is absent.
      if (checkmolnames(lc.totalnumberofmolecules, partner) == 0)
        append_molecule(st, partner, 0);
    }
  }
}

// The pairs of one isotopologue entry L for molecule m (name `mol`).
void set_entry_pairs(int m, const std::string& mol, int L) {
  LumoraCore& lc = lumoracore;
  // m is either the isotopologue of entry L or its master; the partner is the opposite side.
  const bool is_isotopologue = mol == trim(lc.isomolecule(L));
  if (!is_isotopologue && mol != trim(lc.isomasters(L))) return;
  const std::string partner = trim(is_isotopologue ? lc.isomasters(L) : lc.isomolecule(L));
  const double r = lc.isoratio(L, 1);
  const int position = trunc_clamped<int>(lc.isoratio(L, 2));
  for (int j = 1; j <= lc.totalnumberofmolecules; ++j) {
    // m's own diagonal flag becomes 1 here, overwriting the 0 set by build_pair_tables. This
    // happens only when m belongs to some entry, because non-matching entries return earlier.
    if (j == m) {
      lc.isoratioconversiontable(m, m) = 1.0;
      lc.isonfitconversiontable(m, m, 1) = 1;
    } else if (trim(lc.moleculenames(j)) == partner) {
      lc.isonfitconversiontable(m, j, 1) = position;
      // The sign of L records the side: +L when m is the isotopologue and -L when m is the master.
      lc.isonfitconversiontable(m, j, 2) = is_isotopologue ? L : -L;
      // Both directions are written. With r = 0.02 and m the isotopologue, (m,j) = 0.02 and (j,m)
      // = 50. With m the master, (m,j) = 50 and (j,m) = 0.02.
      lc.isoratioconversiontable(m, j) = is_isotopologue ? r : inverse_ratio(r);
      lc.isoratioconversiontable(j, m) = is_isotopologue ? inverse_ratio(r) : r;
    }
  }
}

}  // namespace

void warn_molecule_index_zero(const std::string& molecule) {
  const LumoraCore& lc = lumoracore;
  Block b{kEmpty, indent(2, "Error in subroutine GetLUMORAParameter:"),
          indent(4, "Can not determine molecule index for molecule: " + trim(molecule) + " "),
          indent(4, "Set index to 1!"), kEmpty, indent(4, "Known molecules:")};
  for (int i = 1; i <= lc.totalnumberofmolecules; ++i)
    b.push_back(indent(4, fmt_i(i, 5) + "   " + trim_right(lc.moleculenames(i))));
  write_block(b, kOut);
}

// The entry's number is truncated. Only 0 is replaced (by 1, with the warning); negative or
// oversized indices pass through to the callers' range checks.
int molecule_index(int i, const std::string& molecule) {
  int m = entry_int(i);
  if (m == 0) {
    warn_molecule_index_zero(molecule);
    m = 1;
  }
  return m;
}

// Each "Molecule_Name" entry is appended in entry order without a duplicate check. The fitted
// molecules therefore take positions 1..numbermolfitmolecules, and isotopologue partners follow
// them.
void build_molecule_list(const ReadingState& st) {
  LumoraCore& lc = lumoracore;
  lc.totalnumberofmolecules = 0;
  lc.numbermolfitmolecules = 0;
  for (int i = 1; i <= variables.parameternumber; ++i) {
    if (entry_key(i) != "Molecule_Name") continue;
    ++lc.numbermolfitmolecules;
    append_molecule(st, entry_text_width(i, kMolNameWidth), i);
  }
  if (lc.isoflag) append_isotopologue_partners(st);
}

void build_pair_tables() {
  LumoraCore& lc = lumoracore;
  const int n = lc.totalnumberofmolecules;
  try {
    // Both tables are allocated even when isoflag is off; only their filling is skipped.
    lc.isoratioconversiontable.allocate(n, n);
    lc.isonfitconversiontable.allocate(n, n, 2);
  } catch (const std::bad_alloc&) {
    stop_alloc({"- IsoNfitConversionTable(TotalNumberOfMolecules, TotalNumberOfMolecules, 2)",
                "- IsoRatioConversionTable(TotalNumberOfMolecules, TotalNumberOfMolecules)"},
               {{"- TotalNumberOfMolecules = ", n}}, "Used parameter:");
  }
  if (!lc.isoflag) return;
  // A "Molecule_Inex" entry belongs to the most recent "Molecule_Name" before it.
  std::string mol;
  for (int i = 1; i <= variables.parameternumber; ++i) {
    const std::string key = entry_key(i);
    if (key == "Molecule_Name") {
      mol = entry_text(i);
    } else if (key == "Molecule_Inex") {
      const int m = molecule_index(i, mol);
      if (m < 1 || m > n) stop_index("IsoRatioConversionTable", m, 1, n, i);
      // Every indexed molecule starts with ratio 1 and zero flags on its diagonal. set_entry_pairs
      // then fills its pairs.
      lc.isoratioconversiontable(m, m) = 1.0;
      lc.isonfitconversiontable(m, m, 1) = 0;
      lc.isonfitconversiontable(m, m, 2) = 0;
      for (int L = 1; L <= lc.numberofisomasters; ++L) set_entry_pairs(m, mol, L);
    }
  }
}

void count_components_per_molecule() {
  LumoraCore& lc = lumoracore;
  try {
    lc.numbercomponentspermolecule.allocate(Dim{0, lc.numbermolfitmolecules});
  } catch (const std::bad_alloc&) {
    stop({kEmpty, indent(3, kErrLine),
          indent(3, "Can not allocate variable NumberComponentsPerMolecule(0:NumberMolfitMolecules)!"),
          kEmpty, indent(3, "Used parameter:"), kEmpty,
          indent(5, "- NumberMolfitMolecules = " + fmt_i(lc.numbermolfitmolecules, 8)), kEmpty,
          kEmpty});
  }
  std::string mol;
  // A "Number_MolLine" that comes before any "Molecule_Inex" is stored for molecule 1. Index 0 is
  // accepted as a slot. A later count for the same molecule replaces an earlier one.
  int m = 1;
  for (int i = 1; i <= variables.parameternumber; ++i) {
    const std::string key = entry_key(i);
    if (key == "Molecule_Name") {
      mol = entry_text(i);
    } else if (key == "Molecule_Inex") {
      m = molecule_index(i, mol);
    } else if (key == "Number_MolLine") {
      if (m < 0 || m > lc.numbermolfitmolecules)
        stop_index("NumberComponentsPerMolecule", m, 0, lc.numbermolfitmolecules, i);
      const int count = entry_int(i);
      if (count < 0)
        stop_entry(i, "The number of components " + std::to_string(count) + " of molecule " +
                          trim(mol) + " (parameter " + std::to_string(i) + ") is negative!");
      lc.numbercomponentspermolecule(m) = count;
    }
  }
  // The sum is kept in a long and compared with the int maximum before narrowing; counts 3 and 2
  // give 5.
  long total = 0;
  for (int j = 0; j <= lc.numbermolfitmolecules; ++j) total += lc.numbercomponentspermolecule(j);
  if (total > 2147483647L)
    stop({kEmpty, indent(3, kErrLine), indent(3, "The number of components does not fit the tables!"),
          kEmpty});
  lc.totalnumbercomponents = static_cast<int>(total);
}

}  // namespace velor::reader
