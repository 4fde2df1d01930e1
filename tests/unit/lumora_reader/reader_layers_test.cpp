// Distance layers, beam filling, the sub-beam decision and its banners.
#include <gtest/gtest.h>

#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "reader_job.h"

namespace velor::testing {
namespace {

// Reads distanceorderingarray row by row. Each row stops at the first zero or at
// totalnumbercomponents, giving the component indices of each layer, for example {{1, 3}, {2}}.
std::vector<std::vector<int>> layers() {
  const LumoraCore& lc = lumoracore;
  std::vector<std::vector<int>> out;
  for (int l = 1; l <= lc.numberdistances; ++l) {
    std::vector<int> row;
    for (int k = 1; k <= lc.totalnumbercomponents && lc.distanceorderingarray(l, k) != 0; ++k)
      row.push_back(lc.distanceorderingarray(l, k));
    out.push_back(row);
  }
  return out;
}

// Copies the storage out so a 1-D array can be compared with a plain vector.
std::vector<double> column(const Array<double, 1>& a) { return a.storage(); }

// Builds one CO molecule with one component per distance. Each component opens a group with the
// format-version mark and then gives its LayerDistance.
ParamList distance_components(const std::vector<double>& d) {
  ParamList p;
  p.molecule("CO", 1, static_cast<int>(d.size()));
  for (double v : d) p.component().num("LayerDistance", v);
  return p;
}

// Same as distance_components, but each component is described by a CFFlag text instead of a
// distance.
ParamList flag_components(const std::vector<std::string>& flags) {
  ParamList p;
  p.molecule("CO", 1, static_cast<int>(flags.size()));
  for (const auto& f : flags) p.component().text("CFFlag", f);
  return p;
}

TEST(Layers, FromDistances) {
  struct Case {
    std::vector<double> d;
    std::vector<double> sorted, pure;
    std::vector<std::vector<int>> layers;
  };
  // Fields: the distances given, the expected sorteddistances (descending), the distinct keys
  // padded with zeros, and the layers. In the first case, 3000, 500, 3000 puts components 1 and 3
  // in one layer. In the second, 5.0 and 5.0000000005 differ by 5e-10 and merge, keyed by the
  // larger. Two zeros make one layer.
  const Case cases[] = {
      {{3000, 500, 3000}, {3000, 3000, 500}, {3000, 500, 0}, {{1, 3}, {2}}},
      {{5.0, 5.0000000005}, {5.0000000005, 5.0}, {5.0000000005, 0}, {{1, 2}}},
      // A chain of keys each within the tolerance of the next is one layer,
      // and no component drops out of the table.
      {{1.0, 1.0 + 6e-10, 1.0 + 1.2e-9, 3.0},
       {3.0, 1.0 + 1.2e-9, 1.0 + 6e-10, 1.0},
       {3.0, 1.0 + 1.2e-9, 0, 0},
       {{4}, {1, 2, 3}}},
      {{0, 0}, {0, 0}, {0, 0}, {{1, 2}}},
  };
  for (const auto& c : cases) {
    // No spectra are given; layering does not need observation files.
    auto run = run_reader(distance_components(c.d), {});
    ASSERT_FALSE(run.stopped) << run.stop_message;
    EXPECT_EQ(column(lumoracore.sorteddistances), c.sorted);
    EXPECT_EQ(column(lumoracore.puredistances), c.pure);
    EXPECT_EQ(lumoracore.numberdistances, static_cast<int>(c.layers.size()));
    EXPECT_EQ(layers(), c.layers);
  }
}

TEST(Layers, FromFlags) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<double> keys, pure;
    std::vector<std::vector<int>> layers;
  };
  // The expected keys follow the flags: each "c" component gets the component count, and any other
  // component gets count − position + 1. Unlike the distance cases, sorteddistances is expected in
  // component order here. Keys 4, 3, 2, 4 give layers {1, 4}, {2}, {3}.
  const Case cases[] = {
      {{"c", "a", "a", "c"}, {4, 3, 2, 4}, {4, 3, 2, 0}, {{1, 4}, {2}, {3}}},
      {{"a", "c", "a"}, {3, 3, 1}, {3, 1, 0}, {{1, 2}, {3}}},
      {{"f"}, {1}, {1}, {{1}}},
  };
  for (const auto& c : cases) {
    auto run = run_reader(flag_components(c.flags), {});
    ASSERT_FALSE(run.stopped) << run.stop_message;
    EXPECT_EQ(column(lumoracore.sorteddistances), c.keys);
    EXPECT_EQ(column(lumoracore.puredistances), c.pure);
    EXPECT_EQ(layers(), c.layers);
  }
}

TEST(Layers, DescriptionMustBeExactlyOne) {
  ParamList both;
  // The first component is described by a flag and the second by a distance; mixing the two across
  // components is enough to stop the run.
  both.molecule("CO", 1, 2).component().text("CFFlag", "a").component().num("LayerDistance", 3);
  auto run = run_reader(both, {});
  EXPECT_TRUE(run.stopped);
  EXPECT_NE(run.err.find("Both definitions can not be used simultaneously"), std::string::npos);
  ParamList none;
  // The only component has T_rot but neither a flag nor a distance.
  none.molecule("CO", 1, 1).component().num("T_rot", 3);
  run = run_reader(none, {});
  EXPECT_TRUE(run.stopped);
  EXPECT_NE(run.err.find("nor a definition of a distance!"), std::string::npos);
}

TEST(BeamWidth, SingleDishAndInterferometer) {
  // 25.1469 arcsec equals 1.22 λ/D for λ ≈ 2.998 mm (100000 MHz) and D = 30 m. For an
  // interferometer, the given size of 1.5 comes back unchanged.
  EXPECT_NEAR(reader::beam_width_arcsec(30, 100000, false), 25.1469, 5e-5);
  EXPECT_EQ(reader::beam_width_arcsec(1.5, 100000, true), 1.5);
}

// A job with one range at 100000 MHz on a 30 m dish and the given components
// (one entry list per component, each with its layer distance).
struct SubBeamCase {
  // Case label, printed when an expectation fails.
  const char* what;
  // One entry list per component. Each is added after a component() mark.
  std::vector<std::vector<ParamEntry>> components;
  // Value given to VELORImportLocalOverlapFlag; the bool becomes 1 or 0.
  bool localoverlap;
  // Expected subbeamdescriptionflag; layermap must be allocated exactly when it is true.
  bool expected;
};

ParamList subbeam_job(const SubBeamCase& c) {
  ParamList p;
  p.file_with_range(100000, 100001, 30).num("VELORImportLocalOverlapFlag", c.localoverlap);
  p.molecule("CO", 1, static_cast<int>(c.components.size()));
  for (const auto& comp : c.components) {
    p.component();
    for (const auto& e : comp) {
      // Entries without text go in as numbers with value and flag only; their bounds are dropped.
      if (e.text.empty()) p.num(e.name, e.value, e.flag);
      else p.text(e.name, e.text);
    }
  }
  return p;
}

TEST(SubBeam, Triggers) {
  using E = ParamEntry;
  // `far` is listed first at distance 2 and `near` at distance 1. size() adds a source_size with
  // an optional fit flag.
  const E far{"LayerDistance", 2}, near{"LayerDistance", 1};
  auto size = [](double s, double flag = 0) { return E{"source_size", s, flag}; };
  // With local overlap on, these switch the description on: any centre offset (even offsets that
  // cancel), a free size among two or more components, BC/BO geometry, a smaller size in a later
  // layer, or unequal non-zero sizes in one layer. A zero size beside a non-zero one does not
  // count as unequal. With overlap off, a small source behind a nearer one switches it on.
  const SubBeamCase cases[] = {
      {"plain component", {{far, size(10)}}, true, false},
      {"centre x", {{far, {"source_center_x", 0.5}}}, true, true},
      {"centres cancel", {{far, {"source_center_y", 1}}, {far, {"source_center_y", -1}}}, true, true},
      {"free size, one component", {{far, size(10, 1)}}, true, false},
      {"free size, two components", {{far, size(10, 1)}, {far, size(10)}}, true, true},
      {"geometry BC", {{far, {"GeometryFlag", 0, 0, 0, 0, "BC"}}}, true, true},
      {"geometry BO", {{far, {"GeometryFlag", 0, 0, 0, 0, "BO"}}}, true, true},
      {"geometry CO", {{far, {"GeometryFlag", 0, 0, 0, 0, "CO"}}}, true, false},
      {"later layer smaller", {{far, size(10)}, {near, size(5)}}, true, true},
      {"later layer larger", {{far, size(5)}, {near, size(10)}}, true, false},
      {"sizes differ in a layer", {{far, size(10)}, {far, size(5)}}, true, true},
      {"size and zero in a layer", {{far, size(10)}, {far, size(0)}}, true, false},
      {"small source behind", {{far, size(1000)}, {near, size(10)}}, false, true},
      {"large source behind", {{far, size(10)}, {near, size(1000)}}, false, false},
      {"first layer never decides", {{far, size(10)}, {near, size(0)}}, false, false},
      {"single component", {{near, size(10)}}, false, false},
  };
  for (const auto& c : cases) {
    // One file with channels at 100000, 100000.5 and 100001, so the range has a frequency for the
    // beam width.
    auto run = run_reader(subbeam_job(c), {channels(100000, 0.5, 3)});
    ASSERT_FALSE(run.stopped) << c.what << run.stop_message;
    EXPECT_EQ(lumoracore.subbeamdescriptionflag, c.expected) << c.what;
    EXPECT_EQ(lumoracore.layermap.allocated(), c.expected) << c.what;
  }
}

TEST(SubBeam, SwitchedOffAndDefaultMapSize) {
  // A centre offset alone switches the description on, as in the Triggers table.
  SubBeamCase c{"centre", {{{"LayerDistance", 1}, {"source_center_x", 2}}}, true, true};
  ParamList off = subbeam_job(c);
  // With the switch-off key added, the same job ends with no flag and no layermap. printflag=true
  // so the banner is written to out.
  off.num("VELORImportNoSubBeamFlag", 1);
  auto run = run_reader(off, {channels(100000, 0.5, 3)}, true);
  ASSERT_FALSE(run.stopped);
  EXPECT_FALSE(lumoracore.subbeamdescriptionflag);
  EXPECT_FALSE(lumoracore.layermap.allocated());
  EXPECT_NE(run.out.find("Sub-beam description is NOT used!"), std::string::npos);

  ParamList on = subbeam_job(c);
  // Only YY is given. The expected XX of 100 is the default, so layermap is 100×64×1 (one layer),
  // and configlist and the beam map have 100×64 = 6400 entries.
  on.num("VELORImportNumModelPixelYY", 64);
  ASSERT_FALSE(run_reader(on, {channels(100000, 0.5, 3)}).stopped);
  const LumoraCore& lc = lumoracore;
  EXPECT_EQ(lc.numbermodelpixelxx, 100);
  EXPECT_EQ(lc.numbermodelpixelyy, 64);
  EXPECT_EQ(lc.layermap.extent(1), 100u);
  EXPECT_EQ(lc.layermap.extent(2), 64u);
  EXPECT_EQ(lc.layermap.extent(3), 1u);
  EXPECT_EQ(lc.configlist.extent(1), 6400u);
  EXPECT_EQ(lc.gausssianbeammap.size(), 6400u);
}

TEST(SubBeam, EmptyRangesDoNotEnterTheBeamFilling) {
  // The only channels lie in the second file; a range of the empty first file
  // has no frequency for the beam width.
  ParamList p;
  // The first file's range (1–2 MHz) has no channels. The second range with local overlap 0
  // matches the "small source behind" case.
  p.file_with_range(1, 2, 30).file_with_range(100000, 100001, 30)
      .num("VELORImportLocalOverlapFlag", 0);
  p.molecule("CO", 1, 2).component().num("LayerDistance", 2).num("source_size", 1000)
      .component().num("LayerDistance", 1).num("source_size", 10);
  // The empty first spectrum still takes file slot 1.
  auto run = run_reader(p, {{}, channels(100000, 0.5, 3)});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  EXPECT_TRUE(lumoracore.subbeamdescriptionflag);
}

TEST(SubBeam, Banners) {
  ParamList p = distance_components({1});
  // printflag on, logflag off, default method "MPI". The banners come at the end of out, with a
  // deeper indent on screen than in the log copy.
  auto fit = run_reader(p, {}, true, false);
  const std::string screen =
      " \n \n              Sub-beam description is NOT used!\n \n"
      " \n              Take local-overlap into account!\n \n \n";
  // Only the tail is compared, because earlier output comes before the banners.
  EXPECT_EQ(fit.out.substr(fit.out.size() - screen.size()), screen);
  EXPECT_EQ(fit.log,
            " \n \n           Sub-beam description is NOT used!\n \n"
            " \n           Take local-overlap into account!\n \n \n");
  // With method "NoVELOR", out holds just the banners with no indent, and nothing goes to the log.
  auto standalone = run_reader(p, {}, true, true, "NoVELOR");
  EXPECT_EQ(standalone.out,
            " \n \nSub-beam description is NOT used!\n \n"
            " \nTake local-overlap into account!\n \n \n");
  EXPECT_EQ(standalone.log, "");
}

}  // namespace
}  // namespace velor::testing
