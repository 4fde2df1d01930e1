/*
 * Runs the model layer inside one process, with the model supplied as FakeModel functions of the
 * full parameter vector. evaluate_batch reads the batch from model.GlobalParamVectorSet and deals
 * it to rank 0 alone, so each vector is evaluated and then handed to handle_vector_result before
 * the next one starts. modelinit sets the shared module state for a single process and release
 * frees it. The broadcast and worker entries do nothing because there is no other rank to talk to.
 */
#include "model/fake_layer.h"

#include <span>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "model/layer_kit.h"
#include "support/messages.h"

namespace velor {

FakeLayer::FakeLayer(FakeModel model) : model_(std::move(model)) {}

void FakeLayer::modelinit() {
  Variables& V = variables;
  V.logflag = 0;
  if (V.printflag) out_stream() << "         Initialize MPI environment .. " << std::flush;
  V.atoncefunction.allocate(Dim{0, 0}, V.numberexpfiles, V.maxcoly, V.maxexplength);
  functioncalling.numberofusedthreads = 1;
  // One process does everything, whatever the job asks for.
  V.totalnumberofthreads = 1;
  V.dontstoremodelfuncvaluesflag = 1;
  V.parallezitionmethod = 2;
  V.myrankofmpi = 0;
  if (V.printflag) out_stream() << "done!\n" << std::flush;
}

void FakeLayer::broadcastmpivariables() {}

void FakeLayer::worker_compute() {}

double FakeLayer::evaluate(int m, const Array<int, 1>& ia, int ma, Array<double, 3>& values) {
  const Variables& V = variables;
  const int nfit = V.numberfreeparameter;
  // Values are zeroed before the limit test, so a vector outside its limits hands all-zero model
  // values to the handler along with kOutsideLimitsChi2.
  values.fill(0.0);
  std::vector<double> vec(std::max(nfit, 0));
  for (int k = 1; k <= nfit; ++k) vec[k - 1] = model.GlobalParamVectorSet(m, k);
  if (!within_limits(vec, ma)) return kOutsideLimitsChi2;
  ++evaluations_;
  Array<double, 1> a(ma);
  int k = 0;
  // Free entries take the trial values in order and fixed ones take paramset row 1: ia = (1,0,1)
  // with vec (2,5) gives a = (2, paramset(1,2), 5).
  for (int i = 1; i <= ma; ++i) a(i) = ia(i) ? vec[k++] : V.paramset(1, i);
  if (model_.values) model_.values(a, values);
  if (model_.chi2) return model_.chi2(a);
  double chi2 = 0.0;
  // This sum always uses rule 1, w (y - m)^2, whatever functioncalling.detchi2 says; for example y
  // 3, m 1, e 0.5 adds 4 * 4 = 16.
  for (int f = 1; f <= V.numberexpfiles; ++f)
    for (int y = 1; y <= V.numberycolumns(f); ++y)
      for (int p = 1; p <= V.lengthexpdata(f); ++p)
        chi2 += point_chi2(V.expdatay(f, p, y), V.expdatae(f, p, y), values(f, p, y), 1);
  return chi2;
}

void FakeLayer::evaluate_batch(const BatchCall& call) {
  ++batches_;
  const Variables& V = variables;
  const Array<int, 1> ia = free_parameter_mask(call.ma);
  clear_modelfunction();
  Array<double, 3> values(std::max(V.numberexpfiles, 0), std::max(V.maxexplength, 0),
                          std::max(V.maxcoly, 0));
  // chi2 carries evaluate's result to the handler; with one rank, deal_batch calls evaluate and
  // then handle for each m in turn and never sends or receives.
  double chi2 = 0.0;
  deal_batch(
      model.totalnumparamvectors, 1, 0, [&](int m) { chi2 = evaluate(m, ia, call.ma, values); },
      [](int) {}, [](int, int) {},
      [&](int m) {
        model.LocalChi2ValueVector(m) = chi2;
        handle_vector_result(m, chi2, values, call.storemodelvaluesflag, ia, call.ma);
      });
}

void FakeLayer::release(int& status) {
  bool any = variables.free_arrays();
  any = functioncalling.free_arrays() || any;
  // status becomes 0 only when at least one array was freed; otherwise the caller's value stays.
  if (any) status = 0;
}

FakeLayer& install_fake_layer(FakeModel m) {
  auto layer = std::make_unique<FakeLayer>(std::move(m));
  // The reference is taken before ownership moves to the model module, which then keeps the layer
  // alive.
  FakeLayer& ref = *layer;
  install_model_layer(std::move(layer));
  return ref;
}

}  // namespace velor
