// spectrum-model: computes the built-in line model once, without MPI.
#include "standalone/main_program.h"

int main(int argc, char** argv) { return velor::spectrum_model_main(argc, argv); }
