#include "lumora/spectrum/line_overlap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/line_profiles.h"
#include "lumora/spectrum/model_evaluation.h"
#include "spectrum_fixture.h"

namespace velor {
namespace {

using fixture::FixtureComponent;
using fixture::FixtureLine;
using fixture::FixtureModel;
using fixture::FixtureRange;

TEST(HeapSort, KeysCarryTheirRows) {
  struct Case {
    const char* what;
    std::vector<double> keys;
    int ncol;
    std::vector<int> rows;  // column-major, n by ncol
    std::vector<double> sorted;
    std::vector<int> sorted_rows;
  } cases[] = {
      {"empty", {}, 1, {}, {}, {}},
      {"one key", {5.0}, 2, {7, 8}, {5.0}, {7, 8}},
      {"three keys", {3.0, 1.0, 2.0}, 1, {30, 10, 20}, {1.0, 2.0, 3.0}, {10, 20, 30}},
      {"no companion columns", {2.0, -1.0, 0.5}, 0, {}, {-1.0, 0.5, 2.0}, {}},
      {"two columns", {4.0, 2.0, 3.0, 1.0}, 2, {4, 2, 3, 1, 40, 20, 30, 10}, {1.0, 2.0, 3.0, 4.0},
       {1, 2, 3, 4, 10, 20, 30, 40}},
      // Equal keys: a right child replaces the left only when strictly larger,
      // and the held entry stops above an equal child.
      {"equal keys", {1.0, 1.0, 1.0}, 1, {10, 20, 30}, {1.0, 1.0, 1.0}, {20, 30, 10}},
  };
  for (auto& c : cases) {
    heapsort(static_cast<int>(c.keys.size()), c.ncol, c.keys.data(), c.rows.data());
    EXPECT_EQ(c.keys, c.sorted) << c.what;
    EXPECT_EQ(c.rows, c.sorted_rows) << c.what;
  }
}

TEST(HeapSort, LongListAscendsAndKeepsPairs) {
  const int n = 257;
  std::vector<double> keys(n);
  std::vector<int> rows(n);
  for (int j = 0; j < n; ++j) {
    keys[j] = static_cast<double>((j * 7919) % 101);  // repeats included
    rows[j] = j;
  }
  const std::vector<double> original = keys;
  heapsort(n, 1, keys.data(), rows.data());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (int j = 0; j < n; ++j) EXPECT_EQ(original[rows[j]], keys[j]);
  std::vector<int> seen = rows;
  std::sort(seen.begin(), seen.end());
  for (int j = 0; j < n; ++j) EXPECT_EQ(seen[j], j);
}

// Two molecules; one layer of three components: molecule 1 twice (different
// offsets), molecule 2 once but not in LTE.
FixtureModel overlap_layer() {
  FixtureModel f;
  f.molecules = {"A", "B"};
  f.ranges = {FixtureRange{99990.0, 0.1, 201}};
  f.lines = {{1, 100005.0}, {1, 99995.0}, {2, 100001.0}};
  FixtureComponent a;
  a.voff = 3.0;
  FixtureComponent b;
  b.voff = -2.0;
  b.t = 40.0;
  FixtureComponent c;
  c.molecule = 2;
  c.lte = false;
  f.comps = {a, b, c};
  f.overlap = true;
  return f;
}

EvaluationCopies copies_of_setup() {
  const auto& lc = lumoracore;
  EvaluationCopies ev;
  ev.ncomp = lc.totalnumbercomponents;
  ev.nmol = lc.totalnumberofmolecules;
  ev.copycompmoleculeindex = lc.compmoleculeindex;
  ev.copylumoraparameter = lc.lumoraparameter;
  ev.copyisoratioconversiontable = lc.isoratioconversiontable;
  ev.q.allocate(ev.ncomp, ev.nmol);
  fill_partition_functions(ev);
  return ev;
}

// A broad and a narrow component of one molecule at the same velocity: with
// local overlap both count at every channel, as they do when their offsets
// differ by a hair.
TEST(OverlapSpectrum, ComponentsWithEqualCentresBothCount) {
  auto spectrum = [](double second_offset) {
    FixtureModel f;
    f.lines = {{1, 100005.0}};
    f.ranges = {FixtureRange{99990.0, 0.1, 301}};
    FixtureComponent broad, narrow;
    broad.t = 25.0;
    broad.log_n = 16.8;
    broad.width = 4.0;
    broad.voff = -2.0;
    narrow.t = 12.0;
    narrow.log_n = 16.4;
    narrow.width = 1.2;
    narrow.voff = second_offset;
    f.comps = {broad, narrow};
    f.overlap = true;
    f.install();
    return fixture::evaluate({}).values;
  };
  const std::vector<double> tied = spectrum(-2.0), apart = spectrum(-2.0 + 1e-9);
  const double peak = *std::max_element(apart.begin(), apart.end());
  ASSERT_GT(peak, 1.0);
  for (size_t j = 0; j < tied.size(); ++j) EXPECT_NEAR(tied[j], apart[j], 1e-6 * peak) << j;
}

TEST(OverlapList, SortedColumnsPointBackToTheirTransitions) {
  overlap_layer().install();
  const EvaluationCopies ev = copies_of_setup();
  const auto& lc = lumoracore;
  calclocaloverlaptransfreq(3, 1, 1, ev, lc.distanceorderingarray);
  ASSERT_EQ(lc.totalnumtransfreq, 4);  // two lines each of the LTE components
  for (int e = 1; e <= 4; ++e) {
    if (e > 1) {
      EXPECT_LE(lc.dopplershiftedtransfreq(e - 1), lc.dopplershiftedtransfreq(e));
    }
    const int c = lc.dopplershiftedtransfreqindex(e, 4);
    const int t = lc.dopplershiftedtransfreqindex(e, 5);
    const int row = lc.dopplershiftedtransfreqindex(e, 6);
    EXPECT_EQ(lc.dopplershiftedtransfreqindex(e, 1), 1);
    EXPECT_EQ(lc.dopplershiftedtransfreqindex(e, 2), 1);
    EXPECT_EQ(lc.dopplershiftedtransfreqindex(e, 3), 1);
    EXPECT_TRUE(c == 1 || c == 2);
    EXPECT_EQ(lc.dopplershiftedtransfreq(e),
              (1.0 - (0.0 + ev.row(6, c)) / 299792.458) * lc.moleculardata(t, 1));
    // Collection order: component 1 rows first, then component 2.
    EXPECT_EQ(row, (c - 1) * 2 + (t - lc.moleculardataindices(1, 1, 1)) + 1);
    double n = ev.row(2, c);
    EXPECT_EQ(lc.centralopticaldepth(row, 1), computecentralopticaldepthlte(c, t, ev.q(c, 1), 1.0, ev.row(1, c), n));
    EXPECT_EQ(lc.centralopticaldepth(row, 2), lc.centralopticaldepth(row, 1));
  }
}

TEST(OverlapList, EmptyLayerLeavesOneZeroEntry) {
  FixtureModel f = overlap_layer();
  f.comps[0].lte = false;
  f.comps[1].lte = false;
  f.install();
  const EvaluationCopies ev = copies_of_setup();
  const auto& lc = lumoracore;
  calclocaloverlaptransfreq(3, 1, 1, ev, lc.distanceorderingarray);
  EXPECT_EQ(lc.totalnumtransfreq, 0);
  ASSERT_EQ(lc.dopplershiftedtransfreq.size(), 1u);
  EXPECT_EQ(lc.dopplershiftedtransfreq(1), 0.0);
  for (int col = 1; col <= 6; ++col) EXPECT_EQ(lc.dopplershiftedtransfreqindex(1, col), 0);
  EXPECT_EQ(lc.centralopticaldepth(1, 1), 0.0);
}

TEST(OverlapList, IsotopologuesOfLaterMoleculesOnly) {
  FixtureModel f = overlap_layer();
  f.comps[2].lte = true;  // component 3 is molecule 2
  f.install();
  auto& lc = lumoracore;
  lc.isoflag = true;
  EvaluationCopies ev = copies_of_setup();
  ev.copyisoratioconversiontable(1, 2) = 0.1;   // molecule 2 tied to molecule 1
  ev.copyisoratioconversiontable(2, 1) = 10.0;  // never a candidate: index below
  fill_partition_functions(ev);
  calclocaloverlaptransfreq(3, 1, 1, ev, lc.distanceorderingarray);
  // Components 1 and 2: two lines of A and one of B each; component 3: its B line.
  EXPECT_EQ(lc.totalnumtransfreq, 7);
  int b_lines_of_a_components = 0;
  for (int e = 1; e <= 7; ++e)
    if (lc.dopplershiftedtransfreqindex(e, 2) == 1 && lc.dopplershiftedtransfreqindex(e, 3) == 2)
      ++b_lines_of_a_components;
  EXPECT_EQ(b_lines_of_a_components, 2);
  // A zero diagonal removes the component's own molecule.
  ev.copyisoratioconversiontable(1, 1) = 0.0;
  calclocaloverlaptransfreq(3, 1, 1, ev, lc.distanceorderingarray);
  EXPECT_EQ(lc.totalnumtransfreq, 3);
}

TEST(OverlapList, LaterLayersReplaceTheList) {
  FixtureModel f = overlap_layer();
  f.comps[1].distance = 0.5;  // component 2 in a layer of its own
  f.install();
  const EvaluationCopies ev = copies_of_setup();
  const auto& lc = lumoracore;
  calclocaloverlaptransfreq(2, 1, 1, ev, lc.distanceorderingarray);
  EXPECT_EQ(lc.totalnumtransfreq, 2);
  calclocaloverlaptransfreq(1, 2, 1, ev, lc.distanceorderingarray);
  EXPECT_EQ(lc.totalnumtransfreq, 2);
  for (int e = 1; e <= 2; ++e) EXPECT_EQ(lc.dopplershiftedtransfreqindex(e, 4), 2);
}

}  // namespace
}  // namespace velor
