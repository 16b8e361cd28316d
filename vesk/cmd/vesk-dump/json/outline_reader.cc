#include "vesk/cmd/vesk-dump/json/outline_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vesk/cmd/vesk-dump/json/decode.h"
#include "vesk/cmd/vesk-dump/json/number.h"
#include "vesk/cmd/vesk-dump/json/outline_size.h"
#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk::dump::json {

namespace {

// PendingMember::key: the offset of the key's opening quote, and this flag
// when the key's spelling is not its decoded bytes (an escape, a broken
// byte), or kPlainKey (which the member list keeps).
constexpr uint32_t kDecodedKey = uint32_t{1} << 31;
static_assert(kMaxPayload <= kPlainKey && kPlainKey < kDecodedKey);

constexpr uint32_t KeyOffset(uint32_t key) { return key & (kPlainKey - 1); }

// KeyHash of a decoded key, over its decoded bytes.
uint32_t DecodedHash(uint64_t prefix, const char* p, const char* end) {
  size_t n = 0;
  for (DecodedBytes d(p, end); d.Next() >= 0;) ++n;
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = (prefix ^ n) * kMul;
  DecodedBytes d(p, end);
  for (size_t i = 0; i < 8 && i < n; ++i) d.Next();
  for (size_t i = 8; i < n; i += 8) {
    char b[8] = {};
    for (size_t k = 0; k < 8 && i + k < n; ++k) b[k] = static_cast<char>(d.Next());
    uint64_t w = 0;
    std::memcpy(&w, b, std::min<size_t>(8, n - i));
    h = (h ^ (h >> 29) ^ w) * kMul;
  }
  return static_cast<uint32_t>(h >> 32);
}

// Checks the string after the opening quote at p. Returns the byte after
// its closing quote, or nullptr; sets *decoded when its spelling is not its
// decoded bytes. `limit` as in Read.
[[gnu::always_inline]] inline const char* ReadString(const char* p, const char* end,
                                                     const char* limit, bool* decoded) {
#ifdef __SSE2__
  // Most strings are short and plain: they end within one load. (Beyond
  // the payload's end lie zeros, which stop the string there too.)
  if (limit - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(ReadStops16(v)));
    if (m != 0 && p[std::countr_zero(m)] == '"') {
      *decoded = false;
      return p + std::countr_zero(m) + 1;
    }
  }
#endif
  bool differs = false;
  for (;;) {
    uint64_t escapes = 0;
    p = FindReadStop(p, end, &escapes);
    if (p == end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      *decoded = differs;
      return p + 1;
    }
    if (c < 0x20) return nullptr;
    if (c >= 0x80) {
      if (const size_t n = Utf8Length(p, end)) {
        p += n;
      } else {
        differs = true;
        ++p;
      }
      continue;
    }
    uint32_t cp = 0;
    const size_t n = DecodeEscape(p, end, &cp);
    if (n == 0) return nullptr;
    // A pair's second escape is checked as part of the pair; a high
    // surrogate's that is not a pair's, on its own next.
    p += n;
    differs = true;
  }
}

}  // namespace

OutlineReader::OutlineReader() { open_.Reserve(kMaxDepth + 1); }

size_t OutlineReader::scratch_bytes(const Outline& outline) const {
  return outline.words.capacity() * sizeof(uint64_t) + open_.capacity() * sizeof(Open) +
         table_.capacity() * sizeof(uint64_t) + sizeof(shapes_);
}

const char* OutlineReader::ReadKey(const char* q, Open& o) {
  const char* const end = end_;
  if (q == end || *q != '"') {
    q = SkipWhitespace(q, end);
    if (q == end || *q != '"') return nullptr;
  }
  uint32_t key = static_cast<uint32_t>(q - base_);
  bool decoded = false;
  const char* const k = q + 1;
#ifdef __SSE2__
  // ReadString's first load, which also tells the writer whether the key
  // is written as it is spelled (kPlainKey).
  unsigned m = 0;
  if (limit_ - k >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
    m = static_cast<unsigned>(_mm_movemask_epi8(ReadStops16(v)));
    if (m != 0 && k[std::countr_zero(m)] == '"') {
      const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(OtherEscapes16(v)));
      if (std::countr_zero(m | other) == std::countr_zero(m)) key |= kPlainKey;
      q = k + std::countr_zero(m) + 1;
    } else {
      m = 0;
    }
  }
  if (m == 0) {
    q = ReadString(k, end, limit_, &decoded);
    if (q == nullptr) return nullptr;
  }
#else
  q = ReadString(k, end, limit_, &decoded);
  if (q == nullptr) return nullptr;
#endif
  const uint64_t prefix =
      decoded ? DecodedPrefix(k, end) : KeyPrefix({k, static_cast<size_t>(q - 1 - k)}, limit_);
  if (decoded) key |= kDecodedKey;
  if (o.in_order && pending_count_ > o.first_pending) {
    // Strictly after the key read last: most keys differ in their prefix.
    const PendingMember& last = Pending(pending_count_ - 1);
    o.in_order = last.prefix < prefix ||
                 (last.prefix == prefix &&
                  CompareKeys({base_ + KeyOffset(last.key) + 1, (last.key & kDecodedKey) != 0},
                              {k, decoded}, end) < 0);
  }
  uint32_t found = kNever;
  if (pending_count_ - o.first_pending >= o.hash_at) [[unlikely]] {
    found = LookUp(o, key, prefix, static_cast<uint32_t>(q - 1 - k));
  }
  if (found == kNever) {
    // Checked, not assumed: with a wrong OutlineBytes the member would land
    // on the words or below the buffer, and the read fails instead.
    if (word_count_ * 4 + (size_t{pending_count_} + 1) * sizeof(PendingMember) >
        static_cast<size_t>(reinterpret_cast<const char*>(pending_top_) -
                            reinterpret_cast<const char*>(words_))) [[unlikely]]
      return nullptr;
    Pending(pending_count_++) = {prefix, key, static_cast<uint32_t>(word_count_)};
  } else {
    PendingMember& m = Pending(found);
    m.key = key;
    m.cursor = static_cast<uint32_t>(word_count_);
  }
  if (q == end || *q != ':') {
    q = SkipWhitespace(q, end);
    if (q == end || *q != ':') return nullptr;
  }
  return q + 1;
}

void OutlineReader::StartTable(Open& o) {
  table_in_use_ = true;
  o.hashed = true;
  table_repeats_ = 0;
  table_last_ = kNever;
  const uint32_t first = o.first_pending;
  const uint32_t count = pending_count_ - first;
  table_.Reset(size_t{count});
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PendingMember m = Pending(first + i);
    const KeyView k{base_ + KeyOffset(m.key) + 1, (m.key & kDecodedKey) != 0};
    auto differ = [&](uint32_t pos) -> size_t {
      const PendingMember& other = Pending(first + pos);
      if (other.prefix != m.prefix) return 1;
      return CompareKeys({base_ + KeyOffset(other.key) + 1, (other.key & kDecodedKey) != 0}, k,
                         end_) == 0
                 ? 0
                 : 2;
    };
    const uint32_t hash = k.decoded ? DecodedHash(m.prefix, k.p, end_)
                                    : KeyHash(m.prefix, {k.p, PlainLength(k.p, end_)});
    const uint32_t pos =
        table_.exhausted() ? KeyTable::kGaveUp : table_.FindOrAdd(hash, kept, differ);
    if (pos == KeyTable::kNone || pos == KeyTable::kGaveUp) {
      Pending(first + kept++) = m;
    } else {
      Pending(first + pos) = m;  // the later of equal keys
      ++table_repeats_;
    }
  }
  pending_count_ = first + kept;
  o.hash_at = table_.exhausted() ? kNever : 0;
}

uint32_t OutlineReader::LookUp(Open& o, uint32_t key, uint64_t prefix, uint32_t spelled) {
  if (!o.hashed) {
    if (table_in_use_) {
      o.hash_at = kNever;  // another object has the table
      return kNever;
    }
    // The key just read is not pending yet: the members so far only.
    StartTable(o);
    if (o.hash_at == kNever) return kNever;
  }
  const uint32_t first = o.first_pending;
  const uint32_t count = pending_count_ - first;
  const KeyView k{base_ + KeyOffset(key) + 1, (key & kDecodedKey) != 0};
  if (table_last_ != kNever && spelled == table_last_spelled_) {
    // The key of the member looked up last, spelled the same: a run of one
    // key needs no hashing. Plain keys of at most eight bytes are all in
    // their prefixes.
    const PendingMember& last = Pending(table_last_);
    if (last.prefix == prefix &&
        ((((last.key | key) & kDecodedKey) == 0 && spelled <= 8) ||
         std::memcmp(base_ + KeyOffset(last.key) + 1, k.p, spelled) == 0)) {
      ++table_repeats_;
      return table_last_;
    }
  }
  table_last_spelled_ = spelled;
  auto differ = [&](uint32_t pos) -> size_t {
    const PendingMember& other = Pending(first + pos);
    if (other.prefix != prefix) return 1;
    return CompareKeys({base_ + KeyOffset(other.key) + 1, (other.key & kDecodedKey) != 0}, k,
                       end_) == 0
               ? 0
               : 2;
  };
  const uint32_t hash =
      k.decoded ? DecodedHash(prefix, k.p, end_) : KeyHash(prefix, {k.p, PlainLength(k.p, end_)});
  const uint32_t pos = table_.FindOrAdd(hash, count, differ);
  if (pos == KeyTable::kNone || pos == KeyTable::kGaveUp) {
    // A member of its own. A map of distinct keys, or one of too many keys
    // for the table, stops looking up; so does a table that gave up.
    if (pos == KeyTable::kGaveUp || count + 1 >= kTableKeys ||
        (count + 1 >= kGiveUpAfter && table_repeats_ == 0))
      o.hash_at = kNever;
    table_last_ = first + count;  // where ReadKey adds it
    return kNever;
  }
  ++table_repeats_;
  table_last_ = first + pos;
  return first + pos;
}

void OutlineReader::CloseObject(Open& o, const char* brace) {
  const uint32_t first = o.first_pending;
  const uint32_t count = pending_count_ - first;
  if (o.hashed) {
    table_.Clear();
    table_in_use_ = false;
  }
  uint32_t list = kInOrder;
  if (!o.in_order) {
    // Sorted by key in place; the last of equal keys, the one read last,
    // is kept.
    PendingMember* const m = pending_top_ - pending_count_;  // payload order reversed
    uint32_t* const head = words_ + word_count_;
    uint32_t* const members = head + kListHeadWords;
    // The list ends within the members' places, which lie at or above the
    // words (ReadKey checks that): the object has a member at least, and a
    // member's place holds its share of the list and the list's head.
    static_assert(kListHeadWords + kListMemberWords <= kWordsPerMember &&
                  kListMemberWords <= kWordsPerMember);
    size_t kept = count;
    bool listed = false;
    // The list is written in the members' places only when it ends below
    // where they are pending, which leaves it short of them but for a
    // nearly full buffer; else the sort below writes it in order, each
    // member read before the words it may share are written.
    if (count <= kRankSortMax &&
        reinterpret_cast<const char*>(members + kListMemberWords * count) <=
            reinterpret_cast<const char*>(m)) {
      // A member's place is the number of prefixes below its own: a fixed
      // number of comparisons and no branch on their outcome, where a
      // comparison sort of a few keys mispredicts most of its branches.
      // With distinct prefixes the places are a permutation and the sums
      // of "at or below" counts come to count * (count + 1) / 2; any tie
      // adds to that and leaves the order to the general sort below.
      uint64_t hash = count;
      for (size_t i = 0; i < count; ++i) hash = std::rotl(hash, 7) ^ m[i].prefix;
      SortShape& shape = shapes_[(hash * 0x9E3779B97F4A7C15ull) >> (64 - kShapeBits)];
      bool same = shape.count == count;
      for (size_t i = 0; i < count; ++i) same &= shape.prefix[i] == m[i].prefix;
      if (!same) {
        uint64_t prefix[kRankSortMax];
        for (size_t i = 0; i < count; ++i) prefix[i] = m[i].prefix;
        uint8_t places[kRankSortMax];
        size_t sum = 0;
        for (size_t i = 0; i < count; ++i) {
          size_t at_or_below = 0;
          for (size_t j = 0; j < count; ++j) at_or_below += prefix[j] <= prefix[i];
          places[i] = static_cast<uint8_t>(at_or_below - 1);
          sum += at_or_below;
        }
        if (sum == size_t{count} * (count + 1) / 2) {
          shape.count = static_cast<uint8_t>(count);
          std::memcpy(shape.prefix, prefix, count * sizeof *prefix);
          std::memcpy(shape.place, places, count);
          same = true;
        }
      }
      if (same) {
        for (size_t i = 0; i < count; ++i) {
          uint32_t* const w = members + kListMemberWords * shape.place[i];
          w[0] = m[i].key & ~kDecodedKey;
          w[1] = m[i].cursor;
        }
        listed = true;
      }
    }
    if (!listed) {
      const char* const base = base_;
      const char* const end = end_;
      auto compare = [&](const PendingMember& a, const PendingMember& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
        return CompareKeys({base + KeyOffset(a.key) + 1, (a.key & kDecodedKey) != 0},
                           {base + KeyOffset(b.key) + 1, (b.key & kDecodedKey) != 0}, end);
      };
      auto later = [](const PendingMember& a, const PendingMember& b) {
        return KeyOffset(a.key) < KeyOffset(b.key);
      };
      std::sort(m, m + count, [&](const PendingMember& a, const PendingMember& b) {
        const int c = compare(a, b);
        return c < 0 || (c == 0 && later(a, b));
      });
      kept = 0;
      for (size_t j = 0; j < count; ++j) {
        if (j + 1 < count && compare(m[j], m[j + 1]) == 0) continue;
        m[kept++] = m[j];
      }
      // In order, each member read before the words it may share are
      // written.
      uint32_t* w = members;
      for (size_t j = 0; j < kept; ++j) {
        w[0] = m[j].key & ~kDecodedKey;
        w[1] = m[j].cursor;
        w += kListMemberWords;
      }
    }
    list = static_cast<uint32_t>(word_count_);
    head[0] = static_cast<uint32_t>(kept);
    head[1] = static_cast<uint32_t>(brace - base_);
    word_count_ += kListHeadWords + kListMemberWords * kept;
  }
  pending_count_ = first;
  words_[o.entry] = static_cast<uint32_t>(word_count_);
  words_[o.entry + 1] = list;
}

bool OutlineReader::Read(std::string_view payload, const char* p, const char* limit,
                         Outline* outline, const OutlineNeed* need) {
  base_ = payload.data();
  end_ = payload.data() + payload.size();
  limit_ = limit;
  outline_ = outline;
  outline->base = base_;
  outline->end = end_;
  outline->limit = limit;
  const char* const end = end_;
  const size_t bytes = need ? need->bytes : OutlineBytesFor(payload);
  uint64_t* const buf = outline->words.Reserve(bytes / sizeof(uint64_t));
  words_ = reinterpret_cast<uint32_t*>(buf);
  pending_top_ = reinterpret_cast<PendingMember*>(buf + bytes / sizeof(uint64_t));
  word_count_ = 0;
  pending_count_ = 0;
  table_in_use_ = false;
  Open* const open = open_.data();
  size_t depth = 0;
  const auto finish = [&](bool result) {
    outline->word_count = word_count_;
    if (table_in_use_) {
      table_.Clear();
      table_in_use_ = false;
    }
    return result;
  };

  for (;;) {
    // A value starts here; compact JSON has no whitespace before it, and
    // every byte that starts a value lies above the space.
    if (p == end) return finish(false);
    if (static_cast<unsigned char>(*p) <= ' ') [[unlikely]] {
      p = SkipWhitespace(p, end);
      if (p == end) return finish(false);
    }
    const char c = *p;
    if (c == '"') {
      bool decoded;
      p = ReadString(p + 1, end, limit, &decoded);
      if (p == nullptr) return finish(false);
    } else if (c == '{' || c == '[') {
      if (depth == kMaxDepth) return finish(false);
      ++p;
      p = SkipWhitespace(p, end);
      if (p == end) return finish(false);
      const char closing = c == '{' ? '}' : ']';
      if (*p == closing) {
        ++p;  // empty: nothing kept
      } else if (c == '[') {
        open[depth++] = {kNever, 0, kNever, false, false};
        continue;
      } else {
        const uint32_t entry = static_cast<uint32_t>(word_count_);
        word_count_ += kEntryWords;
        Open& o = open[depth++];
        o = {entry, pending_count_, kHashAfter, true, false};
        if ((p = ReadKey(p, o)) == nullptr) return finish(false);
        continue;
      }
    } else if (c == 't' || c == 'f' || c == 'n') {
      // true and null whole, false as "fals" and the e.
      const char* const word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      const size_t size = c == 'f' ? 5 : 4;
      if (static_cast<size_t>(end - p) < size || std::memcmp(p, word, 4) != 0 ||
          (size == 5 && p[4] != 'e'))
        return finish(false);
      p += size;
    } else if (const size_t len = CanonicalNumberSpelling(p, end, limit).spelled) {
      p += len;
    } else {
      const JsonNumber n = CheckJsonNumber({p, static_cast<size_t>(end - p)});
      if (n.status != JsonNumberStatus::kOk) return finish(false);
      p += n.length;
    }

    // After a value: a comma and the next one, the end of the container, or,
    // after the root, only whitespace.
    for (;;) {
      if (depth == 0) [[unlikely]]
        return finish(SkipWhitespace(p, end) == end);
      if (p != end && static_cast<unsigned char>(*p) <= ' ') [[unlikely]]
        p = SkipWhitespace(p, end);
      Open& o = open[depth - 1];
      const bool in_object = o.entry != kNever;
      if (p == end) return finish(false);
      if (*p == ',') {
        ++p;
        if (in_object && (p = ReadKey(p, o)) == nullptr) return finish(false);
        break;
      }
      if (*p != (in_object ? '}' : ']')) return finish(false);
      if (in_object) CloseObject(o, p);
      ++p;
      --depth;
    }
  }
}

}  // namespace vesk::dump::json
