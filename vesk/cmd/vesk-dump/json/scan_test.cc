#include "vesk/cmd/vesk-dump/json/scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace vesk::dump::json {
namespace {

// A byte in none of the sets.
constexpr char kFiller = 'a';

// The lane of the lowest flagged byte of a word mask, or 8 for none.
size_t Lowest(uint64_t mask) { return mask == 0 ? 8 : FirstByte(mask); }

uint64_t Word(const char (&bytes)[8]) { return Load64(bytes); }

struct WordMask {
  const char* name;
  uint64_t (*mask)(uint64_t);
  bool (*in_set)(unsigned);
};
const WordMask kWordMasks[] = {
    {"ReadStops", ReadStops, IsReadStop},
    {"OtherEscapes", OtherEscapes, IsOtherEscape},
    {"WriteStops", WriteStops, IsWriteStop},
};

TEST(ScanTest, TablesHoldTheEscapeSet) {
  for (unsigned c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ((kReadClass[c] & kReadStopClass) != 0, IsReadStop(c));
    EXPECT_EQ(kReadClass[c] == kOtherEscapeClass, IsOtherEscape(c));
    EXPECT_EQ(kWriteStop[c], IsWriteStop(c));
  }
  // What the reader passes over, the writer still escapes.
  for (unsigned c = 0; c < 256; ++c) {
    if (IsOtherEscape(c)) {
      EXPECT_TRUE(IsWriteStop(c) && !IsReadStop(c)) << c;
    }
  }
  EXPECT_FALSE(IsReadStop(static_cast<unsigned char>(kFiller)) ||
               IsWriteStop(static_cast<unsigned char>(kFiller)));
}

// Every mask finds the lowest byte of its set wherever it stands, for any
// two bytes in any two lanes: the borrows that make a mask inexact above a
// found byte never reach below it.
TEST(ScanTest, WordMasksFindTheLowestByteOfTheSet) {
  for (const WordMask& m : kWordMasks) {
    SCOPED_TRACE(m.name);
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned b = 0; b < 256; ++b) {
        for (size_t i = 0; i < 8; ++i) {
          for (size_t j = i + 1; j < 8; ++j) {
            char bytes[8];
            std::memset(bytes, kFiller, 8);
            bytes[i] = static_cast<char>(a);
            bytes[j] = static_cast<char>(b);
            const size_t want = m.in_set(a) ? i : m.in_set(b) ? j : 8;
            if (Lowest(m.mask(Word(bytes))) != want)
              FAIL() << a << " at " << i << ", " << b << " at " << j;
          }
        }
      }
    }
  }
}

#ifdef __SSE2__
TEST(ScanTest, VectorMasksFlagExactlyTheSet) {
  struct VectorMask {
    const char* name;
    __m128i (*mask)(__m128i);
    bool (*in_set)(unsigned);
  };
  const VectorMask masks[] = {
      {"ReadStops16", ReadStops16, IsReadStop},
      // The quote comes with the ampersand; it is a read stop itself.
      {"OtherEscapes16", OtherEscapes16,
       [](unsigned c) { return IsOtherEscape(c) || c == kQuote; }},
  };
  for (const VectorMask& m : masks) {
    SCOPED_TRACE(m.name);
    for (unsigned c = 0; c < 256; ++c) {
      for (int lane = 0; lane < 16; ++lane) {
        char bytes[16];
        std::memset(bytes, kFiller, 16);
        bytes[lane] = static_cast<char>(c);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const int got = _mm_movemask_epi8(m.mask(v));
        ASSERT_EQ(got, m.in_set(c) ? 1 << lane : 0) << c << " at " << lane;
      }
    }
  }
}
#endif

// FindReadStop, through its 16-byte, 8-byte and bytewise steps, against a
// plain loop over the byte classes.
TEST(ScanTest, FindReadStopAgreesWithTheTables) {
  std::mt19937 rng(3);
  const std::string alphabet = std::string("ab<>&\"\\\x01\x1f\x7f\x80\xE2\xFF", 13) + kFiller;
  for (int round = 0; round < 20000; ++round) {
    const size_t n = rng() % 48;
    std::string s;
    for (size_t k = 0; k < n; ++k) {
      // Mostly filler, so that stops come late as well as early.
      s += rng() % 8 ? kFiller : alphabet[rng() % alphabet.size()];
    }
    size_t want = 0;
    bool want_escape = false;
    while (want < n && !IsReadStop(static_cast<unsigned char>(s[want])))
      want_escape |= IsOtherEscape(static_cast<unsigned char>(s[want++]));
    uint64_t escapes = 0;
    const char* got = FindReadStop(s.data(), s.data() + n, &escapes);
    ASSERT_EQ(static_cast<size_t>(got - s.data()), want) << testing::PrintToString(s);
    ASSERT_EQ(escapes != 0, want_escape) << testing::PrintToString(s);
  }
}

TEST(ScanTest, LeadingDigitsStopsAtEveryNonDigit) {
  for (unsigned c = 0; c < 256; ++c) {
    for (size_t at = 0; at < 20; ++at) {
      std::string s(20, '7');
      s[at] = static_cast<char>(c);
      const size_t want = IsDigit(static_cast<char>(c)) ? 20 : at;
      ASSERT_EQ(LeadingDigits(s.data(), s.data() + s.size()), want) << c << " at " << at;
    }
  }
}

}  // namespace
}  // namespace vesk::dump::json
