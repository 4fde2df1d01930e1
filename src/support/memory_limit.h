// How much memory this process may use, and the size check of every
// allocation whose extents come from input.
//
// Under Linux overcommit an allocation that "succeeds" and is then filled
// ends in the out-of-memory killer, never in an allocation-failure message, and
// on the way the process takes the machine's memory from everybody else. So a
// size that comes from the command line, a job file or an algorithm setting is
// computed in 64 bits and compared with the memory the process may use before
// anything is allocated from it: a size check, not a try.
#pragma once

#include <cstdint>
#include <filesystem>
#include <exception>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>

namespace velor {

// The lowest of the machine's physical memory, the memory limit of the
// process's control group and the address-space limit, with what sets it.
struct MemoryLimit {
  std::uint64_t bytes = 0;
  std::string source;  // "physical memory", "control-group limit <file>", "address-space limit"
};

// Where the figure is read from; tests point it at fixture files.
struct MemorySources {
  std::uint64_t physical = 0;
  std::filesystem::path proc_cgroup = "/proc/self/cgroup";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  // Prefixed to the mount points of mountinfo (a fixture tree); empty for
  // the real file system.
  std::filesystem::path root;
  std::optional<std::uint64_t> address_space;  // RLIMIT_AS; none when unlimited
};

// The sources of this process: sysconf, /proc/self and getrlimit.
MemorySources this_process_memory_sources();

// The limit from the given sources. A control-group limit is the lowest
// "memory.max" (cgroup v2; "max" means none) or "memory.limit_in_bytes"
// (cgroup v1; the kernel's "unlimited", 2^63 rounded down to a page, and
// anything from 2^62 on, means none) of the process's group and every group
// above it that the mount shows.
MemoryLimit memory_limit(const MemorySources& sources);

// The limit of this process, read once.
const MemoryLimit& process_memory_limit();

// The bytes of one or more arrays sized from input, summed in 64 bits. A
// product or sum beyond 64 bits sticks as overflowed. A negative extent counts
// as 0, as the arrays take it.
class MemoryRequest {
 public:
  MemoryRequest() = default;
  MemoryRequest(std::initializer_list<std::int64_t> extents, std::uint64_t element_size) {
    add(extents, element_size);
  }
  MemoryRequest& add(std::initializer_list<std::int64_t> extents, std::uint64_t element_size);
  MemoryRequest& add(const MemoryRequest& other);
  static MemoryRequest of_bytes(std::uint64_t bytes) {
    MemoryRequest r;
    r.bytes_ = bytes;
    return r;
  }
  static MemoryRequest beyond_64_bits() {
    MemoryRequest r;
    r.overflowed_ = true;
    return r;
  }

  bool overflowed() const { return overflowed_; }
  std::uint64_t bytes() const { return bytes_; }
  // True when the request fits within `limit` bytes.
  bool fits(std::uint64_t limit) const { return !overflowed_ && bytes_ <= limit; }

 private:
  std::uint64_t bytes_ = 0;
  bool overflowed_ = false;
};

// An allocation refused by the size check. It is a std::bad_alloc, so every
// allocation-failure path takes it as it takes a failed allocation; line()
// is the sentence that names the input, the memory asked for and the memory
// available, for the path's message block.
class SizeRefused : public std::bad_alloc {
 public:
  explicit SizeRefused(std::string line) : line_(std::move(line)) {}
  const char* what() const noexcept override { return line_.c_str(); }
  const std::string& line() const { return line_; }

 private:
  std::string line_;
};

// "<input> asks for 64.0 GiB of memory (<what>), more than the 22.9 GiB this
// process may use (physical memory)."
std::string size_refusal_line(const std::string& input, const std::string& what, const MemoryRequest& request,
                              const MemoryLimit& limit);

// Throws SizeRefused when `request` does not fit the process's limit.
// `input` names what sized it ("Command-line value 2 (maxexplength = 2147483647)",
// "Algorithm setting 3 (= 2000000000)"), `what` the arrays.
void require_memory(const MemoryRequest& request, const std::string& input, const std::string& what);

// The refusal sentence of an allocation failure, empty for any other
// failure (a failed allocation that got past the check).
std::string refusal_line(const std::exception& e);

// "512 bytes", "3.5 MiB", "64.0 GiB".
std::string memory_text(std::uint64_t bytes);

}  // namespace velor
