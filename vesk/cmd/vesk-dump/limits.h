#ifndef VESK_CMD_VESK_DUMP_LIMITS_H_
#define VESK_CMD_VESK_DUMP_LIMITS_H_

#include <cstddef>
#include <cstdint>

#include "vesk/file.h"

namespace vesk::dump {

// The process's soft limits on its memory (getrlimit), in bytes; 0: none.
struct ResourceLimits {
  uint64_t address_space = 0;  // RLIMIT_AS (ulimit -v)
  uint64_t data = 0;           // RLIMIT_DATA (ulimit -d)
};

// The soft limits of the running process.
ResourceLimits ProcessResourceLimits();

// The limits the run's memory is given, in bytes; 0: none, or none known.
struct MemoryLimits {
  uint64_t address_space = 0;  // RLIMIT_AS
  uint64_t data = 0;           // RLIMIT_DATA
  // The smallest memory.max of the process's cgroup v2 and of its
  // ancestors ("max": none).
  uint64_t cgroup_v2 = 0;
  // The smallest memory.limit_in_bytes of the process's cgroup v1 memory
  // controller and of its ancestors (the kernel's huge "unlimited": none).
  uint64_t cgroup_v1 = 0;
};

// At most this many bytes are read of each file; a number file that is
// longer tells no limit, and of the process's cgroup file only the whole
// lines within it count.
constexpr size_t kLimitFileBytes = 8 << 10;

// Gathers `rlimits` and the cgroup limits that `fs` shows: the process's
// cgroups from /proc/self/cgroup, the v2 hierarchy's files under
// /sys/fs/cgroup (or /sys/fs/cgroup/unified, beside v1 controllers) and the
// v1 memory controller's under /sys/fs/cgroup/memory. Each directory from
// the process's cgroup up to the hierarchy's root is read, so that an
// ancestor's tighter limit counts, and so that a container whose hierarchy
// is mounted at its own cgroup, where the full path does not exist, still
// finds its limit at the root. A file that is missing, unreadable, too long
// or not a number tells nothing; nothing here fails.
MemoryLimits ReadMemoryLimits(const ResourceLimits& rlimits, FileSystem& fs);

// The tightest of the limits, the smallest that is not 0; 0: none.
uint64_t TightestLimit(const MemoryLimits& limits);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_LIMITS_H_
