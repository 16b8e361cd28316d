/*
 * Runs ReadMemoryLimits against a test file system filled with made-up cgroup files, and compares
 * what it gathers, and what TightestLimit picks from that, with values written by hand. One test
 * walks a table whose rows hold the inputs, the planned faults and the wanted result; the other
 * records the offsets at which overlong files are read. Resource limits are passed in as plain
 * numbers, so those of the machine running the tests play no part.
 */
#include "vesk/cmd/vesk-dump/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/fault_fs.h"

namespace vesk::dump {
namespace {

// The files in the table spell limits out in bytes while the wanted values use these units:
// "536870912\n" has to come back as 512 * kMiB. The 64-bit type matters, since 4 * kGiB is 2^32
// and would wrap to 0 in 32 bits.
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Limits are compared as text, so a failed row prints all four fields by name and shows at once
// which source gave the wrong number.
std::string Show(const MemoryLimits& l) {
  return "address_space=" + std::to_string(l.address_space) + " data=" + std::to_string(l.data) +
         " cgroup_v2=" + std::to_string(l.cgroup_v2) + " cgroup_v1=" + std::to_string(l.cgroup_v1);
}

struct Case {
  const char* name;
  ResourceLimits rlimits;
  // The files the process sees, /proc/self/cgroup among them.
  std::vector<std::pair<std::string, std::string>> files;
  // Fields a row leaves out are 0, which means no limit, so a row also checks that the other
  // sources contributed nothing.
  MemoryLimits want;
  // Written out by hand rather than computed from `want`, so that TightestLimit is checked against
  // an independent number.
  uint64_t tightest;
  // Files that exist but fail to open; files whose reads fail after their
  // first 3 bytes.
  std::vector<std::string> unopenable = {};
  // The bytes that arrive before the failure must not count: the first 3 of "2097152\n" are "209",
  // which would parse as a limit of 209 bytes if ReadSmall kept them.
  std::vector<std::string> unreadable = {};
};

// Globals of one source file are built in the order of their definitions, so these strings are
// ready when kCases joins them into paths; defined in another source file, they might not be.
const std::string kProc = "/proc/self/cgroup";
const std::string kV2 = "/sys/fs/cgroup";
const std::string kV1 = "/sys/fs/cgroup/memory";
// What the v1 controller shows for no limit, with 4 KiB and 64 KiB pages.
const std::string kV1None4K = "9223372036854771712\n";
// Both values are 2^63 less one page (4096 or 65536 bytes), well above the 2^62 from which
// CgroupV1Limit takes a number as no limit.
const std::string kV1None64K = "9223372036854710272\n";
// A number one digit past what 64 bits hold.
const std::string kOverflow = "184467440737095516160\n";

// Two rows are sized so that a cut text would look valid. The overlong number is 8185 zeros and
// "10485760\n", 8194 bytes; its first 8192 end in "1048576", so parsing them would give 1 MiB
// instead of the root's 8 MiB. In the overlong /proc/self/cgroup, 16 bytes precede the run of b's,
// so the bound leaves 8192 - 16 of them; a limit file waits at exactly that shortened path, and
// must not be found. Changing kLimitFileBytes keeps both rows exact, but changing their prefixes
// does not.
const Case kCases[] = {
    {"nothing", {}, {}, {}, 0},
    {"address space only", {.address_space = 1 * kGiB}, {}, {.address_space = 1 * kGiB}, 1 * kGiB},
    {"data only", {.data = 512 * kMiB}, {}, {.data = 512 * kMiB}, 512 * kMiB},
    {"data tighter than address space",
     {.address_space = 2 * kGiB, .data = 512 * kMiB},
     {},
     {.address_space = 2 * kGiB, .data = 512 * kMiB},
     512 * kMiB},

    // cgroup v2.
    {"v2 at the root, no memory.max there", {}, {{kProc, "0::/\n"}}, {}, 0},
    {"v2 limit of the process's cgroup",
     {},
     {{kProc, "0::/a/b\n"}, {kV2 + "/a/b/memory.max", "536870912\n"}},
     {.cgroup_v2 = 512 * kMiB},
     512 * kMiB},
    {"v2 max everywhere",
     {},
     {{kProc, "0::/a/b\n"}, {kV2 + "/a/b/memory.max", "max\n"}, {kV2 + "/a/memory.max", "max\n"}},
     {},
     0},
    {"v2 max in the cgroup, a limit in an ancestor",
     {},
     {{kProc, "0::/a/b/c\n"},
      {kV2 + "/a/b/c/memory.max", "max\n"},
      {kV2 + "/a/b/memory.max", "max\n"},
      {kV2 + "/a/memory.max", "268435456\n"}},
     {.cgroup_v2 = 256 * kMiB},
     256 * kMiB},
    {"v2 the cgroup tighter than its ancestor",
     {},
     {{kProc, "0::/a/b\n"},
      {kV2 + "/a/b/memory.max", "134217728\n"},
      {kV2 + "/a/memory.max", "268435456\n"}},
     {.cgroup_v2 = 128 * kMiB},
     128 * kMiB},
    {"v2 mounted at the container's own cgroup",
     {},
     {{kProc, "0::/kubepods/pod1/c1\n"}, {kV2 + "/memory.max", "1073741824\n"}},
     {.cgroup_v2 = 1 * kGiB},
     1 * kGiB},
    {"v2 beside v1 controllers",
     {},
     {{kProc, "4:memory:/\n0::/user.slice\n"},
      {"/sys/fs/cgroup/unified/user.slice/memory.max", "67108864\n"}},
     {.cgroup_v2 = 64 * kMiB},
     64 * kMiB},
    {"v2 path with a colon, a dot and slashes to spare",
     {},
     {{kProc, "0::/a:b/./c//\n"}, {kV2 + "/a:b/c/memory.max", "1048576"}},
     {.cgroup_v2 = 1 * kMiB},
     1 * kMiB},
    {"v2 first of two lines counts",
     {},
     {{kProc, "0::/a\n0::/b\n"},
      {kV2 + "/a/memory.max", "2097152\n"},
      {kV2 + "/b/memory.max", "1048576\n"}},
     {.cgroup_v2 = 2 * kMiB},
     2 * kMiB},
    {"v2 limit of 0 tells none", {}, {{kProc, "0::/a\n"}, {kV2 + "/a/memory.max", "0\n"}}, {}, 0},

    // cgroup v1.
    {"v1 memory controller's limit",
     {},
     {{kProc, "9:name=systemd:/\n4:memory:/docker/x\n1:cpu:/\n"},
      {kV1 + "/docker/x/memory.limit_in_bytes", "1073741824\n"},
      {kV1 + "/docker/memory.limit_in_bytes", kV1None4K},
      {kV1 + "/memory.limit_in_bytes", kV1None4K}},
     {.cgroup_v1 = 1 * kGiB},
     1 * kGiB},
    {"v1 unlimited, 4 KiB and 64 KiB pages",
     {},
     {{kProc, "4:memory:/x\n"},
      {kV1 + "/x/memory.limit_in_bytes", kV1None4K},
      {kV1 + "/memory.limit_in_bytes", kV1None64K}},
     {},
     0},
    {"v1 ancestor tighter",
     {},
     {{kProc, "4:memory:/a/b\n"},
      {kV1 + "/a/b/memory.limit_in_bytes", kV1None4K},
      {kV1 + "/a/memory.limit_in_bytes", "33554432\n"}},
     {.cgroup_v1 = 32 * kMiB},
     32 * kMiB},
    {"v1 memory among other controllers of one hierarchy",
     {},
     {{kProc, "3:cpu,memory,pids:/a\n"}, {kV1 + "/a/memory.limit_in_bytes", "16777216\n"}},
     {.cgroup_v1 = 16 * kMiB},
     16 * kMiB},
    {"v1 controller names are whole words",
     {},
     {{kProc, "3:memoryx:/a\n4:xmemory:/a\n"}, {kV1 + "/a/memory.limit_in_bytes", "16777216\n"}},
     {},
     0},

    // Every kind at once: the tightest counts.
    {"all of them, the cgroup v1 tightest",
     {.address_space = 4 * kGiB, .data = 3 * kGiB},
     {{kProc, "4:memory:/m\n0::/u\n"},
      {kV2 + "/u/memory.max", "2147483648\n"},
      {kV1 + "/m/memory.limit_in_bytes", "1073741824\n"}},
     {.address_space = 4 * kGiB, .data = 3 * kGiB, .cgroup_v2 = 2 * kGiB, .cgroup_v1 = 1 * kGiB},
     1 * kGiB},
    {"all of them, the address space tightest",
     {.address_space = 64 * kMiB, .data = 3 * kGiB},
     {{kProc, "4:memory:/m\n0::/u\n"},
      {kV2 + "/u/memory.max", "2147483648\n"},
      {kV1 + "/m/memory.limit_in_bytes", "1073741824\n"}},
     {.address_space = 64 * kMiB, .data = 3 * kGiB, .cgroup_v2 = 2 * kGiB, .cgroup_v1 = 1 * kGiB},
     64 * kMiB},

    // Junk in the limit files: none of it is a limit, an ancestor's still is.
    {"v2 junk numbers",
     {},
     {{kProc, "0::/a/b/c/d/e/f/g/h\n"},
      {kV2 + "/a/b/c/d/e/f/g/h/memory.max", "12abc\n"},
      {kV2 + "/a/b/c/d/e/f/g/memory.max", " 123\n"},
      {kV2 + "/a/b/c/d/e/f/memory.max", "-1\n"},
      {kV2 + "/a/b/c/d/e/memory.max", ""},
      {kV2 + "/a/b/c/d/memory.max", kOverflow},
      {kV2 + "/a/b/c/memory.max", "max\nmax\n"},
      {kV2 + "/a/b/memory.max", "100\n\n"},
      {kV2 + "/a/memory.max", std::string("1\0002", 3)},
      {kV2 + "/memory.max", "8388608\n"}},
     {.cgroup_v2 = 8 * kMiB},
     8 * kMiB},
    {"v1 junk numbers",
     {},
     {{kProc, "4:memory:/a/b\n"},
      {kV1 + "/a/b/memory.limit_in_bytes", "max\n"},
      {kV1 + "/a/memory.limit_in_bytes", kOverflow},
      {kV1 + "/memory.limit_in_bytes", "4096 \n"}},
     {},
     0},
    {"a number longer than the bound",
     {},
     {{kProc, "0::/a\n"},
      {kV2 + "/a/memory.max", std::string(kLimitFileBytes - 7, '0') + "10485760\n"},
      {kV2 + "/memory.max", "8388608\n"}},
     {.cgroup_v2 = 8 * kMiB},
     8 * kMiB},
    {"junk lines of /proc/self/cgroup",
     {},
     {{kProc, "no colon\n0:\n:memory:/a\nx:memory:/a\n0::a\n0::/../a\n4:memory:/a/../b\n" +
                  std::string("\xff\0:\n", 4)},
      {kV2 + "/a/memory.max", "1048576\n"},
      {kV2 + "/memory.max", "1048576\n"},
      {kV1 + "/a/memory.limit_in_bytes", "1048576\n"},
      {kV1 + "/b/memory.limit_in_bytes", "1048576\n"},
      {kV1 + "/memory.limit_in_bytes", "1048576\n"}},
     {},
     0},
    {"/proc/self/cgroup longer than the bound: only its whole lines",
     {},
     {{kProc, "0::/a\n4:memory:/" + std::string(kLimitFileBytes, 'b') + "\n"},
      {kV2 + "/a/memory.max", "1048576\n"},
      {kV1 + "/" + std::string(kLimitFileBytes - 16, 'b') + "/memory.limit_in_bytes", "1048576\n"},
      {kV1 + "/memory.limit_in_bytes", "1048576\n"}},
     {.cgroup_v2 = 1 * kMiB},
     1 * kMiB},
    {"unopenable and unreadable files tell nothing",
     {.data = 1 * kGiB},
     {{kProc, "0::/a/b\n4:memory:/c\n"},
      {kV2 + "/a/b/memory.max", "1048576\n"},
      {kV2 + "/a/memory.max", "2097152\n"},
      {kV2 + "/memory.max", "4194304\n"},
      {kV1 + "/c/memory.limit_in_bytes", "1048576\n"}},
     {.data = 1 * kGiB, .cgroup_v2 = 4 * kMiB},
     4 * kMiB,
     {kV2 + "/a/b/memory.max"},
     {kV2 + "/a/memory.max", kV1 + "/c/memory.limit_in_bytes"}},
    {"/proc/self/cgroup unreadable",
     {.address_space = 1 * kGiB},
     {{kProc, "0::/a\n"}, {kV2 + "/a/memory.max", "1048576\n"}},
     {.address_space = 1 * kGiB},
     1 * kGiB,
     {},
     {kProc}},
};

TEST(LimitsTest, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that the files and planned faults of one row cannot reach the
    // next.
    test::FaultFileSystem fs;
    for (const auto& [path, text] : c.files) fs.AddFile(path, text);
    for (const std::string& path : c.unopenable) fs.Plan(path).open_errno = EACCES;
    for (const std::string& path : c.unreadable) fs.Plan(path).read_fail_at = 3;
    const MemoryLimits got = ReadMemoryLimits(c.rlimits, fs);
    EXPECT_EQ(Show(got), Show(c.want));
    EXPECT_EQ(TightestLimit(got), c.tightest);
  }
}

// However long a file, no read starts past the bound and one byte more.
TEST(LimitsTest, ReadsAreBounded) {
  test::FaultFileSystem fs;
  // A mebibyte of digits without a line feed: as a limit it is too long to count, and in the
  // cgroup file it forms a last line that the bound cuts off, while "0::/a" before it still leads
  // to the second file.
  const std::string huge(1 << 20, '1');
  fs.AddFile(kProc, "0::/a\n" + huge);
  fs.AddFile(kV2 + "/a/memory.max", huge);
  int64_t furthest = 0;
  for (const std::string& path : {kProc, kV2 + "/a/memory.max"}) {
    // Short reads make ReadSmall loop. At 1000 bytes a read, its buffer of 8193 bytes fills in
    // nine reads, starting at 0, 1000 and so on up to 8000.
    fs.Plan(path).max_read = 1000;
    fs.Plan(path).before_read = [&furthest](int64_t offset) {
      furthest = std::max(furthest, offset);
    };
  }
  EXPECT_EQ(Show(ReadMemoryLimits({}, fs)), Show({}));
  // Shows that the hook ran and saw a read after the first; without this the upper bound below
  // would hold even if nothing had been recorded.
  EXPECT_GT(furthest, 0);
  // Equality is allowed: a read may start at offset 8192 to fetch the one extra byte that tells
  // whether the file goes on.
  EXPECT_LE(furthest, static_cast<int64_t>(kLimitFileBytes));
}

}  // namespace
}  // namespace vesk::dump
