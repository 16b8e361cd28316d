#ifndef VESK_CMD_VESK_DUMP_TZ_ZONE_H_
#define VESK_CMD_VESK_DUMP_TZ_ZONE_H_

#include <cstdint>
#include <memory>

namespace vesk::dump {

// A time zone: the offset from UTC at any instant.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // Offset from UTC in seconds at `unix_seconds`.
  virtual int64_t OffsetAt(int64_t unix_seconds) const = 0;

  static std::unique_ptr<TimeZone> Utc();
};

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_TZ_ZONE_H_
