/*
 * Works out how many bytes this process may use, as the lowest of physical memory, the cgroup v2
 * and v1 memory limits of its group and the groups above it, and the address-space rlimit, and
 * refuses sizes beyond that. this_process_memory_sources fills the machine and rlimit sizes,
 * memory_limit combines them with the limits found through the mountinfo, cgroup and root paths in
 * MemorySources, and process_memory_limit computes that once per process. MemoryRequest sums array
 * sizes while recording 64-bit overflow. require_memory and detail::check_array_bytes throw
 * SizeRefused with a line from size_refusal_line that names the need, the limit and its source.
 */
#include "support/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace velor {

namespace {

namespace fs = std::filesystem;

// cgroup v1 writes "no limit" as the largest page-aligned signed 64-bit
// value; nothing from 2^62 on is a limit a machine has.
constexpr std::uint64_t kNoV1Limit = std::uint64_t{1} << 62;

// Reads only the first blank-separated word. There is no value for a missing file, for "max" (the
// v2 spelling of no limit), for any non-digit, or for a number past 2^64-1; "536870912" gives
// 536870912.
std::optional<std::uint64_t> read_limit_file(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!in || !(in >> word) || word == "max") return std::nullopt;
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : word) {
    if (__builtin_mul_overflow(v, std::uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// mountinfo writes blanks and a few other characters as \ooo.
std::string unescape_mount_path(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash and three octal digits become one character: "\040" decodes through base-8 stoi
    // to a blank.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct CgroupMount {
  fs::path root;         // the group the mount shows at its mount point
  fs::path mount_point;
};

bool has_option(const std::string& options, const std::string& name) {
  std::istringstream in(options);
  std::string opt;
  while (std::getline(in, opt, ','))
    if (opt == name) return true;
  return false;
}

// The first cgroup2 mount, or the first cgroup (v1) mount with the memory
// controller.
std::optional<CgroupMount> find_mount(const fs::path& mountinfo, bool v2) {
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (fields >> w) f.push_back(w);
    size_t dash = 0;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // A mountinfo line has the mount root in field 3 and the mount point in field 4, then optional
    // fields up to "-", then type, source and super options. A line with fewer than five fields
    // before "-", or without type and source after it, is skipped.
    if (dash < 5 || dash + 2 >= f.size()) continue;
    const std::string& type = f[dash + 1];
    const std::string super = dash + 3 < f.size() ? f[dash + 3] : std::string();
    const bool match = v2 ? type == "cgroup2" : (type == "cgroup" && has_option(super, "memory"));
    if (match) return CgroupMount{unescape_mount_path(f[3]), unescape_mount_path(f[4])};
  }
  return std::nullopt;
}

// The process's group in the v2 hierarchy ("0::<path>") or the v1 memory
// hierarchy ("<n>:<controllers with memory>:<path>").
std::optional<fs::path> find_group(const fs::path& proc_cgroup, bool v2) {
  std::ifstream in(proc_cgroup);
  std::string line;
  while (std::getline(in, line)) {
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    // A v2 line looks like "0::/user.slice" with an empty controller list, and a v1 line like
    // "5:cpu,memory:/job" with memory among the comma-separated controllers.
    const bool match = v2 ? (line.substr(0, a) == "0" && controllers.empty()) : has_option(controllers, "memory");
    if (match) return fs::path(line.substr(b + 1));
  }
  return std::nullopt;
}

// The group's path below the mount point: its path relative to the mount's
// root when it lies below it; otherwise (a cgroup namespace shows the
// process's own group as "/") the path as it stands.
fs::path below_mount(const fs::path& group, const fs::path& mount_root) {
  // Group "/a/b" under root "/a" gives "b", and a group equal to the root gives "." and so the
  // empty path. Group "/x" under root "/a" gives "../x", which falls back to "x".
  const fs::path rel = group.lexically_relative(mount_root);
  if (!rel.empty() && *rel.begin() != "..") return rel == "." ? fs::path() : rel;
  return group.relative_path();
}

struct Found {
  std::uint64_t bytes = 0;
  std::string file;
};

// The lowest limit in `file_name` of the group and every group above it up
// to the mount point.
std::optional<Found> lowest_limit(const MemorySources& s, bool v2, const char* file_name) {
  const auto mount = find_mount(s.mountinfo, v2);
  const auto group = find_group(s.proc_cgroup, v2);
  if (!mount || !group) return std::nullopt;
  fs::path rel = below_mount(*group, mount->root);
  std::optional<Found> best;
  for (;;) {
    const fs::path shown = mount->mount_point / rel / file_name;
    // A non-empty s.root reads the file below another directory tree, while `shown` keeps the path
    // as the process sees it for the message.
    const fs::path file = s.root.empty() ? shown : s.root / shown.relative_path();
    if (auto v = read_limit_file(file)) {
      // A v1 value of 2^62 or more means no limit and is dropped. For v2, "max" already gave no
      // value.
      if ((v2 || *v < kNoV1Limit) && (!best || *v < best->bytes)) best = Found{*v, shown.lexically_normal().string()};
    }
    if (rel.empty()) break;
    // Walks upward, "a/b" then "a" then the empty path, so the mount point's own file is read last
    // before the loop stops.
    rel = rel.has_parent_path() ? rel.parent_path() : fs::path();
  }
  return best;
}

std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

MemorySources this_process_memory_sources() {
  MemorySources s;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) s.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) s.address_space = r.rlim_cur;
  return s;
}

MemoryLimit memory_limit(const MemorySources& s) {
  // A machine whose memory size cannot be read limits nothing by it.
  MemoryLimit limit{UINT64_MAX, "no known limit"};
  auto take = [&limit](std::uint64_t bytes, const std::string& source) {
    // Keeps the strictly smaller value, so on a tie the source taken earlier stays: physical
    // memory, then v2, then v1, then address space.
    if (bytes < limit.bytes) limit = MemoryLimit{bytes, source};
  };
  if (s.physical > 0) take(s.physical, "physical memory");
  // Both hierarchies are tried, since a hybrid system can mount v2 and a v1 memory controller
  // together.
  for (bool v2 : {true, false})
    if (auto f = lowest_limit(s, v2, v2 ? "memory.max" : "memory.limit_in_bytes"))
      take(f->bytes, "control-group limit " + f->file);
  if (s.address_space) take(*s.address_space, "address-space limit");
  return limit;
}

const MemoryLimit& process_memory_limit() {
  // A function-local static, so it is computed on the first call only. A limit changed later in
  // the run is not seen.
  static const MemoryLimit limit = memory_limit(this_process_memory_sources());
  return limit;
}

MemoryRequest& MemoryRequest::add(std::initializer_list<std::int64_t> extents, std::uint64_t element_size) {
  // An extent of zero or less makes the array empty, so it adds no bytes.
  for (std::int64_t e : extents)
    if (e <= 0) return *this;  // an empty extent empties the whole array
  std::uint64_t n = element_size;
  // With extents {1000, 1000} and element size 8, n becomes 8,000,000. On overflow the wrapped
  // product is still added, and overflowed_ marks the total as meaningless.
  for (std::int64_t e : extents)
    if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(e), &n)) overflowed_ = true;
  if (__builtin_add_overflow(bytes_, n, &bytes_)) overflowed_ = true;
  return *this;
}

MemoryRequest& MemoryRequest::add(const MemoryRequest& other) {
  // An overflow inside `other` carries over even when its wrapped byte count adds without
  // overflow.
  if (other.overflowed_ || __builtin_add_overflow(bytes_, other.bytes_, &bytes_)) overflowed_ = true;
  return *this;
}

std::string memory_text(std::uint64_t bytes) {
  constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double v = static_cast<double>(bytes) / 1024.0;
  int u = 0;
  // Starts in KiB and divides until under 1024, stopping at EiB. 3221225472 bytes goes 3145728
  // KiB, then 3072 MiB, then "3.0 GiB"; 1536 bytes gives "1.5 KiB".
  while (v >= 1024.0 && u < 5) {
    v /= 1024.0;
    ++u;
  }
  return one_decimal(v) + " " + units[u];
}

std::string size_refusal_line(const std::string& input, const std::string& what, const MemoryRequest& request,
                              const MemoryLimit& limit) {
  // An overflowed request has no byte count to print, so it is described as beyond 64 bits.
  const std::string need =
      request.overflowed() ? "more than 16.0 EiB (beyond 64 bits)" : memory_text(request.bytes());
  return input + " asks for " + need + " of memory (" + what + "), more than the " + memory_text(limit.bytes) +
         " this process may use (" + limit.source + ").";
}

void require_memory(const MemoryRequest& request, const std::string& input, const std::string& what) {
  const MemoryLimit& limit = process_memory_limit();
  if (!request.fits(limit.bytes)) throw SizeRefused(size_refusal_line(input, what, request, limit));
}

namespace detail {

void check_array_bytes(size_t elements, size_t element_size, bool overflow) {
  std::uint64_t n = 0;
  // Overflow of elements times element_size joins the overflow the caller already found.
  overflow = __builtin_mul_overflow(static_cast<std::uint64_t>(elements), static_cast<std::uint64_t>(element_size),
                                    &n) ||
             overflow;
  const MemoryLimit& limit = process_memory_limit();
  // A request exactly equal to the limit passes.
  if (!overflow && n <= limit.bytes) return;
  const MemoryRequest request = overflow ? MemoryRequest::beyond_64_bits() : MemoryRequest::of_bytes(n);
  const std::string count = overflow ? std::string("more than 2^64") : std::to_string(elements);
  throw SizeRefused(
      size_refusal_line("An array of " + count + " elements", std::to_string(element_size) + " bytes each", request,
                        limit));
}

}  // namespace detail

std::string refusal_line(const std::exception& e) {
  // Any other exception gives empty text, so callers can tell a size refusal from other failures.
  if (const auto* r = dynamic_cast<const SizeRefused*>(&e)) return r->line();
  return {};
}

}  // namespace velor
