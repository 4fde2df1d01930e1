#include "lumora/spectrum/resampling_continuum.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/spectrum_common.h"
#include "support/numbers.h"

namespace velor {

namespace {

// A shift or splitting quotient that is not finite or does not fit an integer
// cannot locate anything: such quotients give no index and a factor of 1.
std::optional<long long> checked_trunc(double x) {
  auto v = trunc_to<int>(x);
  if (!v) return std::nullopt;
  return static_cast<long long>(*v);
}

// Standard deviation (MHz) of a line of width x (km/s) at nu.
double sigma_of(double x, double nu) { return (x / kSpeedOfLight) * nu / kFwhmToSigma; }

long long splitting_factor(double quotient) {
  const auto s = checked_trunc(quotient);
  return s && *s > 0 ? *s : 1;
}

// Channel index offset of a line shifted by voff at nu for channels of width delta.
std::optional<long long> shifted_channel(int point, double voff, double nu, double delta) {
  const auto shift = checked_trunc(((1.0 - voff / kSpeedOfLight) - 1.0) * nu / delta);
  if (!shift) return std::nullopt;
  return point + *shift;
}

// n + 3 a b, saturated at 10: only min(N, 10) sub-frequencies are ever used.
long long add_split(long long n, long long a, long long b) {
  const double sum = static_cast<double>(n) + 3.0 * static_cast<double>(a) * static_cast<double>(b);
  return sum < 10.0 ? static_cast<long long>(sum) : 10;
}

int layout(SubFrequencyList& list, long long n_total, const ResampleRequest& q) {
  const int n = static_cast<int>(std::min<long long>(n_total, kMaxSubFrequencies));
  const double step = q.width / n;
  for (int m = 1; m <= n - 1; ++m)
    list[static_cast<size_t>(m - 1)] = q.descending ? q.high - (m - 1) * std::fabs(step) : q.low + (m - 1) * step;
  list[static_cast<size_t>(n - 1)] = q.descending ? q.low : q.high;
  return n;
}

int two_point_list(SubFrequencyList& list, const ResampleRequest& q) {
  list[0] = q.descending ? q.high : q.low;
  list[1] = q.descending ? q.low : q.high;
  return 2;
}

long long count_all_molecules(int j, const AllMoleculeLineCounts* counts) {
  if (counts) return counts->per_point[static_cast<size_t>(j)];
  const auto& ntf = lumoracore.numtransfreqperobsfreq;
  long long s = 0;
  for (long m = 1; m <= static_cast<long>(ntf.extent(1)); ++m) s += ntf(m, j);
  return s;
}

[[gnu::noinline]] int overlap_split(SubFrequencyList& list, const ResampleRequest& q, double nu,
                                    const AllMoleculeLineCounts* counts) {
  const auto& lc = lumoracore;
  if (q.position != q.layer_size && lc.tbflag(q.range)) return 0;
  long long n = 2;
  const auto j1 = shifted_channel(q.point, q.min_voff, nu, q.width);
  const auto j2 = shifted_channel(q.point, q.max_voff, nu, q.width);
  const auto t = checked_trunc(q.width / sigma_of(q.min_width, nu));
  const long long s = t && 2 * *t > 0 ? 2 * *t : 1;
  if (j1 && j2) {
    const long long lo = std::max<long long>(std::min(*j1, *j2), 1);
    const long long hi = std::min<long long>(std::max(*j1, *j2), lc.totalnumberdatapoints);
    // Only min(N, 10) is used, so the sum may stop once it is reached.
    for (long long j = lo; j <= hi && n < 10; ++j) {
      const long long lines = count_all_molecules(static_cast<int>(j), counts);
      if (lines > 0) n = add_split(n, s, lines);
    }
  }
  return layout(list, n, q);
}

// The split of a channel whose shifted channel j0 has `lines` transitions of
// the component's molecule.
[[gnu::noinline]] int split_near_lines(SubFrequencyList& list, const ResampleRequest& q, double nu, long long j0,
                                       long long lines) {
  const auto& ntf = lumoracore.numtransfreqperobsfreq;
  const int ndata = lumoracore.totalnumberdatapoints;
  const long long s = splitting_factor(q.width / sigma_of(q.line_width, nu));
  long long n = add_split(2, s, lines);
  for (long long j : {j0 - 2, j0 - 1, j0 + 1, j0 + 2})
    if (j >= 1 && j <= ndata && ntf(q.molecule, j) > 0) n = add_split(n, s, 1);
  return layout(list, n, q);
}

int own_molecule_split(SubFrequencyList& list, const ResampleRequest& q, double nu) {
  const auto& lc = lumoracore;
  const auto& ntf = lc.numtransfreqperobsfreq;
  const int ndata = lc.totalnumberdatapoints;
  const auto j0 = shifted_channel(q.point, q.voff, nu, q.width);
  if (!j0 || *j0 < 1 || *j0 > ndata || q.molecule < 1 || q.molecule > static_cast<int>(ntf.extent(1)))
    return two_point_list(list, q);
  const long long lines = ntf(q.molecule, *j0);
  if (lines <= 0) return two_point_list(list, q);
  return split_near_lines(list, q, nu, *j0, lines);
}

}  // namespace

void AllMoleculeLineCounts::build() {
  const auto& lc = lumoracore;
  const auto& ntf = lc.numtransfreqperobsfreq;
  per_point.assign(static_cast<size_t>(std::max(lc.totalnumberdatapoints, 0)) + 1, 0);
  if (!ntf.allocated()) return;
  const long npoints = std::min<long>(static_cast<long>(ntf.extent(2)), lc.totalnumberdatapoints);
  for (long j = 1; j <= npoints; ++j) {
    long long s = 0;
    for (long m = 1; m <= static_cast<long>(ntf.extent(1)); ++m) s += ntf(m, j);
    per_point[static_cast<size_t>(j)] = s;
  }
}

int resamplechannel(SubFrequencyList& list, const ResampleRequest& q, const AllMoleculeLineCounts* counts) {
  // Only the first ten entries are ever written, so clearing them clears the list.
  std::fill(list.begin(), list.begin() + kMaxSubFrequencies, 0.0);
  const double nu = lumoracore.observationaldatalist(q.point, 1);
  if (lumoracore.localoverlapflag) return overlap_split(list, q, nu, counts);
  return own_molecule_split(list, q, nu);
}

void phencontdescription(double& value, double nu, const double p[6]) {
  const double f = p[0];
  if (f == 1.0) {
    value += p[1] * std::sin(nu * p[2] + p[3]) + p[4] * std::cos(nu * p[2] + p[5]);
  } else if (f == 2.0) {
    const double x = kHOverK * nu;
    value += x / (expsave_inline(x / p[1]) - 1.0);
  } else if (f == 3.0) {
    if (p[4] == 0.0 || (p[1] <= nu && nu <= p[4])) value += p[2] * std::pow(nu / p[1], p[3]);
  }
}

}  // namespace velor
