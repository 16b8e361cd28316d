#include "vesk/cmd/vesk-dump/json/reader.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "vesk/cmd/vesk-dump/json/number.h"
#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk::dump::json {

namespace {

// The length of the number at p if it is written out exactly as it is spelled
// there, else 0 (and the general reader decides). That holds for plain
// integers and decimals of at most 15 digits, no exponent, no zero ending a
// fraction and at least 1e-6 in magnitude: 15 digits always survive the trip
// to a double and back, so no other digit string of that length or less
// reads as the same double, and the writer picks those digits and that
// notation.
// Inlined into the reading loop, where it is hot, though not called from there only.
[[gnu::always_inline]] inline size_t CanonicalNumberLength(const char* p, const char* end) {
  const char* q = p;
  if (q < end && *q == '-') ++q;
  if (q == end || !IsDigit(*q)) return 0;
  const char* const first = q;
  if (*q++ != '0') q += LeadingDigits(q, end);
  size_t digits = static_cast<size_t>(q - first);
  if (q < end && *q == '.') {
    const char* const frac = ++q;
    q += LeadingDigits(q, end);
    if (q == frac || q[-1] == '0') return 0;
    if (*first == '0') {
      // 0.000001 is written so, 0.0000001 as 1e-7.
      const char* nz = frac;
      while (*nz == '0') ++nz;
      if (nz - frac > 5) return 0;
    }
    digits += static_cast<size_t>(q - frac);
  }
  if (digits > 15) return 0;
  // A digit after a leading zero, an exponent: the general reader's cases.
  if (q < end && (IsDigit(*q) || *q == '.' || *q == 'e' || *q == 'E')) return 0;
  return static_cast<size_t>(q - p);
}

}  // namespace

inline const char* Reader::ReadString(const char* p, const char* end, const char* limit,
                                      StringRef* s) {
#ifdef __SSE2__
  // Most strings are short and plain: they end within one load. (Beyond
  // the payload's end lie zeros, which stop the string there too.)
  if (limit - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(ReadStops16(v)));
    if (m != 0 && p[std::countr_zero(m)] == '"') {
      const unsigned n = static_cast<unsigned>(std::countr_zero(m));
      const unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(OtherEscapes16(v)));
      SetSpan(&s->span, static_cast<uint32_t>(p - base_), n);
      s->flags = (escapes & ((1u << n) - 1)) == 0 ? kPlain : 0;
      return p + n + 1;
    }
  }
#endif
  return ReadLongString(p, end, s);
}

const char* Reader::ReadLongString(const char* p, const char* end, StringRef* s) {
  const char* const start = p;
  uint64_t escapes = 0;
  for (;;) {
    p = FindReadStop(p, end, &escapes);
    if (p == end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      SetSpan(&s->span, static_cast<uint32_t>(start - base_), static_cast<uint32_t>(p - start));
      s->flags = escapes == 0 ? kPlain : 0;
      return p + 1;
    }
    if (c < 0x20) return nullptr;
    if (c >= 0x80) {
      if (size_t n = Utf8Length(p, end)) {
        if (c == 0xE2 && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) escapes = 1;
        p += n;
        continue;
      }
    }
    return DecodeString(start, p, end, s);
  }
}

bool Reader::Read(std::string_view payload, const char* p, const char* limit, Tree* tree) {
  return ReadFrom(payload.data(), payload.data() + payload.size(), p, limit, 0, false, tree);
}

bool Reader::ReadKids(std::string_view payload, const char* p, const char* end, size_t depth,
                      bool object, Tree* tree) {
  assert(depth >= 1 && depth < kMaxDepth);
  // The limit is the end: the bytes past it are the payload's next ones,
  // not zeros, and no load may take a quote from there.
  return ReadFrom(payload.data(), end, p, end, depth, object, tree);
}

bool Reader::ReadFrom(const char* base, const char* end_of_bytes, const char* p, const char* limit,
                      size_t kids_depth, bool object, Tree* tree) {
  base_ = base;
  end_ = end_of_bytes;
  limit_ = limit;
  const char* const end = end_;
  tree->base = base_;
  tree->end = end_;
  tree->limit = limit;
  tree_ = tree;
  arena_ = &tree->arena;
  arena_->clear();
  hashed_count_ = 0;
  hot_.depth = 0;
  // Room for the most values and keys the bytes can hold (MostValues,
  // MostKeys), and the container of the kids, so that the loop below keeps
  // its cursors in registers and never checks for room.
  const size_t size = static_cast<size_t>(end - p);
  const size_t most_values = MostValues(size) + 1;
  const size_t most_keys = MostKeys(size);
  Node* const nodes = tree->nodes.Reserve(most_values);
  uint32_t* const pending = pending_.Reserve(most_values);
  uint32_t* const kids = tree->kids.Reserve(most_values);
  uint64_t* const prefixes = key_prefixes_.Reserve(most_keys);
  OpenContainer* const open = open_.Reserve(kMaxDepth);
  size_t depth = 0;  // open containers
  uint32_t node_count = 0;
  uint32_t pending_count = 0;
  uint32_t kid_count = 0;
  uint32_t prefix_count = 0;

  // Reads `"key":` with the whitespace around it into `key`, and notes the
  // key's prefix for sorting: here its bytes were just read, while sorting
  // would reach them through three dependent loads. In a hashed object, a
  // key that is there already sets `reuse` to its member's node instead.
  StringRef key{{0, 0}, 0};
  uint32_t reuse = KeyTable::kNone;
  // The innermost object's OpenContainer::hash_at.
  uint32_t hash_at = kNever;
  auto read_key = [&](const char* q) -> const char* {
    if (prefix_count >= hash_at) [[unlikely]] {
      // Out of line, with the counts copied so that they stay in registers
      // here.
      Counts counts{node_count, kid_count, pending_count, prefix_count, reuse, hash_at};
      q = ReadHashedKey(q, open[depth - 1], depth, &key, &counts);
      node_count = counts.nodes;
      kid_count = counts.kids;
      pending_count = counts.pending;
      prefix_count = counts.prefixes;
      reuse = counts.reuse;
      hash_at = counts.hash_at;
      assert(prefix_count <= most_keys);
      return q;
    }
    if (q == end || *q != '"') {
      q = SkipWhitespace(q, end);
      if (q == end || *q != '"') return nullptr;
    }
    q = ReadString(q + 1, end, limit, &key);
    if (q == nullptr) return nullptr;
    const bool arena = key.flags & kInArena;
    assert(prefix_count < most_keys);
    prefixes[prefix_count++] =
        KeyPrefix({(arena ? arena_->data() : base_) + key.span.off, key.span.len},
                  arena ? arena_->data() + arena_->size() : limit);
    if (q == end || *q != ':') {
      q = SkipWhitespace(q, end);
      if (q == end || *q != ':') return nullptr;
    }
    return q + 1;
  };
  // Ends the innermost open container: sorts an object's members and moves
  // the members or elements to kids. Returns whether the container that is
  // now innermost is an object.
  auto close = [&]() -> bool {
    const OpenContainer c = open[--depth];
    uint32_t* const members = pending + c.first_pending;
    size_t count = pending_count - c.first_pending;
    if (c.object) {
      if (count > 1) count = sorter_.Sort(members, prefixes + c.first_prefix, count, *tree_);
      prefix_count = c.first_prefix;
      if (c.hashed) {
        hashed_[--hashed_count_].keys.Clear();
        hot_.depth = 0;
      }
    }
    assert(kid_count + count <= most_values);
    SetSpan(&nodes[c.node].kids, kid_count, static_cast<uint32_t>(count));
    std::memcpy(kids + kid_count, members, count * sizeof *members);
    kid_count += static_cast<uint32_t>(count);
    pending_count = c.first_pending;
    if (depth == 0) return false;
    const OpenContainer& parent = open[depth - 1];
    hash_at = parent.hash_at;
    return parent.object;
  };

  bool in_object = false;  // the innermost open container is an object
  if (kids_depth > 0) {
    // The container of the kids, open, inside as many as lie around it;
    // only the innermost is ever closed.
    Node& c = nodes[node_count++];
    c.kind = object ? Kind::kObject : Kind::kArray;
    c.flags = 0;
    c.key = {0, 0};
    in_object = object;
    hash_at = object ? kHashAfter : kNever;
    for (; depth < kids_depth; ++depth) open[depth] = {0, 0, 0, hash_at, object, false};
    if (object && (p = read_key(p)) == nullptr) return false;
  }
  for (;;) {
    // A value starts here.
    p = SkipWhitespace(p, end);
    if (p == end) return false;
    uint32_t index = reuse;
    if (index == KeyTable::kNone) [[likely]] {
      assert(node_count < most_values);
      index = node_count++;
      if (depth > 0) pending[pending_count++] = index;
    } else {
      reuse = KeyTable::kNone;
    }
    Node& node = nodes[index];
    node.key = key.span;
    node.flags = key.flags;
    char closing = 0;
    // Tests in order of frequency.
    const char c = *p;
    if (c == '"') {
      StringRef str;
      p = ReadString(p + 1, end, limit, &str);
      if (p == nullptr) return false;
      if (str.flags == kPlain) {
        node.kind = Kind::kVerbatim;
        SetSpan(&node.text, str.span.off - 1, str.span.len + 2);  // with the quotes
      } else {
        node.kind = Kind::kString;
        node.text = str.span;
        node.flags |= static_cast<uint8_t>(str.flags << kValueFlags);
      }
    } else if (c == '{' || c == '[') {
      if (depth == kMaxDepth) return false;
      node.kind = c == '{' ? Kind::kObject : Kind::kArray;
      closing = c == '{' ? '}' : ']';
      ++p;
    } else if (c == 't' || c == 'f' || c == 'n') {
      // true and null whole, false as "fals" and the e.
      const char* const word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      const size_t size = c == 'f' ? 5 : 4;
      if (static_cast<size_t>(end - p) < size || std::memcmp(p, word, 4) != 0 ||
          (size == 5 && p[4] != 'e'))
        return false;
      node.kind = Kind::kVerbatim;
      SetSpan(&node.text, static_cast<uint32_t>(p - base_), static_cast<uint32_t>(size));
      p += size;
    } else if (const size_t len = CanonicalNumberLength(p, end)) {
      node.kind = Kind::kVerbatim;
      SetSpan(&node.text, static_cast<uint32_t>(p - base_), static_cast<uint32_t>(len));
      p += len;
    } else {
      const JsonNumber n = ReadJsonNumber({p, static_cast<size_t>(end - p)});
      if (n.status != JsonNumberStatus::kOk) return false;
      node.kind = Kind::kNumber;
      node.number = n.value;
      p += n.length;
    }

    if (closing != 0) {
      in_object = closing == '}';
      assert(depth < kMaxDepth);
      hash_at = in_object ? prefix_count + kHashAfter : kNever;
      open[depth++] = {index, pending_count, prefix_count, hash_at, in_object, false};
      p = SkipWhitespace(p, end);
      if (p == end) return false;
      if (*p != closing) {
        if (in_object && (p = read_key(p)) == nullptr) return false;
        continue;
      }
      ++p;
      in_object = close();
    }

    // After a value: a comma and the next one, the end of the container, or,
    // after the root, only whitespace.
    for (;;) {
      if (depth == 0) return SkipWhitespace(p, end) == end;
      p = SkipWhitespace(p, end);
      if (p == end) {
        // Kids end where their bytes do; anything else must close first.
        if (depth != kids_depth) return false;
        close();
        return true;
      }
      if (*p == ',') {
        ++p;
        if (in_object && (p = read_key(p)) == nullptr) return false;
        break;
      }
      // Kids close nothing: their container's bracket lies past their end.
      if (*p != (in_object ? '}' : ']') || depth == kids_depth) return false;
      ++p;
      in_object = close();
    }
  }
}

const char* Reader::SkipRepeats(const char* v) const {
  const char* const end = end_;
  for (;;) {
    size_t len;
    if (*v == 't' || *v == 'n') {
      if (end - v < 4 || std::memcmp(v, *v == 't' ? "true" : "null", 4) != 0) return v;
      len = 4;
    } else if (*v == 'f') {
      if (end - v < 5 || std::memcmp(v, "false", 5) != 0) return v;
      len = 5;
    } else if ((len = CanonicalNumberLength(v, end)) == 0) {
      return v;
    }
    const char* const next = v + len;
    if (end - next < 32 || next[0] != ',' || !hot_.SpelledAt(next + 1) ||
        next[1 + hot_.length] != ':')
      return v;
    v = next + 2 + hot_.length;
  }
}

const char* Reader::ReadHashedKey(const char* q, OpenContainer& c, size_t depth, StringRef* key,
                                  Counts* counts) {
  const char* const end = end_;
  if (hot_.depth == depth && end - q >= 16 && hot_.SpelledAt(q)) {
    // The key of the member read last, spelled the same: that member's
    // value again, and its last one given back.
    counts->nodes = hot_.nodes;
    counts->kids = hot_.kids;
    if (arena_->size() != hot_.arena) arena_->resize(hot_.arena);
    counts->reuse = hot_.node;
    *key = hot_.key;
    q += hot_.length;
    if (q < end && *q == ':') {
      // Values that later repeats of the key replace are checked, not kept.
      return SkipRepeats(q + 1);
    }
  } else {
    if (q == end || *q != '"') {
      q = SkipWhitespace(q, end);
      if (q == end || *q != '"') return nullptr;
    }
    q = ReadString(q + 1, end, limit_, key);
    if (q == nullptr) return nullptr;
    const bool arena = key->flags & kInArena;
    const std::string_view bytes{(arena ? arena_->data() : base_) + key->span.off, key->span.len};
    const uint64_t prefix = KeyPrefix(bytes, arena ? arena_->data() + arena_->size() : limit_);
    counts->reuse = LookUpKey(c, bytes, prefix, key, counts);
    counts->hash_at = c.hash_at;
    if (c.hash_at == 0) {
      hot_.Set(hashed_[hashed_count_ - 1], depth, base_, end_,
               counts->reuse == KeyTable::kNone ? counts->nodes : counts->reuse, *key);
    } else {
      hot_.depth = 0;
    }
  }
  if (q == end || *q != ':') {
    q = SkipWhitespace(q, end);
    if (q == end || *q != ':') return nullptr;
  }
  return q + 1;
}

void Reader::Release() {
  pending_.Release();
  key_prefixes_.Release();
  sorter_.Release();
  hashed_ = {};
}

}  // namespace vesk::dump::json
