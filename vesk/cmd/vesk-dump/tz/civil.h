#ifndef VESK_CMD_VESK_DUMP_TZ_CIVIL_H_
#define VESK_CMD_VESK_DUMP_TZ_CIVIL_H_

// Proleptic Gregorian calendar arithmetic on day numbers (days since
// 1970-01-01). Every function works for any day number whose year fits in
// int64_t with room for a 400-year cycle, which covers every instant that a
// signed 64-bit count of seconds can name.

#include <cstdint>

namespace vesk::dump {

inline constexpr int64_t kSecondsPerDay = 86400;

// Division and remainder rounding towards negative infinity; `b` > 0.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

constexpr bool IsLeapYear(int64_t year) {
  return FloorMod(year, 4) == 0 && (FloorMod(year, 100) != 0 || FloorMod(year, 400) == 0);
}

// Days in `month` (1 to 12) of `year`.
constexpr int DaysInMonth(int64_t year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The day number of `year`-`month`-`day` (month 1 to 12, day 1 to 31).
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years start in March here so that the leap day ends the year.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

// The calendar date of day number `days`.
constexpr CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Day of the week of day number `days`: 0 for Sunday to 6 for Saturday.
constexpr int Weekday(int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(FloorMod(days + 4, 7));
}

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_TZ_CIVIL_H_
