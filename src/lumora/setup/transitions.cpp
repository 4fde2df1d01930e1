/*
 * Loads the radiative transitions of every (frequency range, molecule) pair in two passes over the
 * database. For each pair, pair_queries builds a count statement and a data statement that share
 * one WHERE tail and its bound values: a rest-frequency window widened by the molecule's
 * velocities, optional energy and A·g limits, and an optional row cap. The count pass fills
 * numentriesranges and the total row count, which sizes the tables. The data pass then stores each
 * pair's rows consecutively, records their first and last row, and tallies rows per observed
 * channel.
 */
#include "lumora/setup/transitions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/background_dust.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr double kSpeedOfLight = 299792.458;  // km/s
constexpr const char* kStop = "Program aborted! Please restart the program!";
const std::string kErr = indent(3, "Error in subroutine GetTransitionParameters!");

std::string lower_name(int m) { return to_lower(trim(lumoracore.moleculenames(m))); }

// A number as the value its exponent text (w characters, d decimals) reads
// back as: the rows selected match those of a statement that carries the text.
double through_text(double x, int w, int d, std::string* text = nullptr) {
  // The returned value is what the formatted text parses back to, so it may differ from x in its
  // last digits; the text itself is handed back through text when asked.
  const std::string t = trim(fmt_es(x, w, d));
  if (text) *text = t;
  double v = x;
  if (!parse_real(t, v)) v = x;  // a field of '*' or "NaN": keep the value itself
  return v;
}

// Whether component c belongs to molecule m.
bool component_of(int c, int m) {
  const auto& lc = lumoracore;
  const int own = lc.compmoleculeindex(c);
  // With isoflag a component's own molecule index must lie in 1..M, and the component belongs to
  // every molecule m whose conversion-table entry for that index is nonzero, so one component can
  // serve several molecules.
  if (lc.isoflag) {
    if (own < 1 || own > lc.totalnumberofmolecules) return false;
    return lc.isoratioconversiontable(own, m) != 0.0;
  }
  return own == m;
}

std::string order_expression() {
  const auto& lc = lumoracore;
  // ordertranssql 1 sorts by lower energy, 2 by A times upper degeneracy, any other value by
  // frequency.
  if (lc.ordertranssql == 1) return trim(lc.columnnameforelowtransitions);
  if (lc.ordertranssql == 2)
    return trim(lc.columnnameforeinsteinatransitions) + " * " + trim(lc.columnnameforguptransitions);
  return trim(lc.columnnameforfreqtransitions);
}

// The limit conditions with their bound values.
std::string limit_conditions(std::vector<SqlValue>& values) {
  const auto& lc = lumoracore;
  std::string lim;
  // A limit of 0 or below adds neither a condition nor a bound value.
  if (lc.maxelowsql > 0) {
    lim += " AND " + trim(lc.columnnameforelowtransitions) + " <= ?";
    // Values are appended in the order of their placeholders, after the two frequency bounds that
    // pair_queries puts first.
    values.emplace_back(through_text(lc.maxelowsql, 15, 5));
  }
  if (lc.mingasql > 0) {
    lim += " AND " + trim(lc.columnnameforeinsteinatransitions) + " * " + trim(lc.columnnameforguptransitions) +
           " >= ?";
    values.emplace_back(through_text(lc.mingasql, 15, 5));
  }
  return lim;
}

std::string data_columns() {
  const auto& lc = lumoracore;
  const std::string cols[] = {lc.columnnamefornametransitions,      lc.columnnameforfreqtransitions,
                              lc.columnnameforfreqerrtransitions,   lc.columnnameforinttransitions,
                              lc.columnnameforeinsteinatransitions, lc.columnnameforelowtransitions,
                              lc.columnnameforguptransitions,       lc.columnnameforupperqntransitions,
                              lc.columnnameforlowerqntransitions};
  std::string s;
  for (const auto& c : cols) s += (s.empty() ? "" : ", ") + trim(c);
  return s;
}

// ---- error blocks

Block window_lines(const FrequencyWindow& w, const std::string& name) {
  return {" ", indent(3, "Molecule:"), indent(3, name), " ", indent(3, "Frequency range:"),
          indent(3, "Min. frequency = " + w.lo_text), indent(3, "Max. frequency = " + w.hi_text)};
}

void report_count_failure(const PairQueries& q, const std::string& name, const DbStatus& st) {
  Block b{" ", kErr,
          indent(3, "An error occurs while counting entries in SQLite3 database " +
                        trim(lumoracore.nameofradtranstable) + " within the given frequency range!")};
  const Block w = window_lines(q.window, name);
  b.insert(b.end(), w.begin(), w.end());
  b.insert(b.end(), {" ", indent(3, "SQLite3 reports: " + st.message), " ",
                     indent(3, "Please check your inputs and restart the program!")});
  // Count failures go to the error stream and the log; data failures, below, are written with
  // kOut.
  write_block(b, kErrAndLog);
}

void report_data_failure(const PairQueries& q, const std::string& name, const DbStatus& st) {
  Block b{" ", " ", " ", kErr,
          indent(3, "An error occurs while reading entries from SQLite3 database " +
                        trim(lumoracore.nameofradtranstable) + " within the given frequency range!")};
  const Block w = window_lines(q.window, name);
  b.insert(b.end(), w.begin(), w.end());
  b.insert(b.end(), {" ", indent(3, "SQLite3 reports: " + st.message), " ",
                     indent(3, "Please check your inputs and restart the program!")});
  write_block(b, kOut);
}

[[noreturn]] void stop_allocation(const std::vector<std::string>& arrays,
                                  const std::vector<std::pair<std::string, long>>& used, const std::string& why = "") {
  Block b{" ", kErr, indent(3, "Can not allocate the following variables:")};
  for (const auto& a : arrays) b.push_back(indent(5, a));
  if (!why.empty()) b.push_back(indent(3, why));
  b.insert(b.end(), {" ", indent(3, used.size() > 1 ? "Used parameters:" : "Used parameter:"), " "});
  for (const auto& [n, v] : used) b.push_back(indent(5, n + " = " + fmt_i(v, 8)));
  b.insert(b.end(), {" ", " "});
  // fatal ends the run, which the [[noreturn]] marking relies on: callers such as the channel
  // lambda in read_transitions have no return after it.
  fatal(b, kErrAndLog, kStop);
}

// ---- phases

// Count phase; returns the status (1 at the first failed statement).
int count_transitions() {
  auto& lc = lumoracore;
  const int R = lc.totalnumberoffrequencyranges, M = lc.totalnumberofmolecules;
  try {
    lc.numentriesranges.deallocate();
    lc.numentriesranges.allocate(R, M);
  } catch (const std::bad_alloc&) {
    stop_allocation({"- NumEntriesRanges(TotalNumberOfFrequencyRanges, TotalNumberOfMolecules)"},
                    {{"- TotalNumberOfFrequencyRanges", R}, {"- TotalNumberOfMolecules", M}});
  }
  lc.totalnumberoftransitions = 0;
  for (int r = 1; r <= R; ++r) {
    for (int m = 1; m <= M; ++m) {
      const PairQueries q = pair_queries(r, m);
      // A molecule with no LTE component is neither counted nor read and adds no rows.
      if (!q.found) continue;
      long long count = 0;
      const DbStatus st = numentr_sqlite3_(q.count, count);
      if (!st.ok()) {
        report_count_failure(q, trim(lc.moleculenames(m)), st);
        // The first failed count stops the pass; later pairs stay uncounted.
        return 1;
      }
      lc.numentriesranges(r, m) = static_cast<int>(std::min<long long>(count, INT_MAX));
      // Each counted pair reserves at least one row: pairs with 0 and 5 rows add 1 + 5 = 6,
      // matching the row counts the data pass uses.
      lc.totalnumberoftransitions += std::max(lc.numentriesranges(r, m), 1);
    }
  }
  return 0;
}

void allocate_tables() {
  auto& lc = lumoracore;
  const int R = lc.totalnumberoffrequencyranges, M = lc.totalnumberofmolecules;
  // At least one row, so the tables exist even when no transition was counted.
  const int j = std::max(lc.totalnumberoftransitions, 1);
  try {
    lc.moleculardata.deallocate();
    lc.moleculardataindices.deallocate();
    lc.lowerqnstring.deallocate();
    lc.upperqnstring.deallocate();
    lc.moleculardata.allocate(j, 9);
    lc.moleculardataindices.allocate(R, M, 2);
    lc.lowerqnstring.allocate(j);
    lc.upperqnstring.allocate(j);
  } catch (const std::bad_alloc&) {
    stop_allocation({"- MolecularData(j, 9)",
                     "- MolecularDataIndices(TotalNumberOfFrequencyRanges, TotalNumberOfMolecules, 2)",
                     "- LowerQNString(j)", "- UpperQNString(j)"},
                    {{"- j", j}, {"- TotalNumberOfFrequencyRanges", R}, {"- TotalNumberOfMolecules", M}});
  }
}

double recombination_charge_code(const std::string& lname) {
  // The character after the rrl- prefix picks the value: rrl-c gives 6, rrl-s gives 16, and any
  // other letter, or a name of four characters or fewer, gives 1.
  const char c = lname.size() > 4 ? lname[4] : ' ';
  switch (c) {
    case 'c': return 6.0;
    case 'n': return 7.0;
    case 'o': return 8.0;
    case 's': return 16.0;
    default: return 1.0;
  }
}

double level_number(const std::string& text, const std::string& molecule) {
  long long v = 0;
  // An unreadable level field stops the whole run instead of returning a status.
  if (!read_level_number(text, v))
    fatal({" ", kErr,
           indent(3, "Can not read the level number (characters 6 to 15) of the quantum numbers \"" + text +
                         "\" of molecule \"" + molecule + "\"!"),
           " "},
          kErrAndLog, kStop);
  return static_cast<double>(v);
}

// Stores the rows of one pair from row counter + 1 on.
void store_rows(int r, int m, const TransitionRows& rows, int counter, const NearestIndex& channels) {
  auto& lc = lumoracore;
  const std::string lname = lower_name(m);
  const bool rrl = starts_with(lname, "rrl-");
  const bool counted = lc.numentriesranges(r, m) != 0;
  // Row i of the pair lands at table row counter + i + 1, with table rows numbered from 1.
  for (size_t i = 0; i < rows.capacity(); ++i) {
    const int j = counter + static_cast<int>(i) + 1;
    lc.moleculardata(j, 1) = rows.frequency[i];
    lc.moleculardata(j, 2) = rows.einsteina[i];
    lc.moleculardata(j, 3) = rows.elow[i];
    lc.moleculardata(j, 4) = static_cast<double>(rows.gup[i]);
    std::string upper = rows.qntext1[i], lower = rows.qntext2[i];
    nul_to_blank(upper);
    nul_to_blank(lower);
    // The upper level's text goes to lowerqnstring and the lower level's to
    // upperqnstring: the output files print them under matching headers.
    lc.lowerqnstring(j) = trim(upper);
    lc.upperqnstring(j) = trim(lower);
    // Recombination lines also fill columns 5 to 7: the charge code, then the level numbers read
    // from the upper level's text (held in lowerqnstring) and from the lower level's text.
    if (rrl) {
      const std::string mol = trim(lc.moleculenames(m));
      lc.moleculardata(j, 5) = recombination_charge_code(lname);
      lc.moleculardata(j, 6) = level_number(lc.lowerqnstring(j), mol);
      lc.moleculardata(j, 7) = level_number(lc.upperqnstring(j), mol);
    }
    // The placeholder row of a pair whose count was 0 is stored but not tallied against any
    // channel.
    if (counted) {
      const long k = channels.find(rows.frequency[i]);
      if (k >= 0) lc.numtransfreqperobsfreq(m, k + 1) += 1;
    }
  }
}

// Data phase; returns the status.
int read_transitions() {
  auto& lc = lumoracore;
  // The observed channels, sorted, so that each transition finds its channel.
  const NearestIndex channels = [&lc] {
    try {
      // A negative point count gives an empty channel list.
      std::vector<double> obs(static_cast<size_t>(std::max(lc.totalnumberdatapoints, 0)));
      for (size_t k = 0; k < obs.size(); ++k) obs[k] = lc.observationaldatalist(static_cast<long>(k) + 1, 1);
      return NearestIndex(obs);
    } catch (const std::bad_alloc& e) {
      stop_allocation({"- the sorted channel frequencies (TotalNumberDataPoints)"},
                      {{"- TotalNumberDataPoints", lc.totalnumberdatapoints}}, refusal_line(e));
    }
  }();
  int counter = 0;
  for (int r = 1; r <= lc.totalnumberoffrequencyranges; ++r) {
    for (int m = 1; m <= lc.totalnumberofmolecules; ++m) {
      // Molecules named cont- are skipped here and in the summary.
      if (starts_with(lower_name(m), "cont-")) continue;
      const PairQueries q = pair_queries(r, m);
      if (!q.found) continue;
      // n equals the rows the count pass reserved for this pair.
      const int n = std::max(lc.numentriesranges(r, m), 1);
      TransitionRows rows;
      try {
        rows.resize(static_cast<size_t>(n));
      } catch (const std::bad_alloc&) {
        stop_allocation({"- MolNameLocal(NumEntriesLocal)", "- lFreq(NumEntriesLocal)", "- lFreqErr(NumEntriesLocal)",
                         "- icatMol(NumEntriesLocal)", "- EinsteinA(NumEntriesLocal)", "- lElt(NumEntriesLocal)",
                         "- UpperStateDegeneracy(NumEntriesLocal)", "- LocalLowerQNString(NumEntriesLocal)",
                         "- LocalUpperQNString(NumEntriesLocal)"},
                        {{"- NumEntriesLocal", n}});
      }
      const DbStatus st = radtrans_(q.data, rows);
      if (!st.ok()) {
        report_data_failure(q, trim(lc.moleculenames(m)), st);
        return 1;
      }
      // Example from counter 0: a pair counted 0 writes its placeholder at row 1 and ends with
      // indices (0, 0); a following pair counted 5 gets rows 2 to 6 and indices (2, 6).
      lc.moleculardataindices(r, m, 1) = counter + 1;
      store_rows(r, m, rows, counter, channels);
      counter += n;
      lc.moleculardataindices(r, m, 2) = counter;
      if (lc.numentriesranges(r, m) == 0) {
        lc.moleculardataindices(r, m, 1) = 0;
        lc.moleculardataindices(r, m, 2) = 0;
      }
    }
  }
  return 0;
}

// The molecule's count line: the count stands from column 92 on; a longer
// text is followed by one blank instead of being overwritten.
std::string count_line(const std::string& name, int count) {
  std::string line = indent(18, "Number of transitions for molecule \"" + name + "\": ");
  line = line.size() < 91 ? pad(line, 91) : line + " ";
  return line + fmt_i(count, 10);
}

void print_summary() {
  const auto& lc = lumoracore;
  // done! ends the progress line that gettransitionparameters wrote without a newline.
  Block b{"done!", " ", " ", indent(16, "Number of transitions for each frequency range and molecule:")};
  for (int r = 1; r <= lc.totalnumberoffrequencyranges; ++r) {
    b.push_back(" ");
    b.push_back(indent(16, "Frequency range: " + trim(fmt_es(lc.startfrequency(r), 25, 15)) + " MHz - " +
                               trim(fmt_es(lc.endfrequency(r), 25, 15)) + " MHz:"));
    for (int m = 1; m <= lc.totalnumberofmolecules; ++m)
      if (!starts_with(lower_name(m), "cont-"))
        b.push_back(count_line(trim(lc.moleculenames(m)), lc.numentriesranges(r, m)));
  }
  b.insert(b.end(), {" ", " "});
  write_block(b, kOut);
}

}  // namespace

VelocityExtremes velocity_extremes(int m) {
  const auto& lc = lumoracore;
  // The sentinels become 0 below when no component contributes a velocity.
  double vmin = 1e99, vmax = -1e99;
  bool found = false;
  for (int c = 1; c <= lc.totalnumbercomponents; ++c) {
    // Components with kindofmolecule 3 or more, and components of other molecules, are ignored.
    if (lc.kindofmolecule(c) >= 3 || !component_of(c, m)) continue;
    // found needs one LTE component, but the extremes take the velocities of every matching
    // component.
    if (lc.lteflag(c)) found = true;
    // Outside log mode, a component with a nonzero first velocity-limit entry contributes its
    // limits (entries 2 and 3); otherwise it contributes its single velocity from parameter row 6.
    if (!variables.logflag && lc.vofflimits(c, 1) != 0.0) {
      vmin = std::min(vmin, lc.vofflimits(c, 2));
      vmax = std::max(vmax, lc.vofflimits(c, 3));
    } else {
      const double v = lc.lumoraparameter(6, c);
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
  }
  if (vmin == 1e99) vmin = 0.0;
  if (vmax == -1e99) vmax = 0.0;
  return {vmin, vmax, found};
}

FrequencyWindow transition_window(double start, double end, double vlsr, double vmin, double vmax) {
  double f1 = start, f2 = end;
  // A nonzero global vlsr first shifts both ends by the factor 1 - vlsr/c.
  if (vlsr != 0.0) {
    f1 *= (1.0 - vlsr / kSpeedOfLight);
    f2 *= (1.0 - vlsr / kSpeedOfLight);
  }
  const double vlo = std::min(vmin, vmax), vhi = std::max(vmin, vmax);
  // Example with vlsr 0 and both velocities 0: 100000 to 101000 MHz widens to 90000 to 111100 MHz.
  // The max and min stop the window from shrinking inside the range when a velocity pushes the
  // factors past 1.
  const double upper = std::max(1.1 * (1.0 - vlo / kSpeedOfLight) * f2, f2);
  const double lower = std::min(0.9 * (1.0 - vhi / kSpeedOfLight) * f1, f1);
  FrequencyWindow w;
  // min and max keep lo below hi; the texts are kept for the error blocks.
  w.lo = through_text(std::min(lower, upper), 25, 15, &w.lo_text);
  w.hi = through_text(std::max(lower, upper), 25, 15, &w.hi_text);
  return w;
}

PairQueries pair_queries(int r, int m) {
  const auto& lc = lumoracore;
  PairQueries q;
  const VelocityExtremes v = velocity_extremes(m);
  q.found = v.found;
  q.window = transition_window(lc.startfrequency(r), lc.endfrequency(r), lc.globalvlsr(r), v.vmin, v.vmax);
  const std::string table = trim(lc.nameofradtranstable);
  const std::string freq = trim(lc.columnnameforfreqtransitions);
  const std::string order = order_expression();
  std::vector<SqlValue> values{q.window.lo, q.window.hi};
  // The tail opens with AND, so in the final statement it must follow another condition.
  const std::string where = "AND (" + freq + " >= ? AND " + freq + " <= ?" + limit_conditions(values) + ")";
  std::string tail;
  std::string count_head, data_head;
  // Without a cap, both statements read the whole window in ascending order of the order
  // expression.
  if (lc.maxnumtransitionssql < 1) {
    count_head = "SELECT count(*) FROM " + table;
    data_head = "SELECT " + data_columns() + " FROM " + table;
    tail = where + " ORDER by " + order;
  } else {
    // With a cap, the inner select keeps the maxnumtransitionssql rows with the largest order
    // value, and the outer select sorts them ascending. For example, a cap of 100 with frequency
    // order yields the 100 highest-frequency rows of the window. The parentheses that the heads
    // open are closed in the tail.
    count_head = "SELECT count(*) FROM (select * from " + table;
    data_head = "SELECT * FROM (SELECT " + data_columns() + " FROM " + table;
    tail = where + " ORDER by " + order + " DESC limit ?) ORDER BY " + order;
    values.emplace_back(static_cast<long long>(lc.maxnumtransitionssql));
  }
  SqlQuery base;
  base.tail = tail;
  base.tail_values = values;
  base.dbfile = trim(lc.dbname);
  base.column = trim(lc.columnnamefornametransitions);
  base.names = {trim(lc.moleculenames(m))};
  // Both statements share the tail and values, so they select the same rows and the count sizes
  // the data read.
  q.count = base;
  q.count.head = count_head;
  q.data = base;
  q.data.head = data_head;
  return q;
}

bool read_level_number(const std::string& text, long long& value) {
  // Characters 6 to 15 are offsets 5 to 14; a shorter text gives a shorter field, and a text of
  // five characters or fewer gives an empty one.
  std::string field = text.size() > 5 ? text.substr(5, 10) : std::string();
  std::string digits;
  // Blanks are dropped anywhere, so "1 2" reads as 12.
  for (char c : field)
    if (c != ' ') digits += c;
  value = 0;
  if (digits.empty()) return true;
  size_t i = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
  if (i == digits.size()) return false;
  for (size_t k = i; k < digits.size(); ++k)
    if (digits[k] < '0' || digits[k] > '9') return false;
  long long v = 0;
  // Values outside the int range are rejected as well.
  if (!parse_int(digits, v) || v > INT_MAX || v < INT_MIN) return false;
  value = v;
  return true;
}

void gettransitionparameters(int& status) {
  auto& lc = lumoracore;
  if (variables.printflag)
    out_stream() << indent(14, "Reading parameters for radiative transitions for all molecules from SQLite3 "
                               "database .. ")
                 << std::flush;
  status = count_transitions();
  // Below the minimum row count nothing is read: the total drops to 0, though numentriesranges
  // keeps the counts.
  if (lc.totalnumberoftransitions < lc.minnumtransitionssql) lc.totalnumberoftransitions = 0;
  // Allocation happens even after a failed count, so the tables exist with at least one row.
  allocate_tables();
  if (lc.totalnumberoftransitions >= 1 && status == 0) {
    status = read_transitions();
    // A failed read returns before the summary; a failed count still prints it, with status left
    // at 1.
    if (status != 0) return;
  }
  if (variables.printflag) print_summary();
}

}  // namespace velor
