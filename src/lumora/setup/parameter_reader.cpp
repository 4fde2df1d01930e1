// Frame of the parameter reader: how entries are read, the phase order, the
// start banner, the first pass (global keys and isotopologue entries) and the
// per-range and per-channel arrays.
#include "lumora/setup/parameter_reader.h"

#include <cmath>
#include <new>
#include <sstream>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/numbers.h"
#include "support/text.h"

namespace velor {

// Phases run in a fixed order because each reads what earlier ones set. read_global_keys counts
// the frequency ranges, molecules and isotopologue entries that allocate_range_arrays sizes its
// tables by. The ReadingState st carries fit-flag sums, the molecule maximum and similar values
// from phase to phase. The emission/absorption import and the sub-beam maps run only when their
// flags were set during reading.
void getlumoraparameter() {
  using namespace reader;
  ReadingState st;
  print_start_banner();
  set_start_values();
  read_global_keys(st);
  allocate_range_arrays(st);
  read_range_keys(st);
  fill_observed_channel_list(st);
  set_range_channel_indices_and_import(st);
  build_molecule_list(st);
  build_pair_tables();
  count_components_per_molecule();
  allocate_component_arrays();
  read_components(st);
  print_reading_done();
  check_layer_description(st);
  form_distance_layers(st);
  if (lumoracore.useemabsfuncflag) importemsabsfile();
  decide_subbeam(st);
  if (lumoracore.subbeamdescriptionflag) allocate_subbeam_maps();
  print_subbeam_banners();
}

namespace reader {

// ------------------------------------------------------------ entries

std::string entry_key(int i) {
  // The key is the parameter name without leading blanks and without everything from "[[" on, e.g.
  // "  IsoRatio[[2]] " gives "IsoRatio".
  std::string name = trim_left(variables.fitparametername(i));
  const size_t cut = name.find("[[");
  if (cut != std::string::npos) name.resize(cut);
  return trim_right(name);
}

double entry_number(int i) {
  const Variables& v = variables;
  // A recorded missing-number message for the entry stops the program instead of returning a
  // value.
  if (v.fitparameternumbermissing.contains(i) && !v.fitparameternumbermissing(i).empty())
    stop_entry(i, v.fitparameternumbermissing(i));
  return v.paramset(1, i);
}
// Rows 2 to 4 of paramset hold the fit flag and the lower and upper limits; row 1 is the value.
double entry_fitflag(int i) { return variables.paramset(2, i); }
double entry_lower(int i) { return variables.paramset(3, i); }
double entry_upper(int i) { return variables.paramset(4, i); }
std::string entry_text(int i) { return trim(variables.fitparametervalue(i)); }
// Any nonzero value, negatives included, counts as on.
bool entry_switch(int i) { return entry_number(i) != 0.0; }

int entry_int(int i) {
  // trunc_to gives no value when the number cannot become an int, and the program then stops.
  if (auto v = trunc_to<int>(entry_number(i))) return *v;
  stop_entry(i, "The value " + free_form(entry_number(i)) + " of parameter " +
                    std::to_string(i) + " (" + entry_key(i) + ") is not a usable integer!");
}

std::string entry_text_width(int i, size_t width) {
  std::string t = entry_text(i);
  // A longer text stops the program rather than being cut to the width.
  if (t.size() > width)
    stop_entry(i, "The value of parameter " + std::to_string(i) + " (" + entry_key(i) +
                      ") is longer than " + std::to_string(width) + " characters: " + t);
  return t;
}

// ------------------------------------------------------------ messages

void stop(const Block& lines) { fatal(lines, kErrAndLog, kStopText); }

// The entry index is not used; callers put the entry into the message themselves.
void stop_entry(int, const std::string& what) {
  stop({kEmpty, indent(3, kErrLine), indent(3, what), kEmpty});
}

void stop_index(const std::string& array, long index, long lo, long hi, int i) {
  // Entry details are added only for a positive entry number.
  std::string where = i > 0 ? " (parameter " + std::to_string(i) + ", " + entry_key(i) + ")" : "";
  stop({kEmpty, indent(3, kErrLine),
        indent(3, "Index " + std::to_string(index) + " of " + array + " lies outside " +
                      std::to_string(lo) + " .. " + std::to_string(hi) + where + "!"),
        kEmpty});
}

void stop_alloc(const std::vector<std::string>& arrays,
                const std::vector<std::pair<std::string, long>>& sizes, const char* used_title) {
  // The message lists the arrays, then the title, then each size as a label followed by an 8-wide
  // integer.
  Block b{kEmpty, indent(3, kErrLine), indent(3, "Can not allocate the following variables:")};
  for (const auto& a : arrays) b.push_back(indent(5, a));
  b.push_back(kEmpty);
  b.push_back(indent(3, used_title));
  b.push_back(kEmpty);
  for (const auto& [label, value] : sizes) b.push_back(indent(5, label + fmt_i(value, 8)));
  b.push_back(kEmpty);
  b.push_back(kEmpty);
  stop(b);
}

// ------------------------------------------------------------ banner and start values

static bool banners_wanted() {
  // Banners appear only with the print flag on and a parallelization method other than "NoVELOR".
  return variables.printflag && trim(lumoracore.parallelizationmethod) != "NoVELOR";
}

void print_start_banner() {
  if (!banners_wanted()) return;
  std::ostream& out = out_stream();
  // The last line ends without a newline so that "done!" from print_reading_done follows on the
  // same line.
  out << kEmpty << '\n' << kEmpty << '\n'
      << indent(9, "Using optimized version of VELOR for LUMORA (" +
                       trim(lumoracore.parallelizationmethod) + ").")
      << '\n'
      << kEmpty << '\n' << kEmpty << '\n'
      << indent(9, "Initialize LUMORA program:") << '\n'
      << kEmpty << '\n' << kEmpty << '\n'
      << indent(14, "Reading parameter for LUMORA from paramset variable .. ") << std::flush;
}

void print_reading_done() {
  if (banners_wanted()) out_stream() << "done!" << std::endl;
}

void set_start_values() {
  LumoraCore& lc = lumoracore;
  // Default database path; a non-empty VELORImportdbFilename entry replaces it.
  lc.dbname = "../../../Database/lynd_sqlite.db";
  lc.numbermolecules = 0;
  lc.totalnumberoffrequencyranges = 0;
  lc.numberofglobalisoratios = 0;
  lc.isoflag = false;
  lc.subbeamdescriptionflag = false;
  lc.useemabsfuncflag = false;
  lc.minnumtransitionssql = 0;
  lc.maxnumtransitionssql = 0;
  lc.maxelowsql = 0.0;
  lc.mingasql = 0.0;
  lc.ordertranssql = 0;
  // Of the flags set here, only localoverlapflag starts true.
  lc.localoverlapflag = true;
  lc.nosubbeamflag = false;
}

// ------------------------------------------------------------ first pass

namespace {

void start_isotopologue_entries(ReadingState& st, int i, int& k) {
  LumoraCore& lc = lumoracore;
  // A count of zero or less returns without touching isoflag, the tables or k.
  if (entry_number(i) <= 0.0) return;
  lc.numberofisomasters = entry_int(i);
  lc.isoflag = true;
  const int n = lc.numberofisomasters;
  try {
    lc.isomolecule.allocate(n);
    lc.isomasters.allocate(n);
    lc.isoratio.allocate(n, 2);
    st.isocollpartnerfilename.allocate(n);
  } catch (const std::bad_alloc&) {
    stop_alloc({"- IsoMolecule(NumberOfIsomasters)", "- IsoMasters(NumberOfIsomasters)",
                "- IsoRatio(NumberOfIsomasters, 2)", "- IsoCollPartnerFileName(NumberOfIsomasters)"},
               {{"- NumberOfIsomasters = ", n}}, "Used parameter:");
  }
  // k goes back to 0 so the next IsoMolecule entry opens entry 1.
  k = 0;
}

void size_global_ratio_table(int i) {
  LumoraCore& lc = lumoracore;
  if (entry_number(i) <= 0.0) return;
  lc.numberofglobalisoratios = entry_int(i);
  try {
    // Rows come from numberofisomasters as it stands when this entry is reached.
    lc.globalisoratioparameter.allocate(lc.numberofisomasters, lc.numberofglobalisoratios, 2);
  } catch (const std::bad_alloc&) {
    stop({kEmpty, indent(1, kErrLine),
          indent(3, "Can not allocate variable "
                    "GlobalIsoRatioParameter(NumberOfIsomasters, NumberOfGlobalISORatios, 2)!"),
          kEmpty, indent(3, "Used parameters:"), kEmpty,
          indent(5, "- NumberOfIsomasters = " + fmt_i(lc.numberofisomasters, 8)),
          indent(5, "- NumberOfGlobalISORatios = " + fmt_i(lc.numberofglobalisoratios, 8)),
          kEmpty, kEmpty});
  }
}

// Entry k of the isotopologue tables must have been opened by "IsoMolecule".
void check_entry_index(const char* array, int k, int i) {
  if (k < 1 || k > lumoracore.numberofisomasters)
    stop_index(array, k, 1, lumoracore.numberofisomasters, i);
}

void read_global_parameters(int k, int i) {
  LumoraCore& lc = lumoracore;
  // Without a global-ratio table, or with no comma in the text, the entry is ignored.
  if (lc.numberofglobalisoratios < 1) return;
  const std::string value = entry_text(i);
  const int commas = countsubstring(value, ",");
  if (commas == 0) return;
  check_entry_index("GlobalIsoRatioParameter", k, i);
  // Example: "1,2,3,4" has 3 commas, so 4 integers are read, and pairs (1,2) and (3,4) go to j = 1
  // and 2. With an odd count the last integer is unused.
  const int count = commas + 1;
  // At most 1000 integers are accepted.
  if (count > 1000) stop_index("helpintarray", count, 1, 1000, i);
  std::vector<long long> helpintarray(count, 0);
  try {
    std::istringstream in(value);
    ListReader r(in, "parameter " + std::to_string(i) + " (" + entry_key(i) + ")");
    std::vector<ListReader::Target> targets;
    for (auto& v : helpintarray) targets.push_back(&v);
    r.read_targets(targets);
  } catch (const InputError& e) {
    stop_entry(i, std::string("Can not read the integers of IsoGlobalParameters: ") + e.what());
  }
  for (int j = 1; j <= count / 2; ++j) {
    // More pairs than numberofglobalisoratios stop the program.
    if (j > lc.numberofglobalisoratios)
      stop_index("GlobalIsoRatioParameter", j, 1, lc.numberofglobalisoratios, i);
    // Values read as 64-bit integers must also fit an int.
    const auto first = trunc_to<int>(static_cast<double>(helpintarray[2 * j - 2]));
    const auto second = trunc_to<int>(static_cast<double>(helpintarray[2 * j - 1]));
    if (!first || !second)
      stop_entry(i, "An integer of IsoGlobalParameters (parameter " + std::to_string(i) +
                        ") is out of range!");
    lc.globalisoratioparameter(k, j, 1) = *first;
    lc.globalisoratioparameter(k, j, 2) = *second;
  }
}

// One isotopologue key of the first pass; true when the key was one of them.
bool read_isotopologue_key(ReadingState& st, const std::string& key, int i, int& k) {
  LumoraCore& lc = lumoracore;
  if (key == "NumberOfISOLines") {
    start_isotopologue_entries(st, i, k);
  } else if (key == "NumberOfGlobalISORatios") {
    size_global_ratio_table(i);
  } else if (key == "IsoMolecule") {
    // Without isotopologue tables the key is still claimed but ignored, so it never reaches the
    // later branches of read_global_keys.
    if (!lc.isoflag) return true;
    // Only IsoMolecule advances k. IsoMasters, IsoRatio, IsoCollPartnerFileName and
    // IsoGlobalParameters write to the entry it opened, so they must come after it.
    ++k;
    check_entry_index("IsoMolecule", k, i);
    lc.isomolecule(k) = entry_text_width(i, kMolNameWidth);
  } else if (key == "IsoMasters") {
    if (!lc.isoflag) return true;
    check_entry_index("IsoMasters", k, i);
    lc.isomasters(k) = entry_text_width(i, kMolNameWidth);
  } else if (key == "IsoRatio") {
    if (!lc.isoflag) return true;
    check_entry_index("IsoRatio", k, i);
    lc.isoratio(k, 1) = entry_number(i);
    // With fit flag 1, the second column holds the number of fit flags up to and including this
    // entry; otherwise it holds 0. Example: flags 1, 0, 1 on entries 1..3 with IsoRatio at entry 3
    // give 2.
    lc.isoratio(k, 2) = entry_fitflag(i) == 1.0 ? st.fitflagsum[i] : 0.0;
  } else if (key == "IsoCollPartnerFileName") {
    if (!lc.isoflag) return true;
    check_entry_index("IsoCollPartnerFileName", k, i);
    // An empty text keeps the name already stored.
    if (!entry_text(i).empty()) st.isocollpartnerfilename(k) = entry_text(i);
  } else if (key == "IsoGlobalParameters") {
    if (!lc.isoflag) return true;
    read_global_parameters(k, i);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void read_global_keys(ReadingState& st) {
  LumoraCore& lc = lumoracore;
  const int np = variables.parameternumber;
  // Prefix sums of the fit flags with fitflagsum[0] = 0, so fitflagsum[i] counts the flags of
  // entries 1 .. i.
  st.fitflagsum.assign(np + 1, 0.0);
  for (int i = 1; i <= np; ++i) st.fitflagsum[i] = st.fitflagsum[i - 1] + entry_fitflag(i);

  // Shared by every isotopologue key of the pass and advanced only by IsoMolecule.
  int k = 0;  // current isotopologue entry
  for (int i = 1; i <= np; ++i) {
    const std::string key = entry_key(i);
    if (key == "ORVINERootDir") {
      lc.orvinerootdir = entry_text_width(i, kPathWidth);
    } else if (key == "Number_Molecules") {
      lc.numbermolecules = entry_int(i);
    } else if (key == "VELORImportStartFrequency") {
      // Each start-frequency entry counts one range, and that count sizes the per-range arrays.
      ++lc.totalnumberoffrequencyranges;
    } else if (read_isotopologue_key(st, key, i, k)) {
    } else if (key == "VELORImportdbFilename") {
      const std::string path = entry_text_width(i, 4096);
      // An empty path keeps the default.
      if (!path.empty()) lc.dbname = path;
    }
  }
}

// ------------------------------------------------------------ per-range arrays

void allocate_range_arrays(ReadingState& st) {
  LumoraCore& lc = lumoracore;
  // An earlier reading in the same process leaves these allocated; the
  // allocation below replaces them.
  long points = 0;
  // The channel count is the sum of the data lengths of all observation files.
  for (int f = 1; f <= variables.numberexpfiles; ++f) points += variables.lengthexpdata(f);
  // Room for the named molecules plus two per isotopologue entry.
  const long molecules = static_cast<long>(lc.numbermolecules) + 2L * lc.numberofisomasters;
  // Both counts must fit an int before the casts below, and a negative molecule count also stops
  // the program.
  if (points > 2147483647L || molecules > 2147483647L || molecules < 0)
    stop({kEmpty, indent(3, kErrLine),
          indent(3, "The number of observed channels or of molecules does not fit the tables!"),
          indent(5, "- TotalNumberDataPoints = " + std::to_string(points)),
          indent(5, "- MaxNumberOfMolecules = " + std::to_string(molecules)), kEmpty});
  lc.totalnumberdatapoints = static_cast<int>(points);
  st.maxnumberofmolecules = static_cast<int>(molecules);
  // At least one row, so the conversion table is allocated even with no free parameter.
  st.iii = variables.numberfreeparameter > 0 ? variables.numberfreeparameter : 1;

  const int R = lc.totalnumberoffrequencyranges, N = lc.totalnumberdatapoints;
  const int M = st.maxnumberofmolecules;
  try {
    lc.startfrequency.allocate(R);
    lc.endfrequency.allocate(R);
    lc.stepfrequency.allocate(R);
    lc.tbflag.allocate(R);
    // Every range starts with tbflag 1.
    lc.tbflag.fill(1);
    lc.backgroundtemperaturerange.allocate(R);
    lc.temperaturesloperange.allocate(R);
    lc.backgroundfilennames.allocate(R);
    lc.backgroundfromfile.allocate(N);
    lc.hydrogencolumndensityrange.allocate(R);
    lc.dustbetarange.allocate(R);
    lc.kapparange.allocate(R);
    lc.dustfilennames.allocate(R);
    lc.telescopesize.allocate(R);
    lc.telescopebmin.allocate(R);
    lc.telescopebmaj.allocate(R);
    lc.telescopebpa.allocate(R);
    lc.interflag.allocate(R);
    lc.globalvlsr.allocate(R);
    lc.redshift_range.allocate(R);
    lc.spectrumindexforfreqrange.allocate(R);
    lc.observationaldatalist.allocate(N, 3);
    lc.datapointindexfreqrange.allocate(R, 2);
    lc.moleculenames.allocate(M);
    lc.conversiontablevelorlumoraparam.allocate(st.iii, 2);
    lc.dusttaufromfile.allocate(N);
    lc.contphen_range.allocate(6, R);
    lc.dust_flag_range.allocate(R);
    lc.phen_flag_range.allocate(R);
    // Molecules times channels, the largest of these tables.
    lc.numtransfreqperobsfreq.allocate(M, N);
  } catch (const std::bad_alloc&) {
    stop_alloc({"- StartFrequency(TotalNumberOfFrequencyRanges)",
                "- EndFrequency(TotalNumberOfFrequencyRanges)",
                "- StepFrequency(TotalNumberOfFrequencyRanges)",
                "- tbFlag(TotalNumberOfFrequencyRanges)",
                "- BackgroundTemperatureRange(TotalNumberOfFrequencyRanges)",
                "- TemperatureSlopeRange(TotalNumberOfFrequencyRanges)",
                "- BackgroundFilenNames(TotalNumberOfFrequencyRanges)",
                "- HydrogenColumnDensityRange(TotalNumberOfFrequencyRanges)",
                "- DustBetaRange(TotalNumberOfFrequencyRanges)",
                "- KappaRange(TotalNumberOfFrequencyRanges)",
                "- DustFilenNames(TotalNumberOfFrequencyRanges)",
                "- TelescopeSize(TotalNumberOfFrequencyRanges)",
                "- TelescopeBMIN(TotalNumberOfFrequencyRanges)",
                "- TelescopeBMAJ(TotalNumberOfFrequencyRanges)",
                "- TelescopeBPA(TotalNumberOfFrequencyRanges)",
                "- InterFlag(TotalNumberOfFrequencyRanges)",
                "- GlobalvLSR(TotalNumberOfFrequencyRanges)",
                "- Redshift_Range(TotalNumberOfFrequencyRanges)",
                "- SpectrumIndexForFreqRange(TotalNumberOfFrequencyRanges)",
                "- ObservationalDataList(TotalNumberDataPoints, 3)",
                "- DataPointIndexFreqRange(TotalNumberOfFrequencyRanges, 2)",
                "- MoleculeNames(MaxNumberOfMolecules)",
                "- ConversionTableVELORLUMORAParam(iii, 2)",
                "- DustTauFromFile(TotalNumberDataPoints)",
                "- BackgroundFromFile(TotalNumberDataPoints)",
                "- ContPhen_Range(6, TotalNumberOfFrequencyRanges)",
                "- Dust_Flag_Range(TotalNumberOfFrequencyRanges)",
                "- Phen_Flag_Range(TotalNumberOfFrequencyRanges)",
                "- NumTransFreqPerObsFreq(MaxNumberOfMolecules, TotalNumberDataPoints)"},
               {{"- TotalNumberOfFrequencyRanges = ", R},
                {"- TotalNumberDataPoints = ", N},
                {"- MaxNumberOfMolecules = ", M},
                {"- NumberFreeParameter = ", variables.numberfreeparameter},
                {"- iii = ", st.iii}});
  }
  lc.numbermodelpixelxx = 0;
  lc.numbermodelpixelyy = 0;
}

}  // namespace reader
}  // namespace velor
