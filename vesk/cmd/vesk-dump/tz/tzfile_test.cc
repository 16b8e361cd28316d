/*
 * Builds TZif bytes in memory from small specs, parses them and compares the offsets the resulting
 * zone gives at chosen instants, mainly on either side of a transition. Rejection is tested by
 * changing one field of an accepted file, either in the spec before it is encoded or by byte
 * offset afterwards. The file-reading path runs over a fake file system whose plan sets read
 * sizes, errors and stream behaviour. A last test damages an installed zone file and asks only
 * that parsing and lookups stay in bounds.
 */
#include "vesk/cmd/vesk-dump/tz/tzfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/fault_fs.h"
#include "testing/files.h"
#include "testing/tzif_writer.h"

namespace vesk::dump {
namespace {

using test::BuildTzif;
using test::MakeTzif;
using test::TzifSpec;

// Parses a copy in a buffer of exactly the data's size, so that the address
// sanitizer sees any read past its end.
std::unique_ptr<TimeZone> ParseExact(const std::string& data) {
  // The buffer has no terminator and is freed on return, so a zone that kept a pointer into the
  // data would also be caught when OffsetAt is called later.
  auto buf = std::make_unique<char[]>(data.size());
  std::copy(data.begin(), data.end(), buf.get());
  return ParseTzFile(std::string_view(buf.get(), data.size()));
}

// Covers the ways OffsetAt picks a type: before the first transition, between two, and from the
// last one on, where a parsed footer takes over. An instant equal to a transition already has the
// new offset.
TEST(TzFileTest, LocalTimeTypeAtEachInstant) {
  const int64_t kT1 = -1000, kT2 = 5000;
  struct Case {
    const char* name;
    TzifSpec tzif;
    std::vector<std::pair<int64_t, int64_t>> want;  // instant, offset
  };
  // Footer offsets count west as positive, so "XXX-3" gives 10800. It applies from the last
  // transition itself, which is why kT1 expects 10800 and not the 200 of its type. In the
  // leap-second case a wrong record size would make the footer search start at the wrong byte and
  // yield 200. In the version 4 case daylight time starts a day before the year and ends with it;
  // that span exceeds the year's length, so 7200 holds throughout.
  const Case cases[] = {
      {"type 0 unused by transitions is the early type even when DST",
       MakeTzif({kT1, kT2}, {1, 2}, {{100, true}, {200, false}, {300, true}}),
       {{INT64_MIN, 100},
        {kT1 - 1, 100},
        {kT1, 200},
        {kT2 - 1, 200},
        {kT2, 300},
        {INT64_MAX, 300}}},
      {"type 0 used: the first standard type",
       MakeTzif({kT1, kT2}, {0, 2}, {{100, true}, {300, true}, {200, false}}),
       {{INT64_MIN, 200}, {kT1 - 1, 200}, {kT1, 100}, {kT2, 200}}},
      {"type 0 used and no standard type: type 0",
       MakeTzif({kT1}, {0}, {{100, true}, {200, true}}),
       {{kT1 - 1, 100}, {kT1, 100}}},
      {"no transitions and an empty footer: the early type",
       MakeTzif({}, {}, {{100, true}, {200, false}}),
       {{INT64_MIN, 100}, {0, 100}, {INT64_MAX, 100}}},
      {"no transitions: the footer for all time",
       MakeTzif({}, {}, {{100, false}}, "<+02>-2"),
       {{INT64_MIN, 7200}, {0, 7200}, {INT64_MAX, 7200}}},
      {"after the last transition: the footer",
       MakeTzif({kT1}, {1}, {{100, false}, {200, false}}, "XXX-3"),
       {{kT1 - 1, 100}, {kT1, 10800}, {INT64_MAX, 10800}}},
      {"a footer that does not parse: the last transition's type",
       MakeTzif({kT1}, {1}, {{100, false}, {200, false}}, "XX-3"),
       {{kT1 - 1, 100}, {kT1, 200}, {INT64_MAX, 200}}},
      {"no footer line at all: the last transition's type",
       MakeTzif({kT1}, {1}, {{100, false}, {200, false}}, "XXX-3").NoFooter(),
       {{kT1, 200}, {INT64_MAX, 200}}},
      {"leap-second records are skipped, the footer still found",
       MakeTzif({kT1}, {1}, {{100, false}, {200, false}}, "XXX-3").Leaps(3),
       {{kT1 - 1, 100}, {kT1, 10800}, {80000000, 10800}}},
      {"version 1: 32-bit times, no footer",
       MakeTzif({-2000000000, 2000000000}, {1, 0}, {{100, false}, {200, false}})
           .Version('\0')
           .Leaps(2),
       {{INT64_MIN, 100}, {-2000000000, 200}, {1999999999, 200}, {2000000000, 100}}},
      {"version 4 reads like version 2",
       MakeTzif({kT1}, {1}, {{100, false}, {200, false}}, "XXX-1YYY,J1/-24,J365/24").Version('4'),
       {{kT1 - 1, 100}, {kT1, 7200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto zone = ParseExact(BuildTzif(c.tzif));
    ASSERT_NE(zone, nullptr);
    for (auto [at, want] : c.want) {
      SCOPED_TRACE(at);
      EXPECT_EQ(zone->OffsetAt(at), want);
    }
  }
}

TEST(TzFileTest, VersionTwoUsesThe64BitBlock) {
  // The 32-bit block disagrees and cannot express the early transition.
  const TzifSpec v1 = MakeTzif({0}, {0}, {{999, false}}).Leaps(1);
  // -2^40 is below the 32-bit range, so 200 at that instant can only come from the 64-bit block.
  // The leap record in v1 makes its block 8 bytes longer, which the skip to the second header must
  // count.
  const TzifSpec v2 = MakeTzif({-(int64_t{1} << 40), 10}, {1, 0}, {{100, false}, {200, false}});
  auto zone = ParseExact(BuildTzif(v2, &v1));
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->OffsetAt(-(int64_t{1} << 40) - 1), 100);
  EXPECT_EQ(zone->OffsetAt(-(int64_t{1} << 40)), 200);
  EXPECT_EQ(zone->OffsetAt(10), 100);
}

TEST(TzFileTest, RejectsMalformedData) {
  // The unmodified file has to parse first; otherwise the rejections below would prove nothing
  // about the change each one makes.
  const TzifSpec good = MakeTzif({1, 2}, {0, 1}, {{0, false}, {3600, true}});
  const std::string valid = BuildTzif(good);
  ASSERT_NE(ParseExact(valid), nullptr);

  auto with = [&](auto change) {
    TzifSpec s = good;
    change(s);
    return BuildTzif(s);
  };
  // Overwrites bytes in place and keeps the length, so the offsets computed from v1_size stay
  // valid.
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = valid;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // Size of the 32-bit part: header, two 4-byte times, two type indices, two 6-byte types, four
  // abbreviation bytes and two indicators of each sort, 74 in all. The second header starts there,
  // with its counts from byte 20 on: UT/local at 20, transitions at 32, types at 36, abbreviation
  // bytes at 40.
  const size_t v1_size = 44 + 2 * 4 + 2 + 2 * 6 + 4 + 2 + 2;
  struct Case {
    const char* name;
    std::string data;
  };
  // Count patches target the second header, because the first block's counts serve only to skip
  // it. The huge transition count, 0x7fffffff, needs about 19 GB with 8-byte times and must fail
  // the size check before any vector is allocated.
  const Case cases[] = {
      {"empty", ""},
      {"not a zone file", "hello, world\n"},
      {"bad magic", patched(0, "TZix")},
      {"second header missing", valid.substr(0, v1_size)},
      {"second header with bad magic", patched(v1_size, "XZif")},
      {"64-bit block cut short", valid.substr(0, v1_size + 44 + 10)},
      {"no types", patched(v1_size + 36, std::string("\0\0\0\0", 4))},
      {"no abbreviation bytes", patched(v1_size + 40, std::string("\0\0\0\0", 4))},
      {"indicator counts differ from the types", patched(v1_size + 20, std::string("\0\0\0\1", 4))},
      {"transition type out of range", with([](TzifSpec& s) { s.type_of[1] = 2; })},
      {"transition times out of order", with([](TzifSpec& s) {
         s.times = {2, 1};
       })},
      {"repeated transition time", with([](TzifSpec& s) {
         // Equal times are refused as well as descending ones: the order must be strict.
         s.times = {2, 2};
       })},
      {"offset of -2^31", with([](TzifSpec& s) { s.types[1].utoff = INT32_MIN; })},
      {"counts far beyond the data", patched(v1_size + 32, "\x7f\xff\xff\xff")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseExact(c.data), nullptr);
  }
  // A DST flag other than 0 or 1, patched into the 64-bit block's types.
  std::string bad_isdst = valid;
  // Past the second header, two 8-byte times, two indices and the first type's 4-byte offset, this
  // is byte 140, that type's DST flag.
  bad_isdst[v1_size + 44 + 2 * 8 + 2 + 4] = 2;
  EXPECT_EQ(ParseExact(bad_isdst), nullptr);
}

// Reading a zone file through the file system: however the bytes come, the
// zone is the same; a failure anywhere gives no zone; a regular file over
// the limit is not read at all, a stream is read up to the limit.
TEST(ReadTzFileTest, ReadsThroughTheFileSystem) {
  const std::string zone = BuildTzif(test::FixedTzif(-5 * 3600));
  // Exactly the limit in length: appended whole to the zone it goes over, while with zone.size()
  // bytes dropped the total is 4194304, which is still accepted. The filler after the zone is
  // ignored by the parser.
  const std::string big(kMaxTzFileSize, 'x');
  // `loads` tells whether a zone results, `reads` whether any read was attempted. ReadTzFile does
  // not retry, so the interrupted case loads only if the File hides interruptions. An error in
  // place of the end of file discards the data even though all of it has arrived.
  const struct {
    const char* name;
    std::string data;
    test::FaultPlan plan;
    bool loads;
    bool reads;
  } cases[] = {
      {"whole reads", zone, {}, true, true},
      {"1-byte reads", zone, {.max_read = 1}, true, true},
      {"interrupted reads", zone, {.max_read = 7, .eintr_per_read = 2}, true, true},
      {"a stream", zone, {.max_read = 3, .stream = true}, true, true},
      {"a stream up to the limit", zone + big.substr(zone.size()), {.stream = true}, true, true},
      {"a read error at the start", zone, {.read_fail_at = 0}, false, true},
      {"a read error at the end",
       zone,
       {.read_fail_at = static_cast<int64_t>(zone.size())},
       false,
       true},
      {"a read that would wait", zone, {.read_fail_at = 10, .read_errno = EAGAIN}, false, true},
      {"a failed open", zone, {.open_errno = EACCES}, false, false},
      {"a failed stat", zone, {.stat_errno = EIO}, false, false},
      {"a regular file over the limit", zone + big, {}, false, false},
      {"a stream over the limit", zone + big, {.stream = true}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FaultFileSystem fs;
    fs.AddFile("/z", c.data);
    fs.Plan("/z") = c.plan;
    auto z = ReadTzFile(fs, "/z");
    EXPECT_EQ(z != nullptr, c.loads);
    if (z) {
      EXPECT_EQ(z->OffsetAt(0), -5 * 3600);
    }
    EXPECT_EQ(fs.stats().reads > 0, c.reads);
    // A failed open is not counted, hence 0 for that case.
    EXPECT_EQ(fs.stats().no_wait_opens, c.plan.open_errno == 0 ? 1 : 0);
    // The file must be closed on the early returns too.
    EXPECT_EQ(fs.stats().open_files, 0);
  }
}

TEST(TzFileTest, DamagedRealFilesNeverReadOutOfBounds) {
  const std::string real = test::ReadFile("/usr/share/zoneinfo/America/New_York");
  if (real.empty()) GTEST_SKIP() << "no zone information installed";
  ASSERT_NE(ParseExact(real), nullptr);
  for (size_t len = 0; len < real.size(); ++len) {
    auto zone = ParseExact(real.substr(0, len));
    // In a version 2+ file two headers alone take 88 bytes, leaving too little here for the
    // blocks. Longer prefixes may parse, for instance when only the footer is cut, so nothing is
    // asserted about them.
    if (len < 100) {
      EXPECT_EQ(zone, nullptr) << len;
    }
    if (zone) zone->OffsetAt(1700000000);
  }
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    std::string damaged = real;
    for (int j = 0; j < 1 + i % 4; ++j) {
      damaged[rng() % damaged.size()] = static_cast<char>(rng());
    }
    // Either result is fine, since damage to the skipped 32-bit block or the abbreviations can
    // leave a valid zone.
    auto zone = ParseExact(damaged);
    if (zone) {
      // The extreme instants reach the type before the first transition and the footer rule's
      // arithmetic at the ends of the 64-bit range.
      for (int64_t t : {INT64_MIN, int64_t{0}, int64_t{1700000000}, INT64_MAX}) zone->OffsetAt(t);
    }
  }
}

}  // namespace
}  // namespace vesk::dump
