#include "vesk/cmd/vesk-dump/tz/tzrule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vesk/cmd/vesk-dump/tz/civil.h"

namespace vesk::dump {
namespace {

int64_t At(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return DaysFromCivil(y, mo, d) * kSecondsPerDay + h * 3600 + mi * 60 + s;
}

TEST(TzRuleTest, ParsesValidAndRejectsInvalid) {
  const char* valid[] = {
      "UTC0",
      "EST5",
      "<+0330>-3:30",
      "<-03>3",
      "IST-5:30",
      "ABC+12:34:56",
      "EST5EDT",
      "EST5EDT4",
      "EST5EDT,M3.2.0,M11.1.0",
      "GMT0BST,M3.5.0/1,M10.5.0",
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "<-03>3<-02>,0/0,J365/25",
      "XXX0YYY,J1/-167,365/167:59:59",
      "XXX0YYY-2,M1.1.6/+1,M12.5.0/-0:30",
  };
  for (const char* text : valid) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(TzRule::Parse(text).has_value());
  }
  const char* invalid[] = {
      "",
      "EST",                  // no offset
      "ES5",                  // name too short
      "<AB>5",                // quoted name too short
      "<A_C>5",               // bad character in a quoted name
      "<ABC5",                // unterminated
      "EST25",                // offset beyond 24 hours
      "EST5:60",              // minutes beyond 59
      "EST5:30:60",           // seconds beyond 59
      "EST5:",                // missing minutes
      "EST5,M3.2.0,M11.1.0",  // rules without a daylight saving zone
      "EST5EDT,M3.2.0",       // only one rule
      "EST5EDT,M3.2.0,",      // empty end
      "EST5EDT,M13.1.0,M11.1.0",
      "EST5EDT,M0.1.0,M11.1.0",
      "EST5EDT,M3.6.0,M11.1.0",
      "EST5EDT,M3.0.0,M11.1.0",
      "EST5EDT,M3.2.7,M11.1.0",
      "EST5EDT,M3.2,M11.1.0",
      "EST5EDT,J0,J365",
      "EST5EDT,J366,J365",
      "EST5EDT,0,366",
      "EST5EDT,M3.2.0/168,M11.1.0",
      "EST5EDT,M3.2.0/-168,M11.1.0",
      "EST5EDT,M3.2.0/,M11.1.0",
      "EST5EDT,M3.2.0,M11.1.0x",  // trailing text
      "EST5EDT4x",                // offset followed by junk
      "EST5 EDT",
      "EST99999999999999999999",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(TzRule::Parse(text).has_value());
  }
}

TEST(TzRuleTest, OffsetsAroundTransitions) {
  struct Case {
    const char* rule;
    int64_t at;
    int64_t want;
  };
  const Case cases[] = {
      {"UTC0", At(2024, 7, 1), 0},
      {"<+0330>-3:30", At(2024, 7, 1), 12600},
      {"ABC+12:34:56", At(2024, 7, 1), -45296},
      // United States rules: 2024-03-10 02:00 EST and 2024-11-03 02:00 EDT.
      {"EST5EDT,M3.2.0,M11.1.0", At(2024, 3, 10, 7) - 1, -18000},
      {"EST5EDT,M3.2.0,M11.1.0", At(2024, 3, 10, 7), -14400},
      {"EST5EDT,M3.2.0,M11.1.0", At(2024, 11, 3, 6) - 1, -14400},
      {"EST5EDT,M3.2.0,M11.1.0", At(2024, 11, 3, 6), -18000},
      // Daylight saving time one hour ahead and those rules by default.
      {"EST5EDT", At(2024, 3, 10, 7) - 1, -18000},
      {"EST5EDT", At(2024, 3, 10, 7), -14400},
      {"EST5EDT", At(2024, 11, 3, 6), -18000},
      // An explicit daylight offset, here two hours ahead.
      {"EST5EDT3,M3.2.0,M11.1.0", At(2024, 7, 1), -10800},
      {"EST5EDT3,M3.2.0,M11.1.0", At(2024, 11, 3, 5) - 1, -10800},
      {"EST5EDT3,M3.2.0,M11.1.0", At(2024, 11, 3, 5), -18000},
      // Week 5 is the last such weekday: 2024-03-31 and 2024-10-27.
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2024, 3, 31, 1) - 1, 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2024, 3, 31, 1), 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2024, 10, 27, 1) - 1, 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2024, 10, 27, 1), 3600},
      // February has five Thursdays in 2024 and four in 2023.
      {"XXX0YYY,M2.5.4/0,M12.1.0", At(2024, 2, 29) - 1, 0},
      {"XXX0YYY,M2.5.4/0,M12.1.0", At(2024, 2, 29), 3600},
      {"XXX0YYY,M2.5.4/0,M12.1.0", At(2023, 2, 23) - 1, 0},
      {"XXX0YYY,M2.5.4/0,M12.1.0", At(2023, 2, 23), 3600},
      // Southern hemisphere, with a half-hour step: ends 2024-04-07 02:00
      // +11, starts 2024-10-06 02:00 +10:30.
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", At(2024, 1, 1), 39600},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", At(2024, 4, 6, 15) - 1, 39600},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", At(2024, 4, 6, 15), 37800},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", At(2024, 10, 5, 15, 30) - 1, 37800},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", At(2024, 10, 5, 15, 30), 39600},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", At(2024, 12, 31, 23, 59, 59), 39600},
      // Jn never counts 29 February, n does: J60 is 1 March, 59 is 29 February.
      {"XXX0YYY,J60/0,J300/0", At(2024, 2, 29, 23, 59, 59), 0},
      {"XXX0YYY,J60/0,J300/0", At(2024, 3, 1), 3600},
      {"XXX0YYY,J60/0,J300/0", At(2023, 3, 1) - 1, 0},
      {"XXX0YYY,J60/0,J300/0", At(2023, 3, 1), 3600},
      {"XXX0YYY,59/0,300/0", At(2024, 2, 29) - 1, 0},
      {"XXX0YYY,59/0,300/0", At(2024, 2, 29), 3600},
      {"XXX0YYY,59/0,300/0", At(2023, 3, 1), 3600},
      // Negative times and times past midnight: 2024-03-09 23:00 standard
      // time, and 2024-11-03 plus 167 hours daylight time.
      {"XXX0YYY,M3.2.0/-1,M11.1.0/167", At(2024, 3, 9, 23) - 1, 0},
      {"XXX0YYY,M3.2.0/-1,M11.1.0/167", At(2024, 3, 9, 23), 3600},
      {"XXX0YYY,M3.2.0/-1,M11.1.0/167", At(2024, 11, 9, 22) - 1, 3600},
      {"XXX0YYY,M3.2.0/-1,M11.1.0/167", At(2024, 11, 9, 22), 0},
      {"XXX0YYY,M3.2.0/1:02:03,M11.1.0", At(2024, 3, 10, 1, 2, 3) - 1, 0},
      {"XXX0YYY,M3.2.0/1:02:03,M11.1.0", At(2024, 3, 10, 1, 2, 3), 3600},
      // Daylight saving time all year, including the first hours of the
      // UTC year that are still the previous local year.
      {"<-03>3<-02>,0/0,J365/25", At(2024, 1, 1), -7200},
      {"<-03>3<-02>,0/0,J365/25", At(2024, 1, 1, 2, 59, 59), -7200},
      {"<-03>3<-02>,0/0,J365/25", At(2024, 7, 1), -7200},
      {"<-03>3<-02>,0/0,J365/25", At(2023, 12, 31, 23, 59, 59), -7200},
      {"<-03>3<-02>,0/0,J365/25", At(2023, 3, 1), -7200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " at " + std::to_string(c.at));
    auto rule = TzRule::Parse(c.rule);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->OffsetAt(c.at), c.want);
  }
}

// The Gregorian calendar repeats every 400 years, weekdays included, so the
// transitions of a year near either end of the 64-bit range fall on the same
// dates and times as those of a year a whole number of cycles away.
TEST(TzRuleTest, TransitionsRepeatEvery400YearsToTheEndsOfTheRange) {
  constexpr int64_t kCycleSeconds = 146097 * kSecondsPerDay;
  const char* rules[] = {"EST5EDT,M3.2.0,M11.1.0", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                         "XXX0YYY,J60/0,59/0", "GMT0BST,M3.5.0/1,M10.5.0"};
  const int64_t instants[] = {
      At(2024, 3, 10, 7) - 1,  At(2024, 3, 10, 7),     At(2024, 11, 3, 6) - 1,
      At(2024, 11, 3, 6),      At(2024, 4, 6, 15) - 1, At(2024, 4, 6, 15),
      At(2024, 10, 5, 15, 30), At(2024, 3, 1) - 1,     At(2024, 3, 1),
      At(2024, 3, 31, 1) - 1,  At(2024, 3, 31, 1),     At(2024, 10, 27, 1) - 1,
      At(2024, 10, 27, 1),     At(2024, 1, 1),         At(2024, 12, 31, 23, 59, 59),
  };
  for (const char* text : rules) {
    auto rule = TzRule::Parse(text);
    ASSERT_TRUE(rule.has_value());
    for (int64_t cycles : {int64_t{1}, int64_t{250}, int64_t{730692561}, int64_t{-730692561}}) {
      for (int64_t t : instants) {
        SCOPED_TRACE(std::string(text) + " at " + std::to_string(t) + " + " +
                     std::to_string(cycles) + " cycles");
        const __int128 far = static_cast<__int128>(cycles) * kCycleSeconds + t;
        ASSERT_TRUE(far <= INT64_MAX && far >= INT64_MIN);
        EXPECT_EQ(rule->OffsetAt(static_cast<int64_t>(far)), rule->OffsetAt(t));
      }
    }
  }
}

TEST(TzRuleTest, ExtremeInstantsUseTheirOwnYear) {
  auto rule = TzRule::Parse("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(rule.has_value());
  // 292277026596-12-04 and -292277022657-01-27: standard time.
  EXPECT_EQ(rule->OffsetAt(INT64_MAX), -18000);
  EXPECT_EQ(rule->OffsetAt(INT64_MIN), -18000);
  // July of each extreme year: daylight saving time.
  EXPECT_EQ(rule->OffsetAt(At(292277026596, 7, 1)), -14400);
  EXPECT_EQ(rule->OffsetAt(At(-292277022657, 7, 1)), -14400);
  // A southern rule is in daylight saving time in December.
  auto south = TzRule::Parse("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0");
  ASSERT_TRUE(south.has_value());
  EXPECT_EQ(south->OffsetAt(INT64_MAX), 39600);
  EXPECT_EQ(south->OffsetAt(INT64_MIN), 39600);
}

}  // namespace
}  // namespace vesk::dump
