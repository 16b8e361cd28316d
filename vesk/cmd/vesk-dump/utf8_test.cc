#include "vesk/cmd/vesk-dump/utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace vesk::dump {
namespace {

// The UTF-8 encoding of c, written from the bit layout.
std::string Encode(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c < 0x800) return {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  if (c < 0x10000)
    return {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  return {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
          static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
}

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Whether `s` begins with the encoding of a scalar value of any length: its
// lead byte's length, its bits, re-encoded to the same bytes.
size_t EncodingAtStart(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  const size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || n > s.size()) return 0;
  char32_t c = n == 1 ? b0 : b0 & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) c = c << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
  return IsScalar(c) && Encode(c) == s.substr(0, n) ? n : 0;
}

size_t Decode(std::string_view s, char32_t* c) {
  return DecodeUtf8(s.data(), s.data() + s.size(), c);
}

TEST(Utf8Test, EveryScalarValueDecodesAndNoCutSequenceDoes) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!IsScalar(c)) continue;
    const std::string e = Encode(c);
    char32_t got = 0;
    ASSERT_EQ(Decode(e, &got), e.size()) << static_cast<uint32_t>(c);
    ASSERT_EQ(got, c);
    for (size_t cut = 1; cut < e.size(); ++cut)
      ASSERT_EQ(Decode(e.substr(0, cut), &got), 0u) << static_cast<uint32_t>(c) << " cut " << cut;
  }
}

// The first of the short sequences for which `ok` is false, or nothing:
// every sequence of up to three bytes (a third byte changes nothing after
// a lead of two bytes or fewer, so those of three start with E0 and up) and
// four-byte ones around the edges of the continuation range.
std::optional<std::string> FirstFailing(const std::function<bool(const std::string&)>& ok) {
  std::string s;
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    s = {static_cast<char>(b0)};
    if (!ok(s)) return s;
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      s = {static_cast<char>(b0), static_cast<char>(b1)};
      if (!ok(s)) return s;
      if (b0 < 0xE0) continue;
      for (unsigned b2 = 0; b2 < 256; ++b2) {
        s = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2)};
        if (!ok(s)) return s;
        if (b0 < 0xF0 || (b2 != 0x7F && b2 != 0x80 && b2 != 0xBF && b2 != 0xC0)) continue;
        for (unsigned b3 : {0x00, 0x7F, 0x80, 0xA5, 0xBF, 0xC0, 0xFF}) {
          s.resize(3);
          s += static_cast<char>(b3);
          if (!ok(s)) return s;
        }
      }
    }
  }
  return std::nullopt;
}

// Each short sequence is accepted exactly when it begins with the encoding
// of a scalar value (so overlong forms, surrogates and values above
// U+10FFFF are refused), with that value.
TEST(Utf8Test, AcceptsExactlyTheEncodingsOfScalarValues) {
  EXPECT_EQ(FirstFailing([](const std::string& s) {
              char32_t c = 0;
              const size_t n = Decode(s, &c);
              const size_t want = EncodingAtStart(s);
              if (n != want) return false;
              return n == 0 || Encode(c) == s.substr(0, n);
            }),
            std::nullopt);
}

// Each short sequence is a prefix exactly when it is a proper prefix of
// the encoding of a scalar value.
TEST(Utf8Test, PrefixesAreTheStartsOfEncodings) {
  std::set<std::string> prefixes;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (!IsScalar(c)) continue;
    const std::string e = Encode(c);
    for (size_t cut = 1; cut < e.size(); ++cut) prefixes.insert(e.substr(0, cut));
  }
  EXPECT_EQ(FirstFailing([&](const std::string& s) {
              return IsUtf8Prefix(s.data(), s.data() + s.size()) == (prefixes.count(s) == 1);
            }),
            std::nullopt);
}

}  // namespace
}  // namespace vesk::dump
