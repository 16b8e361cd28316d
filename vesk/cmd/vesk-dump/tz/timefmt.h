#ifndef VESK_CMD_VESK_DUMP_TZ_TIMEFMT_H_
#define VESK_CMD_VESK_DUMP_TZ_TIMEFMT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vesk/cmd/vesk-dump/tz/zone.h"
#include "vesk/file.h"

namespace vesk::dump {

// The local zone chosen by the TZ environment variable's value `tz`
// (nothing when TZ is not set), its zone file read through `fs`; UTC when
// the zone can't be loaded.
std::unique_ptr<TimeZone> LoadLocalZone(FileSystem& fs, const std::optional<std::string>& tz);

// `unix_seconds` as an RFC 3339 local time in `zone`, such as
// 1970-01-01T02:00:00+02:00. Every value prints.
std::string FormatTime(int64_t unix_seconds, const TimeZone& zone);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_TZ_TIMEFMT_H_
