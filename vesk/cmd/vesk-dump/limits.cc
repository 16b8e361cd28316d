#include "vesk/cmd/vesk-dump/limits.h"

#include <sys/resource.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::dump {

namespace {

constexpr char kProcCgroup[] = "/proc/self/cgroup";
// Where the v2 hierarchy is mounted: on its own, or beside the v1
// controllers.
constexpr const char* kCgroupV2Roots[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
constexpr char kCgroupV1MemoryRoot[] = "/sys/fs/cgroup/memory";
constexpr char kCgroupV2Limit[] = "memory.max";
constexpr char kCgroupV1Limit[] = "memory.limit_in_bytes";
// The v1 controller shows no limit as the largest count of pages in bytes
// (9223372036854771712 with 4 KiB pages); no machine has memory near this.
constexpr uint64_t kCgroupV1None = uint64_t{1} << 62;

// What a file holds, at most kLimitFileBytes of it.
struct SmallText {
  std::string text;
  bool whole = false;  // the file ended within the bytes read
};

// Reads `path`; nullopt when it cannot be opened or read.
std::optional<SmallText> ReadSmall(FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> file;
  if (fs.OpenNoWait(path, &file)) return std::nullopt;
  // One byte past the bound tells whether the file goes on.
  std::string buf(kLimitFileBytes + 1, '\0');
  size_t have = 0;
  while (have < buf.size()) {
    size_t got = 0;
    const Error err = file->Read(buf.data() + have, buf.size() - have, &got);
    have += got;
    if (err == ErrEOF()) break;
    if (err) return std::nullopt;
    if (got == 0) break;
  }
  SmallText small;
  small.whole = have <= kLimitFileBytes;
  buf.resize(small.whole ? have : kLimitFileBytes);
  small.text = std::move(buf);
  return small;
}

// A decimal count of bytes, optionally followed by one line feed, as the
// cgroup files hold it; nullopt for anything else, an overflow included.
std::optional<uint64_t> ParseCount(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// The limit that a memory.max holds: "max" and anything unreadable are 0.
uint64_t CgroupV2Limit(std::string_view s) {
  if (s == "max" || s == "max\n") return 0;
  return ParseCount(s).value_or(0);
}

// The limit that a memory.limit_in_bytes holds: the kernel's "unlimited"
// and anything unreadable are 0.
uint64_t CgroupV1Limit(std::string_view s) {
  const uint64_t n = ParseCount(s).value_or(0);
  return n >= kCgroupV1None ? 0 : n;
}

// A cgroup's path as the names of its directories from the hierarchy's
// root down; nullopt for a path that is not absolute or that climbs (".."),
// as the path of a cgroup outside the process's cgroup namespace does.
std::optional<std::vector<std::string>> CgroupDirs(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> dirs;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    dirs.emplace_back(name);
  }
  return dirs;
}

// Whether a comma-separated list of controllers names `controller`.
bool Lists(std::string_view controllers, std::string_view controller) {
  while (true) {
    const size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == controller) return true;
    if (comma == std::string_view::npos) return false;
    controllers.remove_prefix(comma + 1);
  }
}

// The process's cgroups, from the lines "ID:CONTROLLERS:PATH" of
// /proc/self/cgroup: the v2 one ("0::PATH") and the v1 memory
// controller's. The first usable line of each kind counts.
struct ProcessCgroups {
  std::optional<std::vector<std::string>> v2;
  std::optional<std::vector<std::string>> v1_memory;
};

ProcessCgroups ParseProcCgroup(const SmallText& file) {
  ProcessCgroups cgroups;
  std::string_view rest = file.text;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    // A line cut off by the bound is not the whole path.
    if (eol == std::string_view::npos && !file.whole) break;
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    const size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) continue;
    const size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, c1);
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    // The path is the rest of the line: a cgroup's name may hold a colon.
    const std::string_view path = line.substr(c2 + 1);
    if (!ParseCount(id)) continue;
    if (id == "0" && controllers.empty()) {
      if (!cgroups.v2) cgroups.v2 = CgroupDirs(path);
    } else if (Lists(controllers, "memory")) {
      if (!cgroups.v1_memory) cgroups.v1_memory = CgroupDirs(path);
    }
  }
  return cgroups;
}

// The smaller of two limits, where 0 is none.
uint64_t Tighter(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

// The smallest limit that `file` holds in the cgroup `dirs` under `root`
// and in each of its ancestors up to `root` itself; 0: none.
uint64_t TightestInHierarchy(FileSystem& fs, const std::string& root,
                             const std::vector<std::string>& dirs, const char* file,
                             uint64_t (*limit)(std::string_view)) {
  std::vector<std::string> paths;
  std::string dir = root;
  paths.push_back(dir);
  for (const std::string& name : dirs) {
    dir += '/';
    dir += name;
    paths.push_back(dir);
  }
  uint64_t tightest = 0;
  for (const std::string& p : paths) {
    const std::optional<SmallText> text = ReadSmall(fs, p + '/' + file);
    if (!text || !text->whole) continue;
    tightest = Tighter(tightest, limit(text->text));
  }
  return tightest;
}

uint64_t SoftLimit(int resource) {
  rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

}  // namespace

ResourceLimits ProcessResourceLimits() {
  return ResourceLimits{.address_space = SoftLimit(RLIMIT_AS), .data = SoftLimit(RLIMIT_DATA)};
}

MemoryLimits ReadMemoryLimits(const ResourceLimits& rlimits, FileSystem& fs) {
  MemoryLimits limits;
  limits.address_space = rlimits.address_space;
  limits.data = rlimits.data;
  const std::optional<SmallText> proc = ReadSmall(fs, kProcCgroup);
  if (!proc) return limits;
  const ProcessCgroups cgroups = ParseProcCgroup(*proc);
  if (cgroups.v2) {
    for (const char* root : kCgroupV2Roots) {
      limits.cgroup_v2 =
          Tighter(limits.cgroup_v2,
                  TightestInHierarchy(fs, root, *cgroups.v2, kCgroupV2Limit, CgroupV2Limit));
    }
  }
  if (cgroups.v1_memory) {
    limits.cgroup_v1 = TightestInHierarchy(fs, kCgroupV1MemoryRoot, *cgroups.v1_memory,
                                           kCgroupV1Limit, CgroupV1Limit);
  }
  return limits;
}

uint64_t TightestLimit(const MemoryLimits& limits) {
  return Tighter(Tighter(limits.address_space, limits.data),
                 Tighter(limits.cgroup_v2, limits.cgroup_v1));
}

}  // namespace vesk::dump
