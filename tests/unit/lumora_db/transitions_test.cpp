// Transition loader: query windows, limits and caps, the transition table and
// its indices, recombination lines, failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/transitions.h"
#include "model_state.h"
#include "specdb/specdb.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {
namespace {

using testing::Capture;
using testing::MiniModel;
using testing::scratch_dir;
using Comp = MiniModel::Component;

// The speed of light in km/s.
constexpr double kC = 299792.458;

std::string db_path() {
  static const std::string path = [] {
    const std::string p = (scratch_dir("transitions") / "lines.db").string();
    specdb::Database db(p);
    for (const auto& r : specdb::standard_rotors()) db.add_rotor(r);
    // Every hand-written row shares the values after the frequency. Only the name, the frequency
    // and the two level texts differ.
    auto row = [&](const std::string& name, double f, const std::string& up, const std::string& lo) {
      db.add_transition_row({name, f, -5.0, 1e-6, 0.0, 10.0, 3LL, up, lo});
    };
    // This row's name marks continuum, and its level texts are empty. ContinuumCountedButNotRead
    // loads it.
    row("cont-dust", 110000.0, "", "");
    row("RRL-C", 105000.0, "n_up=        42", "n_lo=        41");
    row("rrl-h", 106000.0, "n_up=     3 0", "n_lo=");
    // "forty" is not a number, so reading this level text must stop the run.
    row("rrl-bad", 107000.0, "n_up=     forty", "n_lo=        39");
    // This name holds an apostrophe. It is loaded as a plain molecule in RecombinationLines.
    row("Mol'q", 108000.0, "a", "b");
    return p;
  }();
  return path;
}

MiniModel model(std::vector<std::string> molecules, double start = 100000, double end = 120000) {
  MiniModel m;
  m.db = db_path();
  m.ranges = {{start, end}};
  m.molecules = molecules;
  for (size_t i = 0; i < molecules.size(); ++i) {
    Comp c;
    c.molecule = static_cast<int>(i) + 1;
    m.components.push_back(c);
  }
  // There are 200 channels evenly spaced from start to end inclusive, since k = 199 lands exactly
  // on end.
  for (int k = 0; k < 200; ++k) m.channels.push_back(start + (end - start) * k / 199.0);
  return m;
}

int load(const MiniModel& m) {
  m.install();
  int status = -1;
  gettransitionparameters(status);
  return status;
}

// The generated lines of a rotor inside [lo, hi].
std::vector<specdb::Transition> lines_of(const std::string& name, double lo, double hi) {
  std::vector<specdb::Transition> out;
  for (const auto& t : specdb::transitions(specdb::standard_rotor(name)))
    if (t.frequency_mhz >= lo && t.frequency_mhz <= hi) out.push_back(t);
  return out;
}

// The at-rest case shows lo = 0.9 * start and hi = 1.1 * end. With vlsr = c/10, both edges are
// scaled by 0.9: 90000 becomes 81000 and 111100 becomes 99990. Component velocities widen the
// window, with the largest velocity lowering lo and the smallest raising hi, whichever order they
// are given in.
TEST(TransitionWindow, Cases) {
  struct Case {
    const char* what;
    double start, end, vlsr, vmin, vmax, lo, hi;
  } cases[] = {
      {"at rest", 100000, 101000, 0, 0, 0, 90000, 111100},
      {"source velocity c/10", 100000, 101000, kC / 10, 0, 0, 81000, 99990},
      {"component velocities", 100000, 101000, 0, -30, 50, 0.9 * (1 - 50 / kC) * 100000,
       1.1 * (1 + 30 / kC) * 101000},
      {"velocities in either order", 100000, 101000, 0, 50, -30, 0.9 * (1 - 50 / kC) * 100000,
       1.1 * (1 + 30 / kC) * 101000},
  };
  for (const auto& c : cases) {
    const FrequencyWindow w = transition_window(c.start, c.end, c.vlsr, c.vmin, c.vmax);
    EXPECT_NEAR(w.lo, c.lo, 1e-9) << c.what;
    EXPECT_NEAR(w.hi, c.hi, 1e-9) << c.what;
  }
  const FrequencyWindow w = transition_window(100000, 101000, 0, 0, 0);
  // The edges also come as text with 16 significant digits in E notation.
  EXPECT_EQ(w.lo_text, "9.000000000000000E+04");
  EXPECT_EQ(w.hi_text, "1.111000000000000E+05");
  EXPECT_EQ(w.lo, 90000.0);
  EXPECT_EQ(w.hi, 111100.0);
}

TEST(VelocityExtremes, Cases) {
  struct Case {
    const char* what;
    std::vector<Comp> comps;
    bool logflag;
    double vmin, vmax;
    bool found;
  } cases[] = {
      {"fixed offsets", {{1, 5}, {1, -3}}, false, -3, 5, true},
      {"free offset takes its limits", {{1, 5, 1, -20, 40}}, false, -20, 40, true},
      {"standalone takes the offset", {{1, 5, 1, -20, 40}}, true, 5, 5, true},
      {"other molecule and dust ignored", {{2, 99}, {1, 7, 0, 0, 0, 3}}, false, 0, 0, false},
      {"no LTE component", {{1, 4, 0, 0, 0, 0, false}}, false, 4, 4, false},
  };
  // A Comp is written in the order molecule, voff, fitflag, lower, upper, kind, lte. The cases
  // show that a free offset uses its limits unless logflag is set. Other molecules and dust (kind
  // 3) are skipped. Non-LTE components still set the extremes but leave found false.
  for (const auto& c : cases) {
    MiniModel m = model({"CO", "CS"});
    m.components = c.comps;
    m.install();
    // logflag is set after install because install resets variables.
    variables.logflag = c.logflag;
    const VelocityExtremes v = velocity_extremes(1);
    EXPECT_EQ(v.vmin, c.vmin) << c.what;
    EXPECT_EQ(v.vmax, c.vmax) << c.what;
    EXPECT_EQ(v.found, c.found) << c.what;
  }
}

// 13CO has no component of its own. With isoflag set and a nonzero entry at (1, 2), it takes CO's
// offset of 12.
TEST(VelocityExtremes, IsotopologuesShareComponents) {
  MiniModel m = model({"CO", "13CO"});
  m.components = {{1, 12}};
  m.install();
  lumoracore.isoflag = true;
  lumoracore.isoratioconversiontable(1, 2) = 1.0 / 60;
  EXPECT_TRUE(velocity_extremes(2).found);
  EXPECT_EQ(velocity_extremes(2).vmax, 12);
}

// Rows are laid out range by range, then molecule by molecule, each pair taking a contiguous
// block. Indices start at 1 and continue across pairs. Lower energy is stored in K as cm^-1 times
// 1.438769, and column 5 is 0 for these rotors.
TEST(Transitions, TableAndIndicesPerRangeAndMolecule) {
  MiniModel m = model({"CO", "13CO", "CS"});
  m.ranges = {{100000, 120000}, {200000, 240000}};
  ASSERT_EQ(load(m), 0);
  const auto& lc = lumoracore;
  int row = 0;
  for (int r = 1; r <= 2; ++r) {
    const FrequencyWindow w = transition_window(lc.startfrequency(r), lc.endfrequency(r), 0, 0, 0);
    for (int mol = 1; mol <= 3; ++mol) {
      const auto expected = lines_of(lc.moleculenames(mol), w.lo, w.hi);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(lc.numentriesranges(r, mol), static_cast<int>(expected.size()));
      EXPECT_EQ(lc.moleculardataindices(r, mol, 1), row + 1);
      EXPECT_EQ(lc.moleculardataindices(r, mol, 2), row + static_cast<int>(expected.size()));
      for (const auto& t : expected) {
        ++row;
        EXPECT_EQ(lc.moleculardata(row, 1), t.frequency_mhz);
        EXPECT_EQ(lc.moleculardata(row, 2), t.einstein_a);
        EXPECT_DOUBLE_EQ(lc.moleculardata(row, 3), t.elow_cm * 1.438769);
        EXPECT_EQ(lc.moleculardata(row, 4), static_cast<double>(t.gup));
        EXPECT_EQ(lc.moleculardata(row, 5), 0.0);
        // The upper level's text is kept in lowerqnstring, the lower one's in
        // upperqnstring.
        EXPECT_EQ(lc.lowerqnstring(row), t.upper_qn);
        EXPECT_EQ(lc.upperqnstring(row), t.lower_qn);
      }
    }
  }
  EXPECT_EQ(lc.totalnumberoftransitions, row);
}

// stable_sort is ascending, so last(n) keeps the n largest by the chosen key. Order 0 sorts by
// frequency, 1 by lower energy and 2 by A times g, and the kept rows are stored in that key's
// ascending order. The factors 1.001 and 0.999 keep the boundary line inside its limit despite
// rounding. In the last case both limits leave J = 1-0 .. 5-4, and the cap of 1 by frequency keeps
// 5-4.
TEST(Transitions, CapOrderAndLimitsKeepTheRightRows) {
  // Range 100000-1000000 MHz: CO J = 1-0 .. 9-8 lie in the window.
  const auto all = lines_of("CO", 90000, 1.1e6);
  ASSERT_EQ(all.size(), 9u);
  auto sorted_by = [&](auto key) {
    auto v = all;
    std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    return v;
  };
  auto freq = [](const specdb::Transition& t) { return t.frequency_mhz; };
  auto elow = [](const specdb::Transition& t) { return t.elow_cm; };
  auto ga = [](const specdb::Transition& t) { return t.einstein_a * t.gup; };
  auto last = [](std::vector<specdb::Transition> v, size_t n) {
    return std::vector<specdb::Transition>(v.end() - n, v.end());
  };
  auto where = [&](auto pred) {
    std::vector<specdb::Transition> v;
    for (const auto& t : all)
      if (pred(t)) v.push_back(t);
    return v;
  };
  const double elow_cap = all[4].elow_cm;  // keeps J = 1-0 .. 5-4
  const double ga_floor = ga(all[6]);      // keeps J = 7-6 .. 9-8
  struct Case {
    const char* what;
    int maxnum, order;
    double maxelow, minga;
    std::vector<specdb::Transition> expected;
  } cases[] = {
      {"no settings", 0, 0, 0, 0, all},
      {"negative cap is no cap", -1, 0, 0, 0, all},
      {"cap by frequency", 3, 0, 0, 0, last(sorted_by(freq), 3)},
      {"cap by lower energy", 3, 1, 0, 0, last(sorted_by(elow), 3)},
      {"cap by A times g", 2, 2, 0, 0, last(sorted_by(ga), 2)},
      {"order without cap", 0, 2, 0, 0, sorted_by(ga)},
      {"energy limit", 0, 0, elow_cap * 1.001, 0, where([&](auto& t) { return t.elow_cm <= elow_cap * 1.001; })},
      {"strength floor", 0, 0, 0, ga_floor * 0.999, where([&](auto& t) { return ga(t) >= ga_floor * 0.999; })},
      {"both limits and a cap", 1, 0, elow_cap * 1.001, ga_floor * 1e-3, {all[4]}},
  };
  for (const auto& c : cases) {
    MiniModel m = model({"CO"}, 100000, 1e6);
    m.maxnum = c.maxnum;
    m.order = c.order;
    m.maxelow = c.maxelow;
    m.minga = c.minga;
    ASSERT_EQ(load(m), 0) << c.what;
    const auto& lc = lumoracore;
    ASSERT_EQ(lc.numentriesranges(1, 1), static_cast<int>(c.expected.size())) << c.what;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(lc.moleculardata(static_cast<long>(i) + 1, 1), c.expected[i].frequency_mhz) << c.what << " " << i;
  }
}

TEST(Transitions, PairWithoutRowsOccupiesAZeroRow) {
  MiniModel m = model({"SiO", "CO"});  // SiO has no line in [90000, 132000]... except 130268
  m.ranges = {{100000, 110000}};       // window [90000, 121000]: none of SiO, CO 1-0
  ASSERT_EQ(load(m), 0);
  const auto& lc = lumoracore;
  EXPECT_EQ(lc.numentriesranges(1, 1), 0);
  EXPECT_EQ(lc.numentriesranges(1, 2), 1);
  // SiO's empty pair still takes row 1, filled with zeros, so the total is 2 and CO starts at row
  // 2.
  EXPECT_EQ(lc.totalnumberoftransitions, 2);
  EXPECT_EQ(lc.moleculardataindices(1, 1, 1), 0);
  EXPECT_EQ(lc.moleculardataindices(1, 1, 2), 0);
  EXPECT_EQ(lc.moleculardataindices(1, 2, 1), 2);
  EXPECT_EQ(lc.moleculardataindices(1, 2, 2), 2);
  EXPECT_EQ(lc.moleculardata(1, 1), 0.0);
  EXPECT_NEAR(lc.moleculardata(2, 1), 115271.2, 0.1);
  // Only the molecule with a stored line is counted on the channels.
  int sio = 0, co = 0;
  for (int k = 1; k <= lc.totalnumberdatapoints; ++k) {
    sio += lc.numtransfreqperobsfreq(1, k);
    co += lc.numtransfreqperobsfreq(2, k);
  }
  EXPECT_EQ(sio, 0);
  EXPECT_EQ(co, 1);
}

// CO 1-0 is 0.202 MHz from channel 2 and 0.798 MHz from channel 3, so only channel 2 counts the
// line.
TEST(Transitions, NearestChannelIsCounted) {
  MiniModel m = model({"CO"});
  m.channels = {115000, 115271, 115272, 115400};  // CO 1-0 at 115271.202
  ASSERT_EQ(load(m), 0);
  EXPECT_EQ(lumoracore.numtransfreqperobsfreq(1, 2), 1);
  EXPECT_EQ(lumoracore.numtransfreqperobsfreq(1, 3), 0);
}

// CO and 13CO have one line each in this window, 2 in total, which is below minnum = 3. The counts
// are kept, but the table shrinks to a single zero row and the indices stay 0.
TEST(Transitions, TooFewTransitionsLoadNone) {
  MiniModel m = model({"CO", "13CO"});
  m.minnum = 3;
  ASSERT_EQ(load(m), 0);
  const auto& lc = lumoracore;
  EXPECT_EQ(lc.totalnumberoftransitions, 0);
  EXPECT_EQ(lc.numentriesranges(1, 1), 1);
  EXPECT_EQ(lc.numentriesranges(1, 2), 1);
  EXPECT_EQ(lc.moleculardata.extent(1), 1u);
  EXPECT_EQ(lc.moleculardata(1, 1), 0.0);
  EXPECT_EQ(lc.moleculardataindices(1, 2, 1), 0);
}

// The continuum pair is counted as one entry but gets index 0, and CO's line is stored in row 1.
// The total still reports 2.
TEST(Transitions, ContinuumCountedButNotRead) {
  MiniModel m = model({"cont-dust", "CO"});
  ASSERT_EQ(load(m), 0);
  const auto& lc = lumoracore;
  EXPECT_EQ(lc.numentriesranges(1, 1), 1);
  EXPECT_EQ(lc.totalnumberoftransitions, 2);
  EXPECT_EQ(lc.moleculardataindices(1, 1, 1), 0);
  EXPECT_EQ(lc.moleculardataindices(1, 2, 1), 1);
  EXPECT_NEAR(lc.moleculardata(1, 1), 115271.2, 0.1);
}

// Components 1 and 2 are of kind 1. Column 5 gets 6 for RRL-C and 1 for rrl-h, while columns 6 and
// 7 get the numbers read from the upper and lower level texts. Mol'q is of kind 0, so it keeps its
// frequency and has 0 in column 5.
TEST(Transitions, RecombinationLines) {
  MiniModel m = model({"RRL-C", "rrl-h", "Mol'q"});
  m.components = {{1, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 1}, {3}};
  ASSERT_EQ(load(m), 0);
  const auto& lc = lumoracore;
  EXPECT_EQ(lc.moleculardata(1, 5), 6.0);
  EXPECT_EQ(lc.moleculardata(1, 6), 42.0);
  EXPECT_EQ(lc.moleculardata(1, 7), 41.0);
  EXPECT_EQ(lc.moleculardata(2, 5), 1.0);
  EXPECT_EQ(lc.moleculardata(2, 6), 30.0);  // blanks inside the field are ignored
  EXPECT_EQ(lc.moleculardata(2, 7), 0.0);   // an all-blank field reads 0
  EXPECT_EQ(lc.moleculardata(3, 1), 108000.0);
  EXPECT_EQ(lc.moleculardata(3, 5), 0.0);
}

// The first five characters are skipped in every case. The rest must be a whole number, with
// blanks ignored, which gives 12 for "1 2". A decimal point, a letter or eleven nines are refused.
TEST(Transitions, LevelNumberField) {
  struct Case {
    std::string text;
    bool ok;
    long long value;
  } cases[] = {{"n_up=        42", true, 42}, {"n=", true, 0},      {"abcde   -7", true, -7},
               {"abcde  1 2", true, 12},      {"abcde x", false, 0}, {"abcde 1.5", false, 0},
               {"abcde99999999999", false, 0}};
  for (const auto& c : cases) {
    long long v = -1;
    EXPECT_EQ(read_level_number(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Transitions, UnreadableLevelNumberStops) {
  MiniModel m = model({"rrl-bad"});
  m.components = {{1, 0, 0, 0, 0, 1}};
  Capture cap;
  // The FatalError message names the molecule whose level text failed.
  EXPECT_THROW(load(m), FatalError);
  EXPECT_NE(cap.err().find("\"rrl-bad\""), std::string::npos) << cap.err();
}

// A missing database makes the count fail. The status is 1, the message goes to standard error,
// the log lists the molecule names, and no transition is stored.
TEST(Transitions, FailedCountReportsTheDatabaseMessage) {
  MiniModel m = model({"CO", "CS"});
  m.db = (scratch_dir("transitions_missing") / "none.db").string();
  Capture cap;
  EXPECT_EQ(load(m), 1);
  EXPECT_NE(cap.err().find("database not found: " + m.db), std::string::npos);
  EXPECT_NE(cap.log().find("Error in subroutine GetTransitionParameters!"), std::string::npos);
  EXPECT_NE(cap.log().find("   CO\n"), std::string::npos);
  EXPECT_EQ(lumoracore.totalnumberoftransitions, 0);
}

TEST(Transitions, FailedDataStatementReportsTheDatabaseMessage) {
  const std::string path = (scratch_dir("transitions_broken") / "broken.db").string();
  {
    specdb::Database db(path);
    db.execute("DROP TABLE transitions");
    // The new transitions table has only name and frequency columns, so the data statement must
    // fail.
    db.execute("CREATE TABLE transitions (T_Name TEXT, T_Frequency REAL)");
    db.execute("INSERT INTO transitions VALUES ('CO', 115271.2)");
  }
  MiniModel m = model({"CO"});
  m.db = path;
  Capture cap;
  EXPECT_EQ(load(m), 1);
  // This failure is reported on standard output, with the window's lower edge and the SQLite
  // message.
  const std::string out = cap.out();
  EXPECT_NE(out.find("   An error occurs while reading entries from SQLite3 database transitions within the given "
                     "frequency range!"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("   Min. frequency = 9.000000000000000E+04\n"), std::string::npos);
  EXPECT_NE(out.find("no such column"), std::string::npos);
}

TEST(Transitions, Summary) {
  MiniModel m = model({"CO", "cont-dust", "13CO"});
  m.install();
  variables.printflag = 1;
  Capture cap;
  int status = -1;
  gettransitionparameters(status);
  ASSERT_EQ(status, 0);
  // The label is padded to 91 characters, and the count follows.
  auto count_line = [](const std::string& name, int n) {
    return pad(std::string(18, ' ') + "Number of transitions for molecule \"" + name + "\": ", 91) + fmt_i(n, 10) +
           "\n";
  };
  const std::string expected =
      std::string(14, ' ') + "Reading parameters for radiative transitions for all molecules from SQLite3 database .. done!\n" +
      " \n \n" + std::string(16, ' ') + "Number of transitions for each frequency range and molecule:\n \n" +
      std::string(16, ' ') + "Frequency range: 1.000000000000000E+05 MHz - 1.200000000000000E+05 MHz:\n" +
      count_line("CO", 1) + count_line("13CO", 1) + " \n \n";
  EXPECT_EQ(cap.out(), expected);
}

}  // namespace
}  // namespace velor
