/*
 * Loads the partition-function table from an SQLite database and stores its base-10 logarithms in
 * lgq, one column per molecule. getpartitionfunction first counts the table's rows, then sizes
 * molnamepartfunc and lgq, and reads every row in table order. It then rearranges lgq into the
 * order of the molecule list. During that step, zeros become 1 and negative values are reported
 * before the logarithm is taken. All state lives in lumoracore, so has_partition_function is only
 * meaningful after getpartitionfunction has filled molnamepartfunc.
 */
#include "lumora/setup/partition_functions.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/database.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr const char* kStop = "Program aborted! Please restart the program!";
const std::string kErr = indent(3, "Error in subroutine GetPartitionFunction!");

// These are the trimmed molecule names in list order; every query carries them along with the
// database file and the name column.
std::vector<std::string> molecule_names() {
  std::vector<std::string> names;
  for (int m = 1; m <= lumoracore.totalnumberofmolecules; ++m) names.push_back(trim(lumoracore.moleculenames(m)));
  return names;
}

SqlQuery base_query(const std::string& head) {
  SqlQuery q;
  q.head = head;
  q.dbfile = trim(lumoracore.dbname);
  q.column = trim(lumoracore.columnnamefornamepartfunc);
  q.names = molecule_names();
  return q;
}

void report_no_entries(const DbStatus& st) {
  Block b{" ", " ", kErr,
          indent(3, "There are no entries in the SQLite3 database " + trim(lumoracore.nameofpartfunctable) + "!")};
  // The SQLite message is added only when the status reports a failure.
  if (!st.ok()) b.insert(b.end(), {" ", indent(3, "SQLite3 reports: " + st.message)});
  b.insert(b.end(), {" ", indent(3, "Please correct the name of the database and restart the program!")});
  write_block(b, kErrAndLog);
}

void allocate_tables(int np, int nt) {
  auto& lc = lumoracore;
  try {
    // Deallocating first lets a repeated call resize both tables.
    lc.molnamepartfunc.deallocate();
    lc.lgq.deallocate();
    lc.molnamepartfunc.allocate(np);
    lc.lgq.allocate(nt, np);
  } catch (const std::bad_alloc&) {
    fatal({" ", kErr, indent(3, "Can not allocate the following variables:"),
           indent(5, "- MolNamePartFunc(NumberMoleculePartFunc)"),
           indent(5, "- lgQ(NumberOfTemperatures, NumberMoleculePartFunc)"),
           indent(5, "- CopylgQ(NumberOfTemperatures, NumberMoleculePartFunc)"), " ", indent(3, "Used parameters:"),
           " ", indent(5, "- NumberMoleculePartFunc = " + fmt_i(np, 8)),
           indent(5, "- NumberOfTemperatures = " + fmt_i(nt, 8)), " ", " "},
          kErrAndLog, kStop);
  }
}

// Reads every row of the molecules into lgq and molnamepartfunc in reading
// order; returns the database status.
DbStatus read_rows(int np, int nt) {
  auto& lc = lumoracore;
  // The query lists the name column, then one column per temperature. For two temperatures it
  // reads "SELECT name, c1, c2 FROM table".
  std::string head = "SELECT " + trim(lc.columnnamefornamepartfunc);
  for (int t = 1; t <= nt; ++t) head += ", " + trim(lc.columnnamespartfunc(t));
  head += " FROM " + trim(lc.nameofpartfunctable);
  std::vector<std::string> names(np);
  const DbStatus st = readpartfunc_(base_query(head), lc.lgq, names);
  for (int k = 1; k <= np; ++k) {
    // NUL bytes become blanks before trimming, so the names compare equal to the trimmed list
    // names.
    nul_to_blank(names[k - 1]);
    lc.molnamepartfunc(k) = trim(names[k - 1]);
  }
  // On a read error the names that were read are still stored, and the failing status is returned
  // to the caller.
  if (!st.ok())
    write_block({" ", kErr,
                 indent(3, "An error occurs while reading entries from SQLite3 database " +
                               trim(lc.nameofpartfunctable) + "!"),
                 indent(3, "SQLite3 reports: " + st.message), " "},
                kErrAndLog);
  return st;
}

// This is an exact match on trimmed names, and the first row wins. A result of 0 means the name
// has no row.
int first_row_of(const std::string& name) {
  for (int k = 1; k <= lumoracore.numbermoleculepartfunc; ++k)
    if (lumoracore.molnamepartfunc(k) == name) return k;
  return 0;
}

void warn_zero_entries(const std::string& name, int zeros) {
  write_block({" ", " ", indent(2, "Error in subroutine qinterp!"),
               indent(4, "The are some entries in the parittion function table " + name +
                             "for molecule, which are not defined or zero!"),
               " ", " ", indent(4, "Number of entries which are identical to zero = " + fmt_i(zeros, 10)), " ",
               indent(4, "Set values at these positions to 1!"), " "},
              kErrAndLog);
}

// A negative partition function has no logarithm: an error naming the
// molecule and every column that holds one. Returns false in that case.
bool check_negative_entries(const std::string& name, int m, int nt) {
  auto& lc = lumoracore;
  std::string columns;
  for (int t = 1; t <= nt; ++t)
    if (lc.lgq(t, m) < 0.0) columns += (columns.empty() ? "" : ", ") + trim(lc.columnnamespartfunc(t));
  if (columns.empty()) return true;
  write_block({" ", kErr,
               indent(3, "The partition function of molecule \"" + name + "\" is negative in column(s):"),
               indent(5, columns), " ", indent(3, "Please correct the database and restart the program!"), " "},
              kErrAndLog);
  return false;
}

// Puts the rows into the order of the molecule list, replaces exact zeros by
// 1 and takes the logarithm. Returns false when a molecule has negative
// entries.
bool reorder_and_take_logarithms(int np, int nt) {
  auto& lc = lumoracore;
  // The rows are copied in reading order because lgq is then rewritten column by column in list
  // order. Columns of molecules without a row stay 0, which equals log10(1).
  const Array<double, 2> copy = lc.lgq;
  lc.lgq.fill(0.0);
  bool sound = true;
  for (int m = 1; m <= lc.totalnumberofmolecules && m <= np; ++m) {
    const std::string name = trim(lc.moleculenames(m));
    const int k = first_row_of(name);
    if (k == 0) continue;
    int zeros = 0;
    for (int t = 1; t <= nt; ++t) {
      lc.lgq(t, m) = copy(t, k);
      if (lc.lgq(t, m) == 0.0) ++zeros;
    }
    // Negative entries set the result to false, but the molecule is still processed.
    if (!check_negative_entries(name, m, nt)) sound = false;
    if (zeros > 0) {
      // Names starting with "rrl" in any case get no warning, but their zeros are still replaced.
      if (!starts_with(to_lower(name), "rrl")) warn_zero_entries(name, zeros);
      for (int t = 1; t <= nt; ++t)
        if (lc.lgq(t, m) == 0.0) lc.lgq(t, m) = 1.0;
    }
    // For example, 1000 becomes 3, and a replaced zero becomes 0.
    for (int t = 1; t <= nt; ++t) lc.lgq(t, m) = std::log10(lc.lgq(t, m));
  }
  return sound;
}

void print_summary(int np) {
  auto& lc = lumoracore;
  Block b{"done!", " ", indent(16, "Number of entries = " + fmt_i(np, 10))};
  // np is at least 1 here, so the single-line branch names the one row.
  if (np < 2) {
    b.push_back(indent(16, "Molecule in database: " + (np == 1 ? lc.molnamepartfunc(1) : std::string())));
  } else {
    b.push_back(indent(16, "First Molecule in database: " + lc.molnamepartfunc(1)));
    b.push_back(indent(16, "Last Molecule in database:  " + lc.molnamepartfunc(np)));
  }
  b.insert(b.end(), {" ", " "});
  write_block(b, kOut);
}

}  // namespace

void getpartitionfunction(int& status) {
  auto& lc = lumoracore;
  if (variables.printflag)
    out_stream() << indent(14, "Reading partition functions for all molecules from SQLite3 database .. ")
                 << std::flush;
  long long count = 0;
  const DbStatus counted =
      numentr_sqlite3_(base_query("SELECT count(*) FROM " + trim(lc.nameofpartfunctable)), count);
  status = counted.status;
  // np is at least the number of molecules, so each molecule has a column in lgq even when the
  // table has fewer rows. For example, 5 molecules and 3 rows give np = 5.
  const long long np = std::max<long long>(lc.totalnumberofmolecules, count);
  // A failed count, or zero rows with an empty molecule list, stops before any allocation with
  // status 1.
  if (np < 1 || !counted.ok()) {
    report_no_entries(counted);
    status = 1;
    return;
  }
  const int nt = lc.numberoftemperatures;
  lc.numbermoleculepartfunc = static_cast<int>(np);
  allocate_tables(lc.numbermoleculepartfunc, nt);
  // The read status is taken first; negative partition functions then force status 1.
  status = read_rows(lc.numbermoleculepartfunc, nt).status;
  if (!reorder_and_take_logarithms(lc.numbermoleculepartfunc, nt)) status = 1;
  if (variables.printflag) print_summary(lc.numbermoleculepartfunc);
}

bool has_partition_function(int m) {
  // The lookup uses the rows in reading order, so it needs getpartitionfunction to have run.
  return first_row_of(trim(lumoracore.moleculenames(m))) != 0;
}

}  // namespace velor
