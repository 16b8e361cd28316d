#ifndef VESK_CMD_VESK_DUMP_TZ_TZFILE_H_
#define VESK_CMD_VESK_DUMP_TZ_TZFILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/tz/zone.h"
#include "vesk/file.h"

namespace vesk::dump {

// The largest zone file that ReadTzFile reads; anything longer is refused.
inline constexpr size_t kMaxTzFileSize = 4 << 20;

// The zone that the TZif data `data` (format versions 1 to 4) describes, or
// null when the data is malformed. The zone keeps no reference to `data`.
std::unique_ptr<TimeZone> ParseTzFile(std::string_view data);

// The zone in the TZif file at `path` of `fs`, or null when the file can't
// be read, is longer than kMaxTzFileSize or is malformed. Never waits on a
// FIFO or a terminal: the file is opened with OpenNoWait.
std::unique_ptr<TimeZone> ReadTzFile(FileSystem& fs, const std::string& path);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_TZ_TZFILE_H_
