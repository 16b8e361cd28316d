#ifndef VESK_CMD_VESK_DUMP_JSON_SCAN_H_
#define VESK_CMD_VESK_DUMP_JSON_SCAN_H_

// Byte scanning for the JSON reader and writer: which bytes stop them, and
// finding the first such byte eight (SWAR) or sixteen (SSE2) bytes at a time.
//
// Invariants:
// - The escape set is defined once, by the byte classes below. The byte
//   tables are derived from those predicates; the word masks are written
//   from the same named bytes, and a test holds every mask against the
//   tables for every byte in every lane.
// - A word mask is exact in its lowest set byte only: a borrow may set bytes
//   above a true one. Callers use the lowest byte, or only whether the bits
//   below a true stop are zero.
// - Every load reads only bytes the caller has bounded: [p, p + 8) or
//   [p, p + 16) with end - p at least that.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk::dump::json {

// The escape set.
inline constexpr unsigned char kQuote = '"';
inline constexpr unsigned char kBackslash = '\\';
// Bytes below this are control bytes.
inline constexpr unsigned char kFirstPrintable = 0x20;
// Bytes from this on belong to multi-byte UTF-8 sequences.
inline constexpr unsigned char kFirstMultiByte = 0x80;
// The first byte of U+2028 and U+2029.
inline constexpr unsigned char kLineSeparatorLead = 0xE2;
// Escaped by the writer (as \u003c and so on), passed over by the reader.
inline constexpr unsigned char kLess = '<', kGreater = '>', kAmpersand = '&';

// Bytes where the reader must stop inside a string.
constexpr bool IsReadStop(unsigned c) {
  return c == kQuote || c == kBackslash || c < kFirstPrintable || c >= kFirstMultiByte;
}
// Bytes that the writer escapes but the reader passes over.
constexpr bool IsOtherEscape(unsigned c) { return c == kLess || c == kGreater || c == kAmpersand; }
// Bytes the writer must look at: those it escapes, and the lead byte of the
// two line separators it escapes.
constexpr bool IsWriteStop(unsigned c) {
  return c < kFirstPrintable || c == kQuote || c == kBackslash || IsOtherEscape(c) ||
         c == kLineSeparatorLead;
}

template <typename T = bool, typename F>
constexpr std::array<T, 256> ByteTable(F f) {
  std::array<T, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = f(c);
  return t;
}
// kReadClass: IsReadStop and IsOtherEscape, for the last few bytes of a
// string.
inline constexpr uint8_t kReadStopClass = 1;
inline constexpr uint8_t kOtherEscapeClass = 2;
inline constexpr std::array<uint8_t, 256> kReadClass = ByteTable<uint8_t>([](unsigned c) {
  if (IsReadStop(c)) return kReadStopClass;
  return IsOtherEscape(c) ? kOtherEscapeClass : uint8_t{0};
});
inline constexpr std::array<bool, 256> kWriteStop = ByteTable(IsWriteStop);

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// The high bit of each byte of `w` that is zero. Bits above the lowest one
// may be false, so only the lowest is used.
constexpr uint64_t ZeroBytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }
constexpr uint64_t BytesBelow(uint64_t w, uint8_t n) { return (w - kOnes * n) & ~w & kHighs; }
// Bytes equal to c.
constexpr uint64_t BytesEqual(uint64_t w, unsigned char c) { return ZeroBytes(w ^ (kOnes * c)); }
// Bytes equal to a or b, which differ in one bit only: one comparison with
// that bit set on both sides.
constexpr uint64_t BytesEqualPair(uint64_t w, unsigned char a, unsigned char b) {
  return ZeroBytes((w | (kOnes * (a ^ b))) ^ (kOnes * (a | b)));
}
static_assert(std::popcount(unsigned{kLess ^ kGreater}) == 1);
static_assert(std::popcount(unsigned{kQuote ^ kAmpersand}) == 1);

// IsReadStop for each byte: the quote, the backslash, and the bytes whose
// high bit is set in w - 0x20 (control bytes) or in w (0x80 and up).
constexpr uint64_t ReadStops(uint64_t w) {
  static_assert(kFirstMultiByte == 0x80);
  return BytesEqual(w, kQuote) | BytesEqual(w, kBackslash) |
         (((w - kOnes * kFirstPrintable) | w) & kHighs);
}
// IsOtherEscape for each byte.
constexpr uint64_t OtherEscapes(uint64_t w) {
  return BytesEqualPair(w, kLess, kGreater) | BytesEqual(w, kAmpersand);
}
// IsWriteStop for each byte; the quote and the ampersand in one comparison.
constexpr uint64_t WriteStops(uint64_t w) {
  return BytesBelow(w, kFirstPrintable) | BytesEqualPair(w, kQuote, kAmpersand) |
         BytesEqualPair(w, kLess, kGreater) | BytesEqual(w, kBackslash) |
         BytesEqual(w, kLineSeparatorLead);
}

inline uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The lane of the lowest byte flagged in a word mask.
inline size_t FirstByte(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)) / 8; }

#ifdef __SSE2__
// ReadStops for sixteen bytes: 0xFF in each byte found. Signed bytes below
// 0x20 are the control bytes and those of 0x80 and up.
inline __m128i ReadStops16(__m128i v) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kQuote)),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(kBackslash))),
                      _mm_cmplt_epi8(v, _mm_set1_epi8(kFirstPrintable)));
}
// IsOtherEscape for sixteen bytes, by pairs as in BytesEqualPair: this
// flags the quote too, with the ampersand, which does no harm where a quote
// is also a read stop and only the bytes below a stop count.
inline __m128i OtherEscapes16(__m128i v) {
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(kLess ^ kGreater)),
                                     _mm_set1_epi8(kLess | kGreater)),
                      _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(kQuote ^ kAmpersand)),
                                     _mm_set1_epi8(static_cast<char>(kQuote | kAmpersand))));
}
#endif

// The first byte of [p, end) that IsReadStop holds for, or end. Sets
// *escapes to non-zero if a byte before it is one of IsOtherEscape.
inline const char* FindReadStop(const char* p, const char* end, uint64_t* escapes) {
#ifdef __SSE2__
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(ReadStops16(v)));
    const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(OtherEscapes16(v)));
    if (m != 0) {
      *escapes |= other & ((m & (~m + 1)) - 1);
      return p + std::countr_zero(m);
    }
    *escapes |= other;
    p += 16;
  }
#endif
  while (end - p >= 8) {
    const uint64_t w = Load64(p);
    const uint64_t other = OtherEscapes(w);
    if (uint64_t m = ReadStops(w)) {
      // Only the bytes below the stop: a false bit there lies above a true one.
      *escapes |= other & ((m & (~m + 1)) - 1);
      return p + FirstByte(m);
    }
    *escapes |= other;
    p += 8;
  }
  for (; p < end; ++p) {
    const uint8_t c = kReadClass[static_cast<unsigned char>(*p)];
    if (c & kReadStopClass) break;
    *escapes |= c;
  }
  return p;
}

// One comparison for the bytes above the space, which is all that compact
// JSON shows here.
inline bool IsWhitespace(char c) {
  constexpr uint64_t kSet =
      uint64_t{1} << ' ' | uint64_t{1} << '\n' | uint64_t{1} << '\r' | uint64_t{1} << '\t';
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((kSet >> u) & 1) != 0;
}

inline const char* SkipWhitespace(const char* p, const char* end) {
  while (p < end && IsWhitespace(*p)) ++p;
  return p;
}

// SkipWhitespace over bytes the reader has checked, where a byte that is
// not whitespace comes before the end (a value after a colon or a comma, a
// separator or a bracket after a value): no end to look for, and every byte
// there that is at most the space is whitespace.
inline const char* SkipCheckedWhitespace(const char* p) {
  while (static_cast<unsigned char>(*p) <= ' ') ++p;
  return p;
}

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The number of decimal digits at the start of [p, end).
inline size_t LeadingDigits(const char* p, const char* end) {
  const char* q = p;
  while (end - q >= 8) {
    // A byte is no digit if subtracting '0' or adding 0x46 sets its high bit;
    // carries and borrows start only at such bytes, so the lowest one found
    // is exact.
    const uint64_t w = Load64(q);
    if (const uint64_t other = ((w - kOnes * '0') | (w + kOnes * 0x46)) & kHighs)
      return static_cast<size_t>(q - p) + FirstByte(other);
    q += 8;
  }
  while (q < end && IsDigit(*q)) ++q;
  return static_cast<size_t>(q - p);
}

// A number that the writer writes as a prefix of its spelling: the bytes it
// takes (0: not such a number) and the bytes written.
struct NumberSpelling {
  size_t spelled = 0;
  size_t written = 0;
};

// The number at p if it is written out as it is spelled there, less a
// fraction's trailing zeros (and the point, when no digit is left after
// it), else a zero spelled length (and the general reader decides). That
// holds for plain integers and decimals of at most 15 digits, trailing
// zeros not counted, no exponent, and at least 1e-6 in magnitude (or zero):
// 15 digits always survive the trip to a double and back, so no other digit
// string of that length or less reads as the same double, and the writer
// picks those digits and that notation.
//
// This reads byte by byte; CanonicalNumberSpelling below takes sixteen at a
// time where it may.
[[gnu::always_inline]] inline NumberSpelling CanonicalNumberSpellingBytes(const char* p,
                                                                          const char* end) {
  const char* q = p;
  if (q < end && *q == '-') ++q;
  if (q == end || !IsDigit(*q)) return {};
  const char* const first = q;
  if (*q++ != '0') q += LeadingDigits(q, end);
  size_t digits = static_cast<size_t>(q - first);
  const char* written = q;
  if (q < end && *q == '.') {
    const char* const frac = ++q;
    q += LeadingDigits(q, end);
    if (q == frac) return {};
    written = q;
    if (q[-1] == '0') {
      while (written[-1] == '0') --written;
      if (written == frac) --written;  // no digit left: nor the point
    }
    if (*first == '0' && written > frac) {
      // 0.000001 is written so, 0.0000001 as 1e-7.
      const char* nz = frac;
      while (*nz == '0') ++nz;
      if (nz - frac > 5) return {};
    }
    if (written > frac) digits += static_cast<size_t>(written - frac);
  }
  if (digits > 15) return {};
  // A digit after a leading zero, an exponent: the general reader's cases.
  if (q < end && (IsDigit(*q) || *q == '.' || *q == 'e' || *q == 'E')) return {};
  return {static_cast<size_t>(q - p), static_cast<size_t>(written - p)};
}

// CanonicalNumberSpellingBytes, from one 16-byte load where `limit` (as in
// OutlineReader::Read: past it only zeros, or the end itself) leaves room for
// one and the number ends within it: masks of the digits and the zeros, and
// the number's parts found by counting bits.
[[gnu::always_inline]] inline NumberSpelling CanonicalNumberSpelling(const char* p, const char* end,
                                                                     const char* limit) {
#ifdef __SSE2__
  if (limit - p >= 16) {
    const unsigned first = p[0] == '-';
    if (IsDigit(p[first])) {
      // One digit alone, as in arrays of flags and small counts: no load.
      const char c = p[first + 1];
      if (!IsDigit(c) && c != '.' && (c | 0x20) != 'e') return {first + 1, first + 1};
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    // Bit 16 and up are no digits, so that every run of digits ends.
    const unsigned digit = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
    const unsigned zero =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('0'))));
    const unsigned int_end = first + static_cast<unsigned>(std::countr_zero(~digit >> first));
    // A number that may run on past the load is the bytewise loop's; no
    // digit, or a digit after a leading zero, the general reader's.
    if (int_end >= 16) return CanonicalNumberSpellingBytes(p, end);
    if (int_end == first || (p[first] == '0' && int_end > first + 1)) return {};
    unsigned digits = int_end - first;
    unsigned written = int_end;
    unsigned after = int_end;
    if (p[int_end] == '.') {
      const unsigned frac = int_end + 1;
      after = frac + static_cast<unsigned>(std::countr_zero(~digit >> frac));
      if (after >= 16) return CanonicalNumberSpellingBytes(p, end);
      if (after == frac) return {};
      // The fraction's digits but its zeros, up to its last such digit.
      const unsigned kept = digit & ~zero & ((1u << after) - 1) & ~((1u << frac) - 1);
      if (kept != 0) {
        written = 32 - static_cast<unsigned>(std::countl_zero(kept));
        // 0.000001 is written so, 0.0000001 as 1e-7.
        if (p[first] == '0' && static_cast<unsigned>(std::countr_zero(kept)) - frac > 5) return {};
        digits += written - frac;
      }
    }
    if (digits > 15) return {};
    // An exponent, or a point after the fraction: the general reader's.
    const char c = p[after];
    if (c == '.' || (c | 0x20) == 'e') return {};
    return {after, written};
  }
#else
  (void)limit;
#endif
  return CanonicalNumberSpellingBytes(p, end);
}

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_SCAN_H_
