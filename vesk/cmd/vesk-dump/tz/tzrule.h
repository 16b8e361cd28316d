#ifndef VESK_CMD_VESK_DUMP_TZ_TZRULE_H_
#define VESK_CMD_VESK_DUMP_TZ_TZRULE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::dump {

// A POSIX TZ rule such as "EST5EDT,M3.2.0,M11.1.0", as a zone file carries
// it for the instants after its last transition. Transition times may be
// negative or up to 167 hours. A plain value; copy freely.
class TzRule {
 public:
  // The day on which daylight saving time starts or ends.
  struct Date {
    enum class Kind { kJulian, kZeroBased, kMonthWeekDay };
    Kind kind = Kind::kMonthWeekDay;
    int day = 0;          // kJulian 1 to 365 (no leap day), kZeroBased 0 to 365
    int month = 0;        // kMonthWeekDay: 1 to 12
    int week = 0;         // kMonthWeekDay: 1 to 5, 5 meaning the last
    int wday = 0;         // kMonthWeekDay: 0 (Sunday) to 6
    int64_t time = 7200;  // local seconds after midnight of that day
  };

  // The rule in `text`, or nothing when it is not a complete, valid rule.
  static std::optional<TzRule> Parse(std::string_view text);

  // Offset from UTC in seconds at `unix_seconds`, with the transitions
  // computed for that instant's UTC calendar year.
  int64_t OffsetAt(int64_t unix_seconds) const;

 private:
  int64_t std_offset_ = 0;  // east of UTC is positive
  bool has_dst_ = false;
  int64_t dst_offset_ = 0;
  Date start_;
  Date end_;
};

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_TZ_TZRULE_H_
