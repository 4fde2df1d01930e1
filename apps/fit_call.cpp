// fit-call: evaluates the parameter sets the front-end hands over with a
// registered external model program over MPI; every rank runs the program for
// the sets dealt to it.
#include "algorithms/call/call_driver.h"
#include "algorithms/driver_frame.h"
#include "model/external/external_layer.h"
#include "model/model.h"
#include "starter/starter.h"

int main(int argc, char** argv) {
  velor::install_external_layer();
  return velor::program_exit_status(velor::run_job(argc, argv, velor::call::mainalg, velor::slaveloop));
}
