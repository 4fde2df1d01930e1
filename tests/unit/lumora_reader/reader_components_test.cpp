// The molfit pass: component table, free-parameter map, query settings.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "reader_job.h"

namespace velor::testing {
namespace {

// The conversion table gets one column per free slot, five here. A fit flag of 2 on V_width_Gauss
// takes slots 2 and 3 but leaves both cells at zero. Each column holds the component number in
// cell 1 and a row number in cell 2; N_tot's 2 is the row lumoraparameter uses for it in
// StoredValuesAndReplacements.
TEST(Components, FreeEntriesMapToTheirCells) {
  ParamList p;
  p.molecule("CO", 1, 2)                                  // entries 1-3
      .component()                                        // 4
      .num("T_rot", 20, 1)                                // 5: free 1
      .num("V_width_Gauss", 2, 2)                         // 6: flag 2 counts twice, no entry
      .num("V_off", 0, 1, -5, 5)                          // 7: free 4
      .num("LayerDistance", 1)                            // 8
      .component()                                        // 9
      .num("N_tot", 15, 1)                                // 10: free 5
      .num("LayerDistance", 1);
  auto run = run_reader(p, {});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  const auto& t = lumoracore.conversiontablevelorlumoraparam;
  ASSERT_EQ(t.extent(1), 5u);
  // The columns are read as {component, row}. T_rot of component 1 gives {1, 1}, V_off of
  // component 1 gives {1, 6} and N_tot of component 2 gives {2, 2}, with two empty columns for the
  // doubled width flag.
  const int expected[5][2] = {{1, 1}, {0, 0}, {0, 0}, {1, 6}, {2, 2}};
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(t(k, 1), expected[k - 1][0]) << k;
    EXPECT_EQ(t(k, 2), expected[k - 1][1]) << k;
  }
}

TEST(Components, FreeEntriesThreeSevenNine) {
  // The only free entries sit at positions 3, 7 and 9: the temperature and
  // velocity offset of the first component and the column density of the
  // second (the molecule's name may stand anywhere in the list).
  ParamList p;
  p.num("Number_MolLine", 2)        // 1
      .component()                  // 2
      .num("T_rot", 20, 1)          // 3
      .num("LayerDistance", 1)      // 4
      .num("V_width_Gauss", 3)      // 5
      .num("N_tot", 15)             // 6
      .num("V_off", 0, 1)           // 7
      .component()                  // 8
      .num("N_tot", 16, 1)          // 9
      .num("LayerDistance", 1)      // 10
      .text("Molecule_Name", "CO"); // 11
  // The three free entries here are the same parameters as in the first test. They stand at other
  // list positions, so the expected cells show that the map is built from component and parameter,
  // not from where an entry sits.
  ASSERT_FALSE(run_reader(p, {}).stopped);
  const auto& t = lumoracore.conversiontablevelorlumoraparam;
  EXPECT_EQ((std::vector<int>{t(1, 1), t(1, 2), t(2, 1), t(2, 2), t(3, 1), t(3, 2)}),
            (std::vector<int>{1, 1, 1, 6, 2, 2}));
}

// Components are numbered by the molecule index given to molecule(), whichever molecule the list
// names first. CO (index 1, three components) fills components 1-3 and CS (index 2) fills 4-5, in
// both orders.
TEST(Components, ColumnsFollowTheMoleculeIndexWhateverTheListOrder) {
  for (bool second_first : {true, false}) {
    ParamList p;
    auto mol2 = [&] {
      p.molecule("CS", 2, 2);
      // Each component gets its own distance layer to pass the layer check, and a distinct T_rot
      // that shows up in row 1 of lumoraparameter.
      for (int k = 0; k < 2; ++k) p.component().num("LayerDistance", 1).num("T_rot", 200 + k);
    };
    auto mol1 = [&] {
      p.molecule("CO", 1, 3);
      for (int k = 0; k < 3; ++k) p.component().num("LayerDistance", 1).num("T_rot", 100 + k);
    };
    if (second_first) { mol2(); mol1(); } else { mol1(); mol2(); }
    ASSERT_FALSE(run_reader(p, {}).stopped);
    const LumoraCore& lc = lumoracore;
    ASSERT_EQ(lc.totalnumbercomponents, 5);
    const double rot[5] = {100, 101, 102, 200, 201};
    const int mol[5] = {1, 1, 1, 2, 2};
    for (int c = 1; c <= 5; ++c) {
      EXPECT_EQ(lc.lumoraparameter(1, c), rot[c - 1]) << c;
      EXPECT_EQ(lc.compmoleculeindex(c), mol[c - 1]) << c;
    }
  }
}

// Each case sets up one CO component and reads back one row of lumoraparameter for component 1.
// Column densities and densities are given as log10: 14 becomes 1e14. Values above 300 are clamped
// to 1e300 with a warning, while exactly 300 passes silently. Zero temperatures become 1.0 with a
// warning, and widths of zero or less become 1e-5 silently.
TEST(Components, StoredValuesAndReplacements) {
  struct Case {
    // Entries added after component() and before the closing LayerDistance; text entries carry a
    // non-empty text.
    std::vector<ParamEntry> entries;  // after the component starts
    // Row of lumoraparameter read for component 1.
    int row;
    double value;
    // Whether the run must leave a non-empty error text.
    bool warns;
  };
  const Case cases[] = {
      {{{"N_tot", 300}}, 2, 1e300, false},
      {{{"N_tot", 300.5}}, 2, 1e300, true},
      {{{"N_tot", 14}}, 2, 1e14, false},
      {{{"EM_RRL", -2}}, 2, 1e-2, false},
      {{{"N_e", 3}}, 3, 1e3, false},
      {{{"nHcolumn_cont_dust", 400}}, 2, 1e300, true},
      {{{"nHcolumn", 301}}, 9, 1e300, true},
      {{{"kappa_cont_dust", 14}}, 3, 14, false},
      {{{"beta_cont_dust", 1.5}}, 4, 1.5, false},
      {{{"T_rot", 0}}, 1, 1.0, true},
      {{{"T_e", 0}}, 1, 1.0, true},
      {{{"T_cont_dust", 0}}, 1, 1.0, true},
      {{{"V_width_Gauss", 0}}, 4, 1e-5, false},
      {{{"V_width_Gauss", -3}}, 4, 1e-5, false},
      {{{"ContFuncID_phen", 2}}, 1, 2, false},
      {{{"ContFuncID_param_5", 7}}, 6, 7, false},
      {{{"T_dOff", 5}}, 7, 0, false},                        // before tdFlag T: ignored
      {{{"tdFlag", 0, 0, 0, 0, "T"}, {"T_dOff", 5}}, 7, 5, false},
      {{{"tdFlag", 0, 0, 0, 0, "T"}, {"T_dSlope", 6}}, 8, 6, false},
      {{{"kappa", 5}}, 10, 0, false},                        // without nHcolumn: ignored
      {{{"nHcolumn", 20}, {"kappa", 5}, {"beta", 2}}, 10, 5, false},
      {{{"nHcolumn", 20}, {"beta", 2}}, 11, 2, false},
      {{{"CFFlag", 0, 0, 0, 0, "a"}}, 13, 2.0, false},
      {{{"CFFlag", 0, 0, 0, 0, " f "}}, 13, 2.0, false},
      {{{"CFFlag", 0, 0, 0, 0, "A"}}, 13, 1.0, false},
      {{{"CFFlag", 0, 0, 0, 0, "e"}}, 13, 1.0, false},
      {{{"CFFlag", 0, 0, 0, 0, ""}}, 13, 1.0, false},
      {{{"source_size", 12}}, 14, 12, false},
      {{{"source_radius", 13}}, 14, 13, false},
      {{{"source_center_y", -1}}, 16, -1, false},
  };
  for (const auto& c : cases) {
    ParamList p;
    p.molecule("CO", 1, 1).component();
    for (const auto& e : c.entries) {
      if (e.text.empty()) p.num(e.name, e.value, e.flag);
      else p.text(e.name, e.text);
    }
    // A cf-flag and a distance layer cannot stand together, so the row-13 cases get no
    // LayerDistance.
    const bool layered = c.row == 13;
    if (!layered) p.num("LayerDistance", 1);
    auto run = run_reader(p, {});
    const std::string what = c.entries.back().name;
    ASSERT_FALSE(run.stopped) << what << run.stop_message;
    EXPECT_EQ(lumoracore.lumoraparameter(c.row, 1), c.value) << what;
    EXPECT_EQ(!run.err.empty(), c.warns) << what << run.err;
    // Each warning goes to the log as well, ahead of the closing banners.
    EXPECT_EQ(run.log.substr(0, run.err.size()), run.err) << what;
  }
}

// The warning blocks must match byte for byte, spacing and blank lines included, in the order the
// entries were read. The zero T_rot of component 1 comes first, then the two overflows of
// component 2.
TEST(Components, WarningTexts) {
  ParamList p;
  p.molecule("CH3OH", 1, 2).component().num("T_rot", 0, 1).num("LayerDistance", 1)
      .component().num("N_tot", 301).num("nHcolumn", 302).num("LayerDistance", 1);
  auto run = run_reader(p, {});
  ASSERT_FALSE(run.stopped);
  EXPECT_EQ(run.err,
            " \n \n  Error in subroutine ReadInmolfitParameter:\n"
            "    The rotation temperature for component    1 of molecule CH3OH \n"
            "    is identical to zero!\n"
            "    Set rotation temperature for this component to 1.0 to avoid division by zero!\n \n \n"
            " \n \n  Error in subroutine GetLUMORAParameter:\n"
            "    The log10 value of column density for component    2 of molecule CH3OH \n"
            "    causes an overflow (to large number)!\n"
            "    Set log10 value for this column density to 300!\n \n \n"
            " \n \n  Error in subroutine GetLUMORAParameter:\n"
            "    The log10 value of hydrogen column density for component    2 of moleculeCH3OH \n"
            "    causes an overflow (to large number)!\n"
            "    Set log10 value for this column density to 300!\n \n \n");
  // The free zero temperature keeps its map entry.
  EXPECT_EQ(lumoracore.conversiontablevelorlumoraparam(1, 1), 1);
  EXPECT_EQ(lumoracore.conversiontablevelorlumoraparam(1, 2), 1);
}

// Text flags become integer codes, and a repeated flag within one component leaves the later code.
// For example, GeometryFlag "cc" then "CO" ends as 2, and MoleculeFlag "m" then "P" ends as 6.
// Limits given as 10, 2 and as 4, -4 come out with the smaller before the larger. The keyword text
// is left-adjusted inside variables.fitparametervalue itself.
TEST(Components, FlagsLimitsAndCodes) {
  ParamList p;
  p.molecule("CO", 1, 2)
      .component()
      .text("GeometryFlag", "BC").text("MoleculeFlag", "D").text("LineWidthFlag", "F")
      .num("V_width_Gauss", 3, 0, 10, 2).num("V_off", 1, 0, 4, -4)
      .text("keyword", "  THIN").text("CFFlag", "a")
      .component()
      .text("GeometryFlag", "cc").text("MoleculeFlag", "m").text("GeometryFlag", "CO")
      .text("MoleculeFlag", "P").text("tdFlag", "t").num("CFFlag", 0);
  ASSERT_FALSE(run_reader(p, {}).stopped);
  const LumoraCore& lc = lumoracore;
  EXPECT_EQ(lc.geometryflag(1), 3);
  EXPECT_EQ(lc.geometryflag(2), 2);
  EXPECT_EQ(lc.kindofmolecule(1), 3);
  EXPECT_EQ(lc.kindofmolecule(2), 6);
  EXPECT_EQ(lc.lineprofilefunction(1), 1);
  EXPECT_EQ(lc.tdflag(2), 0);
  EXPECT_EQ(lc.vwidthlimits(1, 1), 2);
  EXPECT_EQ(lc.vwidthlimits(1, 2), 10);
  EXPECT_EQ(lc.vofflimits(1, 1), 0);
  EXPECT_EQ(lc.vofflimits(1, 2), -4);
  EXPECT_EQ(lc.vofflimits(1, 3), 4);
  EXPECT_EQ(lc.thinflag(1), 0);
  EXPECT_EQ(lc.lteflag(2), 1);
  EXPECT_EQ(variables.fitparametervalue(10), "THIN  ");  // left-adjusted in place
}

// Each malformed list must stop the reader with a message naming the molecule or situation in
// `text`.
TEST(Components, GroupsThatDoNotFitTheirMoleculeStopNamingIt) {
  struct Case { ParamList list; const char* text; };
  std::vector<Case> cases;
  {
    ParamList p;  // three groups for two announced
    p.molecule("CS", 1, 2);
    // Three component groups follow a molecule announced with two, so CS is named.
    for (int k = 0; k < 3; ++k) p.component().num("LayerDistance", 1);
    p.molecule("CO", 2, 1).component().num("LayerDistance", 1);
    cases.push_back({p, "Molecule CS"});
  }
  {
    ParamList p;  // an entry before the first group of the second molecule
    p.molecule("CS", 1, 1).component().num("LayerDistance", 1);
    // T_rot stands between the molecule line and its first group, so HCN is named.
    p.molecule("HCN", 2, 1).num("T_rot", 30).component().num("LayerDistance", 1);
    cases.push_back({p, "Molecule HCN"});
  }
  {
    ParamList p;  // a group before any molecule
    p.component().num("LayerDistance", 1).molecule("SiO", 1, 1);
    cases.push_back({p, "no Number_MolLine"});
  }
  {
    ParamList p;
    // The negative distance of the second group is rejected, and the message names both component
    // and molecule.
    p.molecule("CO", 1, 2).component().num("LayerDistance", 1).component().num("LayerDistance", -2);
    cases.push_back({p, "component 2 of molecule CO"});
  }
  for (auto& c : cases) {
    auto run = run_reader(c.list, {});
    EXPECT_TRUE(run.stopped) << c.text;
    EXPECT_NE(run.stop_message.find(c.text), std::string::npos) << run.stop_message;
  }
}

// Without the keys every query setting stays 0. Integer settings are cut toward zero (2.9 gives 2,
// 7.5 gives 7) and -1 is kept. A repeated MaxElowSQL keeps its last value, 300.
TEST(QuerySettings, DefaultsAndTruncation) {
  struct Case { std::vector<std::pair<const char*, double>> keys; int minn, maxn, order; double elow, ga; };
  const Case cases[] = {
      {{}, 0, 0, 0, 0, 0},
      {{{"MaxNumTransitionsSQL", 2.9}, {"OrderTransSQL", 3}}, 0, 2, 3, 0, 0},
      {{{"MaxNumTransitionsSQL", -1}, {"MinNumTransitionsSQL", 7.5}}, 7, -1, 0, 0, 0},
      {{{"MaxElowSQL", 250.5}, {"MingASQL", 1e-6}, {"MaxElowSQL", 300}}, 0, 0, 0, 300, 1e-6},
  };
  for (const auto& c : cases) {
    ParamList p;
    p.molecule("CO", 1, 1).component().num("LayerDistance", 1);
    for (const auto& [k, v] : c.keys) p.num(k, v, 1);  // fit flags are not looked at
    ASSERT_FALSE(run_reader(p, {}).stopped);
    const LumoraCore& lc = lumoracore;
    EXPECT_EQ(lc.minnumtransitionssql, c.minn);
    EXPECT_EQ(lc.maxnumtransitionssql, c.maxn);
    EXPECT_EQ(lc.ordertranssql, c.order);
    EXPECT_EQ(lc.maxelowsql, c.elow);
    EXPECT_EQ(lc.mingasql, c.ga);
  }
}

}  // namespace
}  // namespace velor::testing
