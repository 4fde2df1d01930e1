/*
 * Builds the local-overlap transition list of one distance layer in one frequency range. Candidate
 * molecules are visited twice in the same order: first to count their transitions, then to fill
 * each row with its Doppler-shifted frequency, a six-entry index row (range, molecule,
 * isotopologue, component, transition, fill position) and its line-centre optical depth. heapsort
 * then orders the rows by frequency and carries each index row along. centralopticaldepth is not
 * moved, so it stays in fill order and is reached through the sixth index column.
 */
#include "lumora/spectrum/line_overlap.h"

#include <new>
#include <utility>
#include <vector>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/line_profiles.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// Calls fn(c, m, i, first, last) for every contributing candidate molecule of
// the layer: components with LTE, their own molecule and, with isotopologue
// ratios, every later molecule with a non-zero ratio to it.
template <class Fn>
void for_each_candidate(int layer_size, int d, int g, const EvaluationCopies& ev,
                        const Array<int, 2>& layers, Fn&& fn) {
  const auto& lc = lumoracore;
  for (int k = 1; k <= layer_size; ++k) {
    const int c = layers(d, k);
    // Only LTE components contribute to the overlap list.
    if (!lc.lteflag(c)) continue;
    const int m = ev.copycompmoleculeindex(c);
    // Without isotopologue ratios only the component's own molecule is visited.
    const int upper = lc.isoflag ? ev.nmol : m;
    for (int i = m; i <= upper; ++i) {
      if (lc.isoflag && ev.ratio(m, i) == 0.0) continue;
      fn(c, m, i, lc.moleculardataindices(g, i, 1), lc.moleculardataindices(g, i, 2));
    }
  }
}

[[noreturn]] void allocation_failure(int n) {
  fatal({"", indent(3, "Error in subroutine CalcLocalOverlapTransFreq!"),
         indent(3, "Can not allocate the following variables:"),
         indent(5, "- CentralOpticalDepth(i, 2)"), indent(5, "- DopplerShiftedTransFreq(i)"),
         indent(5, "- DopplerShiftedTransFreqIndex(i, 6)"), "", indent(3, "Used parameter:"), "",
         indent(5, "- i = " + fmt_i(n, 8)), "", ""},
        kErrAndLog, "Program aborted! Please restart the program!");
}

}  // namespace

void calclocaloverlaptransfreq(int layer_size, int currdistid, int range, const EvaluationCopies& ev,
                               const Array<int, 2>& layers) {
  auto& lc = lumoracore;
  int total = 0;
  for_each_candidate(layer_size, currdistid, range, ev, layers,
                     [&](int, int, int, int first, int last) {
                       // A block with first below 1, or with last below first, adds nothing; the
                       // filling pass sees the same blocks and writes exactly total rows.
                       if (first > 0 && last >= first) total += last - first + 1;
                     });
  lc.totalnumtransfreq = total;
  // At least one row, so the arrays exist even for an empty list.
  const int n = total > 1 ? total : 1;
  // Reallocating in place keeps the storage of the previous layer's list, so
  // building a list costs no heap traffic once the longest one was seen.
  try {
    lc.centralopticaldepth.allocate(n, 2);
    lc.dopplershiftedtransfreq.allocate(n);
    lc.dopplershiftedtransfreqindex.allocate(n, 6);
  } catch (const std::bad_alloc&) {
    allocation_failure(n);
  }
  // An empty list leaves totalnumtransfreq at 0 and the one-row arrays unfilled.
  if (total == 0) return;

  int p = 0;
  const double vlsr = lc.globalvlsr(range);
  for_each_candidate(layer_size, currdistid, range, ev, layers,
                     [&](int c, int m, int i, int first, int last) {
                       if (first <= 0) return;
                       for (int t = first; t <= last; ++t) {
                         ++p;
                         lc.dopplershiftedtransfreq(p) =
                             (1.0 - (vlsr + ev.row(6, c)) / kSpeedOfLight) * lc.moleculardata(t, 1);
                         double n_col = ev.row(2, c);
                         const double tau = computecentralopticaldepthlte(c, t, ev.q(c, i), ev.ratio(m, i),
                                                                          ev.row(1, c), n_col);
                         // Column 6 keeps the fill position p, which after sorting leads back to
                         // the matching row of centralopticaldepth.
                         const int row[6] = {range, m, i, c, t, p};
                         for (int col = 0; col < 6; ++col) lc.dopplershiftedtransfreqindex(p, col + 1) = row[col];
                         lc.centralopticaldepth(p, 1) = tau;
                         // The same line-centre depth starts both the emission (1) and the
                         // absorption (2) column.
                         lc.centralopticaldepth(p, 2) = tau;
                       }
                     });
  // Here the arrays have exactly total rows (n equals total whenever total ≥ 1), and heapsort
  // relies on that as the stride between index columns.
  heapsort(total, 6, lc.dopplershiftedtransfreq.data(), lc.dopplershiftedtransfreqindex.data());
}

// Sorts a[0..n-1] ascending in place and applies every swap to all ncol index columns, each n long
// and stored one after another. Equal frequencies may change order. Example: a = {3, 1, 2} is
// already a heap; swapping out the maximum gives {2, 1, 3}, then {1, 2, 3}.
void heapsort(int n, int ncol, double* a, int* idx) {
  if (n <= 1) return;
  for (int l = n / 2; l >= 1; --l) siftdown(n, ncol, a, idx, l, n);
  for (int i = n; i >= 2; --i) {
    std::swap(a[0], a[i - 1]);
    for (int col = 0; col < ncol; ++col) std::swap(idx[col * n], idx[col * n + i - 1]);
    siftdown(n, ncol, a, idx, 1, i - 1);
  }
}

// Moves element l down the max-heap over positions l..r by shifting larger children up into a
// hole, then places the held value and index row once at the end. Up to 16 columns are held on the
// stack without a heap allocation.
void siftdown(int n, int ncol, double* a, int* idx, int l, int r) {
  // Positions count from 1; element j lives at a[j - 1] and idx[col * n + j - 1].
  constexpr int kSmallColumns = 16;
  int small_row[kSmallColumns];
  std::vector<int> large_row;
  int* held_row = small_row;
  if (ncol > kSmallColumns) {
    large_row.resize(static_cast<size_t>(ncol));
    held_row = large_row.data();
  }
  const double v = a[l - 1];
  for (int col = 0; col < ncol; ++col) held_row[col] = idx[col * n + l - 1];
  int hole = l;
  int j = 2 * l;
  while (j <= r) {
    // Takes the larger of the children j and j + 1 (a[j] is element j + 1).
    if (j < r && a[j] > a[j - 1]) ++j;
    // Stops once the held value is at least the larger child, which keeps the max-heap order.
    if (v >= a[j - 1]) break;
    a[hole - 1] = a[j - 1];
    for (int col = 0; col < ncol; ++col) idx[col * n + hole - 1] = idx[col * n + j - 1];
    hole = j;
    j = 2 * j;
  }
  a[hole - 1] = v;
  for (int col = 0; col < ncol; ++col) idx[col * n + hole - 1] = held_row[col];
}

}  // namespace velor
