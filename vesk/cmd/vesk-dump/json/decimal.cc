#include "vesk/cmd/vesk-dump/json/decimal.h"

#include <bit>
#include <cstring>

#include "vesk/cmd/vesk-dump/json/pow5_table.h"

namespace vesk::dump::json {

namespace {

__extension__ typedef unsigned __int128 uint128;

// floor(log2(5^q)), for |q| up to 350 at least (tools/gen_pow5_table.py
// checks the table's range).
constexpr int FloorLog2Pow5(int q) { return (q * 152170) >> 16; }
// floor(log10(2^e)), for |e| up to 1650.
constexpr int FloorLog10Pow2(int e) { return (e * 78913) >> 18; }

static_assert(FloorLog2Pow5(1) == 2 && FloorLog2Pow5(-1) == -3 && FloorLog2Pow5(55) == 127);
static_assert(FloorLog10Pow2(10) == 3 && FloorLog10Pow2(-1) == -1 && FloorLog10Pow2(1023) == 307);

constexpr bool ExactPow5(int q) { return q >= 0 && q <= 55; }

// The 192-bit product of a 64-bit multiplier and a table entry, as the top
// 128 bits and the low 64.
struct Product {
  uint128 high;
  uint64_t low;
};
Product Multiply(uint64_t w, const Pow5& t) {
  const uint128 a = uint128{w} * t.high;
  const uint128 b = uint128{w} * t.low;
  return {a + static_cast<uint64_t>(b >> 64), static_cast<uint64_t>(b)};
}

double FromBits(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

}  // namespace

bool NearestDouble(uint64_t w, int q, double* x) {
  if (q < kPow5Min || q > kPow5Max || w == 0) return false;
  const int shift = std::countl_zero(w);
  w <<= shift;
  // P = w * T lies in [2^190, 2^192): its top bit is bit 190 + top.
  const Product p = Multiply(w, kPow5[q - kPow5Min]);
  const uint64_t p2 = static_cast<uint64_t>(p.high >> 64);
  const uint64_t p1 = static_cast<uint64_t>(p.high);
  const int top = static_cast<int>(p2 >> 63);
  // 53 bits of mantissa, then the round bit, then `below` bits in p2.
  const int below = 9 + top;
  const uint64_t below_mask = (uint64_t{1} << below) - 1;
  uint64_t m = p2 >> (below + 1);
  const bool round = (p2 >> below) & 1;
  bool up;
  if (ExactPow5(q)) {
    const bool rest = (p2 & below_mask) != 0 || p1 != 0 || p.low != 0;
    up = round && (rest || (m & 1));
  } else {
    // The true product is above P by less than w < 2^64: it can carry into
    // the round bit only through a run of ones (where an exact tie would
    // also lie).
    if ((p2 & below_mask) == below_mask && p1 == ~uint64_t{0}) return false;
    up = round;
  }
  m += up;
  int top_bit = 190 + top;
  if (m >> 53) {
    m >>= 1;
    ++top_bit;
  }
  // w * 10^q = P * 2^(t + q - shift), t = FloorLog2Pow5(q) - 127, and P's
  // mantissa m stands for P >> (top_bit - 52).
  const int e2 = top_bit - 52 + FloorLog2Pow5(q) - 127 + q - shift;
  const int biased = e2 + 52 + 1023;
  if (biased <= 0 || biased >= 2047) return false;
  *x = FromBits(static_cast<uint64_t>(biased) << 52 | (m & ((uint64_t{1} << 52) - 1)));
  return true;
}

bool Shortest16Or17(double x, uint64_t* digits, int* point) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);  // with the sign bit, so x < 0 fails here
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0 || biased >= 2047 || fraction == 0) return false;
  const uint64_t m = fraction | uint64_t{1} << 52;
  const int e2 = biased - 1075;  // x = m * 2^e2
  constexpr uint64_t k16 = 10'000'000'000'000'000;
  constexpr uint64_t k17 = 100'000'000'000'000'000;
  // x lies in [2^(e2 + 52), 2^(e2 + 53)): floor(log10(x)) is f or f + 1, and
  // x * 10^(16 - f) has 17 digits, or 18.
  const int f = FloorLog10Pow2(e2 + 52);
  for (int k = 16 - f; k >= 15 - f; --k) {
    if (k < kPow5Min || k > kPow5Max) return false;
    // x * 10^k = m * T * 2^(e2 + k + t): the product's bits from s on are
    // its integer part.
    const Product p = Multiply(m, kPow5[k - kPow5Min]);
    const int s = -(e2 + k + FloorLog2Pow5(k) - 127);
    if (s < 120 || s > 130) return false;  // 123 to 127 for 17 digits
    const uint64_t whole = static_cast<uint64_t>(p.high >> (s - 64));
    if (whole >= k17) continue;  // 18 digits: one power of ten less
    if (whole < k16) return false;
    const uint128 below_mask = (uint128{1} << (s - 65)) - 1;
    const bool round = (p.high >> (s - 65)) & 1;
    const bool exact = ExactPow5(k);
    const bool rest = (p.high & below_mask) != 0 || p.low != 0;
    // Not exact, the true product is above P by less than m < 2^53: near a
    // carry into the round bit, give up.
    if (!exact && (p.high & below_mask) == below_mask) return false;
    const bool integral = exact && !round && !rest;  // x * 10^k is an integer
    // Ties at 17, 16 or 15 digits are left to the general way.
    if (exact && round && !rest) return false;
    if (integral && (whole % 10 == 5 || whole % 100 == 50)) return false;
    const uint64_t d17 = whole + round;
    const uint64_t d16 = (whole + 5) / 10;
    const uint64_t d15 = (whole + 50) / 100;
    if (d17 >= k17 || d16 >= k16) return false;
    // Whether the decimal c (in units of x * 10^k's ones) reads back as x:
    // whether it lies within half an ulp of x, which in these units is
    // T / 2^(s + 1). Decided from the product's bits in units of 2^64,
    // where the dropped bits and the power's truncation move each side by
    // a few units; closer than that, by reading it back.
    const Pow5& t = kPow5[k - kPow5Min];
    const uint64_t ones_below = static_cast<uint64_t>(p.high & ((uint128{1} << (s - 64)) - 1));
    const __int128 one = __int128{1} << (s - 64);  // x * 10^k's one
    auto reads_back = [&](uint64_t c, int q, uint64_t scaled) -> int {
      // c * 10^q = scaled in units of x * 10^k's ones.
      const __int128 gap =
          2 * (static_cast<__int128>(scaled) - static_cast<__int128>(whole)) * one -
          2 * static_cast<__int128>(ones_below);
      const __int128 distance = gap < 0 ? -gap : gap;
      if (distance + 4 < static_cast<__int128>(t.high)) return 1;
      if (distance - 4 > static_cast<__int128>(t.high) + 1) return 0;
      double back;
      if (!NearestDouble(c, q, &back)) return -1;
      return back == x;
    };
    const int d16_reads = reads_back(d16, 1 - k, 10 * d16);
    if (d16_reads < 0) return false;
    if (d16_reads) {
      const int d15_reads = reads_back(d15, 2 - k, 100 * d15);
      if (d15_reads != 0) return false;
      *digits = d16;
    } else {
      *digits = d17;
    }
    *point = 16 - k;
    return true;
  }
  return false;
}

}  // namespace vesk::dump::json
