/*
 * Tests the model evaluation step: set-up tables are copied into an EvaluationCopies, and free
 * parameters, isotopologue ratios and partition functions are then written into those copies. Each
 * test installs a fixture model into the global lumoracore, takes copies with copies_of_setup, and
 * calls one stage. It checks the copies and, where it matters, that the global set-up is
 * unchanged. Further tests cover a negative thread number, the sub-beam path, and the fatal stop
 * when a work array cannot be allocated.
 */
#include "lumora/spectrum/model_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/partition_interp.h"
#include "lumora/spectrum/spectrum_common.h"
#include "spectrum_fixture.h"
#include "support/messages.h"

namespace velor {
namespace {

using fixture::evaluate;
using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

// Must run after the fixture's install so that the counts and tables match the current set-up; q
// is sized ncomp by nmol before any stage fills it.
EvaluationCopies copies_of_setup() {
  const auto& lc = lumoracore;
  EvaluationCopies ev;
  ev.ncomp = lc.totalnumbercomponents;
  ev.nmol = lc.totalnumberofmolecules;
  ev.copycompmoleculeindex = lc.compmoleculeindex;
  ev.copylumoraparameter = lc.lumoraparameter;
  ev.copyisoratioconversiontable = lc.isoratioconversiontable;
  ev.q.allocate(ev.ncomp, ev.nmol);
  return ev;
}

// Each case maps the single free parameter to one (component, row) of the parameter table. The
// expectations show the rules: rows 2 and flagged row 9 hold log10 values, so 15 becomes 1e15 and
// even 301 becomes 1e300. Line widths in row 4 are floored at 1e-5, but row 5 is floored only when
// zero. The dust row 4 and all continuum rows are stored as given.
TEST(FreeParameters, ConversionIntoTheComponentTable) {
  FixtureModel f;
  f.ranges = {FixtureRange{}};
  FixtureComponent molecule;
  FixtureComponent continuum;
  continuum.kind = 6;
  FixtureComponent dust;
  dust.kind = 3;
  f.comps = {molecule, continuum, dust};
  f.install();
  // Only component 1 has its flag set, which is why row 9 is exponentiated for component 1 but
  // kept as 21 for the dust component 3.
  lumoracore.nhflag(1) = 1;
  struct Case {
    const char* what;
    int c, row;
    double v, expect;
  } cases[] = {
      {"column density", 1, 2, 15.0, 1e15},
      {"column density above 300", 1, 2, 301.0, 1e300},
      {"dust column density", 3, 2, 22.0, 1e22},
      {"own dust column with its flag", 1, 9, 21.0, 1e21},
      {"own dust column without its flag", 3, 9, 21.0, 21.0},
      {"tiny line width", 1, 4, 1e-6, 1e-5},
      {"zero line width", 1, 4, 0.0, 1e-5},
      {"negative line width", 1, 4, -3.0, 1e-5},
      {"dust beta is not a width", 3, 4, 1e-7, 1e-7},
      {"row 5 negative stays", 1, 5, -2.0, -2.0},
      {"row 5 zero is floored", 1, 5, 0.0, 1e-5},
      {"continuum keeps row 2", 2, 2, 301.0, 301.0},
      {"continuum keeps row 4", 2, 4, 1e-7, 1e-7},
      {"temperature as given", 1, 1, 33.0, 33.0},
  };
  for (const auto& c : cases) {
    // Reallocated per case so that only one (component, row) entry is driven by v[0].
    lumoracore.conversiontablevelorlumoraparam.allocate(1, 2);
    lumoracore.conversiontablevelorlumoraparam(1, 1) = c.c;
    lumoracore.conversiontablevelorlumoraparam(1, 2) = c.row;
    EvaluationCopies ev = copies_of_setup();
    const double v[1] = {c.v};
    put_free_parameters(ev, v);
    EXPECT_EQ(ev.copylumoraparameter(c.row, c.c), c.expect) << c.what;
  }
  // Only the copy is written: the global table still holds the fixture's 1e15 after every case.
  EXPECT_EQ(lumoracore.lumoraparameter(2, 1), 1e15);  // the set-up's table is never touched
}

// Three molecules; pair (1, 2) fitted by free parameter 1, pair (1, 3) by a
// global ratio chain.
void install_iso_model() {
  FixtureModel f;
  f.molecules = {"A", "B", "C"};
  f.ranges = {FixtureRange{}};
  f.comps = {FixtureComponent{}};
  f.free = {{0, 0}, {0, 0}};
  f.install();
  auto& lc = lumoracore;
  // Entry (1, 2, 1) = 1 ties pair (1, 2) to free parameter 1; the orientation in slot 2 is set per
  // case.
  lc.isoflag = true;
  lc.isonfitconversiontable(1, 2, 1) = 1;
}

// Orientation 1 stores v forward and 1/v backward, and -1 the reverse: for v = 4 the forward entry
// is 0.25. A ratio of 0 leaves the backward entry at 1 rather than taking a reciprocal.
TEST(FreeParameters, FittedIsotopologueRatios) {
  struct Case {
    const char* what;
    int orientation;
    double v, forward, backward;
  } cases[] = {
      {"ratio 0, positive", 1, 0.0, 0.0, 1.0},
      {"ratio 4, negative", -1, 4.0, 0.25, 4.0},
      {"ratio 2, positive", 1, 2.0, 2.0, 0.5},
  };
  for (const auto& c : cases) {
    install_iso_model();
    lumoracore.isonfitconversiontable(1, 2, 2) = c.orientation;
    EvaluationCopies ev = copies_of_setup();
    const double v[2] = {c.v, 0.0};
    put_free_parameters(ev, v);
    EXPECT_EQ(ev.copyisoratioconversiontable(1, 2), c.forward) << c.what;
    EXPECT_EQ(ev.copyisoratioconversiontable(2, 1), c.backward) << c.what;
  }
}

TEST(FreeParameters, GlobalRatioChains) {
  install_iso_model();
  auto& lc = lumoracore;
  lc.numberofisomasters = 3;
  lc.numberofglobalisoratios = 3;
  lc.isoratio.allocate(3, 2);
  lc.isoratio(1, 1) = 5.0;   // line 1: pair (1, 3)
  lc.isoratio(2, 1) = 3.0;   // line 2: fixed factor 3
  lc.isoratio(3, 1) = 99.0;  // line 3: fitted, free parameter 2
  lc.isoratio(3, 2) = 2.0;
  lc.globalisoratioparameter.allocate(3, 3, 2);
  lc.globalisoratioparameter(1, 1, 1) = 2;  // 3^2
  lc.globalisoratioparameter(1, 1, 2) = 2;
  lc.globalisoratioparameter(1, 2, 1) = 3;  // (free 2)^-1
  lc.globalisoratioparameter(1, 2, 2) = -1;
  lc.globalisoratioparameter(1, 3, 1) = 0;  // end of the chain
  lc.isonfitconversiontable(1, 3, 2) = 1;
  lc.isonfitconversiontable(1, 2, 2) = 2;  // line 2 has no chain: kept
  EvaluationCopies ev = copies_of_setup();
  ev.copyisoratioconversiontable(1, 3) = 2.0;
  const double v[2] = {7.0, 4.0};
  lc.isonfitconversiontable(1, 2, 1) = 0;
  apply_global_iso_ratios(ev, v);
  // 2 (copy) times 3^2 times 4^-1 = 4.5.
  EXPECT_DOUBLE_EQ(ev.copyisoratioconversiontable(1, 3), 2.0 * 9.0 / 4.0);
  // The reverse entry is 1 / 4.5 = 4 / 18.
  EXPECT_DOUBLE_EQ(ev.copyisoratioconversiontable(3, 1), 4.0 / 18.0);
  EXPECT_EQ(ev.copyisoratioconversiontable(1, 2), 0.0);
  // An inverse orientation takes the reciprocal of the product.
  lc.isonfitconversiontable(1, 3, 2) = -1;
  ev = copies_of_setup();
  ev.copyisoratioconversiontable(1, 3) = 2.0;
  apply_global_iso_ratios(ev, v);
  // With orientation -1 the chain product 9/4 is inverted: 2 times 4/9 = 8/9.
  EXPECT_DOUBLE_EQ(ev.copyisoratioconversiontable(1, 3), 2.0 * 4.0 / 9.0);
  // A free position that is not a number falls back to the fixed ratio.
  lc.isoratio(3, 2) = NAN;
  ev = copies_of_setup();
  ev.copyisoratioconversiontable(1, 3) = 1.0;
  apply_global_iso_ratios(ev, v);
  EXPECT_DOUBLE_EQ(ev.copyisoratioconversiontable(1, 3), 99.0 / 9.0);
}

// The component temperature of 20 K is used for molecule 1 and for molecule 3, whose ratio was
// made non-zero. Molecule 2 has a zero ratio in the copy, so its q stays 0; the widest row then
// counts 2.
TEST(PartitionFunctions, ComponentsAndTheirIsotopologues) {
  install_iso_model();
  EvaluationCopies ev = copies_of_setup();
  ev.copyisoratioconversiontable(1, 3) = 0.5;
  fill_partition_functions(ev);
  EXPECT_EQ(ev.q(1, 1), interpolateq(20.0, 1));
  EXPECT_EQ(ev.q(1, 2), 0.0);
  EXPECT_EQ(ev.q(1, 3), interpolateq(20.0, 3));
  EXPECT_EQ(max_num_iso(ev), 2);
}

// A component temperature of 0 gets a warning on the error stream and is evaluated at 10^templow.
// Its parameter copy keeps the 0, and nothing is written to standard output.
TEST(PartitionFunctions, NonPositiveTemperatureWarnsAndKeepsTheComponent) {
  FixtureModel f;
  f.ranges = {FixtureRange{}};
  FixtureComponent c;
  c.t = 0.0;
  f.comps = {c};
  f.install();
  EvaluationCopies ev = copies_of_setup();
  std::ostringstream out, err;
  // The streams are redirected around the call only, so later tests print normally.
  set_std_streams(&out, &err);
  fill_partition_functions(ev);
  set_std_streams(nullptr, nullptr);
  EXPECT_EQ(ev.q(1, 1), interpolateq(std::pow(10.0, lumoracore.templow), 1));
  EXPECT_EQ(ev.copylumoraparameter(1, 1), 0.0);
  EXPECT_NE(err.str().find("The kinetic temperature for component    1 of molecule CO;v=0; "), std::string::npos);
  EXPECT_NE(err.str().find("is less than or equal to zero!"), std::string::npos);
  EXPECT_NE(err.str().find("    Set temperature to "), std::string::npos);
  EXPECT_TRUE(out.str().empty());
}

TEST(MaxNumIso, WidestRowOfTheRatioTable) {
  FixtureModel f;
  f.molecules = {"A", "B", "C", "D", "E", "F", "G"};
  f.ranges = {FixtureRange{}};
  f.comps = {FixtureComponent{}};
  f.install();
  lumoracore.isoflag = true;
  EvaluationCopies ev = copies_of_setup();
  ev.copyisoratioconversiontable(1, 3) = 0.5;
  ev.copyisoratioconversiontable(1, 6) = 0.1;
  EXPECT_EQ(max_num_iso(ev), 3);
  lumoracore.isoflag = false;
  EXPECT_EQ(max_num_iso(ev), 1);
}

// A thread number of -1 prints the error to standard output, yet chi-square and every model value
// equal a normal evaluation bit for bit.
TEST(ModelEvaluation, NegativeThreadNumberOnlyWarns) {
  FixtureModel f;
  f.ranges = {FixtureRange{99995.0, 0.1, 101}};
  f.lines = {FixtureLine{1, 100000.0}};
  f.comps = {FixtureComponent{}};
  f.free = {{1, 1}};
  f.install();
  const auto plain = evaluate({20.0});
  auto& lc = lumoracore;
  Array<double, 1> model(lc.totalnumberdatapoints);
  double chi2 = 0.0;
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  const double v[1] = {20.0};
  modelcalcspectrum(1, v, 1, lc.totalnumbercomponents, chi2, lc.compmoleculeindex, lc.lumoraparameter,
                    lc.totalnumberofmolecules, lc.isoratioconversiontable, lc.totalnumberdatapoints, model, -1);
  set_std_streams(nullptr, nullptr);
  EXPECT_EQ(out.str(), "  Error in subroutine ModelCalcSpectrum:\n    Thread number negativ!!\n");
  EXPECT_EQ(chi2, plain.chi2);
  for (int j = 1; j <= lc.totalnumberdatapoints; ++j) EXPECT_EQ(model(j), plain.values[j - 1]);
}

// The sub-beam path itself is tested with the pixel maps and the beam
// convolution (tests/unit/lumora_subbeam); here only that the evaluation takes it.
TEST(ModelEvaluation, SubBeamDescriptionIsComputed) {
  FixtureModel f;
  f.ranges = {FixtureRange{}};
  f.comps = {FixtureComponent{}};
  f.install();
  const fixture::Evaluation whole = evaluate({});
  lumoracore.subbeamdescriptionflag = true;
  lumoracore.numbermodelpixelxx = 16;
  lumoracore.numbermodelpixelyy = 16;
  const fixture::Evaluation sub = evaluate({});
  ASSERT_EQ(sub.values.size(), whole.values.size());
  for (size_t j = 0; j < whole.values.size(); ++j)
    EXPECT_NEAR(sub.values[j], whole.values[j], 1e-3 * std::fabs(whole.values[j]) + 1e-12) << j;
}

// A work array beyond what the process may hold ends the run with the line
// model's block, the size check's sentence right after what could not be
// allocated and before its used parameters.
TEST(LineModelAllocation, RefusedArrayStopsWithTheSentenceInItsBlock) {
  // Makes the fatal stop throw FatalError instead of ending the process; it is reset after the
  // test so other tests keep the default.
  set_fatal_throws(true);
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  Array<double, 2> table;
  const Block failure{" ", "   Error in subroutine ModelCalcSpectrum!", "   Can not allocate variable Table(i, j)!", " ",
                      "   Used parameters:", " ", "     - i = 1048576", " ", " "};
  // 2^20 times 2^30 doubles of 8 bytes is 2^53 bytes, the 8.0 PiB the message must name.
  EXPECT_THROW(allocate_or_stop(table, failure, 1 << 20, 1 << 30), FatalError);
  set_std_streams(nullptr, nullptr);
  set_fatal_throws(false);
  const std::string e = err.str();
  const size_t cannot = e.find("Can not allocate variable Table(i, j)!");
  const size_t sentence = e.find("asks for 8.0 PiB of memory");
  const size_t used = e.find("Used parameters:");
  ASSERT_NE(sentence, std::string::npos) << e;
  EXPECT_TRUE(cannot < sentence && sentence < used) << e;
  EXPECT_NE(e.find("Program aborted! Please restart the program!"), std::string::npos) << e;
  // A refused allocation leaves the array unallocated.
  EXPECT_FALSE(table.allocated());
}

}  // namespace
}  // namespace velor
