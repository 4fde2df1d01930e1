// Local line overlap: the frequency-sorted list of every line of a distance
// layer, built once per layer and range, and the heap sort behind it.
#pragma once

#include "lumora/spectrum/spectrum_common.h"
#include "support/array.h"

namespace velor {

// Builds lumoracore's overlap list (totalnumtransfreq, dopplershiftedtransfreq,
// dopplershiftedtransfreqindex, centralopticaldepth) for the first
// `layer_size` components of row `currdistid` of `layers`, in range `range`:
// every transition of every LTE component and of the isotopologues tied to its
// molecule, with its shifted centre and line-centre optical depth, sorted by
// frequency.
void calclocaloverlaptransfreq(int layer_size, int currdistid, int range, const EvaluationCopies& ev,
                               const Array<int, 2>& layers);

// Ascending in-place heap sort of a(1..n) that moves row j of idx (n by ncol,
// leading dimension n) with key j. Not stable: the order of equal keys is the
// one the sift-down rules below give.
void heapsort(int n, int ncol, double* a, int* idx);

// The sift-down step of heapsort: entry l sinks within positions l..r.
void siftdown(int n, int ncol, double* a, int* idx, int l, int r);

}  // namespace velor
