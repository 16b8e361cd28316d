#include "vesk/cmd/vesk-dump/tz/tzfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vesk::dump {
namespace {

struct Type {
  int32_t utoff;
  bool isdst;
};

// The contents of a zone file to build; one data block serves both the
// 32-bit and the 64-bit part unless Build is given another for the first.
struct TzifSpec {
  char version = '2';
  std::vector<int64_t> times;
  std::vector<uint8_t> type_of;
  std::vector<Type> types = {{0, false}};
  uint32_t leapcnt = 0;
  bool with_footer = true;
  std::string footer;

  TzifSpec Version(char v) const {
    TzifSpec s = *this;
    s.version = v;
    return s;
  }
  TzifSpec Leaps(uint32_t n) const {
    TzifSpec s = *this;
    s.leapcnt = n;
    return s;
  }
  TzifSpec NoFooter() const {
    TzifSpec s = *this;
    s.with_footer = false;
    return s;
  }
};

// Transitions at `times` to the types `type_of` (indices into `types`).
TzifSpec MakeTzif(std::vector<int64_t> times, std::vector<uint8_t> type_of, std::vector<Type> types,
                  std::string footer = "") {
  TzifSpec s;
  s.times = std::move(times);
  s.type_of = std::move(type_of);
  s.types = std::move(types);
  s.footer = std::move(footer);
  return s;
}

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
void Put64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

void PutBlock(std::string& out, char version, const TzifSpec& s, int time_size) {
  out += "TZif";
  out += version;
  out.append(15, '\0');
  const uint32_t typecnt = static_cast<uint32_t>(s.types.size());
  for (uint32_t count :
       {typecnt, typecnt, s.leapcnt, static_cast<uint32_t>(s.times.size()), typecnt, uint32_t{4}}) {
    Put32(out, count);
  }
  for (int64_t t : s.times) {
    if (time_size == 8) {
      Put64(out, static_cast<uint64_t>(t));
    } else {
      Put32(out, static_cast<uint32_t>(t));
    }
  }
  for (uint8_t i : s.type_of) out += static_cast<char>(i);
  for (const Type& t : s.types) {
    Put32(out, static_cast<uint32_t>(t.utoff));
    out += static_cast<char>(t.isdst ? 1 : 0);
    out += '\0';
  }
  out += std::string("ABC", 4);
  for (uint32_t i = 0; i < s.leapcnt; ++i) {
    // A leap second that, if it were applied, would shift nothing here but
    // would break the layout if its size were miscounted.
    if (time_size == 8) {
      Put64(out, 78796800 + i);
    } else {
      Put32(out, 78796800 + i);
    }
    Put32(out, i + 1);
  }
  out.append(typecnt, '\0');
  out.append(typecnt, '\0');
}

std::string Build(const TzifSpec& s, const TzifSpec* v1 = nullptr) {
  std::string out;
  if (s.version == '\0') {
    PutBlock(out, '\0', s, 4);
    return out;
  }
  PutBlock(out, s.version, v1 ? *v1 : s, 4);
  PutBlock(out, s.version, s, 8);
  if (s.with_footer) out += "\n" + s.footer + "\n";
  return out;
}

// Parses a copy in a buffer of exactly the data's size, so that the address
// sanitizer sees any read past its end.
std::unique_ptr<TimeZone> ParseExact(const std::string& data) {
  auto buf = std::make_unique<char[]>(data.size());
  std::copy(data.begin(), data.end(), buf.get());
  return ParseTzFile(std::string_view(buf.get(), data.size()));
}

TEST(TzFileTest, LocalTimeTypeAtEachInstant) {
  const int64_t kT1 = -1000, kT2 = 5000;
  struct Case {
    const char* name;
    TzifSpec tzif;
    std::vector<std::pair<int64_t, int64_t>> want;  // instant, offset
  };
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
    auto zone = ParseExact(Build(c.tzif));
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
  const TzifSpec v2 = MakeTzif({-(int64_t{1} << 40), 10}, {1, 0}, {{100, false}, {200, false}});
  auto zone = ParseExact(Build(v2, &v1));
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->OffsetAt(-(int64_t{1} << 40) - 1), 100);
  EXPECT_EQ(zone->OffsetAt(-(int64_t{1} << 40)), 200);
  EXPECT_EQ(zone->OffsetAt(10), 100);
}

TEST(TzFileTest, RejectsMalformedData) {
  const TzifSpec good = MakeTzif({1, 2}, {0, 1}, {{0, false}, {3600, true}});
  const std::string valid = Build(good);
  ASSERT_NE(ParseExact(valid), nullptr);

  auto with = [&](auto change) {
    TzifSpec s = good;
    change(s);
    return Build(s);
  };
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = valid;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const size_t v1_size = 44 + 2 * 4 + 2 + 2 * 6 + 4 + 2 + 2;
  struct Case {
    const char* name;
    std::string data;
  };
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
  bad_isdst[v1_size + 44 + 2 * 8 + 2 + 4] = 2;
  EXPECT_EQ(ParseExact(bad_isdst), nullptr);
}

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TzFileTest, DamagedRealFilesNeverReadOutOfBounds) {
  const std::string real = ReadAll("/usr/share/zoneinfo/America/New_York");
  if (real.empty()) GTEST_SKIP() << "no zone information installed";
  ASSERT_NE(ParseExact(real), nullptr);
  for (size_t len = 0; len < real.size(); ++len) {
    auto zone = ParseExact(real.substr(0, len));
    if (len < 100) {
      EXPECT_EQ(zone, nullptr) << len;
    }
    if (zone) zone->OffsetAt(1700000000);
  }
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    std::string damaged = real;
    for (int j = 0; j < 1 + i % 4; ++j) {
      damaged[rng() % damaged.size()] = static_cast<char>(rng());
    }
    auto zone = ParseExact(damaged);
    if (zone) {
      for (int64_t t : {INT64_MIN, int64_t{0}, int64_t{1700000000}, INT64_MAX}) zone->OffsetAt(t);
    }
  }
}

}  // namespace
}  // namespace vesk::dump
