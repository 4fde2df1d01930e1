// What every model layer shares besides the driver interface: the layer's
// error block, the process-count check, storing a batch, dealing the vectors
// over the ranks, the limit test, the per-point chi-square rule and the
// best-sites table. The built-in, external and fake layers all use these, so
// a vector's chi-square, its place among the best sites and its log line never
// depend on which layer or which rank evaluated it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "model/model.h"
#include "support/array.h"
#include "support/memory_limit.h"

namespace velor {

// The model layer's framed error block: to the fit's log (ending with
// "Program aborted!"), the same lines without it to standard output, then the
// whole run ends with a non-zero code. `detail` is followed by the rank in
// five characters and "."; the status line by the status in four. `why`, when
// not empty, is the size check's sentence naming what sized the arrays
// (refusal_line), written after the detail line.
[[noreturn]] void model_error_block(const std::string& header, const std::string& detail,
                                    const std::string& status_label, int status,
                                    const std::string& why = {});

// The memory the model layer takes on rank 0 for one batch of nvec vectors of
// nfit free values: GlobalParamVectorSet, LocalChi2ValueVector, the entry's
// chi-square vector and the run plan of a layer that consults the cache. A
// core that sizes a batch from a setting adds it to the group it checks.
MemoryRequest batch_request(std::int64_t nvec, std::int64_t nfit);

// The size check of the layer's batch arrays: throws SizeRefused naming the
// batch of nvec parameter vectors when `request` (the bytes of `arrays`) does
// not fit the memory this process may use.
void require_batch_memory(const MemoryRequest& request, std::int64_t nvec, const std::string& arrays);

// Takes this process's rank and the world size into module `model`.
void take_mpi_ranks();

// Rank 0, in modelinit: totalnumberofthreads = parallelizationflag, which must
// be at least 1 and equal the MPI world size; otherwise the run ends with a
// message naming both numbers (before any command is sent, so no rank hangs).
void set_process_count();

// The common end of a layer's modelinit on rank 0: the "Initialize MPI
// environment" line, a fresh atoncefunction (an allocation failure names
// `status_label`), one external-run thread, then command 2, the layer's
// broadcast and command 4.
void start_workers(ModelLayer& layer, const std::string& status_label);

// Rank 0, in modelinit: a gradient with a variation of 0 would divide 0 by 0.
void check_gradient_variation();

// Rank 0: stores the batch in model.totalnumparamvectors,
// model.GlobalParamVectorSet (rows 1..nvec of the caller's set, nfit columns)
// and zeroes model.LocalChi2ValueVector, reallocating both when the shape
// changes; a batch beyond the memory this process may use ends the run with
// the layer's allocation block before anything is allocated.
void store_batch(const BatchCall& call);

// Cyclic dealing of a batch: rank r evaluates vectors r + 1, r + 1 + N, ...;
// a worker sends each result right after evaluating it; rank 0 handles each
// cycle in rank order: its own vector first, then the vectors of ranks
// 1, 2, ... as it receives them.
template <class Evaluate, class Send, class Receive, class Handle>
void deal_batch(int nvec, int nranks, int rank, Evaluate evaluate, Send send, Receive receive,
                Handle handle) {
  if (nranks < 1) nranks = 1;
  for (int l = 1; l <= nvec; l += nranks) {
    const int m = l + rank;
    if (m > nvec) break;
    evaluate(m);
    if (rank != 0) {
      send(m);
      continue;
    }
    handle(m);
    const int others = std::min(l + nranks - 1, nvec) - l;
    for (int s = 1; s <= others; ++s) {
      receive(s, l + s);
      handle(l + s);
    }
  }
}

// The free-parameter mask of the job: ia(i) = 1 where paramset(2, i) is 1.
Array<int, 1> free_parameter_mask(int ma);

// True when every free value of `vec` (in parameter order) lies within its
// limits; a value equal to a limit is inside, a value that is not a number
// is outside.
bool within_limits(std::span<const double> vec, int ma);

// Per-point chi-square of the model layer: weight 1/e^2 (1 when e is 0);
// |detchi2| 1 gives w (y - m)^2, 2 gives w (y^2 - m^2), anything else 0.
double point_weight(double e);
double point_chi2(double y, double e, double m, int detchi2);

// Inserts vector m of the stored batch (model.GlobalParamVectorSet) with
// chi-square `chi2` into the best-sites table: at the first row with a
// strictly larger chi-square, unless (with more than one row) a row with
// exactly the same chi-square displays the same free values. Rows below move
// down one place, the last falls out. `fill_row(pos)` writes the per-point
// tables of the new row. Returns the row entered, 0 when none.
int update_best_sites(int m, double chi2, const Array<int, 1>& ia, int ma,
                      const std::function<void(int pos)>& fill_row);

// Handling of one evaluated vector m on rank 0, with its model values at
// (file, point, y column): stores them in modelfunction(m, ...) when
// `store` is set; otherwise keeps the best sites (per-point values by the
// chi-square rule) and leaves the values of an entering vector in
// modelfunction(1, ...).
void handle_vector_result(int m, double chi2, const Array<double, 3>& values, bool store,
                          const Array<int, 1>& ia, int ma);

// Zeroes modelfunction when it is allocated.
void clear_modelfunction();

}  // namespace velor
