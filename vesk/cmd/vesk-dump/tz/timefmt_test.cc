#include "vesk/cmd/vesk-dump/tz/timefmt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "testing/fault_fs.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tzif_writer.h"
#include "vesk/cmd/vesk-dump/tz/civil.h"
#include "vesk/cmd/vesk-dump/tz/tzfile.h"

namespace vesk::dump {
namespace {

class FixedZone final : public TimeZone {
 public:
  explicit FixedZone(int64_t offset) : offset_(offset) {}
  int64_t OffsetAt(int64_t) const override { return offset_; }

 private:
  int64_t offset_;
};

int64_t At(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return DaysFromCivil(y, mo, d) * kSecondsPerDay + h * 3600 + mi * 60 + s;
}

TEST(FormatTimeTest, Table) {
  struct Case {
    int64_t t;
    int64_t offset;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {0, 7200, "1970-01-01T02:00:00+02:00"},
      {1, 0, "1970-01-01T00:00:01Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {86399, 0, "1970-01-01T23:59:59Z"},
      {86399, -3600, "1970-01-01T22:59:59-01:00"},
      {86399, 1, "1970-01-02T00:00:00+00:00"},
      {0, -1, "1969-12-31T23:59:59-00:00"},
      {0, -59, "1969-12-31T23:59:01-00:00"},
      {0, 59, "1970-01-01T00:00:59+00:00"},
      {0, -60, "1969-12-31T23:59:00-00:01"},
      // Seconds of the offset shift the clock but are not shown.
      {0, -17762, "1969-12-31T19:03:58-04:56"},
      {0, 5400 + 59, "1970-01-01T01:30:59+01:30"},
      {0, 45 * 3600 + 1800, "1970-01-02T21:30:00+45:30"},
      {1700000000, 19800, "2023-11-15T03:43:20+05:30"},
      // Four-digit years and their boundaries.
      {253402300799, 0, "9999-12-31T23:59:59Z"},
      {253402300800, 0, "10000-01-01T00:00:00Z"},
      {253402300799, 1, "10000-01-01T00:00:00+00:00"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {-62135596801, 0, "0000-12-31T23:59:59Z"},
      {-62167219200, 0, "0000-01-01T00:00:00Z"},
      {-62167219201, 0, "-0001-12-31T23:59:59Z"},
      {-62167219200, -3600, "-0001-12-31T23:00:00-01:00"},
      {-62198755200, 0, "-0001-01-01T00:00:00Z"},
      // Leap days, and century years that are and are not leap years.
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {951868800, 0, "2000-03-01T00:00:00Z"},
      {-2203977600, 0, "1900-02-28T00:00:00Z"},
      {-2203891200, 0, "1900-03-01T00:00:00Z"},
      {4107456000, 0, "2100-02-28T00:00:00Z"},
      {4107542400, 0, "2100-03-01T00:00:00Z"},
      // The ends of the range, also with the widest offsets of a zone file.
      {INT64_MAX, 0, "292277026596-12-04T15:30:07Z"},
      {INT64_MAX, 14 * 3600, "292277026596-12-05T05:30:07+14:00"},
      {INT64_MAX, INT32_MAX, "292277026664-12-23T18:44:14+596523:14"},
      {INT64_MIN, 0, "-292277022657-01-27T08:29:52Z"},
      {INT64_MIN, -12 * 3600, "-292277022657-01-26T20:29:52-12:00"},
      {INT64_MIN, INT32_MIN + 1, "-292277022725-01-08T05:15:45-596523:14"},
      // Any offset that a zone reports, even one past the 64-bit range.
      {INT64_MAX, INT64_MAX, "584554051223-11-09T07:00:14+2562047788015215:30"},
      {INT64_MIN, INT64_MIN, "-584554047284-02-23T16:59:44-2562047788015215:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + " at offset " + std::to_string(c.offset));
    EXPECT_EQ(FormatTime(c.t, FixedZone(c.offset)), c.want);
  }
}

// The C library's UTC calendar is an independent reference wherever its
// year fits in an int.
TEST(FormatTimeTest, AgreesWithGmtime) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Spread over about a billion years each way, at all scales.
    const int shift = static_cast<int>(rng() % 47);
    const int64_t t = static_cast<int64_t>(rng() >> (9 + shift)) * (rng() % 2 ? 1 : -1);
    const time_t tt = t;
    struct tm tm;
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr) << t;
    const int64_t year = int64_t{tm.tm_year} + 1900;
    char want[64];
    snprintf(want, sizeof want, "%s%04" PRId64 "-%02d-%02dT%02d:%02d:%02dZ", year < 0 ? "-" : "",
             year < 0 ? -year : year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    ASSERT_EQ(FormatTime(t, *TimeZone::Utc()), want) << t;
  }
}

// Sets TZ for the C library's reference answers and puts it back afterwards.
class ZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_tz_ = tz;
    if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0) {
      GTEST_SKIP() << "no zone information installed";
    }
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static void UseLibcZone(const char* tz) {
    if (tz) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static int64_t LibcOffset(int64_t t) {
    const time_t tt = t;
    struct tm tm;
    localtime_r(&tt, &tm);
    return tm.tm_gmtoff;
  }

  std::optional<std::string> saved_tz_;
};

TEST_F(ZoneTest, AgreesWithLibcFrom1800To2400) {
  const char* zones[] = {
      "America/New_York", "Europe/London",     "Australia/Lord_Howe", "Asia/Kolkata",
      "Pacific/Chatham",  "America/Sao_Paulo", "Antarctica/Troll",    "Africa/Casablanca",
      "Europe/Dublin",    "America/St_Johns",  "Asia/Tehran",         "Pacific/Kiritimati",
      "America/Santiago", "Europe/Moscow",
  };
  const int64_t from = At(1800, 1, 1), to = At(2400, 1, 1);
  for (const char* name : zones) {
    SCOPED_TRACE(name);
    const std::string tz = std::string(":") + name;
    auto zone = LoadLocalZone(OSFileSystem(), tz);
    UseLibcZone(tz.c_str());
    int changes = 0;
    // A step just over a day visits every time of day over the years.
    int64_t prev = from;
    int64_t prev_offset = LibcOffset(prev);
    for (int64_t t = from; t < to; t += 86413) {
      const int64_t offset = LibcOffset(t);
      ASSERT_EQ(zone->OffsetAt(t), offset) << t;
      if (offset != prev_offset) {
        // Close in on the first second of the new offset and check the
        // seconds on either side.
        int64_t lo = prev, hi = t;
        while (hi - lo > 1) {
          const int64_t mid = lo + (hi - lo) / 2;
          (LibcOffset(mid) == prev_offset ? lo : hi) = mid;
        }
        for (int64_t u : {hi - 2, hi - 1, hi, hi + 1})
          ASSERT_EQ(zone->OffsetAt(u), LibcOffset(u)) << u;
        ++changes;
      }
      prev = t;
      prev_offset = offset;
    }
    // A zone that never changed would make this check vacuous.
    EXPECT_GT(changes, 0);
  }
}

TEST_F(ZoneTest, FarFutureAndPastFollowTheFooterRule) {
  auto ny = LoadLocalZone(OSFileSystem(), ":America/New_York");
  EXPECT_EQ(ny->OffsetAt(At(100000, 7, 1)), -4 * 3600);
  EXPECT_EQ(ny->OffsetAt(At(100000, 1, 15)), -5 * 3600);
  EXPECT_EQ(ny->OffsetAt(At(292277026596, 7, 1)), -4 * 3600);
  EXPECT_EQ(FormatTime(INT64_MAX, *ny), "292277026596-12-04T10:30:07-05:00");
  // Long before the first transition: local mean time.
  EXPECT_EQ(FormatTime(INT64_MIN, *ny), "-292277022657-01-27T03:33:50-04:56");
  auto lord_howe = LoadLocalZone(OSFileSystem(), ":Australia/Lord_Howe");
  EXPECT_EQ(lord_howe->OffsetAt(At(100000, 1, 15)), 11 * 3600);
  EXPECT_EQ(lord_howe->OffsetAt(At(100000, 7, 1)), 10 * 3600 + 1800);
  EXPECT_EQ(FormatTime(INT64_MAX, *lord_howe), "292277026596-12-05T02:30:07+11:00");
}

TEST_F(ZoneTest, UnsetTzReadsEtcLocaltime) {
  auto zone = LoadLocalZone(OSFileSystem(), std::nullopt);
  UseLibcZone(nullptr);
  for (int64_t t = At(1900, 1, 1); t < At(2100, 1, 1); t += 7 * 86400 + 3599) {
    ASSERT_EQ(zone->OffsetAt(t), LibcOffset(t)) << t;
  }
}

// The choice of zone file over a file system that holds only the files given
// here: which paths are tried, in which order, and which zone results.
TEST(LoadLocalZoneSeamTest, TzNamesTheZoneFileAskedOfTheFileSystem) {
  const std::string plus1 = test::BuildTzif(test::FixedTzif(3600));
  const std::string plus2 = test::BuildTzif(test::FixedTzif(7200));
  const std::string plus3 = test::BuildTzif(test::FixedTzif(10800));
  const std::string minus9 = test::BuildTzif(test::FixedTzif(-9 * 3600 - 30 * 60));
  const struct {
    const char* name;
    std::optional<std::string> tz;
    int64_t want;
    std::vector<std::string> opened;  // the files opened, in order
  } cases[] = {
      {"unset", std::nullopt, 3600, {"/etc/localtime"}},
      {"empty", "", 0, {}},
      {"a colon", ":", 0, {}},
      {"UTC", "UTC", 0, {}},
      {"UTC after a colon", ":UTC", 0, {}},
      {"an absolute path", "/zones/two", 7200, {"/zones/two"}},
      {"an absolute path after a colon", ":/zones/two", 7200, {"/zones/two"}},
      {"a missing absolute path", "/zones/none", 0, {}},
      {"a name in the first directory", "Here/One", 10800, {"/usr/share/zoneinfo/Here/One"}},
      {"a name only in the last directory",
       "Far/Away",
       -9 * 3600 - 30 * 60,
       {"/usr/lib/locale/TZ/Far/Away"}},
      {"a damaged file is passed over",
       ":Damaged",
       7200,
       {"/usr/share/zoneinfo/Damaged", "/usr/share/lib/zoneinfo/Damaged"}},
      {"a name found nowhere", "Nowhere", 0, {}},
      {"only one colon goes", "::Here/One", 0, {}},
      {"never read as a rule", "EST5EDT", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FaultFileSystem fs;
    fs.AddFile("/etc/localtime", plus1);
    fs.AddFile("/zones/two", plus2);
    fs.AddFile("/usr/share/zoneinfo/Here/One", plus3);
    fs.AddFile("/usr/lib/locale/TZ/Far/Away", minus9);
    fs.AddFile("/usr/share/zoneinfo/Damaged", plus2.substr(0, 50));
    fs.AddFile("/usr/share/lib/zoneinfo/Damaged", plus2);
    fs.AddFile("/usr/lib/locale/TZ/Damaged", plus3);
    const auto zone = LoadLocalZone(fs, c.tz);
    EXPECT_EQ(zone->OffsetAt(1700000000), c.want);
    EXPECT_EQ(fs.stats().opened, c.opened);
    EXPECT_EQ(fs.stats().no_wait_opens, static_cast<int>(c.opened.size()));
    EXPECT_EQ(fs.stats().open_files, 0);
  }
}

class LoadLocalZoneTest : public ZoneTest {
 protected:
  // Writes `data` to the file `name` of the test's directory; returns its
  // path.
  std::string WriteFile(const std::string& name, const std::string& data) {
    const std::string path = dir_.Join(name);
    test::WriteFile(path, data);
    return path;
  }

  test::TempDir dir_;
};

TEST_F(LoadLocalZoneTest, ChoosesTheZoneFromTz) {
  const int64_t kNow = 1700000000;  // November 2023: Tokyo +09:00, UTC elsewhere
  const std::string tokyo = test::ReadFile("/usr/share/zoneinfo/Asia/Tokyo");
  ASSERT_FALSE(tokyo.empty());
  ASSERT_NE(access("/usr/share/zoneinfo/XYZ3ABC", F_OK), 0);
  ASSERT_EQ(mkfifo(dir_.Join("fifo").c_str(), 0600), 0);
  struct Case {
    std::string tz;
    int64_t want;
  };
  const Case cases[] = {
      {"", 0},
      {":", 0},
      {"UTC", 0},
      {":UTC", 0},
      {"/usr/share/zoneinfo/Asia/Tokyo", 32400},
      {":/usr/share/zoneinfo/Asia/Tokyo", 32400},
      {"Asia/Tokyo", 32400},
      {":Asia/Tokyo", 32400},
      // Only one colon is removed.
      {"::Asia/Tokyo", 0},
      {"Asia/Tokyo/", 0},
      {"Nonexistent/Zone", 0},
      // Never read as a rule, which would give -03:00.
      {"XYZ3ABC", 0},
      {":XYZ3ABC", 0},
      {"/usr/share/zoneinfo", 0},
      {"/dev/null", 0},
      {"/dev/zero", 0},
      {dir_.Join("fifo"), 0},
      {WriteFile("text", "TZif is not enough\n"), 0},
      {WriteFile("tokyo", tokyo), 32400},
      // Bytes after the footer are ignored, up to the size limit.
      {WriteFile("tokyo_tail", tokyo + std::string(1000, 'x')), 32400},
      {WriteFile("tokyo_huge", tokyo + std::string(kMaxTzFileSize, 'x')), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TZ=" + c.tz);
    EXPECT_EQ(LoadLocalZone(OSFileSystem(), c.tz)->OffsetAt(kNow), c.want);
  }
}

TEST_F(LoadLocalZoneTest, ZoneFileNamesNeedNoRuleSyntax) {
  // Some systems ship a file under a name that reads like a rule.
  if (access("/usr/share/zoneinfo/EST5EDT", R_OK) != 0) GTEST_SKIP() << "no EST5EDT file";
  auto zone = LoadLocalZone(OSFileSystem(), "EST5EDT");
  UseLibcZone(":EST5EDT");
  for (int64_t t = At(1900, 1, 1); t < At(2100, 1, 1); t += 86413) {
    ASSERT_EQ(zone->OffsetAt(t), LibcOffset(t)) << t;
  }
}

TEST_F(LoadLocalZoneTest, TruncatedZoneFilesLoadOrFallBack) {
  const std::string real = test::ReadFile("/usr/share/zoneinfo/America/New_York");
  ASSERT_FALSE(real.empty());
  for (size_t len : {size_t{0}, size_t{4}, size_t{43}, size_t{44}, size_t{45}, real.size() / 3,
                     real.size() / 2, real.size() - 30, real.size() - 1}) {
    SCOPED_TRACE(len);
    const std::string path = WriteFile("cut" + std::to_string(len), real.substr(0, len));
    auto zone = LoadLocalZone(OSFileSystem(), path);
    if (len < 44) {
      EXPECT_EQ(zone->OffsetAt(At(2023, 7, 1)), 0);
    }
    // Whatever the zone made of the cut file, every time prints in full.
    static const std::regex kRfc3339(
        "-?[0-9]{4,}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})");
    for (int64_t t : {INT64_MIN, At(1900, 1, 1), At(2023, 7, 1), At(3000, 7, 1), INT64_MAX}) {
      EXPECT_TRUE(std::regex_match(FormatTime(t, *zone), kRfc3339)) << t;
    }
  }
}

}  // namespace
}  // namespace vesk::dump
