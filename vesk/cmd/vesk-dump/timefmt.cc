/*
 * Answers every zone request with UTC and prints a time as its plain decimal count of seconds,
 * ignoring the zone name and zone passed in.
 */
#include "vesk/cmd/vesk-dump/timefmt.h"

namespace vesk::dump {

namespace {
class UtcZone final : public TimeZone {
 public:
  int64_t OffsetAt(int64_t) const override { return 0; }
};
}  // namespace

std::unique_ptr<TimeZone> TimeZone::Utc() { return std::make_unique<UtcZone>(); }

std::unique_ptr<TimeZone> LoadLocalZone(const char*) { return TimeZone::Utc(); }

std::string FormatTime(int64_t unix_seconds, const TimeZone&) {
  return std::to_string(unix_seconds);
}

}  // namespace vesk::dump
