#include "vesk/cmd/vesk-dump/json/number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "vesk/cmd/vesk-dump/json/decimal.h"
#include "vesk/cmd/vesk-dump/json/scan.h"

namespace vesk::dump {

namespace {

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The integer of the eight digits at p.
uint64_t Parse8(const char* p) {
  // Pairs of digits into bytes, pairs of pairs into 16-bit lanes, then
  // into 32 bits; no lane ever carries into the next.
  uint64_t v = json::Load64(p) - json::kOnes * '0';
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FF;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFF;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFF;
}

// d followed by the digits of [p, end).
uint64_t Accumulate(uint64_t d, const char* p, const char* end) {
  for (; end - p >= 8; p += 8) d = d * 100'000'000 + Parse8(p);
  for (; p < end; ++p) d = d * 10 + static_cast<uint64_t>(*p - '0');
  return d;
}

// Exact powers of ten: every one up to 1e22 is a double.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr uint64_t kTwoTo53 = uint64_t{1} << 53;

// Digits kept for the exact conversion. Beyond 767 significant digits only
// whether any further digit is non-zero can change the nearest double, so
// the rest collapses into one sticky digit.
constexpr size_t kKeptDigits = 780;

// Integers of this many digits or more have more than 15 significant
// digits: their shortest forms are most often 16 or 17 digits long.
constexpr uint64_t kManyDigitsFrom = 1'000'000'000'000'000;

// Numbers of up to 19 digits with D * 10^scale, |scale| at most this, lie
// between 1e-280 and 1e300: normal and finite.
constexpr int64_t kDirectScale = 280;

// Exponents beyond this are clamped: any number that far out is zero or
// infinite whatever its digits, and clamping keeps the arithmetic in range.
constexpr int64_t kExponentCap = int64_t{1} << 50;

}  // namespace

JsonNumber ReadJsonNumber(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  JsonNumber result;

  // [-] int [. frac] [e|E [+|-] exp]
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* const int_begin = p;
  if (p == end || !IsDigit(*p)) return result;
  p += *p == '0' ? 1 : json::LeadingDigits(p, end);
  const char* const int_end = p;
  const char* frac_begin = p;
  if (p < end && *p == '.') {
    frac_begin = ++p;
    const size_t n = json::LeadingDigits(p, end);
    if (n == 0) return result;
    p += n;
  }
  const char* const frac_end = p;
  int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exp_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    if (p == end || !IsDigit(*p)) return result;
    while (p < end && IsDigit(*p)) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (exponent > kExponentCap) exponent = kExponentCap;
    if (exp_negative) exponent = -exponent;
  }
  result.length = static_cast<size_t>(p - begin);
  result.status = JsonNumberStatus::kOk;
  const int64_t frac_digits = frac_end - frac_begin;
  // The value is D * 10^scale, D being the integer of all the digits.
  const int64_t scale = exponent - frac_digits;

  // The significant digits, from the first that is not zero: when there
  // are at most 19, their integer d, and the value is d * 10^scale.
  const char* first = int_begin;
  if (*first == '0') {
    first = frac_begin;
    while (first < frac_end && *first == '0') ++first;
  }
  if (first == frac_end) {
    result.value = negative ? -0.0 : 0.0;
    return result;
  }
  const int64_t significant = first < int_end ? (int_end - first) + frac_digits : frac_end - first;
  if (significant <= 19) {
    uint64_t d = 0;
    if (first < int_end) {
      d = Accumulate(d, first, int_end);
      d = Accumulate(d, frac_begin, frac_end);
    } else {
      d = Accumulate(d, first, frac_end);
    }
    result.many_digits = d >= kManyDigitsFrom;
    if (d <= kTwoTo53 && scale >= -22 && scale <= 22) {
      // Both operands are exact, so the one rounding of IEEE arithmetic
      // gives the nearest double.
      const double m = static_cast<double>(d);
      const double value = scale >= 0 ? m * kPow10[scale] : m / kPow10[-scale];
      result.value = negative ? -value : value;
      return result;
    }
    // One product with a 128-bit power of five settles almost every other
    // number of a normal, finite value.
    double v;
    if (scale >= -kDirectScale - 100 && scale <= kDirectScale + 100 &&
        json::NearestDouble(d, static_cast<int>(scale), &v)) {
      result.value = negative ? -v : v;
      return result;
    }
    if (scale >= -kDirectScale && scale <= kDirectScale) {
      // A few digits and an exponent far from the ends of the range: the
      // text is a number that std::from_chars reads exactly as it stands,
      // to a normal, finite double.
      std::from_chars(begin, p, result.value);
      return result;
    }
  }
  result.many_digits = true;

  const char* const first_sig = first;
  const int64_t sig_digits = significant;
  // D's leading digit stands at 10^order.
  const int64_t order = sig_digits - 1 + scale;

  double value;
  if (order > 308) {
    result.status = JsonNumberStatus::kInfinite;
    return result;
  } else if (order < -324) {
    value = 0;  // below 1e-324, under half the smallest subnormal
  } else {
    // Rewrite the significand as plain digits with a small exponent so that
    // the exact conversion never sees huge digit counts or exponents.
    char buf[kKeptDigits + 32];
    size_t n = 0;
    bool sticky = false;
    for (const char* q = first_sig; q < frac_end; ++q) {
      if (*q == '.') continue;
      if (n < kKeptDigits) {
        buf[n++] = *q;
      } else if (*q != '0') {
        sticky = true;
        break;
      }
    }
    if (sticky) buf[n++] = '1';
    buf[n++] = 'e';
    const int64_t buf_exponent = order - static_cast<int64_t>(n - 2);
    char* e = std::to_chars(buf + n, buf + sizeof buf, buf_exponent).ptr;
    auto [ptr, ec] = std::from_chars(buf, e, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      // Reported for both directions without a value; the order tells which.
      if (order >= 0) {
        result.status = JsonNumberStatus::kInfinite;
        return result;
      }
      value = 0;
    }
  }
  result.value = negative ? -value : value;
  return result;
}

namespace {

constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Writes the eight digits of v < 10^8 at o, leading zeros included.
void Write8(uint32_t v, char* o) {
  const uint32_t high = v / 10000, low = v % 10000;
  std::memcpy(o, &kDigitPairs[2 * (high / 100)], 2);
  std::memcpy(o + 2, &kDigitPairs[2 * (high % 100)], 2);
  std::memcpy(o + 4, &kDigitPairs[2 * (low / 100)], 2);
  std::memcpy(o + 6, &kDigitPairs[2 * (low % 100)], 2);
}

// Writes the n digits, the first of which stands for 10^p, as WriteJsonNumber
// lays numbers out. Returns the end of the text.
char* LayOut(const char* digits, int n, int p, char* o) {
  if (p >= 21 || p < -6) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    *o++ = p < 0 ? '-' : '+';
    o = std::to_chars(o, o + 4, p < 0 ? -p : p).ptr;
  } else if (p < 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<size_t>(-p - 1));
    o += -p - 1;
    std::memcpy(o, digits, static_cast<size_t>(n));
    o += n;
  } else if (n <= p + 1) {
    std::memcpy(o, digits, static_cast<size_t>(n));
    o += n;
    std::memset(o, '0', static_cast<size_t>(p + 1 - n));
    o += p + 1 - n;
  } else {
    std::memcpy(o, digits, static_cast<size_t>(p + 1));
    o += p + 1;
    *o++ = '.';
    std::memcpy(o, digits + p + 1, static_cast<size_t>(n - p - 1));
    o += n - p - 1;
  }
  return o;
}

// The shortest round-trip digits of the finite x > 0, from one conversion,
// laid out. Returns the end of the text.
char* WriteShortest(double x, char* o) {
  uint64_t value;
  int p;
  char digits[24];
  int n;
  if (json::Shortest16Or17(x, &value, &p)) {
    char* d = digits;
    n = 16;
    if (value >= 10'000'000'000'000'000) {
      *d++ = static_cast<char>('0' + value / 10'000'000'000'000'000);
      value %= 10'000'000'000'000'000;
      n = 17;
    }
    Write8(static_cast<uint32_t>(value / 100'000'000), d);
    Write8(static_cast<uint32_t>(value % 100'000'000), d + 8);
    return LayOut(digits, n, p, o);
  }
  // Shortest round-trip digits in the form d[.ddd]e(+|-)XX.
  char sci[32];
  char* sci_end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  n = 0;
  const char* q = sci;
  digits[n++] = *q++;
  if (*q == '.') {
    for (++q; *q != 'e'; ++q) digits[n++] = *q;
  }
  ++q;  // 'e'
  const bool exp_negative = *q++ == '-';
  p = 0;
  for (; q < sci_end; ++q) p = p * 10 + (*q - '0');
  if (exp_negative) p = -p;
  return LayOut(digits, n, p, o);
}

// WriteJsonNumber; with `few_digits`, trials first for a form of at most 15
// significant digits.
size_t Write(double x, char* out, bool few_digits) {
  char* o = out;
  if (std::signbit(x)) {
    *o++ = '-';
    x = -x;
  }
  if (x == 0) {
    *o++ = '0';
    return static_cast<size_t>(o - out);
  }
  if (x < static_cast<double>(kTwoTo53)) {
    // Below 2^53 every integer is a double of its own, so an integral value's
    // decimal digits are already its shortest form.
    uint64_t i = static_cast<uint64_t>(x);
    if (static_cast<double>(i) == x)
      return static_cast<size_t>(std::to_chars(o, o + 20, i).ptr - out);
  }

  if (few_digits && x >= 1e-6 && x < 1e15) {
    // Most decimals in payloads have few digits. With k fraction digits and
    // D = x * 10^k rounded, D < 10^15 keeps x's rounding interval narrower
    // than 0.25 at that scale, so it holds at most one integer and the
    // rounded product finds it despite the product's own rounding error. The
    // first k whose D converts back to x (one exact division) thus gives the
    // shortest digits.
    for (int k = 1; k <= 22; ++k) {
      const double t = x * kPow10[k];
      if (t >= 1e15) break;
      const uint64_t d = static_cast<uint64_t>(t + 0.5);
      if (static_cast<double>(d) / kPow10[k] != x) continue;
      char digits[24];
      const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, d).ptr - digits);
      if (n > k) {
        std::memcpy(o, digits, static_cast<size_t>(n - k));
        o += n - k;
        *o++ = '.';
      } else {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', static_cast<size_t>(k - n));
        o += k - n;
      }
      std::memcpy(o, digits + std::max(n - k, 0), static_cast<size_t>(std::min(n, k)));
      o += std::min(n, k);
      return static_cast<size_t>(o - out);
    }
  }
  return static_cast<size_t>(WriteShortest(x, o) - out);
}

}  // namespace

size_t WriteJsonNumber(double x, char* out) { return Write(x, out, true); }

size_t WriteManyDigitJsonNumber(double x, char* out) { return Write(x, out, false); }

}  // namespace vesk::dump
