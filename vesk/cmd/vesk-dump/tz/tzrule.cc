#include "vesk/cmd/vesk-dump/tz/tzrule.h"

#include "vesk/cmd/vesk-dump/ascii.h"
#include "vesk/cmd/vesk-dump/tz/civil.h"

namespace vesk::dump {

namespace {

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

class RuleParser {
 public:
  explicit RuleParser(std::string_view text) : s_(text) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Consume(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  // A zone abbreviation: three or more letters, or "<...>" holding three or
  // more letters, digits, '+' and '-'.
  bool Name() {
    size_t len = 0;
    if (Consume('<')) {
      while (!AtEnd() && (IsAlpha(Peek()) || IsDigit(Peek()) || Peek() == '+' || Peek() == '-')) {
        ++pos_;
        ++len;
      }
      return Consume('>') && len >= 3;
    }
    while (IsAlpha(Peek())) {
      ++pos_;
      ++len;
    }
    return len >= 3;
  }

  // Digits as a number no larger than `max`.
  bool Number(int64_t max, int64_t& out) {
    if (!IsDigit(Peek())) return false;
    int64_t v = 0;
    while (IsDigit(Peek())) {
      // Saturate: any value past `max` is rejected below anyway.
      if (v <= max) v = v * 10 + (Peek() - '0');
      ++pos_;
    }
    out = v;
    return v <= max;
  }

  // [+-]hh[:mm[:ss]] in seconds, the hours at most `max_hours`.
  bool SignedTime(int64_t max_hours, int64_t& out) {
    int64_t sign = 1;
    if (Consume('-')) {
      sign = -1;
    } else {
      Consume('+');
    }
    int64_t h = 0, m = 0, sec = 0;
    if (!Number(max_hours, h)) return false;
    if (Consume(':')) {
      if (!Number(59, m)) return false;
      if (Consume(':') && !Number(59, sec)) return false;
    }
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }

  // Jn, n or Mm.w.d, then an optional /time.
  bool RuleDate(TzRule::Date& d) {
    int64_t a = 0, b = 0, c = 0;
    if (Consume('J')) {
      if (!Number(365, a) || a < 1) return false;
      d.kind = TzRule::Date::Kind::kJulian;
      d.day = static_cast<int>(a);
    } else if (Consume('M')) {
      if (!Number(12, a) || a < 1 || !Consume('.') || !Number(5, b) || b < 1 || !Consume('.') ||
          !Number(6, c)) {
        return false;
      }
      d.kind = TzRule::Date::Kind::kMonthWeekDay;
      d.month = static_cast<int>(a);
      d.week = static_cast<int>(b);
      d.wday = static_cast<int>(c);
    } else {
      if (!Number(365, a)) return false;
      d.kind = TzRule::Date::Kind::kZeroBased;
      d.day = static_cast<int>(a);
    }
    d.time = 7200;
    if (Consume('/')) return SignedTime(167, d.time);
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Days from 1 January of `year` to the rule's day in that year.
int64_t DayInYear(const TzRule::Date& d, int64_t year) {
  switch (d.kind) {
    case TzRule::Date::Kind::kJulian:
      // Counts 1 to 365 and never names 29 February.
      return d.day - 1 + (IsLeapYear(year) && d.day >= 60 ? 1 : 0);
    case TzRule::Date::Kind::kZeroBased:
      return d.day;
    case TzRule::Date::Kind::kMonthWeekDay:
      break;
  }
  const int64_t first = DaysFromCivil(year, d.month, 1);
  int mday = 1 + (d.wday - Weekday(first) + 7) % 7 + 7 * (d.week - 1);
  while (mday > DaysInMonth(year, d.month)) mday -= 7;
  return first + (mday - 1) - DaysFromCivil(year, 1, 1);
}

}  // namespace

std::optional<TzRule> TzRule::Parse(std::string_view text) {
  RuleParser p(text);
  TzRule r;
  int64_t west = 0;
  // The text gives offsets west of UTC as positive.
  if (!p.Name() || !p.SignedTime(24, west)) return std::nullopt;
  r.std_offset_ = -west;
  if (p.AtEnd()) return r;

  if (!p.Name()) return std::nullopt;
  r.has_dst_ = true;
  r.dst_offset_ = r.std_offset_ + 3600;
  const char c = p.Peek();
  if (c == '+' || c == '-' || IsDigit(c)) {
    if (!p.SignedTime(24, west)) return std::nullopt;
    r.dst_offset_ = -west;
  }
  if (p.AtEnd()) {
    r.start_ = Date{Date::Kind::kMonthWeekDay, 0, 3, 2, 0, 7200};
    r.end_ = Date{Date::Kind::kMonthWeekDay, 0, 11, 1, 0, 7200};
    return r;
  }
  if (!p.Consume(',') || !p.RuleDate(r.start_) || !p.Consume(',') || !p.RuleDate(r.end_) ||
      !p.AtEnd()) {
    return std::nullopt;
  }
  return r;
}

int64_t TzRule::OffsetAt(int64_t unix_seconds) const {
  if (!has_dst_) return std_offset_;
  const int64_t year = CivilFromDays(FloorDiv(unix_seconds, kSecondsPerDay)).year;
  // 128 bits: near the ends of the 64-bit range a transition of the year may
  // fall outside it.
  const __int128 year_start = static_cast<__int128>(DaysFromCivil(year, 1, 1)) * kSecondsPerDay;
  // Each transition is given in the local time in force before it.
  const __int128 start =
      year_start + DayInYear(start_, year) * kSecondsPerDay + start_.time - std_offset_;
  const __int128 end =
      year_start + DayInYear(end_, year) * kSecondsPerDay + end_.time - dst_offset_;
  const __int128 year_length = (IsLeapYear(year) ? 366 : 365) * kSecondsPerDay;
  const __int128 t = unix_seconds;
  bool dst;
  if (end < start) {
    // Southern hemisphere: daylight saving time spans the new year.
    dst = t < end || t >= start;
  } else if (end - start >= year_length) {
    // Starts at the year's first instant and ends at its last: all year.
    dst = true;
  } else {
    dst = t >= start && t < end;
  }
  return dst ? dst_offset_ : std_offset_;
}

}  // namespace vesk::dump
