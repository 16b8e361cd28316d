/*
 * Turns a TZ value into a zone and an instant into local date and time text. LoadLocalZone tries
 * zone files until one loads, else falls back to UTC. FormatTime asks the zone for its offset at
 * that instant, adds it, and splits the sum into a day number and a second of the day.
 */
#include "vesk/cmd/vesk-dump/tz/timefmt.h"

#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/tz/civil.h"
#include "vesk/cmd/vesk-dump/tz/tzfile.h"

namespace vesk::dump {

namespace {

// The directories searched, in order, for a zone given by name.
constexpr const char* kZoneDirs[] = {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/",
                                     "/usr/lib/locale/TZ/"};

// `v` in decimal with at least `width` digits.
void AppendPadded(std::string& out, unsigned __int128 v, int width) {
  // The largest 128-bit value has 39 digits, so 40 are enough.
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

std::unique_ptr<TimeZone> LoadLocalZone(FileSystem& fs, const std::optional<std::string>& tz) {
  std::unique_ptr<TimeZone> zone;
  if (!tz) {
    zone = ReadTzFile(fs, "/etc/localtime");
  } else {
    std::string_view name = *tz;
    if (!name.empty() && name[0] == ':') name.remove_prefix(1);
    // Returning here for an empty name also keeps name[0] below within bounds.
    if (name.empty() || name == "UTC") return TimeZone::Utc();
    if (name[0] == '/') {
      zone = ReadTzFile(fs, std::string(name));
    } else {
      for (const char* dir : kZoneDirs) {
        zone = ReadTzFile(fs, std::string(dir) + std::string(name));
        // A file that yields no zone leaves this null, and the next directory is tried.
        if (zone) break;
      }
    }
  }
  return zone ? std::move(zone) : TimeZone::Utc();
}

std::string FormatTime(int64_t unix_seconds, const TimeZone& zone) {
  const int64_t offset = zone.OffsetAt(unix_seconds);
  // 128 bits: the local time of an instant near either end of the 64-bit
  // range may lie outside it.
  const __int128 local = static_cast<__int128>(unix_seconds) + offset;
  // Division truncates towards zero, so a negative remainder borrows a day: -1 gives day 0, second
  // -1, then day -1, second 86399, or 23:59:59.
  __int128 days = local / kSecondsPerDay;
  __int128 secs = local % kSecondsPerDay;
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(static_cast<int64_t>(days));
  const int sod = static_cast<int>(secs);

  std::string out;
  out.reserve(32);
  if (date.year < 0) out += '-';
  const unsigned __int128 year =
      date.year < 0 ? -static_cast<__int128>(date.year) : static_cast<__int128>(date.year);
  AppendPadded(out, year, 4);
  out += '-';
  AppendPadded(out, date.month, 2);
  out += '-';
  AppendPadded(out, date.day, 2);
  out += 'T';
  AppendPadded(out, sod / 3600, 2);
  out += ':';
  AppendPadded(out, sod / 60 % 60, 2);
  out += ':';
  AppendPadded(out, sod % 60, 2);
  if (offset == 0) {
    out += 'Z';
    return out;
  }
  out += offset < 0 ? '-' : '+';
  // Widened before negating, since the lowest 64-bit offset has no positive counterpart.
  const unsigned __int128 magnitude =
      offset < 0 ? -static_cast<__int128>(offset) : static_cast<__int128>(offset);
  AppendPadded(out, magnitude / 3600, 2);
  out += ':';
  // Leftover seconds are dropped: -17762 prints as -04:56, and -1 as -00:00.
  AppendPadded(out, magnitude / 60 % 60, 2);
  return out;
}

}  // namespace vesk::dump
