// The molfit pass of the parameter reader: the component table, its
// free-parameter map and the database query settings.
#include <algorithm>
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

// Reads the molfit part of the parameter list into per-component storage in lumoracore.
// allocate_component_arrays sizes that storage by totalnumbercomponents. read_components then
// walks entries 1 .. parameternumber once and keeps its place in a ComponentCursor. Entries must
// come in order: Molecule_Name, Molecule_Inex and Number_MolLine open a molecule, each
// MolfitFileFormatVersion opens its next component, and the value keys after it fill that
// component's column of lumoraparameter and its flags. A free entry also fills one row of the
// conversion table from fit-parameter number to (component, row), and ReadingState records whether
// distances, cf-flags or fitted geometry were seen, for the layer phase.
void allocate_component_arrays() {
  LumoraCore& lc = lumoracore;
  const int C = lc.totalnumbercomponents;
  try {
    lc.lumoraparameter.allocate(16, C);
    lc.compmoleculeindex.allocate(C);
    // Components default to molecule 1 until start_component records their own molecule.
    lc.compmoleculeindex.fill(1);
    lc.geometryflag.allocate(C);
    lc.tdflag.allocate(C);
    lc.nhflag.allocate(C);
    lc.vwidthlimits.allocate(C, 4);
    lc.vofflimits.allocate(C, 3);
    lc.kindofmolecule.allocate(C);
    lc.lineprofilefunction.allocate(C);
    lc.lineprofilefunction.fill(1);
    lc.lteflag.allocate(C);
    lc.lteflag.fill(1);
    lc.thinflag.allocate(C);
    lc.sorteddistances.allocate(C);
  } catch (const std::bad_alloc&) {
    stop_alloc({"- LUMORAParameter(16, TotalNumberComponents)",
                "- CompMoleculeIndex(TotalNumberComponents)", "- GeometryFlag(TotalNumberComponents)",
                "- tdFlag(TotalNumberComponents)", "- nHFlag(TotalNumberComponents)",
                "- vWidthLimits(TotalNumberComponents, 4)", "- vOffLimits(TotalNumberComponents, 3)",
                "- KindOfMolecule(TotalNumberComponents)",
                "- LineProfileFunction(TotalNumberComponents)", "- LTEFlag(TotalNumberComponents)",
                "- ThinFlag(TotalNumberComponents)", "- SortedDistances(TotalNumberComponents)"},
               {{"- TotalNumberComponents = ", C}}, "Used parameter:");
  }
}

namespace {

// Where the molfit pass stands.
struct ComponentCursor {
  // Kept across Molecule_Name entries; only a Molecule_Inex entry changes it.
  int m = 1;            // current molecule index
  std::string mol;      // current molecule name
  // The column of lumoraparameter being written: start_molecule_groups sets it to the column
  // before the molecule's first, and start_component advances it.
  int c = 0;            // current component (the last column used)
  int n = 0;            // number of the current component within its molecule
  int groups = -1;      // groups the current molecule announced; -1 before any "Number_MolLine"
};

std::string component_number(const ComponentCursor& cur) { return fmt_i(cur.n, 4); }

void warn_zero_temperature(const ComponentCursor& cur, const char* routine) {
  write_block({kEmpty, kEmpty, indent(2, routine),
               indent(4, "The rotation temperature for component " + component_number(cur) +
                             " of molecule " + trim(cur.mol) + " "),
               indent(4, "is identical to zero!"),
               indent(4, "Set rotation temperature for this component to 1.0 to avoid division by "
                         "zero!"),
               kEmpty, kEmpty},
              kErrAndLog);
}

// 10^v with v capped at 300 (W3, or W4 for the component's own hydrogen
// column density).
double power_of_ten(const ComponentCursor& cur, double v, bool hydrogen) {
  // Only the upper side is capped: v = 310 writes the warning and gives 1e300, while a large
  // negative v goes to std::pow unchanged.
  if (v > 300.0) {
    const std::string what = hydrogen
        ? "The log10 value of hydrogen column density for component " + component_number(cur) +
              " of molecule" + trim(cur.mol) + " "
        : "The log10 value of column density for component " + component_number(cur) +
              " of molecule " + trim(cur.mol) + " ";
    write_block({kEmpty, kEmpty, indent(2, "Error in subroutine GetLUMORAParameter:"),
                 indent(4, what), indent(4, "causes an overflow (to large number)!"),
                 indent(4, "Set log10 value for this column density to 300!"), kEmpty, kEmpty},
                kErrAndLog);
    v = 300.0;
  }
  return std::pow(10.0, v);
}

// A free entry drives the cell (row) of the current component.
void map_free_parameter(const ReadingState& st, const ComponentCursor& cur, int i, int row) {
  // Entries whose flag is not exactly 1.0 leave the table alone; for a free entry
  // st.fitflagsum[i], truncated to an integer, is the fit-parameter number k and must lie in 1 ..
  // st.iii.
  if (entry_fitflag(i) != 1.0) return;
  const auto k = trunc_to<int>(st.fitflagsum[i]);
  LumoraCore& lc = lumoracore;
  if (!k || *k < 1 || *k > st.iii)
    stop_index("ConversionTableVELORLUMORAParam", k.value_or(0), 1, st.iii, i);
  lc.conversiontablevelorlumoraparam(*k, 1) = cur.c;
  lc.conversiontablevelorlumoraparam(*k, 2) = row;
}

// The row a plain numeric key writes, or 0 for keys that need more than a
// stored number.
int plain_row(const std::string& key) {
  // Several keys share rows: source_size and source_radius both write row 14, and the dust and
  // ContFuncID keys reuse rows 1 to 6, which other keys also write.
  static const std::pair<const char*, int> rows[] = {
      {"source_size", 14},        {"source_radius", 14},      {"source_center_x", 15},
      {"source_center_y", 16},    {"kappa_cont_dust", 3},     {"beta_cont_dust", 4},
      {"ContFuncID_phen", 1},     {"ContFuncID_param_1", 2},  {"ContFuncID_param_2", 3},
      {"ContFuncID_param_3", 4},  {"ContFuncID_param_4", 5},  {"ContFuncID_param_5", 6},
      {"LayerDistance", 12}};
  for (const auto& [name, row] : rows)
    if (key == name) return row;
  return 0;
}

bool is_component_key(const std::string& key) {
  static const char* const keys[] = {
      "GeometryFlag", "MoleculeFlag", "LineWidthFlag", "tdFlag", "T_rot", "T_e", "N_tot",
      "EM_RRL", "N_e", "V_width_Gauss", "V_off", "T_cont_dust", "nHcolumn_cont_dust", "T_dOff",
      "T_dSlope", "nHcolumn", "kappa", "beta", "CFFlag", "keyword"};
  // Plain keys count as component keys too, so read_components puts them through the
  // first-component check.
  if (plain_row(key) != 0) return true;
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

void read_text_flag(const ComponentCursor& cur, const std::string& key, int i) {
  LumoraCore& lc = lumoracore;
  const std::string t = entry_text(i);
  const int c = cur.c;
  if (key == "GeometryFlag") {
    // The position in this list is the stored code (NO 0 .. BO 4); text that matches none keeps
    // the previous value.
    static const char* const codes[] = {"NO", "CC", "CO", "BC", "BO"};
    for (int g = 0; g < 5; ++g)
      if (t == codes[g]) lc.geometryflag(c) = g;
  } else if (key == "MoleculeFlag") {
    // Codes are not consecutive (M 0, R 1, D 3, P 6); any other text keeps the old value.
    if (t == "M") lc.kindofmolecule(c) = 0;
    if (t == "R") lc.kindofmolecule(c) = 1;
    if (t == "D") lc.kindofmolecule(c) = 3;
    if (t == "P") lc.kindofmolecule(c) = 6;
  } else if (key == "tdFlag") {
    // Any text other than T clears the flag, and the T_dOff and T_dSlope entries read later are
    // then dropped.
    lc.tdflag(c) = t == "T";
  } else if (key == "LineWidthFlag") {
    // The text is not looked at: every LineWidthFlag entry sets profile 1.
    lc.lineprofilefunction(c) = 1;
  } else if (key == "keyword") {
    // The value is left-adjusted in the parameter list itself, then taken as a lower-cased
    // 10-character field, so " THIN" also matches "thin".
    std::string& value = variables.fitparametervalue(i);
    value = adjustl(value);
    std::string word = fixed(trim_right(value), 10);
    converstringtolowercase(word);
    if (lc.kindofmolecule(c) == 2 && word.find("thin") != std::string::npos) lc.thinflag(c) = 1;
  }
}

void read_component_value(ReadingState& st, const ComponentCursor& cur, const std::string& key,
                          int i) {
  LumoraCore& lc = lumoracore;
  const int c = cur.c;
  // Read only by the numeric keys: the flags and the keyword hold texts.
  const auto v = [i] { return entry_number(i); };
  if (int row = plain_row(key)) {
    if (key == "LayerDistance") {
      // A negative distance stops the run; any accepted one marks the file as distance-described
      // for check_layer_description.
      if (v() < 0.0)
        stop_entry(i, "The distance " + free_form(v()) + " of component " + std::to_string(cur.n) +
                          " of molecule " + trim(cur.mol) + " (parameter " + std::to_string(i) +
                          ") is negative!");
      st.distancedefined = true;
    }
    lc.lumoraparameter(row, c) = v();
    map_free_parameter(st, cur, i, row);
    // Rows 14 to 16 hold the source size and centre; fitting any of them forces sub-beam in
    // decide_subbeam when there is more than one component.
    if (row >= 14 && entry_fitflag(i) == 1.0) st.geometryfitted = true;
  } else if (key == "T_rot" || key == "T_e" || key == "T_cont_dust") {
    lc.lumoraparameter(1, c) = v();
    map_free_parameter(st, cur, i, 1);
    // The zero test runs after the mapping, so a fitted zero temperature keeps its table row while
    // its value becomes 1.0.
    if (v() == 0.0) {
      lc.lumoraparameter(1, c) = 1.0;
      warn_zero_temperature(cur, key == "T_cont_dust" ? "Error in subroutine GetLUMORAParameter:"
                                                      : "Error in subroutine ReadInmolfitParameter:");
    }
  } else if (key == "N_tot" || key == "EM_RRL" || key == "nHcolumn_cont_dust" || key == "N_e") {
    // N_e goes to row 3 and the other three keys go to row 2; the entry is a log10, so 14 is
    // stored as 1e14.
    const int row = key == "N_e" ? 3 : 2;
    map_free_parameter(st, cur, i, row);
    lc.lumoraparameter(row, c) = power_of_ten(cur, v(), false);
  } else if (key == "V_width_Gauss") {
    // A width of 0 becomes 1e-5; the limits are ordered here, so lower and upper may be given
    // either way round.
    lc.lumoraparameter(4, c) = std::max(v(), 1e-5);
    map_free_parameter(st, cur, i, 4);
    lc.vwidthlimits(c, 1) = std::min(entry_lower(i), entry_upper(i));
    lc.vwidthlimits(c, 2) = std::max(entry_lower(i), entry_upper(i));
  } else if (key == "V_off") {
    lc.lumoraparameter(6, c) = v();
    map_free_parameter(st, cur, i, 6);
    // Column 1 keeps the fit flag itself; columns 2 and 3 keep the ordered limits.
    lc.vofflimits(c, 1) = entry_fitflag(i);
    lc.vofflimits(c, 2) = std::min(entry_lower(i), entry_upper(i));
    lc.vofflimits(c, 3) = std::max(entry_lower(i), entry_upper(i));
  } else if (key == "T_dOff" || key == "T_dSlope") {
    // Read only when this component's tdFlag entry came earlier and was T; otherwise the value is
    // dropped.
    if (!lc.tdflag(c)) return;
    const int row = key == "T_dOff" ? 7 : 8;
    lc.lumoraparameter(row, c) = v();
    map_free_parameter(st, cur, i, row);
  } else if (key == "nHcolumn") {
    lc.nhflag(c) = 1;
    map_free_parameter(st, cur, i, 9);
    lc.lumoraparameter(9, c) = power_of_ten(cur, v(), true);
  } else if (key == "kappa" || key == "beta") {
    // Kept only after an nHcolumn entry of this component has set nhflag.
    if (!lc.nhflag(c)) return;
    const int row = key == "kappa" ? 10 : 11;
    lc.lumoraparameter(row, c) = v();
    map_free_parameter(st, cur, i, row);
  } else if (key == "CFFlag") {
    const std::string t = entry_text(i);
    // Only "a" and "f" give 2.0; every other text gives 1.0, and layer_key puts all 1.0 components
    // into the one layer keyed C.
    lc.lumoraparameter(13, c) = (t == "a" || t == "f") ? 2.0 : 1.0;
    st.cfflagdefined = true;
  } else {
    read_text_flag(cur, key, i);
  }
}

// Returns true for the five database query settings, so read_components skips the component checks
// for them.
bool read_query_setting(const std::string& key, int i) {
  LumoraCore& lc = lumoracore;
  if (key == "MinNumTransitionsSQL") {
    lc.minnumtransitionssql = entry_int(i);
  } else if (key == "MaxNumTransitionsSQL") {
    lc.maxnumtransitionssql = entry_int(i);
  } else if (key == "OrderTransSQL") {
    lc.ordertranssql = entry_int(i);
  } else if (key == "MaxElowSQL") {
    lc.maxelowsql = entry_number(i);
  } else if (key == "MingASQL") {
    lc.mingasql = entry_number(i);
  } else {
    return false;
  }
  return true;
}

// "Number_MolLine": the molecule's groups follow, in the columns after those
// of the molecules before it.
void start_molecule_groups(ComponentCursor& cur, int i) {
  const LumoraCore& lc = lumoracore;
  // Checked before the sum below indexes numbercomponentspermolecule with m.
  if (cur.m < 0 || cur.m > lc.numbermolfitmolecules)
    stop_index("NumberComponentsPerMolecule", cur.m, 0, lc.numbermolfitmolecules, i);
  int before = 0;
  // Columns of molecules 0 .. m-1 come first: with counts 0 and 3 in entries 0 and 1 and m = 2, c
  // becomes 3, so this molecule's first component takes column 4.
  for (int j = 0; j < cur.m; ++j) before += lc.numbercomponentspermolecule(j);
  cur.c = before;
  cur.n = 0;
  cur.groups = lc.numbercomponentspermolecule(cur.m);
}

void start_component(ComponentCursor& cur, int i) {
  // Also stops when no Number_MolLine entry followed Molecule_Name, since groups is then -1 and n
  // is 0.
  if (cur.n >= cur.groups) {
    const std::string announced =
        cur.groups < 0 ? "no Number_MolLine entry before it"
                       : "only " + std::to_string(cur.groups) + " announced by Number_MolLine";
    stop_entry(i, "Molecule " + trim(cur.mol) + ": the component group starting at parameter " +
                      std::to_string(i) + " is one more than its components (" + announced + ")!");
  }
  ++cur.c;
  ++cur.n;
  lumoracore.compmoleculeindex(cur.c) = cur.m;
}

}  // namespace

void read_components(ReadingState& st) {
  ComponentCursor cur;
  // One pass over all entries; keys that match none of the branches are ignored.
  for (int i = 1; i <= variables.parameternumber; ++i) {
    const std::string key = entry_key(i);
    if (key == "Molecule_Name") {
      // A new molecule owns no group until its "Number_MolLine" entry.
      cur.mol = entry_text(i);
      cur.n = 0;
      cur.groups = -1;
    } else if (key == "Molecule_Inex") {
      // molecule_index is given the name read last, so Molecule_Name has to come before
      // Molecule_Inex.
      cur.m = molecule_index(i, cur.mol);
    } else if (key == "Number_MolLine") {
      start_molecule_groups(cur, i);
    } else if (key == "MolfitFileFormatVersion") {
      start_component(cur, i);
    } else if (read_query_setting(key, i)) {
    } else if (is_component_key(key)) {
      // n stays 0 from Molecule_Name until MolfitFileFormatVersion, so a value before the
      // component start stops the run instead of writing the previous molecule's last column.
      if (cur.n < 1)
        stop_entry(i, "Molecule " + trim(cur.mol) + ": the entry " + key + " (parameter " +
                          std::to_string(i) +
                          ") comes before the first component group (MolfitFileFormatVersion)!");
      read_component_value(st, cur, key, i);
    }
  }
}

}  // namespace velor::reader
