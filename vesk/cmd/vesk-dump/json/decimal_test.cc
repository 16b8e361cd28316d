#include "vesk/cmd/vesk-dump/json/decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "vesk/cmd/vesk-dump/json/pow5_table.h"

namespace vesk::dump::json {
namespace {

__extension__ typedef unsigned __int128 uint128;

// The table against exact arithmetic where 64-bit powers of five reach:
// 5^q itself for q >= 0, and for q < 0 the T with T * 5^-q <= 2^-t <
// (T + 1) * 5^-q.
TEST(DecimalTest, PowersOfFiveAreTruncatedExactly) {
  uint64_t five = 1;
  for (int q = 0; q <= 27; ++q, five *= 5) {
    SCOPED_TRACE(q);
    const Pow5& e = kPow5[q - kPow5Min];
    const uint128 t = uint128{e.high} << 64 | e.low;
    ASSERT_EQ(t >> 127, 1u);
    // 5^q shifted up to bit 127.
    const int shift = 127 - (63 - std::countl_zero(five));
    EXPECT_EQ(t, uint128{five} << shift);
    if (q == 0) continue;
    // T * 5^q as 192 bits, against 2^-t with -t = 127 + bit length of 5^q.
    const Pow5& r = kPow5[-q - kPow5Min];
    const uint128 low = uint128{r.low} * five;
    const uint128 high = uint128{r.high} * five + (low >> 64);
    const int power = 127 + (64 - std::countl_zero(five));  // 2^power, power - 128 in `high`
    const uint128 limit = uint128{1} << (power - 64);       // 2^power in units of 2^64
    // high:low(64) < 2^power <= high:low + 5^q.
    EXPECT_LT(high, limit);
    const uint64_t low64 = static_cast<uint64_t>(low);
    EXPECT_TRUE(high + 1 == limit && low64 + five < low64) << "not the largest T below";
  }
}

std::string Shortest(double x) {
  char buf[32];
  return std::string(buf,
                     std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr);
}

// NearestDouble against glibc's strtod, which is exact: random digit strings
// and exponents, and the decimals exactly halfway between two doubles.
TEST(DecimalTest, NearestDoubleReadsAsStrtod) {
  std::mt19937_64 rng(5);
  size_t given_up = 0;
  auto check = [&](uint64_t w, int q) {
    const std::string text = std::to_string(w) + "e" + std::to_string(q);
    const double want = std::strtod(text.c_str(), nullptr);
    double got;
    if (NearestDouble(w, q, &got)) {
      ASSERT_EQ(got, want) << text;
    } else {
      // Given up: for results that are not normal, and rarely near a tie.
      if (std::isnormal(want)) ++given_up;
    }
  };
  for (int i = 0; i < 300000; ++i) {
    const uint64_t w = rng() >> (rng() % 64);
    check(w == 0 ? 1 : w, static_cast<int>(rng() % 700) - 350);
  }
  EXPECT_LT(given_up, 100u);
  // Halfway between two doubles: (2m + 1) * 2^e, m of 53 bits, for e from
  // -4 (written (2m + 1) * 5^4 * 10^-4) to 9.
  for (int i = 0; i < 50000; ++i) {
    const uint64_t odd = 2 * ((rng() >> 11) | uint64_t{1} << 52) + 1;
    for (int e = 0; e <= 9; ++e) check(odd << e, 0);
    uint64_t five = 1;
    for (int e = 1; e <= 4; ++e) check(odd * (five *= 5), -e);
  }
}

// Shortest16Or17 against the shortest form of std::to_chars: the same digits
// whenever it answers; and it answers for most doubles.
TEST(DecimalTest, ShortestMatchesToChars) {
  std::mt19937_64 rng(6);
  size_t answered = 0, asked = 0;
  auto check = [&](double x) {
    uint64_t digits;
    int point;
    ++asked;
    if (!Shortest16Or17(x, &digits, &point)) return;
    ++answered;
    std::string d = std::to_string(digits);
    const std::string want = Shortest(x);
    const std::string got = d.substr(0, 1) + "." + d.substr(1) + "e" + (point < 0 ? "-" : "+") +
                            (std::abs(point) < 10 ? "0" : "") + std::to_string(std::abs(point));
    ASSERT_EQ(got, want);
  };
  for (int i = 0; i < 300000; ++i) {
    const uint64_t bits = rng() >> 1;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x)) check(x);
    // A 17-digit decimal between 1e-30 and 1e30, read.
    const std::string text =
        std::to_string(10'000'000'000'000'000 + rng() % 90'000'000'000'000'000) + "e" +
        std::to_string(static_cast<int>(rng() % 61) - 46);
    check(std::strtod(text.c_str(), nullptr));
  }
  for (int e = -300; e <= 300; ++e) {
    double x = std::pow(10.0, e);
    for (int s = 0; s < 20; ++s, x = std::nextafter(x, INFINITY)) check(x);
  }
  EXPECT_GT(answered, asked * 8 / 10);
}

}  // namespace
}  // namespace vesk::dump::json
