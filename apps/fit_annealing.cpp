// fit-annealing: the simulated-annealing fit of a registered external model program
// over MPI; every rank runs the program for the vectors dealt to it.
#include "algorithms/driver_frame.h"
#include "algorithms/annealing/annealing_driver.h"
#include "model/external/external_layer.h"
#include "model/model.h"
#include "starter/starter.h"
#include "support/text.h"

int main(int argc, char** argv) {
  velor::install_external_layer();
  velor::set_parallelization_method_source([] { return velor::trim(velor::model.parallelizationmethod); });
  return velor::program_exit_status(velor::run_job(argc, argv, velor::annealing::mainalg, velor::slaveloop));
}
