// Time of one sub-beam evaluation of the line model (modelcalcspectrum) for
// fixed sizes: 1 range x 500 channels (0.2 MHz), a map of 64 x 64 pixels, 3
// components of one molecule with 30 lines in the range: an extended
// component filling the map, a compact disc in the beam centre and an offset
// square (4 pixel configurations).
//   (a) fit mode: the pixel spectra and the convolution of the total map;
//   (b) output mode: also the intensity and optical depth of every component
//       convolved (7 convolutions of the range), no files written;
//   (c) the convolution of the total map alone (beam map and one pass over
//       the 500 channels).
// The tables are made in memory from made-up values. Prints the mean time of
// one evaluation (or convolution) and the time per channel.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/beam_convolution.h"
#include "lumora/spectrum/subbeam_maps.h"
#include "spectrum_fixture.h"

using velor::lumoracore;
using velor::fixture::evaluate;
using velor::fixture::FixtureComponent;
using velor::fixture::FixtureLine;
using velor::fixture::FixtureModel;
using velor::fixture::FixtureRange;

namespace {

constexpr int kPixels = 64;
constexpr int kChannels = 500;

FixtureModel model() {
  FixtureModel f;
  FixtureRange r{100000.0, 0.2, kChannels};
  r.inter = true;
  r.telescope = 2.0;  // beam (arcsec)
  r.tbg = 3.0;
  r.tb = true;
  f.ranges = {r};
  unsigned state = 4711u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) & 0xffff) / 65536.0;
  };
  for (int k = 0; k < 30; ++k)
    f.lines.push_back(FixtureLine{1, 100000.0 + 99.8 * next(), 1e-6 + 1e-4 * next(), 50.0 * next(), 3.0});
  FixtureComponent extended, disc, square;
  extended.t = 15.0;
  extended.log_n = 15.0;
  extended.width = 4.0;
  extended.distance = 3.0;
  disc.t = 80.0;
  disc.log_n = 16.5;
  disc.width = 6.0;
  disc.size = 0.8;
  disc.distance = 2.0;
  square.t = 40.0;
  square.log_n = 16.0;
  square.width = 3.0;
  square.size = 0.6;
  square.rows[15] = 0.5;
  square.rows[16] = -0.3;
  square.distance = 1.0;
  f.comps = {extended, disc, square};
  f.free = {{1, 1}, {2, 2}, {3, 14}};
  return f;
}

void install() {
  model().install();
  auto& lc = lumoracore;
  lc.subbeamdescriptionflag = true;
  lc.nosubbeamflag = false;
  lc.numbermodelpixelxx = kPixels;
  lc.numbermodelpixelyy = kPixels;
  lc.geometryflag.allocate(3);
  lc.geometryflag(1) = 0;
  lc.geometryflag(2) = 1;
  lc.geometryflag(3) = 3;
  lc.layermap.allocate(kPixels, kPixels, 3);
  lc.configlist.allocate(kPixels * kPixels, 3);
  lc.configindex.allocate(kPixels, kPixels);
  lc.gausssianbeammap.allocate(kPixels, kPixels);
}

// Repeats `step` for at least two seconds; returns seconds per call.
double time_of(const std::function<double()>& step, double& checksum, int& n) {
  step();  // first call: storage and plans are made once
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  n = 0;
  double seconds = 0.0;
  checksum = 0.0;
  while (seconds < 2.0 || n < 3) {
    checksum += step();
    ++n;
    seconds = std::chrono::duration<double>(clock::now() - start).count();
  }
  return seconds / n;
}

void report(const char* name, double per_call, int n, double checksum) {
  std::printf("%-44s %9.3f ms per call  %8.2f us per channel  (%d calls, checksum %.6g)\n", name, per_call * 1e3,
              per_call * 1e6 / kChannels, n, checksum / n);
}

void run_evaluation(const char* name, bool output) {
  install();
  lumoracore.alloutputfilesflag = output;
  std::vector<double> p = model().configured_free_values();
  double checksum = 0.0;
  int n = 0;
  const double t = time_of(
      [&p] {
        p[0] += 1e-9;  // a new vector each time, as in a fit
        return evaluate(p).chi2;
      },
      checksum, n);
  const auto& lc = lumoracore;
  int configs = 0;
  for (int y = 1; y <= kPixels; ++y)
    for (int x = 1; x <= kPixels; ++x) configs = std::max(configs, lc.configindex(x, y));
  report(name, t, n, checksum);
  std::printf("%-44s %d pixel configurations, pixel edge %.4f arcsec\n", "", configs, lc.sizeofpixel_deg);
}

void run_convolution() {
  install();
  auto& lc = lumoracore;
  const int numberconfig = velor::createpixelmap(1, 3, kPixels, kPixels, lc.lumoraparameter, lc.compmoleculeindex);
  velor::Array<double, 2> spectra(numberconfig, kChannels);
  for (int c = 1; c <= numberconfig; ++c)
    for (int l = 1; l <= kChannels; ++l) spectra(c, l) = c + 0.01 * l;
  velor::Array<double, 1> model(kChannels);
  double checksum = 0.0;
  int n = 0;
  const double t = time_of(
      [&] {
        double chi2 = 0.0;
        velor::computegaussianbeammap(1, kPixels, kPixels);
        velor::convolvemodelmap(chi2, model, 0, 1, kChannels, kPixels, kPixels, true, 0, numberconfig, spectra);
        return chi2;
      },
      checksum, n);
  report("(c) convolution of the total map", t, n, checksum);
}

}  // namespace

// With an argument (a, b or c) only that case runs.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "a") run_evaluation("(a) sub-beam evaluation, fit mode", false);
  if (only.empty() || only == "b") run_evaluation("(b) sub-beam evaluation, output mode", true);
  if (only.empty() || only == "c") run_convolution();
  return 0;
}
