// Partition functions of the model's molecules on the 110-temperature grid,
// loaded from the spectroscopic database.
#pragma once

namespace velor {

// Fills lumoracore.molnamepartfunc, lumoracore.lgq (log10 Q, one column per
// molecule of the molecule list) and numbermoleculepartfunc. status: 0 on
// success, 1 after an error block has been written.
void getpartitionfunction(int& status);

// True when the partition-function table holds a row for molecule m of the
// molecule list (after getpartitionfunction).
bool has_partition_function(int m);

}  // namespace velor
