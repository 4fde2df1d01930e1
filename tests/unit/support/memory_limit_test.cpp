/*
 * Tests memory_limit against fake control-group trees, the address-space limit, the process's own
 * limit read in a forked child, the 64-bit arithmetic of MemoryRequest, the refusal lines, and
 * Array::allocate refusing before it allocates. CgroupTree builds a temporary directory laid out
 * like /proc/self and /sys/fs/cgroup. Its sources() writes the two proc files and returns a
 * MemorySources whose paths point into that tree, so memory_limit reads fixture files instead of
 * the host's. Each case builds a fresh tree, and the destructor removes it.
 */
#include "support/memory_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/array.h"

using namespace velor;
namespace fs = std::filesystem;

namespace {

// The expected limits are written as multiples of this: 4294967296 in a fixture is 4 * kGiB,
// 536870912 is kGiB / 2.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// What cgroup v1 writes for "no limit": 2^63 - 1 rounded down to a page.
constexpr const char* kV1Unlimited = "9223372036854771712";

// A small file-system tree standing in for /proc/self and /sys/fs/cgroup.
class CgroupTree {
 public:
  CgroupTree() {
    // The process id and this counter together give each tree its own directory, so consecutive
    // cases and parallel test processes never share fixture files.
    static int n = 0;
    root_ = fs::temp_directory_path() / ("velor_cgroup_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::create_directories(root_);
  }
  ~CgroupTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void write(const fs::path& relative, const std::string& text) const {
    // relative_path drops the leading "/", because joining root_ with an absolute path would
    // replace root_ and write to the real /sys or /proc.
    const fs::path p = root_ / relative.relative_path();
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // memory_limit reads it.
    std::ofstream(p) << text;
  }
  MemorySources sources(std::uint64_t physical, const std::string& proc_cgroup,
                        const std::vector<std::string>& mounts) const {
    write("/proc/self/cgroup", proc_cgroup);
    std::string mountinfo;
    // Each mount becomes one mountinfo line. With no mounts the file is empty, which is the "no
    // cgroup file system" case.
    for (const auto& m : mounts) mountinfo += m + "\n";
    write("/proc/self/mountinfo", mountinfo);
    MemorySources s;
    s.physical = physical;
    s.proc_cgroup = root_ / "proc/self/cgroup";
    s.mountinfo = root_ / "proc/self/mountinfo";
    // The expected sources name paths like /sys/fs/cgroup/a/memory.max without the temporary
    // prefix, so root only moves where the files are read from.
    s.root = root_;
    return s;
  }

 private:
  fs::path root_;
};

// A mountinfo line: the mount's root "/" comes before the mount point, and the file-system type
// cgroup2 follows " - ".
const std::string kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate";
// A v1 mount serving the memory controller, named in the options "rw,memory" after the type.
const std::string kV1Mount =
    "35 31 0:32 / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,relatime shared:15 - cgroup cgroup rw,memory";
// A v1 mount of the cpu controller only. It stands beside kV1Mount so that the memory mount has to
// be picked out of several.
const std::string kV1CpuMount =
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,nosuid,nodev,noexec,relatime shared:12 - cgroup cgroup rw,cpu";

}  // namespace

// The lowest limit of the group and the groups above it wins; "max" and the
// v1 "unlimited" value are no limit; the physical memory bounds everything.
TEST(MemoryLimit, ControlGroupFixtures) {
  struct Case {
    const char* name;
    std::string proc_cgroup;
    std::vector<std::string> mounts;
    // Fixture files as (absolute path, contents) pairs, written into the tree before memory_limit
    // runs.
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t bytes;
    std::string source;
  };
  // Every case caps at 16 GiB, so a group limit of 64 GiB (68719476736) still reports the physical
  // memory.
  const std::uint64_t physical = 16 * kGiB;
  // In the first case the own group says "max" and its parent says 4294967296, so the parent's 4
  // GiB wins. In the second case the own group's 1073741824 (1 GiB) is lower than the parent's, so
  // it wins. A value like "lots" that cannot be read counts as no limit.
  const std::vector<Case> cases = {
      {"v2 limit on a parent group",
       "0::/user.slice/job.scope\n",
       {kV2Mount},
       {{"/sys/fs/cgroup/user.slice/job.scope/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "4294967296\n"}},
       4 * kGiB,
       "control-group limit /sys/fs/cgroup/user.slice/memory.max"},
      {"v2 own group lower than its parent",
       "0::/user.slice/job.scope\n",
       {kV2Mount},
       {{"/sys/fs/cgroup/user.slice/job.scope/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "4294967296\n"}},
       kGiB,
       "control-group limit /sys/fs/cgroup/user.slice/job.scope/memory.max"},
      {"v2 max everywhere", "0::/a/b\n", {kV2Mount},
       {{"/sys/fs/cgroup/a/b/memory.max", "max\n"}, {"/sys/fs/cgroup/a/memory.max", "max\n"}}, physical,
       "physical memory"},
      {"v2 limit above the physical memory", "0::/a\n", {kV2Mount},
       {{"/sys/fs/cgroup/a/memory.max", "68719476736\n"}}, physical, "physical memory"},
      {"v2 in a namespace: the group shows as the mount's root", "0::/\n",
       {"30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw"},
       {{"/sys/fs/cgroup/memory.max", "2147483648\n"}}, 2 * kGiB, "control-group limit /sys/fs/cgroup/memory.max"},
      {"v1 memory controller beside others",
       "5:cpu,cpuacct:/\n4:memory:/process_api/e0eb\n0::/\n",
       {kV1CpuMount, kV1Mount},
       {{"/sys/fs/cgroup/memory/process_api/e0eb/memory.limit_in_bytes", "3221225472\n"},
        {"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", kV1Unlimited},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1Unlimited}},
       3 * kGiB,
       "control-group limit /sys/fs/cgroup/memory/process_api/e0eb/memory.limit_in_bytes"},
      {"v1 unlimited everywhere",
       "4:memory:/process_api/e0eb\n",
       {kV1Mount},
       {{"/sys/fs/cgroup/memory/process_api/e0eb/memory.limit_in_bytes", kV1Unlimited},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1Unlimited}},
       physical,
       "physical memory"},
      {"v1 mount of a container's own group", "4:memory:/docker/abc\n",
       {"35 31 0:32 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory"},
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824\n"}}, kGiB,
       "control-group limit /sys/fs/cgroup/memory/memory.limit_in_bytes"},
      {"hybrid: v1 limit, v2 without the memory controller", "4:memory:/g\n0::/g\n", {kV2Mount, kV1Mount},
       {{"/sys/fs/cgroup/memory/g/memory.limit_in_bytes", "536870912\n"}}, kGiB / 2,
       "control-group limit /sys/fs/cgroup/memory/g/memory.limit_in_bytes"},
      {"no cgroup file system", "0::/\n", {}, {}, physical, "physical memory"},
      {"unreadable value", "0::/a\n", {kV2Mount}, {{"/sys/fs/cgroup/a/memory.max", "lots\n"}}, physical,
       "physical memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CgroupTree tree;
    for (const auto& [file, text] : c.files) tree.write(file, text);
    // Only the tree's files are read, so the result does not depend on the machine running the
    // test.
    const MemoryLimit limit = memory_limit(tree.sources(physical, c.proc_cgroup, c.mounts));
    EXPECT_EQ(limit.bytes, c.bytes);
    EXPECT_EQ(limit.source, c.source);
  }
}

TEST(MemoryLimit, AddressSpaceLimitWinsWhenLowest) {
  CgroupTree tree;
  tree.write("/sys/fs/cgroup/a/memory.max", "4294967296\n");
  MemorySources s = tree.sources(16 * kGiB, "0::/a\n", {kV2Mount});
  // 3 GiB is below both the group's 4 GiB and the physical 16 GiB, so it wins and names itself as
  // the source.
  s.address_space = 3 * kGiB;
  EXPECT_EQ(memory_limit(s).bytes, 3 * kGiB);
  EXPECT_EQ(memory_limit(s).source, "address-space limit");
  // 8 GiB is above the group's 4 GiB, so the group limit wins again.
  s.address_space = 8 * kGiB;
  EXPECT_EQ(memory_limit(s).bytes, 4 * kGiB);
}

// The process's own sources: the address-space limit as getrlimit gives it
// (set in a child, so that this process keeps its own).
[[noreturn]] void read_limit_under_three_gib() {
  // This runs in the child that EXPECT_EXIT forks. Exit code 2 means setrlimit failed, 1 means a
  // check failed, and 0 means all checks passed.
  rlimit r{};
  r.rlim_cur = r.rlim_max = 3 * kGiB;
  if (setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
  const MemorySources s = this_process_memory_sources();
  // _exit ends the child at once, without running the test framework's teardown in it.
  _exit(s.address_space == 3 * kGiB && s.physical > 0 && memory_limit(s).bytes == 3 * kGiB ? 0 : 1);
}

TEST(MemoryLimit, ThisProcessReadsItsAddressSpaceLimit) {
  EXPECT_EXIT(read_limit_under_three_gib(), ::testing::ExitedWithCode(0), "");
  // In the parent, which is not limited by setrlimit, any real limit must still be positive.
  EXPECT_GT(process_memory_limit().bytes, 0u);
}

// Sizes in 64 bits: products and sums that do not fit are refused as such,
// never wrapped; negative extents count as nothing.
TEST(MemoryRequest, SixtyFourBitEdges) {
  // The cases straddle 2^64: 2^31 * 2^31 * 2 is exactly 2^63 and fits, while the same extents
  // times 4 bytes reach 2^64 and are flagged.
  const std::int64_t two31 = std::int64_t{1} << 31, two32 = std::int64_t{1} << 32;
  struct Case {
    const char* name;
    MemoryRequest request;
    bool overflowed;
    std::uint64_t bytes;
  };
  // A zero or negative extent empties the request even when the other extents alone would overflow
  // (2^32 * 2^32 = 2^64). For the last case, 2^63 + (2^31 - 1) * 2^31 * 2 = 2^64 - 2^32.
  const std::vector<Case> cases = {
      {"2^31 x 2^31 x 2 = 2^63", MemoryRequest({two31, two31}, 2), false, std::uint64_t{1} << 63},
      {"2^31 x 2^31 x 4 = 2^64", MemoryRequest({two31, two31}, 4), true, 0},
      {"2^32 x 2^32 x 1 = 2^64", MemoryRequest({two32, two32}, 1), true, 0},
      {"largest int cubed", MemoryRequest({2147483647, 2147483647, 2147483647}, 8), true, 0},
      {"negative extent empties", MemoryRequest({-5, two32, two32}, 8), false, 0},
      {"zero extent after an overflowing pair", MemoryRequest({two32, two32, 0}, 8), false, 0},
      {"sum of two halves overflows", MemoryRequest({two31, two31}, 2).add({two31, two31}, 2), true, 0},
      {"sum just fits", MemoryRequest({two31, two31}, 2).add({two31 - 1, two31}, 2), false,
       (std::uint64_t{1} << 63) + (std::uint64_t{1} << 63) - (std::uint64_t{1} << 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request.overflowed(), c.overflowed);
    if (!c.overflowed) {
      EXPECT_EQ(c.request.bytes(), c.bytes);
    }
    // An overflowed request fits no limit, not even UINT64_MAX.
    EXPECT_FALSE(c.overflowed && c.request.fits(UINT64_MAX));
  }
  const MemoryRequest exact({1024, 1024}, 8);
  // 1024 * 1024 * 8 is exactly 8 MiB, so a limit equal to the need fits and one byte less does
  // not.
  EXPECT_TRUE(exact.fits(8u << 20));
  EXPECT_FALSE(exact.fits((8u << 20) - 1));
}

TEST(MemoryRequest, RefusalNamesInputNeedAndLimit) {
  const MemoryLimit limit{4 * kGiB, "address-space limit"};
  // 2000000000 * 6 * 8 = 96e9 bytes, which is 89.4 GiB to one decimal.
  EXPECT_EQ(size_refusal_line("Algorithm setting 3 (= 2000000000)", "the hive", MemoryRequest({2000000000, 6}, 8),
                              limit),
            "Algorithm setting 3 (= 2000000000) asks for 89.4 GiB of memory (the hive), more than the 4.0 GiB this "
            "process may use (address-space limit).");
  // 2^64 bytes is 16 EiB, so a request beyond 64 bits is shown as "more than" that amount.
  EXPECT_EQ(size_refusal_line("Command-line value 2", "the job arrays", MemoryRequest::beyond_64_bits(), limit),
            "Command-line value 2 asks for more than 16.0 EiB (beyond 64 bits) of memory (the job arrays), more than "
            "the 4.0 GiB this process may use (address-space limit).");
  EXPECT_EQ(memory_text(512), "512 bytes");
  // 3 * 2^20 + 2^19 bytes prints as 3.5 MiB. Amounts below 1 KiB print as bytes.
  EXPECT_EQ(memory_text(3 * 1024 * 1024 + 512 * 1024), "3.5 MiB");

  try {
    // 2^30 * 2^30 * 8 = 2^63 bytes = 8 EiB. It is refused as std::bad_alloc, and refusal_line
    // recovers the text from it; rfind at 0 checks that the text starts with the prefix.
    require_memory(MemoryRequest({std::int64_t{1} << 30, std::int64_t{1} << 30}, 8), "Setting 9", "a table");
    FAIL() << "not refused";
  } catch (const std::bad_alloc& e) {
    EXPECT_EQ(refusal_line(e).rfind("Setting 9 asks for 8.0 EiB of memory (a table), more than the ", 0), 0u)
        << refusal_line(e);
  }
  // A bad_alloc that does not come from a refusal carries no line.
  EXPECT_EQ(refusal_line(std::bad_alloc()), "");
  EXPECT_NO_THROW(require_memory(MemoryRequest({1000}, 8), "Setting 9", "a table"));
}

// Every array is checked before it is allocated: one beyond the limit, or
// whose extents overflow, is refused and the array keeps what it had.
TEST(MemoryRequest, ArraysAreCheckedBeforeTheyAllocate) {
  Array<double, 2> a(3, 4);
  a(2, 3) = 7.0;
  // One element more than the limit holds. The second pair asks for 2^80 elements, which
  // overflows.
  const long beyond = static_cast<long>(process_memory_limit().bytes / sizeof(double) + 1);
  for (auto extents : {std::pair<long, long>{beyond, 1}, std::pair<long, long>{1L << 40, 1L << 40}}) {
    try {
      a.allocate(extents.first, extents.second);
      FAIL() << "not refused";
    } catch (const SizeRefused& e) {
      EXPECT_NE(e.line().find("An array of "), std::string::npos) << e.line();
    }
    // A refused allocate leaves the earlier 3 x 4 array and its values in place.
    EXPECT_EQ(a.extent(1), 3u);
    EXPECT_EQ(a(2, 3), 7.0);
  }
  // Dim{1, 0} gives an empty first extent, so the product is zero and the 2^62 extent is never
  // refused.
  a.allocate(Dim{1, 0}, 1L << 62);  // empty: nothing to refuse
  EXPECT_TRUE(a.empty());
}
