#include "lumora/spectrum/beam_convolution.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/spectrum/spectrum_common.h"
#include "lumora/spectrum/subbeam_maps.h"
#include "support/messages.h"

namespace velor {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

// One complex nx by ny grid (x fastest, as the model's maps) with its forward
// and backward in-place plans. Plans are made when the map size changes and
// live as long as the thread, so the channel loop only executes them.
class FftGrid {
 public:
  FftGrid() = default;
  FftGrid(const FftGrid&) = delete;
  FftGrid& operator=(const FftGrid&) = delete;
  ~FftGrid() { release(); }

  void ensure(int nx, int ny) {
    if (buf_ && nx == nx_ && ny == ny_) return;
    release();
    std::lock_guard<std::mutex> lock(planner_mutex());
    buf_ = fftw_alloc_complex(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    if (!buf_) throw std::bad_alloc();
    // FFTW is row-major: the slow dimension (y) comes first.
    forward_ = fftw_plan_dft_2d(ny, nx, buf_, buf_, FFTW_FORWARD, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_2d(ny, nx, buf_, buf_, FFTW_BACKWARD, FFTW_ESTIMATE);
    nx_ = nx;
    ny_ = ny;
  }
  std::complex<double>* data() { return reinterpret_cast<std::complex<double>*>(buf_); }
  size_t size() const { return static_cast<size_t>(nx_) * static_cast<size_t>(ny_); }
  void forward() { fftw_execute(forward_); }
  void backward() { fftw_execute(backward_); }

 private:
  void release() {
    if (!buf_) return;
    std::lock_guard<std::mutex> lock(planner_mutex());
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    fftw_free(buf_);
    buf_ = nullptr;
    nx_ = ny_ = 0;
  }

  int nx_ = 0, ny_ = 0;
  fftw_complex* buf_ = nullptr;
  fftw_plan forward_ = nullptr;
  fftw_plan backward_ = nullptr;
};

// Everything the sampled beam of a range depends on.
struct BeamKey {
  int nx = 0, ny = 0, inter = 0;
  double delta = 0, telescope = 0, bmaj = 0, bmin = 0, bpa = 0, f1 = 0, f2 = 0;

  // A value that is not a number never matches, so such a beam is formed anew.
  bool same_as(const BeamKey& o) const {
    return nx == o.nx && ny == o.ny && inter == o.inter && delta == o.delta && telescope == o.telescope &&
           bmaj == o.bmaj && bmin == o.bmin && bpa == o.bpa && f1 == o.f1 && f2 == o.f2;
  }
};

struct CachedBeam {
  bool valid = false;
  BeamKey key;
  std::vector<double> transform;  // nx * ny, x fastest
};

struct ConvolutionWorkspace {
  FftGrid grid;
  std::vector<CachedBeam> beams;  // by range
  std::vector<int> pixel_config;  // per pixel: its configuration, 0 = uncovered (output mode)
  std::vector<double> values;     // per configuration (0 = background) at one channel
  std::vector<double> weights;    // per configuration (0 = background): beam weight at the map centre
};

ConvolutionWorkspace& workspace() {
  thread_local ConvolutionWorkspace ws;
  return ws;
}

BeamKey beam_key(int r, int nx, int ny) {
  const auto& lc = lumoracore;
  BeamKey k;
  k.nx = nx;
  k.ny = ny;
  k.inter = lc.interflag(r);
  k.delta = lc.sizeofpixel_deg;
  k.telescope = lc.telescopesize(r);
  k.bmaj = lc.telescopebmaj(r);
  k.bmin = lc.telescopebmin(r);
  k.bpa = lc.telescopebpa(r);
  k.f1 = lc.observationaldatalist(lc.datapointindexfreqrange(r, 1), 1);
  k.f2 = lc.observationaldatalist(lc.datapointindexfreqrange(r, 2), 1);
  return k;
}

// Forward DFT (real part) of the normalised beam of range r.
void transform_beam(int r, int nx, int ny, FftGrid& grid, std::vector<double>& out) {
  const auto& lc = lumoracore;
  const double theta = lc.telescopebpa(r) * 3.141592653589793 / 180.0;
  double fa, fb;
  if (std::fabs(lc.telescopesize(r)) > kTiny) {
    fa = fb = telescope_beam_width(r);
  } else {
    fb = lc.telescopebmin(r);
    fa = lc.telescopebmaj(r);
    if (std::fabs(fa - fb) < kTiny) fa = std::fabs(fb) > kTiny ? fb : fa;
  }
  const double sa = fa / kFwhmToSigma;
  const double sb = fb / kFwhmToSigma;
  if (!(std::fabs(sa) > 0.0) || !(std::fabs(sb) > 0.0) || !std::isfinite(sa * sb))
    unusable_beam(r, "ComputeGaussianBeamMap");
  const double c = std::cos(theta), s = std::sin(theta), s2 = std::sin(2.0 * theta);
  const double a_coef = c * c / (2.0 * (sb * sb)) + s * s / (2.0 * (sa * sa));
  const double b_coef = s2 / (4.0 * (sa * sa)) - s2 / (4.0 * (sb * sb));
  const double c_coef = s * s / (2.0 * (sb * sb)) + c * c / (2.0 * (sa * sa));
  const double norm = 6.283185307179586 * sa * sb;
  const double delta = lc.sizeofpixel_deg;

  grid.ensure(nx, ny);
  std::complex<double>* buf = grid.data();
  size_t k = 0;
  for (int j = 1; j <= ny; ++j) {
    const double y = beam_offset(j, ny) * delta;
    for (int i = 1; i <= nx; ++i, ++k) {
      const double x = beam_offset(i, nx) * delta;
      buf[k] = std::exp(-(a_coef * x * x + 2.0 * b_coef * x * y + c_coef * y * y)) / norm;
    }
  }
  grid.forward();
  out.resize(grid.size());
  for (k = 0; k < out.size(); ++k) out[k] = buf[k].real();
}

void ensure_shape(Array<double, 2>& a, int nx, int ny) {
  if (!a.allocated() || a.extent(1) != static_cast<size_t>(nx) || a.extent(2) != static_cast<size_t>(ny))
    a.allocate(nx, ny);
}

void progress(const std::string& text) {
  if (!(variables.printflag && variables.logflag)) return;
  out_stream() << '\r' << text << std::flush;
}

void opening_message(int kind) {
  if (!(variables.printflag && variables.logflag)) return;
  const std::string c = std::to_string(std::abs(kind));
  if (kind == 0) {
    out_stream() << " \n";
    progress("Compute FFT and convolution ..      ");
  } else if (kind > 0) {
    progress("Compute FFT and convolution of intensity of component " + c + " .. ");
  } else {
    progress("Compute FFT and convolution of opt. depth of component " + c + " .. ");
  }
}

void closing_message(int kind) {
  const std::string c = std::to_string(std::abs(kind));
  if (kind == 0)
    progress("Convolution of total intensity is finished!" + std::string(60, ' '));
  else if (kind > 0)
    progress("Convolution of intensity of component " + c + " is finished!" + std::string(45, ' '));
  else
    progress("Convolution of optical depth of component " + c + " is finished!" + std::string(41, ' '));
}

// Background continuum of range r at data point p.
double background_continuum(int r, int p) {
  const auto& lc = lumoracore;
  const double tbg = lc.backgroundtemperaturerange(r);
  if (!(std::fabs(tbg) > kTiny)) return 0.0;
  return tbg * std::pow(lc.observationaldatalist(p, 1) / lc.startfrequency(r), lc.temperaturesloperange(r));
}

// Per pixel its entry of the channel values (0 = uncovered), for the whole
// maps of the output mode.
void prepare_whole_maps(int nx, int ny, int nch, int numberconfig) {
  auto& lc = lumoracore;
  ConvolutionWorkspace& ws = workspace();
  if (!lc.inttotalsubbeam.allocated() || lc.inttotalsubbeam.extent(1) != static_cast<size_t>(nx) ||
      lc.inttotalsubbeam.extent(2) != static_cast<size_t>(ny) ||
      lc.inttotalsubbeam.extent(3) != static_cast<size_t>(std::max(nch, 0)))
    lc.inttotalsubbeam.allocate(nx, ny, std::max(nch, 0));
  ws.pixel_config.resize(static_cast<size_t>(nx) * static_cast<size_t>(ny));
  size_t k = 0;
  for (int y = 1; y <= ny; ++y)
    for (int x = 1; x <= nx; ++x, ++k) {
      const int n = lc.configindex(x, y);
      ws.pixel_config[k] = n < 1 || n > numberconfig ? 0 : n;
    }
}

// The whole map of channel l (values of ws.values) convolved with the beam,
// into lumoracore.inttotalsubbeam(:, :, l).
void convolve_whole_map(int l, int nx, int ny, double area, double scale) {
  auto& lc = lumoracore;
  ConvolutionWorkspace& ws = workspace();
  const size_t pixels = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  std::complex<double>* buf = ws.grid.data();
  const double* beam = lc.gausssianbeammap.data();
  for (size_t k = 0; k < pixels; ++k) buf[k] = ws.values[static_cast<size_t>(ws.pixel_config[k])] * area;
  ws.grid.forward();
  for (size_t k = 0; k < pixels; ++k) buf[k] *= beam[k];
  ws.grid.backward();
  double* plane = &lc.inttotalsubbeam(1, 1, l);
  for (size_t k = 0; k < pixels; ++k) plane[k] = (buf[k] * scale).real();
}

}  // namespace

int beam_offset(int i, int n) {
  const int half = std::max(1, n / 2);
  return i <= half ? i - 1 : i - 1 - n;
}

void computegaussianbeammap(int r, int nx, int ny) {
  auto& lc = lumoracore;
  ConvolutionWorkspace& ws = workspace();
  if (ws.beams.size() < static_cast<size_t>(r) + 1) ws.beams.resize(static_cast<size_t>(r) + 1);
  CachedBeam& cached = ws.beams[static_cast<size_t>(r)];
  const BeamKey key = beam_key(r, nx, ny);
  if (!cached.valid || !cached.key.same_as(key)) {
    cached.valid = false;
    transform_beam(r, nx, ny, ws.grid, cached.transform);
    cached.key = key;
    cached.valid = true;
  }
  ensure_shape(lc.gausssianbeammap, nx, ny);
  std::copy(cached.transform.begin(), cached.transform.end(), lc.gausssianbeammap.data());
}

void convolvemodelmap(double& chi2, Array<double, 1>& modelfunclist, int kind, int r, int nch, int nx, int ny,
                      bool store, int slot, int numberconfig, const Array<double, 2>& modelpixelspectra) {
  auto& lc = lumoracore;
  ConvolutionWorkspace& ws = workspace();
  const int first = lc.datapointindexfreqrange(r, 1);
  const int c = std::abs(kind);
  const size_t pixels = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const double area = lc.sizeofpixel_deg * lc.sizeofpixel_deg;
  const double scale = 1.0 / (static_cast<double>(nx) * static_cast<double>(ny));
  opening_message(kind);

  // The map is constant over the pixels of each configuration and the
  // convolution is linear: its value at the centre is, for every channel, the
  // sum over the configurations (and the uncovered pixels, entry 0) of their
  // value times their beam weight. The weights come from one inverse
  // transform of the beam per call; only the whole convolved maps of the
  // output mode need the transforms channel by channel.
  ws.grid.ensure(nx, ny);
  std::complex<double>* buf = ws.grid.data();
  const double* beam = lc.gausssianbeammap.data();
  for (size_t k = 0; k < pixels; ++k) buf[k] = beam[k];
  ws.grid.backward();
  const int hx = std::max(1, nx / 2), hy = std::max(1, ny / 2);
  ws.weights.assign(static_cast<size_t>(std::max(numberconfig, 0)) + 1, 0.0);
  for (int y = 1; y <= ny; ++y) {
    // Circular offset from the pixel to the centre, in the beam's layout.
    const size_t dy = static_cast<size_t>(((hy - y) % ny + ny) % ny);
    for (int x = 1; x <= nx; ++x) {
      const size_t dx = static_cast<size_t>(((hx - x) % nx + nx) % nx);
      const int n = lc.configindex(x, y);
      const size_t entry = n < 1 || n > numberconfig ? 0 : static_cast<size_t>(n);
      ws.weights[entry] += (buf[dx + dy * static_cast<size_t>(nx)] * scale).real() * area;
    }
  }

  ws.values.resize(ws.weights.size());
  // The whole convolved map is kept in output mode and whenever the run writes
  // its spectrum (the standalone program writes the map as its model cube).
  const bool whole_map = kind == 0 && (lc.alloutputfilesflag || variables.logflag);
  if (whole_map) prepare_whole_maps(nx, ny, nch, numberconfig);
  for (int l = 1; l <= nch; ++l) {
    const int p = first + l - 1;
    // Where no source lies the sky shows the background continuum, a
    // temperature; its optical depth there is 0.
    ws.values[0] = kind < 0 ? 0.0 : background_continuum(r, p);
    for (int n = 1; n <= numberconfig; ++n) {
      const size_t sn = static_cast<size_t>(n);
      if (kind == 0)
        ws.values[sn] = modelpixelspectra(n, l);
      else if (lc.configlist(n, c) == 0)
        // Component c does not cover the pixels of this configuration: they
        // carry what pixels without any source carry, not values that the
        // component left from another configuration.
        ws.values[sn] = ws.values[0];
      else if (kind > 0)
        ws.values[sn] = lc.intpercomparraysubbeam(n, l, c, slot);
      else
        ws.values[sn] = lc.taupercomparraysubbeam(n, l, c, slot);
    }
    double v = 0.0;
    for (size_t n = 0; n < ws.values.size(); ++n) v += ws.weights[n] * ws.values[n];
    if (kind == 0) {
      v = v < kChannelCap ? v : kChannelCap;  // not-a-number too
      if (store) modelfunclist(p) = v;
      const double sigma = lc.observationaldatalist(p, 3);
      const double w = sigma == 0.0 ? 1.0 : 1.0 / (sigma * sigma);
      const double diff = v - lc.observationaldatalist(p, 2);
      chi2 += diff * diff * w;
      if (whole_map) convolve_whole_map(l, nx, ny, area, scale);
    } else if (kind > 0) {
      lc.intpercomparray(p, c, slot) = v;
    } else {
      lc.taupercomparray(p, c, slot) = v;
    }
  }
  closing_message(kind);
}

}  // namespace velor
