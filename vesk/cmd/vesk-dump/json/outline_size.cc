/*
 * Bounds a payload's outline buffer by counting colons and opening braces without parsing, so
 * matches inside strings only loosen the bound. MeasureOutline starts from the bound that size
 * alone gives, returns it for small payloads, and otherwise has Count scan the bytes once and
 * keeps the smaller of each figure.
 */
#include "vesk/cmd/vesk-dump/json/outline_size.h"

#include <algorithm>
#include <cstdint>

#include "vesk/cmd/vesk-dump/json/outline.h"
#include "vesk/cmd/vesk-dump/json/outline_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::dump::json {

namespace {

struct Counts {
  size_t colons = 0;
  size_t braces = 0;
};

// The colons and opening braces of [p, end), 16 bytes at a time: each
// byte's matches add up in lanes of 8 bits, summed before they can wrap.
Counts Count(const char* p, const char* end) {
  Counts n;
#if defined(__SSE2__)
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i brace = _mm_set1_epi8('{');
  while (end - p >= 16) {
    __m128i colons = _mm_setzero_si128();
    __m128i braces = _mm_setzero_si128();
    const size_t blocks = std::min<size_t>(static_cast<size_t>(end - p) / 16, 255);
    for (size_t i = 0; i < blocks; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // A match compares as 0xFF, which is -1, so subtracting it adds one; after 255 blocks a lane
      // holds at most 255, its limit.
      colons = _mm_sub_epi8(colons, _mm_cmpeq_epi8(v, colon));
      braces = _mm_sub_epi8(braces, _mm_cmpeq_epi8(v, brace));
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i c = _mm_sad_epu8(colons, zero);
    const __m128i b = _mm_sad_epu8(braces, zero);
    n.colons += static_cast<size_t>(_mm_cvtsi128_si64(c)) +
                static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(c, c)));
    n.braces += static_cast<size_t>(_mm_cvtsi128_si64(b)) +
                static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(b, b)));
  }
#endif
  // Takes the last fifteen bytes or fewer, or the whole range without SSE2.
  for (; p < end; ++p) {
    n.colons += *p == ':';
    n.braces += *p == '{';
  }
  return n;
}

}  // namespace

OutlineNeed MeasureOutline(std::string_view payload) {
  const OutlineNeed whole{OutlineBytes(payload.size()), OutlineMembers(payload.size())};
  if (payload.size() < kMeasureFrom) return whole;
  const Counts n = Count(payload.data(), payload.data() + payload.size());
  const size_t open_objects = std::min(n.braces + 1, kMaxDepth + 1);
  const size_t measured = 4 * (kWordsPerMember * (n.colons + 2) + kEntryWords * open_objects);
  // Stray colons can push the count past the size bound: 65536 bytes of nothing but colons count
  // as 65538 members, while OutlineMembers allows 13109.
  return {std::min(whole.bytes, measured), std::min(whole.members, n.colons + 2)};
}

}  // namespace vesk::dump::json
