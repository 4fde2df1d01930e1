/*
 * Gathers the helpers every model layer runs around its evaluations on rank 0. These are the
 * set-up checks that end the run with framed error blocks, storing the incoming batch in module
 * model, the limit test and the per-point chi-square rule, and the best-sites table.
 * handle_vector_result ties the last part together: a vector's model values go either into
 * modelfunction or, through update_best_sites and move_site, into the best-sites tables.
 * store_batch has to run first, because update_best_sites reads the vector back from
 * model.GlobalParamVectorSet.
 */
#include "model/layer_kit.h"

#include <cmath>
#include <new>

#include "framework/functioncalling.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/mpi_util.h"
#include "support/text.h"

namespace velor {

void model_error_block(const std::string& header, const std::string& detail,
                       const std::string& status_label, int status, const std::string& why) {
  Block lines{" ", header};
  // The rank follows the detail text in five characters, so each rank's message names which
  // process failed.
  add_allocation_lines(lines, 2, detail + fmt_i(model.myrank, 5) + ".", why);
  lines.insert(lines.end(), {" ", status_label + fmt_i(status, 4), " "});
  Block log_lines = lines;
  log_lines.push_back("Program aborted!");
  write_block(log_lines, {Channel::Log});
  write_block(lines, {Channel::StdOut});
  // Ends the whole run with model.errorcode after both channels have been written.
  stop_run(model.errorcode);
}

void take_mpi_ranks() {
  model.myrank = mpi::world_rank();
  model.nsize = mpi::world_size();
}

void set_process_count() {
  take_mpi_ranks();
  // The job's requested count becomes the process count, and it is checked against the world size
  // just taken.
  variables.totalnumberofthreads = variables.parallelizationflag;
  const int n = variables.totalnumberofthreads;
  // Passes only when n is at least 1 and matches exactly; for example a job asking for 4 on a
  // 2-process run stops with both numbers named.
  if (n >= 1 && n == model.nsize) return;
  Block lines{" ", "Error in subroutine ModelInit:"};
  if (n < 1) {
    lines.push_back("  The job asks for " + std::to_string(n) +
                    " processes; at least one process is needed.");
  } else {
    lines.push_back("  The job asks for " + std::to_string(n) + " processes, but the run has " +
                    std::to_string(model.nsize) + " MPI processes.");
    lines.push_back("  Please start the program with exactly " + std::to_string(n) +
                    " processes.");
  }
  lines.push_back(" ");
  // The log copy alone gets "Program aborted!" and is written before fatal prints the plain lines
  // and ends the run.
  Block log_lines = lines;
  log_lines.push_back("Program aborted!");
  write_block(log_lines, {Channel::Log});
  fatal(lines, {Channel::StdOut}, "", model.errorcode);
}

void check_gradient_variation() {
  if (!variables.gradientflag) return;
  const double g = functioncalling.gradientvariationvalue;
  // Rejects 0, NaN and infinities, since any of these would give no usable finite-difference step;
  // a run without gradients skips the test.
  if (g != 0.0 && std::isfinite(g)) return;
  Block lines{" ", "Error in subroutine ModelInit:",
              "  The gradient variation value is " + trim(fmt_es(g, 25, 15)) +
                  ": no finite-difference step can be taken.",
              "  Please give a non-zero value of variation.", " "};
  Block log_lines = lines;
  log_lines.push_back("Program aborted!");
  write_block(log_lines, {Channel::Log});
  fatal(lines, {Channel::StdOut}, "", model.errorcode);
}

MemoryRequest batch_request(std::int64_t nvec, std::int64_t nfit) {
  MemoryRequest r;
  // Each entry names the array extents and the bytes per element of one array counted in the
  // request.
  r.add({nvec, nfit}, sizeof(double));                   // GlobalParamVectorSet
  r.add({nvec}, 2 * sizeof(double));                     // LocalChi2ValueVector, the entry's result
  r.add({nvec}, sizeof(int) + sizeof(double));           // the run plan
  return r;
}

void require_batch_memory(const MemoryRequest& request, std::int64_t nvec, const std::string& arrays) {
  require_memory(request, "A batch of " + std::to_string(nvec) + " parameter vectors", arrays);
}

void store_batch(const BatchCall& call) {
  const int nvec = std::max(call.nvec, 0);
  const int nfit = variables.numberfreeparameter;
  model.totalnumparamvectors = nvec;
  auto& g = model.GlobalParamVectorSet;
  auto& c = model.LocalChi2ValueVector;
  // The arrays are reused only when both the shape and the lower bounds of 1 still match the new
  // batch.
  const bool same = g.allocated() && c.allocated() && g.lbound(1) == 1 && g.lbound(2) == 1 &&
                    g.extent(1) == static_cast<size_t>(nvec) &&
                    g.extent(2) == static_cast<size_t>(std::max(nfit, 0)) &&
                    c.extent(1) == static_cast<size_t>(nvec);
  if (!same) {
    // Whichever of the two is allocated is released; both are made anew.
    g.deallocate();
    c.deallocate();
    // A std::bad_alloc from the check or from either allocation ends the run through
    // model_error_block with status 1.
    try {
      require_batch_memory(batch_request(nvec, nfit), nvec,
                           "GlobalParamVectorSet and LocalChi2ValueVector of " + std::to_string(nfit) +
                               " free values each");
      g.allocate(nvec, nfit);
      c.allocate(nvec);
    } catch (const std::bad_alloc& e) {
      model_error_block("Error in subroutine ModelCalcChiFunction:",
                        "Can not allocate variables GlobalParamVectorSet and "
                        "LocalChi2ValueVector for thread = ",
                        "alloc_status = ", 1, refusal_line(e));
    }
  }
  const auto& set = *call.parametervectorset;
  for (int k = 1; k <= nfit; ++k)
    for (int v = 1; v <= nvec; ++v) g(v, k) = set(v, k);
  // Chi-squares start at 0 for every batch, including when the arrays are reused.
  c.fill(0.0);
}

Array<int, 1> free_parameter_mask(int ma) {
  Array<int, 1> ia(std::max(ma, 0));
  // Only an exact 1.0 in paramset row 2 marks a free parameter; an ma of 0 or less gives an empty
  // mask.
  for (int i = 1; i <= ma; ++i) ia(i) = variables.paramset(2, i) == 1.0 ? 1 : 0;
  return ia;
}

bool within_limits(std::span<const double> vec, int ma) {
  const auto& ps = variables.paramset;
  size_t k = 0;
  for (int i = 1; i <= ma; ++i) {
    // vec holds only the free values, so fixed parameters are skipped and the k-th free value is
    // checked against the limits of its full index i.
    if (ps(2, i) != 1.0) continue;
    // A vec shorter than the number of free parameters leaves the remaining ones unchecked, and
    // the result is still true.
    if (k >= vec.size()) break;
    const double v = vec[k++];
    if (std::isnan(v) || ps(3, i) > v || v > ps(4, i)) return false;
  }
  return true;
}

// For example e = 0.5 gives w = 4, and e = 0 gives w = 1 instead of a division by zero.
double point_weight(double e) { return e != 0.0 ? 1.0 / (e * e) : 1.0; }

double point_chi2(double y, double e, double m, int detchi2) {
  const double w = point_weight(e);
  // detchi2 of -1 and 1 choose the same rule; for example y 3, m 1, e 0.5 gives 16 for rule 1 and
  // 4 * (9 - 1) = 32 for rule 2.
  switch (std::abs(detchi2)) {
    case 1: return w * ((y - m) * (y - m));
    case 2: return w * (y * y - m * m);
    default: return 0.0;
  }
}

namespace {

// Copies row `from` of the three best-sites tables to row `to`.
void move_site(int from, int to) {
  auto& ps = variables.bestsitesparamset;
  for (long k = ps.lbound(2); k <= ps.ubound(2); ++k) ps(to, k) = ps(from, k);
  // The per-point tables are copied only when allocated, so the parameter table can stand alone.
  for (auto* t : {&variables.bestsitesmodelvalues, &variables.bestsiteschi2values}) {
    if (!t->allocated()) continue;
    for (long y = t->lbound(4); y <= t->ubound(4); ++y)
      for (long p = t->lbound(3); p <= t->ubound(3); ++p)
        for (long f = t->lbound(2); f <= t->ubound(2); ++f) (*t)(to, f, p, y) = (*t)(from, f, p, y);
  }
}

}  // namespace

int update_best_sites(int m, double chi2, const Array<int, 1>& ia, int ma,
                      const std::function<void(int pos)>& fill_row) {
  const int q = variables.qualitylimit;
  const int nfit = variables.numberfreeparameter;
  auto& ps = variables.bestsitesparamset;
  // With no quality rows or no table, nothing is entered and fill_row is never called.
  if (q < 1 || !ps.allocated()) return 0;
  int pos = 0;
  // Column 1 of each row holds its chi-square, and columns 2..nfit+1 hold the free values.
  for (int r = 1; r <= q; ++r)
    if (beats_site(chi2, ps(r, 1))) {
      pos = r;
      break;
    }
  if (pos == 0) return 0;
  std::vector<double> v(std::max(nfit, 0));
  for (int k = 1; k <= nfit; ++k) v[k - 1] = model.GlobalParamVectorSet(m, k);
  // The duplicate test runs only with more than one row: a row with exactly the same chi-square
  // whose free values compare equal blocks the entry.
  if (q > 1) {
    std::vector<double> other(v.size());
    for (int j = 1; j <= q; ++j) {
      if (ps(j, 1) != chi2) continue;
      for (int k = 1; k <= nfit; ++k) other[k - 1] = ps(j, k + 1);
      int equal = 0;
      comparetwoparametersets(equal, ma, nfit, std::span<const int>(ia.data(), ia.size()), other,
                              v);
      if (equal == 1) return 0;
    }
  }
  // The rows are moved bottom-up so each one is copied before it is overwritten; with q 3 and pos
  // 2, row 2 moves to row 3 and the old row 3 is lost; with pos equal to q nothing moves.
  for (int j = q - 1; j >= pos; --j) move_site(j, j + 1);
  ps(pos, 1) = chi2;
  for (int k = 1; k <= nfit; ++k) ps(pos, k + 1) = v[k - 1];
  // The chi-square and the free values are written first, then the caller fills the per-point
  // tables of the same row.
  fill_row(pos);
  return pos;
}

void clear_modelfunction() {
  if (variables.modelfunction.allocated()) variables.modelfunction.fill(0.0);
}

void handle_vector_result(int m, double chi2, const Array<double, 3>& values, bool store,
                          const Array<int, 1>& ia, int ma) {
  Variables& V = variables;
  // Storing the model values replaces best-site keeping entirely for this vector; note that
  // modelfunction is indexed (m, file, y, point) while values is indexed (file, point, y).
  if (store) {
    for (int f = 1; f <= V.numberexpfiles; ++f)
      for (int y = 1; y <= V.numberycolumns(f); ++y)
        for (int p = 1; p <= V.lengthexpdata(f); ++p) V.modelfunction(m, f, y, p) = values(f, p, y);
    return;
  }
  update_best_sites(m, chi2, ia, ma, [&](int pos) {
    // Unlike FakeLayer's own sum, the per-point chi-square here follows functioncalling.detchi2.
    const int rule = functioncalling.detchi2;
    for (int f = 1; f <= V.numberexpfiles; ++f)
      for (int y = 1; y <= V.numberycolumns(f); ++y)
        for (int p = 1; p <= V.lengthexpdata(f); ++p) {
          const double mv = values(f, p, y);
          V.bestsiteschi2values(pos, f, p, y) =
              point_chi2(V.expdatay(f, p, y), V.expdatae(f, p, y), mv, rule);
          V.bestsitesmodelvalues(pos, f, p, y) = mv;
          // Only an entering vector overwrites modelfunction row 1, so that row holds the values
          // of the latest entry.
          if (V.modelfunction.allocated()) V.modelfunction(1, f, y, p) = mv;
        }
  });
}

void start_workers(ModelLayer& layer, const std::string& status_label) {
  Variables& V = variables;
  if (V.printflag) out_stream() << "         Initialize MPI environment .. " << std::flush;
  try {
    // Released and allocated anew, so a size change between runs takes effect.
    V.atoncefunction.deallocate();
    V.atoncefunction.allocate(Dim{0, 0}, V.numberexpfiles, V.maxcoly, V.maxexplength);
  } catch (const std::bad_alloc& e) {
    model_error_block("Error in subroutine ModelInit:", "Can not allocate variable AtOnceFunction for thread = ",
                      status_label, 1, refusal_line(e));
  }
  functioncalling.numberofusedthreads = 1;
  // The broadcast command goes out before the layer's own broadcast, and the idle command only
  // after it has finished.
  slavework(CommandBroadcast);
  layer.broadcastmpivariables();
  if (V.printflag) out_stream() << "done!\n" << std::flush;
  slavework(CommandIdle);
}

}  // namespace velor
