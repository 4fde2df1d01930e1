// The result file through which a run reports back to the front-end.
#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "starter/starter.h"
#include "support/messages.h"

namespace velor {

class OutputError : public VelorError {
 public:
  using VelorError::VelorError;
};

// The number of result sets to write: the driver's result-set count
// (argument 10, which a driver may lower) kept within the sets the starter
// allocated.
int result_sets_to_write(const JobArgs& job);

// Writes the records: the status, then per result set its parameter values
// and per file, point and y column the model value and chi-square value,
// then the parameter table. Extents come from the job arrays themselves.
void write_result(std::ostream& out, const JobArgs& job);

// Writes the result file at `path`, replacing an existing one. Throws
// OutputError naming the file when it cannot be written; a file that could
// be opened but not written whole is removed, so the front-end never reads
// a truncated result.
void write_result_file(const std::filesystem::path& path, const JobArgs& job);

// Removes the result file an earlier call of the job left at `path`, so that
// a run which stops before it writes its own leaves none for the front-end
// to take for this call's. No file there is fine; one that cannot be removed
// throws OutputError naming it.
void remove_earlier_result_file(const std::filesystem::path& path);

}  // namespace velor
