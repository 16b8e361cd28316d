#ifndef VESK_CMD_VESK_DUMP_RUN_H_
#define VESK_CMD_VESK_DUMP_RUN_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vesk/cmd/vesk-dump/listing.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/file.h"

namespace vesk::dump {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What a run takes from the process's surroundings: the environment
// variables it depends on, each empty when unset, and the time. main
// gathers them; nothing in a run reads the process environment or the
// clock.
struct Env {
  std::optional<std::string> tz = {};   // TZ: the local time zone of the header report
  std::optional<std::string> pwd = {};  // PWD: the working directory, when it names "."
  // The current time, in nanoseconds since the Unix epoch: the clock the
  // header's outdateTime is checked against. main reads the system clock.
  int64_t now_unix_nanos = 0;
  // The CPUs the process may run on, which the listing's threads follow.
  int cpus = 1;
  // The tightest of the limits on the process's memory in bytes: its
  // address space, its data (ulimit -d) and its cgroup's (limits.h), which
  // the listing's threads and rooms are sized to; 0: none.
  uint64_t memory_limit = 0;
  // Of those, the cgroup's, which counts the memory the process touches and
  // kills it past the limit; 0: none.
  uint64_t cgroup_limit = 0;
};

// One whole run of vesk-dump: `argv` holds the program name and its
// arguments; the report goes to `out`, diagnostics to `err`; files, zone
// files and the working directory are asked of `fs`. Returns the exit
// status. Everything a run reads from outside comes through `env` and `fs`.
// An allocation that fails ends the run with "out of memory" and status 1.
// `tuning` holds the knobs of the listing's threads: the command keeps the
// defaults; tests force the parallel path on small inputs.
int Run(std::span<const std::string> argv, const Env& env, Sink& out, Sink& err,
        FileSystem& fs = OSFileSystem(), const ListingTuning& tuning = ListingTuning());

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_RUN_H_
