// Builds the line model's tables in memory from made-up molecules, lines,
// components and frequency ranges, the way the set-up leaves them, so that the
// spectrum computation can be tested (and timed) without a database.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velor::fixture {

struct FixtureLine {
  int molecule = 1;      // position in FixtureModel::molecules, from 1
  double freq = 0.0;     // rest frequency (MHz)
  double einstein_a = 1e-5;
  double e_low = 10.0;   // K
  double g_up = 5.0;
};

struct FixtureComponent {
  int molecule = 1;
  int kind = 0;          // 0 molecule, 1 recombination line, 3 dust, 6 continuum
  double t = 20.0;       // row 1
  double log_n = 15.0;   // row 2 holds 10^log_n (kind 6: row 2 = log_n as given)
  double width = 1.0;    // row 4
  double voff = 0.0;     // row 6
  double size = 0.0;     // row 14
  double rows[17] = {};  // further rows (3, 5, 7..11, 15, 16) taken as given when non-zero
  double distance = 1.0; // row 12; components of equal distance share a layer
  bool lte = true;
  int profile = 1;
};

struct FixtureRange {
  double start = 100000.0;  // first channel (MHz)
  double step = 0.1;        // channel step (MHz); negative for a descending range
  int channels = 100;
  double vlsr = 0.0;
  double tbg = 0.0;         // background temperature
  double tslope = 0.0;
  bool tb = false;
  double telescope = 10.0;  // dish diameter (m), or beam (arcsec) when interferometric
  bool inter = false;
  double error = 1.0;       // uncertainty of every channel
};

struct FixtureModel {
  std::vector<std::string> molecules{"CO;v=0;"};
  std::vector<FixtureLine> lines;
  std::vector<FixtureComponent> comps;
  std::vector<FixtureRange> ranges;
  // Free parameters: (component, row of the component table) each.
  std::vector<std::pair<int, int>> free;
  bool overlap = false;
  bool integration = false;

  // Resets lumoracore and fills it: ranges, channels (observed value 0),
  // transitions per range and molecule, partition functions on a small grid,
  // components, layers (largest distance first), the free-parameter table.
  void install() const;
  // The free values that reproduce the component table as configured.
  std::vector<double> configured_free_values() const;
};

// Partition function the fixture tabulates (an asymmetric-top-like T^1.5 law).
double fixture_partition_function(double t);

// One evaluation with the tables of lumoracore: chi-square and model values.
struct Evaluation {
  double chi2 = 0.0;
  std::vector<double> values;  // by data point, index 0 = point 1
};
Evaluation evaluate(const std::vector<double>& free_values);

// Makes the observed values of lumoracore equal to `values`.
void observe(const std::vector<double>& values);

}  // namespace velor::fixture
