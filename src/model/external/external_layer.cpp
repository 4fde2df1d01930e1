#include "model/external/external_layer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "framework/external_run.h"
#include "framework/functioncalling.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "model/layer_kit.h"
#include "support/messages.h"
#include "support/mpi_util.h"

namespace velor {

namespace {

const char* const kCalcHeader = "Error in subroutine ModelCalcChiFunction:";

void real_run(int& status, int ma, std::span<const double> a, int nf, int nl, int ny, int ncolx) {
  fitfunctionatonce(status, ma, a, nf, nl, ny, ncolx);
}

// The messages of an evaluation are sized by nf, nl and ny on every rank; a
// caller whose sizes differ from the job's would leave the ranks waiting for
// messages of different lengths.
void check_batch_sizes(const BatchCall& call) {
  const Variables& V = variables;
  std::string problem;
  if (call.ma != V.parameternumber || call.nfit != V.numberfreeparameter)
    problem = "The batch has " + std::to_string(call.ma) + " parameters, " +
              std::to_string(call.nfit) + " of them free; the job has " +
              std::to_string(V.parameternumber) + " and " + std::to_string(V.numberfreeparameter) +
              ".";
  else if (call.nf != V.numberexpfiles || call.nl != V.maxexplength || call.ny != V.maxcoly)
    problem = "The batch is sized for " + std::to_string(call.nf) + " files, " +
              std::to_string(call.nl) + " points and " + std::to_string(call.ny) +
              " y columns, the job has " + std::to_string(V.numberexpfiles) + ", " +
              std::to_string(V.maxexplength) + " and " + std::to_string(V.maxcoly) + ".";
  else if (call.storemodelvaluesflag && call.nvec > 0) {
    const auto& mf = V.modelfunction;
    const bool fits = mf.allocated() && mf.lbound(1) <= 1 && mf.ubound(1) >= call.nvec &&
                      mf.ubound(2) >= V.numberexpfiles && mf.ubound(3) >= V.maxcoly &&
                      mf.ubound(4) >= V.maxexplength;
    if (!fits)
      problem = "The model values of " + std::to_string(call.nvec) +
                " vectors do not fit into the array ModelFunction.";
  }
  if (problem.empty()) return;
  Block lines{" ", kCalcHeader, "  " + problem, " "};
  Block log_lines = lines;
  log_lines.push_back("Program aborted!");
  write_block(log_lines, {Channel::Log});
  fatal(lines, {Channel::StdOut}, "", model.errorcode);
}

// Work arrays of one modelcalccore call: the parameter vector handed to the
// program and one vector's model values and per-point chi-square in the
// observed data's (file, point, y column) order.
struct CoreWork {
  Array<double, 1> a;
  Array<int, 1> ia;
  std::vector<double> vec;
  Array<double, 3> values;
  Array<double, 3> chi2s;
  double chi2 = 0.0;

  CoreWork(int ma, int nfit, int nf, int nl, int ny) {
    try {
      a.allocate(ma);
      ia.allocate(ma);
      vec.assign(static_cast<size_t>(std::max(nfit, 0)), 0.0);
      values.allocate(nf, nl, ny);
      chi2s.allocate(nf, nl, ny);
    } catch (const std::bad_alloc& e) {
      model_error_block(kCalcHeader, "Can not allocate the work arrays for thread = ",
                        "alloc_status = ", 1, refusal_line(e));
    }
  }
};

void zero_slot() {
  auto& s = variables.atoncefunction;
  if (s.allocated()) s.fill(0.0);
}

// The full parameter array of vector `vec`: free entries from the vector,
// fixed ones from the table. False when a free value lies outside its limits
// (a limit itself is inside); the walk stops there. The free-parameter mask
// stays whole: the best-sites comparison of a later vector reads it.
bool full_parameter_array(CoreWork& w, int ma) {
  const auto& ps = variables.paramset;
  w.a.fill(0.0);
  size_t k = 0;
  for (int i = 1; i <= ma; ++i) {
    if (ps(2, i) == 1.0) {
      const double v = k < w.vec.size() ? w.vec[k] : 0.0;
      ++k;
      w.a(i) = v;
      if (!(v >= ps(3, i) && v <= ps(4, i))) return false;
    } else {
      w.a(i) = ps(1, i);
    }
  }
  return true;
}

// Chi-square of the output in atoncefunction slot 0 against the observed
// data; fills both work arrays.
void chi2_of_output(CoreWork& w) {
  const Variables& V = variables;
  const int rule = functioncalling.detchi2;
  w.chi2 = 0.0;
  w.values.fill(0.0);
  w.chi2s.fill(0.0);
  for (int k = 1; k <= V.numberexpfiles; ++k)
    for (int c = 1; c <= V.numberycolumns(k); ++c)
      for (int p = 1; p <= V.lengthexpdata(k); ++p) {
        const double m = V.atoncefunction(0, k, c, p);
        w.values(k, p, c) = m;
        const double q = external_point_chi2(V.expdatay(k, p, c), V.expdatae(k, p, c), m, rule);
        w.chi2s(k, p, c) = q;
        w.chi2 += q;
      }
}

// The plan of one batch, drawn on rank 0 and sent to every rank: which
// vectors take their chi-square from the cache instead of a run.
struct RunPlan {
  Array<int, 1> cached;      // (nvec) 1: not run, the chi-square is `cachedchi2`
  Array<double, 1> cachedchi2;  // (nvec)
};

// A worker's copy of the batch and every rank's run plan; a worker checks
// both together before it allocates either (rank 0 checked its batch with the
// plan when it stored the batch).
void allocate_batch_and_plan(RunPlan& plan, int nvec, int nfit) {
  if (model.myrank != 0) {
    auto& g = model.GlobalParamVectorSet;
    g.deallocate();
    try {
      MemoryRequest r({nvec, nfit}, sizeof(double));
      r.add({nvec}, sizeof(int) + sizeof(double));
      require_batch_memory(r, nvec, "GlobalParamVectorSet and the run plan");
      g.allocate(nvec, nfit);
    } catch (const std::bad_alloc& e) {
      model_error_block(kCalcHeader, "Can not allocate variable GlobalParamVectorSet for thread = ",
                        "alloc_status = ", 1, refusal_line(e));
    }
  }
  try {
    plan.cached.allocate(nvec);
    plan.cachedchi2.allocate(nvec);
  } catch (const std::bad_alloc& e) {
    model_error_block(kCalcHeader, "Can not allocate the work arrays for thread = ", "alloc_status = ", 1,
                      refusal_line(e));
  }
}

void draw_run_plan(RunPlan& plan, int nvec, bool modelfunctionflag, const Array<int, 1>& ia,
                   int ma) {
  if (model.myrank != 0) return;
  for (int v = 1; v <= nvec; ++v) {
    double x = 0.0;
    if (cached_chi2_for(v, modelfunctionflag, ia, ma, x)) {
      plan.cached(v) = 1;
      plan.cachedchi2(v) = x;
    }
  }
}

}  // namespace

double external_point_chi2(double y, double e, double m, int detchi2) {
  const double w = e != 0.0 ? 1.0 / (e * e) : 1.0;
  switch (std::abs(detchi2)) {
    case 1: return (y - m) * (y - m) * w;
    case 2: {
      const double d = y * y - m * m;
      return d * d * w;
    }
    default: return 0.0;
  }
}

bool cached_chi2_for(int v, bool modelfunctionflag, const Array<int, 1>& ia, int ma,
                     double& chi2) {
  const Variables& V = variables;
  const int nfit = V.numberfreeparameter;
  const int lines = V.currentnumberlinescalcreduction;
  const auto& table = V.calculatedparametersets;
  // Model values are what the Levenberg-Marquardt entry asks for; the cache
  // holds none.
  if (modelfunctionflag || !V.usecalculationreduction || lines <= 0) return false;
  if (!table.allocated() || !table.contains(1, lines, nfit + 1) || !table.contains(1, 1, 1))
    return false;
  std::vector<double> vec(static_cast<size_t>(std::max(nfit, 0)));
  for (int k = 1; k <= nfit; ++k) vec[k - 1] = model.GlobalParamVectorSet(v, k);
  if (!within_limits(vec, ma)) return false;
  std::vector<double> line(vec.size());
  bool found = false;
  double x = 0.0;
  const std::span<const int> mask(ia.data(), ia.size());
  // Every line is compared, so the last of several equal lines counts.
  for (int l = 1; l <= lines; ++l) {
    for (int k = 1; k <= nfit; ++k) line[k - 1] = table(1, l, k + 1);
    int equal = 0;
    comparetwoparametersets(equal, ma, nfit, mask, line, vec);
    if (equal == 1) {
      found = true;
      x = table(1, l, 1);
    }
  }
  if (!found) return false;
  // A chi-square below the worst best site may still enter the table, which
  // then needs the vector's own model values: such a vector is run.
  const int q = V.qualitylimit;
  const auto& ps = V.bestsitesparamset;
  if (q >= 1 && ps.allocated() && ps.contains(q, 1) && beats_site(x, ps(q, 1))) return false;
  chi2 = x;
  return true;
}

ExternalLayer::ExternalLayer() : ExternalLayer(RunFn(real_run)) {}

ExternalLayer::ExternalLayer(RunFn run) : run_(std::move(run)) {}

void install_external_layer() { install_model_layer(std::make_unique<ExternalLayer>()); }

void ExternalLayer::modelinit() {
  // The job must match the run before any command is sent.
  set_process_count();
  model.parallelizationmethod = "MPI";
  start_workers(*this, "alloc_status = ");
}

void ExternalLayer::broadcastmpivariables() {
  set_local_broadcast_settings(false);
  StateWalk w(StateWalk::Mode::Broadcast);
  walk_external_state(w);
}

void walk_external_state(StateWalk& w) {
  walk_variables_scalars(w);
  walk_variables_arrays(w, 1);
  walk_functioncalling_scalars(w);
  walk_functioncalling_arrays(w);
}

void ExternalLayer::evaluate_batch(const BatchCall& call) {
  const Variables& V = variables;
  check_batch_sizes(call);
  clear_modelfunction();
  long ndata = 0;
  for (int i = 1; i <= V.numberexpfiles; ++i)
    ndata += static_cast<long>(V.numberycolumns(i)) * V.lengthexpdata(i);
  slavework(CommandCompute);
  modelcalccore(call.nfit, call.storemodelvaluesflag, static_cast<int>(ndata), call.ma, call.colx,
                call.nf, call.nl, call.ny);
  slavework(CommandIdle);
}

void ExternalLayer::worker_compute() {
  const Variables& V = variables;
  modelcalccore(V.numberfreeparameter, false, 0, V.parameternumber, V.maxcolx, V.numberexpfiles,
                V.maxexplength, V.maxcoly);
}

void ExternalLayer::release(int& status) {
  bool any = variables.free_arrays();
  any = functioncalling.free_arrays() || any;
  if (any) status = 0;
}

void ExternalLayer::modelcalccore(int nfit, bool modelfunctionflag, int ndata, int ma, int ncolx,
                                  int nf, int nl, int ny) {
  Variables& V = variables;
  CoreWork w(ma, nfit, nf, nl, ny);
  for (int i = 1; i <= ma; ++i) w.ia(i) = V.paramset(2, i) == 1.0 ? 1 : 0;

  int flag = modelfunctionflag ? 1 : 0;
  RunPlan plan;
  {
    StateWalk b(StateWalk::Mode::Broadcast);
    b.scalar("ndata", ndata);
    b.logical("modelfunctionflag", flag);
    b.logicals<1>("ia", w.ia, {Dim{1, ma}});
    b.doubles<1>("a", w.a, {Dim{1, ma}});
    b.scalar("totalnumparamvectors", model.totalnumparamvectors);
    const int nvec = std::max(model.totalnumparamvectors, 0);
    allocate_batch_and_plan(plan, nvec, nfit);
    b.doubles<2>("GlobalParamVectorSet", model.GlobalParamVectorSet, {Dim{1, nvec}, Dim{1, nfit}});
    b.doubles<2>("paramset", V.paramset, {Dim{1, 4}, Dim{1, V.parameternumber}});
    draw_run_plan(plan, nvec, flag != 0, w.ia, ma);
    b.ints<1>("cached", plan.cached, {Dim{1, nvec}});
    b.doubles<1>("cachedchi2", plan.cachedchi2, {Dim{1, nvec}});
  }
  const int nvec = std::max(model.totalnumparamvectors, 0);
  clear_modelfunction();

  auto& slot = V.atoncefunction;
  deal_batch(
      nvec, V.totalnumberofthreads, model.myrank,
      [&](int u) {
        for (int k = 1; k <= nfit; ++k) w.vec[k - 1] = model.GlobalParamVectorSet(u, k);
        if (plan.cached(u) != 0) {
          // Nothing needs this vector's model values (rank 0 made sure).
          zero_slot();
          w.values.fill(0.0);
          w.chi2s.fill(0.0);
          w.chi2 = plan.cachedchi2(u);
          return;
        }
        if (!full_parameter_array(w, ma)) {
          zero_slot();
          w.values.fill(0.0);
          w.chi2s.fill(0.0);
          w.chi2 = kOutsideLimitsChi2;
          return;
        }
        int status = 0;
        ++runs_;
        run_(status, ma, std::span<const double>(w.a.data(), w.a.size()), nf, nl, ny, ncolx);
        // The run has said which directory it kept; the whole job ends.
        if (status != 0) stop_run(1);
        chi2_of_output(w);
      },
      [&](int) {
        mpi::send_doubles(&w.chi2, 1, 0);
        mpi::send_doubles(slot.data(), slot.size(), 0);
        mpi::send_doubles(w.values.data(), w.values.size(), 0);
        mpi::send_doubles(w.chi2s.data(), w.chi2s.size(), 0);
      },
      [&](int source, int) {
        mpi::recv_doubles(&w.chi2, 1, source);
        mpi::recv_doubles(slot.data(), slot.size(), source);
        mpi::recv_doubles(w.values.data(), w.values.size(), source);
        mpi::recv_doubles(w.chi2s.data(), w.chi2s.size(), source);
      },
      [&](int v) {
        model.LocalChi2ValueVector(v) = w.chi2;
        if (flag != 0) {
          for (int p = 1; p <= nl; ++p)
            for (int c = 1; c <= ny; ++c)
              for (int k = 1; k <= nf; ++k) V.modelfunction(v, k, c, p) = slot(0, k, c, p);
          return;
        }
        update_best_sites(v, w.chi2, w.ia, ma, [&](int pos) {
          for (int c = 1; c <= ny; ++c)
            for (int p = 1; p <= nl; ++p)
              for (int k = 1; k <= nf; ++k) {
                V.bestsiteschi2values(pos, k, p, c) = w.chi2s(k, p, c);
                V.bestsitesmodelvalues(pos, k, p, c) = w.values(k, p, c);
              }
        });
      });
}

}  // namespace velor
