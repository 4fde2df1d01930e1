// fit-annealing-mpi: the simulated-annealing fit of the built-in line model over MPI.
#include "algorithms/driver_frame.h"
#include "algorithms/annealing/annealing_driver.h"
#include "lumora/lumoracore.h"
#include "model/builtin/builtin_layer.h"
#include "model/model.h"
#include "starter/starter.h"
#include "support/text.h"

int main(int argc, char** argv) {
  velor::install_builtin_layer();
  velor::set_parallelization_method_source([] { return velor::trim(velor::lumoracore.parallelizationmethod); });
  return velor::program_exit_status(velor::run_job(argc, argv, velor::annealing::mainalg, velor::slaveloop));
}
