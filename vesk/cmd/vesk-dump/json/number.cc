#include "vesk/cmd/vesk-dump/json/number.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "vesk/cmd/vesk-dump/json/scan.h"

namespace vesk::dump {

namespace {

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

constexpr uint64_t kTwoTo53 = uint64_t{1} << 53;

// Texts of up to this many bytes with an exponent of at most kDirectExponent
// go to std::from_chars as they stand.
constexpr ptrdiff_t kDirectText = 100;
constexpr int64_t kDirectExponent = 1000;

// Digits kept for the conversion of longer texts. Beyond 767 significant
// digits only whether any further digit is non-zero can change the nearest
// double, so the rest collapses into one sticky digit.
constexpr size_t kKeptDigits = 780;

// Exponents beyond this are clamped: any number that far out is zero or
// infinite whatever its digits, and clamping keeps the arithmetic in range.
constexpr int64_t kExponentCap = int64_t{1} << 50;

}  // namespace

namespace {

// ReadJsonNumber, and CheckJsonNumber when not `convert`.
JsonNumber ParseJsonNumber(std::string_view text, bool convert) {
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

  // The significant digits, from the first that is not zero.
  const char* first = int_begin;
  if (*first == '0') {
    first = frac_begin;
    while (first < frac_end && *first == '0') ++first;
  }
  if (first == frac_end) {
    result.value = negative ? -0.0 : 0.0;
    return result;
  }
  // The leading significant digit stands at 10^order.
  const int64_t order = (first < int_end ? int_end - first - 1 : frac_begin - first - 1) + exponent;

  double value;
  if (order > 308) {
    result.status = JsonNumberStatus::kInfinite;
    return result;
  } else if (!convert && order < 308) {
    return result;  // below 10^308: finite
  } else if (order < -324) {
    value = 0;  // below 1e-324, under half the smallest subnormal
  } else {
    std::from_chars_result read;
    if (p - begin <= kDirectText && exponent >= -kDirectExponent && exponent <= kDirectExponent) {
      read = std::from_chars(int_begin, p, value);
    } else {
      // Rewrite the significand as plain digits with a small exponent so
      // that the conversion never sees huge digit counts or exponents.
      char buf[kKeptDigits + 32];
      size_t n = 0;
      bool sticky = false;
      for (const char* q = first; q < frac_end; ++q) {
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
      read = std::from_chars(buf, e, value);
    }
    if (read.ec == std::errc::result_out_of_range) {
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

}  // namespace

JsonNumber ReadJsonNumber(std::string_view text) { return ParseJsonNumber(text, true); }

JsonNumber CheckJsonNumber(std::string_view text) { return ParseJsonNumber(text, false); }

namespace {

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

}  // namespace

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
  if (x >= 1e-6 && x < static_cast<double>(kTwoTo53)) {
    // Plain notation, and a value whose fixed form of fewest digits is its
    // shortest round-trip digits so laid out. (From 2^53 on, doubles are
    // integers whose fixed forms are all as long, and the exact one wins.)
    return static_cast<size_t>(
        std::to_chars(o, out + kMaxJsonNumberText, x, std::chars_format::fixed).ptr - out);
  }
  // The shortest round-trip digits in the form d[.ddd]e(+|-)XX, laid out.
  char sci[32];
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  char digits[24];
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
  return static_cast<size_t>(LayOut(digits, n, p, o) - out);
}

}  // namespace vesk::dump
