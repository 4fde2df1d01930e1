// fit-call-mpi: evaluates the parameter sets the front-end hands over with the
// built-in line model over MPI.
#include "algorithms/call/call_driver.h"
#include "algorithms/driver_frame.h"
#include "model/builtin/builtin_layer.h"
#include "model/model.h"
#include "starter/starter.h"

int main(int argc, char** argv) {
  velor::install_builtin_layer();
  return velor::program_exit_status(velor::run_job(argc, argv, velor::call::mainalg, velor::slaveloop));
}
