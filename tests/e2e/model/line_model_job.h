// A fit job of the real line model over a generated database: two frequency
// ranges around the 1-0 lines of 13CO and CO, both molecules in one distance
// layer, four free parameters of CO. Used by the MPI protocol test and the
// throughput benchmark.
#pragma once

#include <string>

#include "support/array.h"

namespace velor::testing {

// Writes the database (CO and 13CO from molecular physics) to `db_path` and
// the job into the shared modules on rank 0, as a driver leaves them before
// modelinit. With `subbeam` the CO component is offset from the beam centre,
// which needs the sub-beam description. `channels_per_range` sets the size.
void make_line_model_job(const std::string& db_path, bool subbeam, int processes,
                         int channels_per_range = 121);

// Free-parameter vectors around the job's start values: row v of the result,
// nvec rows, 4 columns (T_rot, N_tot, V_width_Gauss, V_off of CO).
Array<double, 2> line_model_vectors(int nvec);

}  // namespace velor::testing
