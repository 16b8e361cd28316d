#ifndef VESK_CMD_VESK_DUMP_RUN_H_
#define VESK_CMD_VESK_DUMP_RUN_H_

#include <span>
#include <string>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/file.h"

namespace vesk::dump {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// One whole run of vesk-dump: `argv` holds the program name and its
// arguments; the report goes to `out`, diagnostics to `err`; files are read
// through `fs`. Returns the exit status. The local time zone comes from the
// TZ environment variable. An allocation that fails ends the run with
// "out of memory" and status 1.
int Run(std::span<const std::string> argv, Sink& out, Sink& err, FileSystem& fs = OSFileSystem());

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_RUN_H_
