/*
 * Evaluates one frequency range in the sub-beam description. createpixelmap condenses the range's
 * map into pixel configurations. calcmodelpixelspectrum computes one spectrum per configuration,
 * and the loop stores each as a row of a (configuration, channel) table. convolvemodelmap
 * convolves that table with the beam map into the range's spectrum and chi-square.
 * configuration_layers gives each configuration the distance layers of its own components only.
 * The table and layer arrays live in per-thread storage reused from call to call. In output mode
 * (lumoracore.alloutputfilesflag), per-configuration results are also copied into lumoracore and
 * every component and isotopologue slot is convolved as well.
 */
#include "lumora/spectrum/subbeam_evaluation.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/spectrum/beam_convolution.h"
#include "lumora/spectrum/isotopologue_slots.h"
#include "lumora/spectrum/subbeam_maps.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// Storage of the range loop, kept from call to call.
struct SubBeamStorage {
  // Sized on every call by prepare_pixel_spectra to the current range's configuration and channel
  // counts.
  Array<double, 2> modelpixelspectra;  // (configurations, channels)
  // Row i lists the components of distance layer i for the configuration being computed; filled by
  // configuration_layers.
  Array<int, 2> layers;                // (components, components)
  // Isotopologue slots of one component, refilled by isotopologue_slots for each component in
  // output mode.
  std::vector<int> slots;
};

SubBeamStorage& storage() {
  // thread_local: each thread evaluating ranges gets its own storage, and repeated calls on one
  // thread reuse its arrays.
  thread_local SubBeamStorage s;
  return s;
}

// Eight-wide integer for the parameter lines of allocation messages.
std::string i8(long long v) { return fmt_i(v, 8); }

// The block carries the requested sizes into the report of a failed allocation.
void prepare_pixel_spectra(Array<double, 2>& spectra, int numberconfig, int nch) {
  allocate_or_stop(spectra,
                   {" ", indent(3, "Error in subroutine CreatePixelMap!"),
                    indent(3, "Can not allocate variable ModelPixelSpectra(NumberConfig, LocalNumFreqPoints)!"), " ",
                    indent(3, "Used parameters:"), " ", indent(5, "- NumberConfig = " + i8(numberconfig)),
                    indent(5, "- LocalNumFreqPoints = " + i8(nch)), " ", " "},
                   numberconfig, nch);
}

void prepare_output_arrays(int numberconfig, int nch, int j, int iso, int nx, int ny) {
  auto& lc = lumoracore;
  const Block failure{" ",
                      indent(3, "Error in subroutine CreatePixelMap!"),
                      indent(3, "Can not allocate the following variables:"),
                      indent(5, "- IntPerCompArraySubBeam(NumberConfig, LocalNumFreqPoints, j, MaxNumIso)"),
                      indent(5, "- TauPerCompArraySubBeam(NumberConfig, LocalNumFreqPoints, j, MaxNumIso)"),
                      indent(5, "- IntTotalSubBeam(NumberModelPixelXX, NumberModelPixelYY, LocalNumFreqPoints)"),
                      indent(5, "- ModelSpectrumPixel(NumberConfig, LocalNumFreqPoints)"),
                      " ",
                      indent(3, "Used parameters:"),
                      " ",
                      indent(5, "- NumberConfig = " + i8(numberconfig)),
                      indent(5, "- LocalNumFreqPoints = " + i8(nch)),
                      indent(5, "- j = " + i8(j)),
                      indent(5, "- MaxNumIso = " + i8(iso)),
                      indent(5, "- NumberModelPixelXX = " + i8(nx)),
                      indent(5, "- NumberModelPixelYY = " + i8(ny)),
                      " ",
                      " "};
  // The caller passes j = max(ncomp, 1), so the component extent is never zero; the
  // total-intensity map is (x pixel, y pixel, channel).
  allocate_or_stop(lc.intpercomparraysubbeam, failure, numberconfig, nch, j, iso);
  allocate_or_stop(lc.taupercomparraysubbeam, failure, numberconfig, nch, j, iso);
  allocate_or_stop(lc.inttotalsubbeam, failure, nx, ny, nch);
  allocate_or_stop(lc.modelspectrumpixel, failure, numberconfig, nch);
}

// Keeps the per-component results of configuration n for the convolution.
void keep_configuration_outputs(int n, int first, int nch, int ncomp) {
  auto& lc = lumoracore;
  const int iso = lc.maxnumiso;
  for (int s = 1; s <= iso; ++s)
    for (int c = 1; c <= ncomp; ++c)
      for (int l = 1; l <= nch; ++l) {
        // Local channel l of the range is global index first + l - 1: with first = 101 and nch =
        // 3, local channel 2 reads global 102. The full-list arrays are read as configuration n's
        // computation left them, which is why the caller runs this inside its loop before the next
        // configuration.
        lc.intpercomparraysubbeam(n, l, c, s) = lc.intpercomparray(first + l - 1, c, s);
        lc.taupercomparraysubbeam(n, l, c, s) = lc.taupercomparray(first + l - 1, c, s);
      }
}

void progress(const std::string& text) {
  // Both flags must be set. The leading carriage return and the trailing spaces the callers append
  // overwrite whatever the current terminal line shows.
  if (variables.printflag && variables.logflag) out_stream() << '\r' << text << '\n' << std::flush;
}

}  // namespace

int configuration_layers(int n, int ncomp, Array<int, 2>& layers) {
  const auto& lc = lumoracore;
  // At least one row and column even with no components. An array of the right shape is only
  // cleared; otherwise it is allocated anew.
  const int ext = std::max(ncomp, 1);
  if (!layers.allocated() || layers.extent(1) != static_cast<size_t>(ext) ||
      layers.extent(2) != static_cast<size_t>(ext))
    layers.allocate(ext, ext);
  else
    layers.fill(0);
  int nlayers = 0;
  // Row d of distanceorderingarray lists the components at distance d, ended by a 0. Components
  // outside 1..ncomp or absent from configuration n are skipped, and a layer gets a row only once
  // its first kept component appears. Example: rows (1,3,0) and (2,0), with configuration n
  // holding components 2 and 3, give layer 1 = (3) and layer 2 = (2), and the function returns 2.
  for (int d = 1; d <= lc.numberdistances; ++d) {
    int count = 0;
    for (int col = 1; col <= ncomp; ++col) {
      const int c = lc.distanceorderingarray(d, col);
      if (c == 0) break;
      if (c < 1 || c > ncomp || lc.configlist(n, c) == 0) continue;
      if (++count == 1) ++nlayers;
      layers(nlayers, count) = c;
    }
  }
  return nlayers;
}

void evaluate_sub_beam_range(double& chi2, Array<double, 1>& modelfunclist, const EvaluationCopies& ev, int l,
                             int modelfunctionflag, SpectrumWorkspace& ws) {
  auto& lc = lumoracore;
  SubBeamStorage& st = storage();
  const int nx = lc.numbermodelpixelxx;
  const int ny = lc.numbermodelpixelyy;
  // Columns 1 and 2 of datapointindexfreqrange hold the range's first and last index in the full
  // data list; nch counts its channels.
  const int first = lc.datapointindexfreqrange(l, 1);
  const int last = lc.datapointindexfreqrange(l, 2);
  const int nch = last - first + 1;
  const bool output = lc.alloutputfilesflag;

  // Fills layermap, configlist and configindex for this range; configuration_layers reads
  // configlist, so this must come before the loop.
  const int numberconfig =
      createpixelmap(l, ev.ncomp, nx, ny, ev.copylumoraparameter, ev.copycompmoleculeindex);
  prepare_pixel_spectra(st.modelpixelspectra, numberconfig, nch);
  if (output) prepare_output_arrays(numberconfig, nch, std::max(ev.ncomp, 1), lc.maxnumiso, nx, ny);

  for (int n = 1; n <= numberconfig; ++n) {
    PixelSpectrumRange pr;
    pr.first = first;
    pr.last = last;
    pr.range = l;
    pr.config = n;
    pr.numberconfig = numberconfig;
    // nlayers is the number of filled rows in st.layers for configuration n.
    pr.nlayers = configuration_layers(n, ev.ncomp, st.layers);
    // A pixel spectrum is an intermediate result: only the convolved
    // spectrum counts in the chi-square.
    double scratch = 0.0;
    calcmodelpixelspectrum(scratch, modelfunclist, ev, pr, st.layers, ws);
    // Configuration n's spectrum comes back in the range's slice of modelfunclist, which the next
    // configuration uses again, so it is copied into row n at once.
    for (int k = 1; k <= nch; ++k) st.modelpixelspectra(n, k) = modelfunclist(first + k - 1);
    if (output) {
      for (int k = 1; k <= nch; ++k) lc.modelspectrumpixel(n, k) = st.modelpixelspectra(n, k);
      keep_configuration_outputs(n, first, nch, ev.ncomp);
    }
  }
  // Printed only when at least one configuration existed, and still subject to the print and log
  // flags.
  if (numberconfig >= 1) progress("Computation of pixel spectra finished!" + std::string(55, ' '));

  // Even without any covered pixel the range is convolved (its map is the
  // background alone) and counted, so a fit cannot shed the residuals of a
  // range by moving every source off the map.
  // The convolution's work arrays (the FFT grid, the beam, the whole maps of
  // the output mode) are sized by the model map.
  const Block failure{" ",
                      indent(3, "Error in subroutine ConvolveModelMap!"),
                      indent(3, "Can not allocate the work arrays of the beam convolution!"),
                      " ",
                      indent(3, "Used parameters:"),
                      " ",
                      indent(5, "- NumModelPixelXX = " + i8(nx)),
                      indent(5, "- NumModelPixelYY = " + i8(ny)),
                      indent(5, "- LocalNumFreqPoints = " + i8(nch)),
                      " ",
                      " "};
  allocating_or_stop(failure, [&] {
    // The beam map of range l is built before any convolution of the range.
    computegaussianbeammap(l, nx, ny);
    // Component index 0 with the caller's modelfunctionflag yields the range's spectrum and its
    // chi-square contribution.
    convolvemodelmap(chi2, modelfunclist, 0, l, nch, nx, ny, modelfunctionflag != 0, 0, numberconfig,
                     st.modelpixelspectra);
    if (!output) return;
    // Output mode only: for each component and each of its isotopologue slots, two further
    // convolutions with index c and -c, neither writing the model function.
    for (int c = 1; c <= ev.ncomp; ++c) {
      isotopologue_slots(ev, c, st.slots);
      for (int slot = 1; slot <= static_cast<int>(st.slots.size()); ++slot) {
        convolvemodelmap(chi2, modelfunclist, c, l, nch, nx, ny, false, slot, numberconfig, st.modelpixelspectra);
        convolvemodelmap(chi2, modelfunclist, -c, l, nch, nx, ny, false, slot, numberconfig, st.modelpixelspectra);
      }
    }
  });
  // The closing progress line appears only in output mode.
  if (!output) return;
  progress("Convolution is finished!" + std::string(63, ' '));
}

}  // namespace velor
