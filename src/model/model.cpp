#include "model/model.h"

#include <chrono>
#include <thread>

#include "framework/variables.h"
#include "model/layer_kit.h"
#include "support/messages.h"
#include "support/mpi_util.h"

namespace velor {

ModelState model;

void ModelState::reset() {
  if (ireq0 != MPI_REQUEST_NULL && mpi::running()) MPI_Request_free(&ireq0);
  *this = ModelState{};
}

namespace {
std::unique_ptr<ModelLayer> g_layer;
}  // namespace

void install_model_layer(std::unique_ptr<ModelLayer> layer) { g_layer = std::move(layer); }

bool model_layer_installed() { return g_layer != nullptr; }

ModelLayer& model_layer() {
  if (!g_layer)
    fatal({" ", "Error in the model layer:", "  No model layer is installed in this program.", " "},
          kLogAndOut);
  return *g_layer;
}

void slavework(int command) {
  const int n = variables.totalnumberofthreads;
  for (int r = 1; r < n; ++r) mpi::send_command(command, r);
}

void modelinit() {
  take_mpi_ranks();
  check_gradient_variation();
  model_layer().modelinit();
}

namespace {

// A worker's command receive: a test call with a short pause between polls,
// so that an idle worker leaves the processor to rank 0 (a machine may have
// fewer cores than processes). The pause grows while nothing arrives.
int wait_for_command() {
  int command = 0;
  MPI_Irecv(&command, 1, MPI_INT, 0, 0, MPI_COMM_WORLD, &model.ireq0);
  int done = 0;
  auto pause = std::chrono::microseconds(10);
  const auto longest = std::chrono::microseconds(500);
  while (true) {
    model.ierr = MPI_Test(&model.ireq0, &done, &model.istatus0);
    if (done) break;
    std::this_thread::sleep_for(pause);
    if (pause < longest) pause *= 2;
  }
  return command;
}

}  // namespace

void slaveloop() {
  take_mpi_ranks();
  ModelLayer& layer = model_layer();
  while (true) {
    switch (wait_for_command()) {
      case CommandStop: {
        int status = 0;
        layer.release(status);
        return;
      }
      case CommandBroadcast: layer.broadcastmpivariables(); break;
      case CommandCompute: layer.worker_compute(); break;
      default: break;  // CommandIdle and any other value: wait again
    }
  }
}

void modelparamfree(int& status) {
  if (model.myrank == 0) slavework(CommandStop);
  model_layer().release(status);
}

void modelcalcchifunction(int nfit, int nvec, const Array<double, 2>& parametervectorset,
                          bool storemodelvaluesflag, int ma, const Array<double, 1>& a,
                          const Array<int, 1>& ia, int colx, int nf, int nl, int ny,
                          Array<double, 1>& chi2valuesvector) {
  nvec = std::max(nvec, 0);
  BatchCall call{nfit, nvec, &parametervectorset, storemodelvaluesflag, ma, &a, &ia, colx, nf, nl,
                 ny};
  // The batch's size check covers the result vector too: it comes first.
  store_batch(call);
  if (!chi2valuesvector.allocated() || chi2valuesvector.lbound(1) > 1 ||
      chi2valuesvector.ubound(1) < nvec)
    chi2valuesvector.allocate(nvec);
  for (int v = 1; v <= nvec; ++v) chi2valuesvector(v) = 0.0;
  model_layer().evaluate_batch(call);
  for (int v = 1; v <= nvec; ++v) chi2valuesvector(v) = model.LocalChi2ValueVector(v);
}

}  // namespace velor
