#include "vesk/cmd/vesk-dump/json_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace vesk::dump {

namespace {

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Exact powers of ten: every one up to 1e22 is a double.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr uint64_t kTwoTo53 = uint64_t{1} << 53;

// Digits kept for the exact conversion. Beyond 767 significant digits only
// whether any further digit is non-zero can change the nearest double, so
// the rest collapses into one sticky digit.
constexpr size_t kKeptDigits = 780;

// Exponents beyond this are clamped: any number that far out is zero or
// infinite whatever its digits, and clamping keeps the arithmetic in range.
constexpr int64_t kExponentCap = int64_t{1} << 50;

}  // namespace

JsonNumber ReadJsonNumber(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  JsonNumber result;

  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  if (p == end || !IsDigit(*p)) return result;

  // The significand's digits with leading zeros dropped: the first of them,
  // their count, and the first 19 as an integer.
  const char* first_sig = nullptr;
  int64_t sig_digits = 0;
  uint64_t mantissa = 0;
  int64_t frac_digits = 0;
  auto take = [&](const char* q) {
    if (sig_digits == 0) {
      if (*q == '0') return;
      first_sig = q;
    }
    if (sig_digits < 19) mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
    ++sig_digits;
  };

  if (*p == '0') {
    ++p;
  } else {
    while (p < end && IsDigit(*p)) take(p++);
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !IsDigit(*p)) return result;
    while (p < end && IsDigit(*p)) {
      take(p++);
      ++frac_digits;
    }
  }
  const char* const significand_end = p;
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

  if (sig_digits == 0) {
    result.value = negative ? -0.0 : 0.0;
    return result;
  }

  // The value is D * 10^scale, D being the sig_digits-digit integer of the
  // significand; its leading digit stands at 10^order.
  const int64_t scale = exponent - frac_digits;
  const int64_t order = sig_digits - 1 + scale;

  double value;
  if (sig_digits <= 19 && mantissa <= kTwoTo53 && scale >= -22 && scale <= 22) {
    // Both operands are exact, so the one rounding of IEEE arithmetic gives
    // the nearest double.
    double m = static_cast<double>(mantissa);
    value = scale >= 0 ? m * kPow10[scale] : m / kPow10[-scale];
  } else if (order > 308) {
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
    for (const char* q = first_sig; q < significand_end; ++q) {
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

size_t WriteJsonNumber(double x, char* out) {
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

  // Shortest round-trip digits in the form d[.ddd]e(+|-)XX.
  char sci[32];
  char* sci_end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  char digits[20];
  int n = 0;
  const char* q = sci;
  digits[n++] = *q++;
  if (*q == '.') {
    for (++q; *q != 'e'; ++q) digits[n++] = *q;
  }
  ++q;  // 'e'
  const bool exp_negative = *q++ == '-';
  int p = 0;
  for (; q < sci_end; ++q) p = p * 10 + (*q - '0');
  if (exp_negative) p = -p;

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
  return static_cast<size_t>(o - out);
}

}  // namespace vesk::dump
