#include "vesk/cmd/vesk-dump/json/index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk::dump::json {

namespace {

// The bytes of one 64-byte block that matter to the index, one bit each.
struct Block {
  uint64_t quote = 0, backslash = 0, open = 0, close = 0, comma = 0;
};

Block Classify(const char* p) {
  Block b;
#ifdef __SSE2__
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));  // [ { and ] } alike
    auto bits = [&](__m128i m) {
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(m))} << (16 * k);
    };
    b.quote |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    b.backslash |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    b.open |= bits(_mm_cmpeq_epi8(lower, _mm_set1_epi8('{')));
    b.close |= bits(_mm_cmpeq_epi8(lower, _mm_set1_epi8('}')));
    b.comma |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    const char c = p[i];
    if (c == '"') b.quote |= bit;
    if (c == '\\') b.backslash |= bit;
    if (c == '[' || c == '{') b.open |= bit;
    if (c == ']' || c == '}') b.close |= bit;
    if (c == ',') b.comma |= bit;
  }
#endif
  return b;
}

// The quotes of a block that no backslash escapes; *escape_next says
// whether the block's first byte is escaped, and is set for the next.
uint64_t UnescapedQuotes(const Block& b, bool* escape_next) {
  uint64_t escaped = 0;
  uint64_t bs = b.backslash;
  if (*escape_next) {
    escaped = 1;
    bs &= ~uint64_t{1};
  }
  *escape_next = false;
  while (bs != 0) {
    const int i = std::countr_zero(bs);
    if (i == 63) {
      *escape_next = true;
      break;
    }
    escaped |= uint64_t{1} << (i + 1);
    bs &= ~((uint64_t{3}) << i);
  }
  return b.quote & ~escaped;
}

// Bit i set: byte i lies inside a string (the opening quote included),
// given the quotes of the block and whether it starts inside one.
uint64_t InString(uint64_t quotes, bool start_inside) {
  uint64_t x = quotes;
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return start_inside ? ~x : x;
}

// The set bits of x, inline: without a popcnt instruction in the baseline,
// std::popcount is a library call.
inline int64_t Bits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int64_t>((x * 0x0101010101010101ull) >> 56);
}

// Calls f(block, base offset) for each 64-byte block of [begin, end), the
// last one padded with zero bytes.
template <typename F>
void ForEachBlock(const char* data, size_t begin, size_t end, F f) {
  size_t i = begin;
  for (; end - i >= 64; i += 64) f(Classify(data + i), i);
  if (i < end) {
    char pad[64] = {};
    std::memcpy(pad, data + i, end - i);
    f(Classify(pad), i);
  }
}

void FirstPass(const char* data, StructuralIndex::Chunk& c) {
  bool escape = false;
  bool inside = false;  // assuming the chunk starts outside a string
  int64_t out = 0, in = 0;
  ForEachBlock(data, c.begin, c.end, [&](const Block& b, size_t) {
    const uint64_t s = InString(UnescapedQuotes(b, &escape), inside);
    inside = (s >> 63) != 0;
    out += Bits(b.open & ~s) - Bits(b.close & ~s);
    in += Bits(b.open & s) - Bits(b.close & s);
  });
  c.delta_out = out;
  c.delta_in = in;
  c.odd_quotes = inside;
}

void SecondPass(const char* data, size_t keep_from, StructuralIndex::Chunk& c) {
  bool escape = false;
  bool inside = c.in_string;
  int64_t depth = c.depth;
  // Commas closer than `gap` to the last one kept at their level are kept
  // back: any of a container's commas cut it as well as all of them. The
  // comma kept back last at level 1 still goes in before a large child's
  // marks, so that such a child is cut out exactly.
  const uint32_t gap = static_cast<uint32_t>(std::max<size_t>(1, keep_from / 2));
  uint32_t held1 = UINT32_MAX;  // the level-1 comma kept back last
  size_t open2 = SIZE_MAX;      // the level-2 mark of the child opened last in this chunk
  size_t open2_l1 = 0;          // level1.size() when it opened
  // The commas of a block at `level` (1 or 2), where no bracket changes the
  // depth: those `gap` after the last mark kept at that level are kept.
  auto commas_at = [&](uint64_t commas, size_t base, int64_t level) {
    std::vector<uint32_t>& v = level == 1 ? c.level1 : c.level2;
    while (commas != 0) {
      uint64_t eligible = commas;
      if (!v.empty()) {
        const uint64_t threshold = uint64_t{v.back()} + gap;
        if (threshold > base + 63) break;
        if (threshold > base) eligible &= ~uint64_t{0} << (threshold - base);
      }
      if (eligible == 0) break;
      const int i = std::countr_zero(eligible);
      v.push_back(static_cast<uint32_t>(base + static_cast<size_t>(i)));
      if (level == 1) held1 = UINT32_MAX;
      commas &= i == 63 ? 0 : ~uint64_t{0} << (i + 1);
    }
    if (level == 1 && commas != 0)
      held1 = static_cast<uint32_t>(base + 63 - static_cast<size_t>(std::countl_zero(commas)));
  };
  // A level-1 bracket, after the comma kept back before it: marks stay in
  // payload order.
  auto bracket1 = [&](uint32_t pos) {
    if (held1 != UINT32_MAX) c.level1.push_back(held1);
    held1 = UINT32_MAX;
    c.level1.push_back(pos);
  };
  ForEachBlock(data, c.begin, c.end, [&](const Block& b, size_t base) {
    const uint64_t s = InString(UnescapedQuotes(b, &escape), inside);
    inside = (s >> 63) != 0;
    uint64_t brackets = (b.open | b.close) & ~s;
    uint64_t commas = b.comma & ~s;
    // Between brackets, the commas of a level go in at once.
    while (brackets != 0) {
      const int i = std::countr_zero(brackets);
      brackets &= brackets - 1;
      const uint64_t bit = uint64_t{1} << i;
      const uint64_t before = commas & (bit - 1);
      if (depth == 1 || depth == 2) commas_at(before, base, depth);
      commas &= ~(bit - 1);
      const uint32_t pos = static_cast<uint32_t>(base + static_cast<size_t>(i));
      if (b.open & bit) {
        const int64_t level = ++depth;
        if (level == 1) {
          bracket1(pos);
        } else if (level == 2) {
          open2 = c.level2.size();
          open2_l1 = c.level1.size();
          c.level2.push_back(pos);
        }
      } else {
        const int64_t level = depth--;
        if (level == 1) {
          bracket1(pos);
        } else if (level == 2) {
          if (open2 != SIZE_MAX && pos - c.level2[open2] < keep_from) {
            // A small child: its marks are of no use.
            c.level2.resize(open2);
          } else {
            if (open2 != SIZE_MAX && held1 != UINT32_MAX && c.level1.size() == open2_l1) {
              // The comma before this large child.
              c.level1.push_back(held1);
              held1 = UINT32_MAX;
            }
            c.level2.push_back(pos);
          }
          open2 = SIZE_MAX;
        }
      }
    }
    if (depth == 1 || depth == 2) commas_at(commas, base, depth);
  });
  // A child still open at the chunk's end may be large.
  if (held1 != UINT32_MAX) c.level1.push_back(held1);
}

}  // namespace

void BuildIndex(std::string_view payload, size_t root, size_t chunk, size_t keep_from,
                threads::Helpers* helpers, StructuralIndex* index) {
  const char* const data = payload.data();
  const size_t end = payload.size();
  std::vector<StructuralIndex::Chunk>& chunks = index->chunks;
  chunks.clear();
  for (size_t b = root; b < end;) {
    size_t e = std::min(end, b + chunk);
    // No escape across a cut: past the backslashes that end the chunk.
    while (e < end && data[e - 1] == '\\') ++e;
    chunks.emplace_back();
    chunks.back().begin = b;
    chunks.back().end = e;
    b = e;
  }
  threads::TaskGroup first(chunks.size(), [&](size_t i) { FirstPass(data, chunks[i]); });
  threads::RunGroup(helpers, first);
  bool in_string = false;
  int64_t depth = 0;
  for (StructuralIndex::Chunk& c : chunks) {
    c.in_string = in_string;
    c.depth = depth;
    depth += in_string ? c.delta_in : c.delta_out;
    in_string = in_string != c.odd_quotes;
  }
  threads::TaskGroup second(chunks.size(),
                            [&](size_t i) { SecondPass(data, keep_from, chunks[i]); });
  threads::RunGroup(helpers, second);
}

}  // namespace vesk::dump::json
