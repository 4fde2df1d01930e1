// Molecule list, isotopologue entries and pair tables, components per
// molecule.
#include <gtest/gtest.h>

#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader.h"
#include "reader_job.h"

namespace velor::testing {
namespace {

// The isotopologue entry 13CO / CO with the given ratio and fit flag, after
// `free_before` free entries.
ParamList iso_entry(double ratio, double flag, int free_before = 0) {
  ParamList p;
  // Each of these counts as one free parameter. With two of them, a free IsoRatio becomes the
  // third free parameter (see FreeRatioAndZeroRatio).
  for (int k = 0; k < free_before; ++k) p.num("SomeFreeValue", 1, 1);
  // The five entries of one isotopologue line: count, isotopologue, master, ratio with fit flag,
  // and collision file.
  p.num("NumberOfISOLines", 1)
      .text("IsoMolecule", "13CO")
      .text("IsoMasters", "CO")
      .num("IsoRatio", ratio, flag)
      .text("IsoCollPartnerFileName", "collisions.dat");
  return p;
}

ParamList& add_molecules(ParamList& p, const std::vector<std::string>& names) {
  int index = 0;
  for (const auto& n : names) {
    ++index;
    // Molecule k gets index k and one component at LayerDistance k, so each molecule has its own
    // layer.
    p.molecule(n, index, 1).component().num("LayerDistance", index);
  }
  return p;
}

TEST(Molecules, WithoutIsotopologuesOnlyMolfitMoleculesAndZeroPairTables) {
  ParamList p;
  // The count is 0, so the isotopologue names that follow are not used and isoflag stays false.
  p.num("NumberOfISOLines", 0).text("IsoMolecule", "13CO").text("IsoMasters", "CO");
  // "  CS" is expected back left-adjusted as "CS".
  add_molecules(p, {"CO", "  CS"});
  auto run = run_reader(p, {});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  const LumoraCore& lc = lumoracore;
  EXPECT_FALSE(lc.isoflag);
  EXPECT_EQ(lc.totalnumberofmolecules, 2);
  EXPECT_EQ(lc.moleculenames(2), "CS");
  // Two molecules give a 2×2 ratio table, all zero, and a 2×2×2 fit-index table.
  EXPECT_EQ(lc.isoratioconversiontable.size(), 4u);
  for (double v : lc.isoratioconversiontable.storage()) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(lc.isonfitconversiontable.size(), 8u);
}

TEST(Molecules, IsotopologuePairTables) {
  struct Case {
    std::vector<std::string> molfit;
    std::vector<std::string> names;  // expected molecule list
    double r12, r21;                 // isoratioconversiontable (1,2), (2,1)
    int n121, n122;                  // isonfitconversiontable (1,2,1), (1,2,2)
    int n211, n212;                  // isonfitconversiontable (2,1,1), (2,1,2)
  };
  // Molfit molecules come first, and 13CO is appended when the molfit lacks it. The ratio 60 is
  // stored as 1/60 at (CO, 13CO) and as 60 at (13CO, CO), whichever row comes first.
  const Case cases[] = {
      {{"CO"}, {"CO", "13CO"}, 1.0 / 60, 60, 0, -1, 0, 0},
      {{"13CO"}, {"13CO", "CO"}, 60, 1.0 / 60, 0, 1, 0, 0},
      {{"CO", "13CO"}, {"CO", "13CO"}, 1.0 / 60, 60, 0, -1, 0, 1},
  };
  for (const auto& c : cases) {
    ParamList p = iso_entry(60, 0);
    add_molecules(p, c.molfit);
    auto run = run_reader(p, {});
    ASSERT_FALSE(run.stopped) << run.stop_message;
    const LumoraCore& lc = lumoracore;
    ASSERT_EQ(lc.totalnumberofmolecules, static_cast<int>(c.names.size()));
    for (size_t k = 0; k < c.names.size(); ++k) EXPECT_EQ(lc.moleculenames(k + 1), c.names[k]);
    // EXPECT_DOUBLE_EQ is used because 1/60 has no exact double form.
    EXPECT_DOUBLE_EQ(lc.isoratioconversiontable(1, 2), c.r12) << c.molfit[0];
    EXPECT_DOUBLE_EQ(lc.isoratioconversiontable(2, 1), c.r21) << c.molfit[0];
    EXPECT_EQ(lc.isoratioconversiontable(1, 1), 1.0);
    EXPECT_EQ(lc.isonfitconversiontable(1, 2, 1), c.n121);
    EXPECT_EQ(lc.isonfitconversiontable(1, 2, 2), c.n122);
    EXPECT_EQ(lc.isonfitconversiontable(2, 1, 1), c.n211);
    EXPECT_EQ(lc.isonfitconversiontable(2, 1, 2), c.n212);
  }
}

TEST(Molecules, FreeRatioAndZeroRatio) {
  // A free ratio after two free entries. isoratio(1,2) and the fit-index table then hold 3, its
  // position among the free parameters.
  ParamList p = iso_entry(60, 1, 2);
  add_molecules(p, {"CO"});
  ASSERT_FALSE(run_reader(p, {}).stopped);
  EXPECT_EQ(lumoracore.isoratio(1, 2), 3);
  EXPECT_EQ(lumoracore.isonfitconversiontable(1, 2, 1), 3);

  // A ratio of 0 is expected to give 1.0 forwards and 0.0 backwards.
  ParamList q = iso_entry(0, 0);
  add_molecules(q, {"CO"});
  ASSERT_FALSE(run_reader(q, {}).stopped);
  EXPECT_EQ(lumoracore.isoratioconversiontable(1, 2), 1.0);  // the inverse of 0
  EXPECT_EQ(lumoracore.isoratioconversiontable(2, 1), 0.0);
}

TEST(Molecules, NamesMatchAfterLeftAdjustmentAndCaseSensitively) {
  ParamList p = iso_entry(60, 0);
  // "co" and "CO" stay separate molecules, so with the appended 13CO there are three.
  add_molecules(p, {"co", "   CO"});
  ASSERT_FALSE(run_reader(p, {}).stopped);
  EXPECT_EQ(lumoracore.totalnumberofmolecules, 3);
  EXPECT_EQ(lumoracore.moleculenames(3), "13CO");
  // As these expectations show, checkmolnames(n, name) searches only the first n names. Leading
  // blanks are ignored, the match is case-sensitive, and 0 means not found.
  EXPECT_EQ(checkmolnames(3, "  13CO"), 3);
  EXPECT_EQ(checkmolnames(3, "13co"), 0);
  EXPECT_EQ(checkmolnames(2, "13CO"), 0);
}

TEST(Molecules, GlobalRatioParameters) {
  struct Case { const char* text; std::vector<int> stored; };  // pairs flattened
  // With a count of 2, the text is read as two integer pairs. A pair is stored only when both of
  // its integers are present: "2, 1, 3" fills the first pair and "2" fills none.
  const Case cases[] = {
      {"2, 1, 3, 2", {2, 1, 3, 2}},
      {"2, 1, 3", {2, 1, 0, 0}},
      {"2", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ParamList p = iso_entry(60, 0);
    p.num("NumberOfGlobalISORatios", 2).text("IsoGlobalParameters", c.text);
    add_molecules(p, {"CO"});
    auto run = run_reader(p, {});
    ASSERT_FALSE(run.stopped) << c.text << run.stop_message;
    const auto& g = lumoracore.globalisoratioparameter;
    EXPECT_EQ((std::vector<int>{g(1, 1, 1), g(1, 1, 2), g(1, 2, 1), g(1, 2, 2)}), c.stored) << c.text;
  }
}

TEST(Molecules, IsotopologueIndexAndReadErrorsStop) {
  struct Case { ParamList list; const char* named; };
  std::vector<Case> cases;
  {
    ParamList p = iso_entry(60, 0);
    // The count announces one entry, so a second IsoMolecule is one too many.
    p.text("IsoMolecule", "C18O");  // a second entry of one announced
    cases.push_back({p, "IsoMolecule"});
  }
  {
    ParamList p;
    p.num("NumberOfISOLines", 1).num("IsoRatio", 3);  // before any IsoMolecule
    cases.push_back({p, "IsoRatio"});
  }
  {
    ParamList p = iso_entry(60, 0);
    // Four integers where the count of 1 allows one pair.
    p.num("NumberOfGlobalISORatios", 1).text("IsoGlobalParameters", "1, 2, 3, 4");
    cases.push_back({p, "GlobalIsoRatioParameter"});
  }
  {
    ParamList p = iso_entry(60, 0);
    // "x" is not an integer.
    p.num("NumberOfGlobalISORatios", 1).text("IsoGlobalParameters", "1, x");
    cases.push_back({p, "IsoGlobalParameters"});
  }
  {
    ParamList p = iso_entry(60, 0);
    p.num("NumberOfGlobalISORatios", 2).text("IsoGlobalParameters", "4,,5");  // no second integer
    cases.push_back({p, "(IsoGlobalParameters), record 1: value 2 of 2 not given"});
  }
  {
    ParamList p;
    // An explicit count of 1 stops install from appending its own, so the two molecules exceed it.
    p.num("Number_Molecules", 1);
    add_molecules(p, {"CO", "CS"});  // more molecules than announced
    cases.push_back({p, "MoleculeNames"});
  }
  {
    ParamList p;
    // A 41-character molecule name stops the reader naming Molecule_Name.
    p.text("Molecule_Name", std::string(41, 'X'));
    cases.push_back({p, "Molecule_Name"});
  }
  for (auto& c : cases) {
    auto run = run_reader(c.list, {});
    EXPECT_TRUE(run.stopped) << c.named;
    EXPECT_NE(run.stop_message.find(c.named), std::string::npos) << run.stop_message;
  }
}

TEST(Molecules, FractionalEntryCountIsTruncated) {
  ParamList p;
  // 2.7 is truncated to 2, giving two masters and two isotopologue slots.
  p.num("NumberOfISOLines", 2.7);
  add_molecules(p, {"CO"});
  ASSERT_FALSE(run_reader(p, {}).stopped);
  EXPECT_EQ(lumoracore.numberofisomasters, 2);
  EXPECT_EQ(lumoracore.isomolecule.size(), 2u);
}

TEST(Molecules, IndexZeroWarnsAndCountsAsOne) {
  ParamList p;
  p.num("Number_Molecules", 1).num("NumberOfISOLines", 1).text("IsoMolecule", "13CO")
      .text("IsoMasters", "CO").num("IsoRatio", 60);
  // Index 0 is not a known molecule index, so the reader warns and uses 1.
  p.text("Molecule_Name", "CO").num("Molecule_Inex", 0).num("Number_MolLine", 1)
      .component().num("LayerDistance", 1);
  auto run = run_reader(p, {});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  const std::string warning =
      " \n  Error in subroutine GetLUMORAParameter:\n"
      "    Can not determine molecule index for molecule: CO \n    Set index to 1!\n \n"
      "    Known molecules:\n        1   CO\n        2   13CO\n";
  // Printed in the pair-table pass and in the two component passes.
  size_t count = 0;
  // Counts every occurrence, restarting one character past each hit.
  for (size_t at = run.out.find(warning); at != std::string::npos; at = run.out.find(warning, at + 1))
    ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(lumoracore.numbercomponentspermolecule(1), 1);
  // With index 1, the pair table comes out as in the normal CO/13CO case.
  EXPECT_EQ(lumoracore.isoratioconversiontable(1, 2), 1.0 / 60);
}

}  // namespace
}  // namespace velor::testing
