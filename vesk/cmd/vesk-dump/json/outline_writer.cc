#include "vesk/cmd/vesk-dump/json/outline_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vesk/cmd/vesk-dump/json/decode.h"
#include "vesk/cmd/vesk-dump/json/number.h"
#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk::dump::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr size_t kNotShort = SIZE_MAX;

// A comma, a line feed and the indentation of seven levels: up to that depth
// a line's start is one 16-byte copy from here.
constexpr char kIndent[] = ",\n              ";
constexpr size_t kIndentCopy = 16;
constexpr size_t kIndentCopyDepth = 7;
static_assert(2 + 2 * kIndentCopyDepth <= kIndentCopy);
static_assert(1 + kIndentCopy <= sizeof kIndent);  // the copy reads within kIndent

// Deeper indentation is copied from a block of spaces in runs of kSpaceRun
// bytes, the last of which may run up to kSpaceRun - 1 bytes past it.
constexpr size_t kSpaceRun = 64;
constexpr char kSpaces[] = "                                                                ";
static_assert(sizeof kSpaces == kSpaceRun + 1);

// Writes 2 * depth spaces at o, which has room for kSpaceRun - 1 bytes more.
// Returns the end of the spaces.
char* Indent(char* o, size_t depth) {
  const size_t n = 2 * depth;
  for (size_t k = 0; k < n; k += kSpaceRun) std::memcpy(o + k, kSpaces, kSpaceRun);
  return o + n;
}

// Writes a comma if `comma`, a line feed and 2 * depth spaces at o, which has
// room for kSpaceRun - 1 bytes more. Returns the end of the spaces.
char* LineStart(char* o, bool comma, size_t depth) {
  o[0] = ',';
  o[comma] = '\n';
  return Indent(o + 1 + comma, depth);
}

// Room for a line's start at `depth` beyond its bytes.
constexpr size_t kIndentRoom = kSpaceRun;
static_assert(kIndentCopy <= 2 + kIndentRoom);

// Keys and scalars up to this long (quotes included), spelled in the
// payload as they are written, take the writer's shortest path: one
// fixed-size copy of kShortText bytes from the payload, which must hold
// that many from the copy's start on.
constexpr size_t kShortText = 32;
static_assert(16 + 2 <= kShortText);  // ShortPlain's first sixteen bytes
// Room for a line of that path beyond its comma, line feed and indentation:
// what the indentation may run over, a short key's copy ending in ": ", a
// short value's copy.
constexpr size_t kLineRoom = kIndentRoom + kShortText + 2 + kShortText;
// Room for a piece of a string beyond 6 bytes for each byte of spelling
// (no unit writes more): a copy of eight bytes that runs past it.
constexpr size_t kPieceRoom = 8;
constexpr size_t kPiece = 256;
// The smallest buffer holds every fixed reservation.
static_assert(kMaxJsonNumberText <= OutlineWriter::kMinCapacity);
static_assert(6 + kPieceRoom + 3 <= OutlineWriter::kMinCapacity);

// The bytes of a spelling that are not written as they are: IsReadStop and
// IsOtherEscape.
inline uint64_t SpellingStops(uint64_t w) { return ReadStops(w) | OtherEscapes(w); }
inline bool IsSpellingStop(unsigned char c) { return kReadClass[c] != 0; }
#ifdef __SSE2__
// SpellingStops for sixteen bytes: ReadStops16 and OtherEscapes16 but for
// the test of the quote, which OtherEscapes16 flags with the ampersand.
inline __m128i SpellingStops16(__m128i v) {
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kBackslash)),
                   _mm_cmplt_epi8(v, _mm_set1_epi8(kFirstPrintable))),
      _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(kLess ^ kGreater)),
                                  _mm_set1_epi8(kLess | kGreater)),
                   _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(kQuote ^ kAmpersand)),
                                  _mm_set1_epi8(static_cast<char>(kQuote | kAmpersand)))));
}
#endif

// The length of the string after the opening quote at s when it is written
// exactly as it is spelled and its closing quote lies within the
// kShortText - 2 bytes after s; else kNotShort.
inline size_t ShortPlain(const char* s, const char* limit) {
  if (limit - s < 32) return kNotShort;
#ifdef __SSE2__
  // OtherEscapes16 flags the quote too: only the first stop counts. Most
  // keys end within the first sixteen bytes, which then decide alone.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(SpellingStops16(a)))) {
    const size_t n = static_cast<size_t>(std::countr_zero(m));
    return s[n] == '"' ? n : kNotShort;
  }
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(SpellingStops16(b)))) {
    const size_t n = 16 + static_cast<size_t>(std::countr_zero(m));
    if (s[n] == '"' && n + 2 <= kShortText) return n;
  }
#else
  for (size_t i = 0; i + 2 <= kShortText; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsSpellingStop(c)) return c == '"' ? i : kNotShort;
  }
#endif
  return kNotShort;
}

// The length of the string after the opening quote at s whose closing
// quote lies within the sixteen bytes after s (a kPlainKey key's).
inline size_t ClosingQuote16(const char* s) {
#ifdef __SSE2__
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  return static_cast<size_t>(std::countr_zero(static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(kQuote)))))));
#else
  return static_cast<size_t>(static_cast<const char*>(std::memchr(s, '"', 16)) - s);
#endif
}

// Writes the character cp as a string's text writes it; returns the end.
char* WriteChar(uint32_t cp, char* o) {
  switch (cp) {
    case '"':
      std::memcpy(o, "\\\"", 2);
      return o + 2;
    case '\\':
      std::memcpy(o, "\\\\", 2);
      return o + 2;
    case '\b':
      std::memcpy(o, "\\b", 2);
      return o + 2;
    case '\f':
      std::memcpy(o, "\\f", 2);
      return o + 2;
    case '\n':
      std::memcpy(o, "\\n", 2);
      return o + 2;
    case '\r':
      std::memcpy(o, "\\r", 2);
      return o + 2;
    case '\t':
      std::memcpy(o, "\\t", 2);
      return o + 2;
    case 0x2028:
      std::memcpy(o, "\\u2028", 6);
      return o + 6;
    case 0x2029:
      std::memcpy(o, "\\u2029", 6);
      return o + 6;
    default:
      break;
  }
  if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&') {
    std::memcpy(o, "\\u00", 4);
    o[4] = kHex[cp >> 4];
    o[5] = kHex[cp & 15];
    return o + 6;
  }
  return o + EncodeUtf8(cp, o);
}

// The scalar at v that is copied from its spelling (a literal, a number
// written as a prefix of its spelling); else a zero spelled length.
[[gnu::always_inline]] inline NumberSpelling CopiedScalar(const char* v, const char* end,
                                                          const char* limit) {
  switch (*v) {
    case 't':
    case 'n':
      return {4, 4};
    case 'f':
      return {5, 5};
    case '"':
    case '{':
    case '[':
      return {};
    default:
      return CanonicalNumberSpelling(v, end, limit);
  }
}

// The value after the key that ends at k (the byte after its closing
// quote).
inline const char* AfterColon(const char* k) {
  return SkipCheckedWhitespace(SkipCheckedWhitespace(k) + 1);
}

}  // namespace

void OutlineWriter::CloseLine(Output& out, size_t depth, char bracket) {
  const size_t n = 1 + 2 * depth + 1;
  if (n + kIndentRoom <= out.capacity()) {
    char* const d = out.Reserve(n + kIndentRoom);
    d[0] = '\n';
    *Indent(d + 1, depth) = bracket;
    out.Commit(n);
  } else {
    NewLine(out, false, depth);
    out.Append(bracket);
  }
}

void OutlineWriter::NewLine(Output& out, bool comma, size_t depth) {
  const size_t n = (comma ? 2 : 1) + 2 * depth;
  if (n + kIndentRoom <= out.capacity()) {
    char* const d = out.Reserve(n + kIndentRoom);
    LineStart(d, comma, depth);
    out.Commit(n);
  } else {
    if (comma) out.Append(',');
    out.Append('\n');
    out.AppendRepeated(' ', 2 * depth);
  }
}

const char* OutlineWriter::WriteString(const char* q, bool key, Output& out, bool not_short) {
  const char* p = q + 1;
  const char* const end = end_;
  if (const size_t n = not_short ? kNotShort : ShortPlain(p, limit_); n != kNotShort) {
    char* const d = out.Reserve(n + 4);
    std::memcpy(d, q, n + 1);
    std::memcpy(d + n + 1, "\": ", 3);
    out.Commit(n + (key ? 4 : 2));
    return p + n + 1;
  }
  // In pieces of at most kPiece bytes of spelling, and no more than the
  // buffer has room for (max_string_chunk_), each of whose units writes at
  // most six bytes: any buffer capacity serves, and a piece's room is
  // small enough that the buffer is seldom written out to make it.
  out.Append('"');
  const size_t chunk = std::min(kPiece, max_string_chunk_);
  for (;;) {
    const char* const stop = p + std::min(chunk, static_cast<size_t>(end - p));
    char* const d = out.Reserve(6 * chunk + kPieceRoom);
    char* o = d;
    bool closed = false;
    while (p < stop) {
      // A unit right after a unit, as in a run of escapes or broken bytes,
      // takes no wide load and store first.
      if (IsSpellingStop(static_cast<unsigned char>(*p))) goto unit;
#ifdef __SSE2__
      // Sixteen bytes at a time while they last, as ShortPlain looks.
      while (stop - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(SpellingStops16(v)))) {
          const size_t k = static_cast<size_t>(std::countr_zero(m));
          p += k;
          o += k;
          goto unit;
        }
        p += 16;
        o += 16;
      }
#endif
      // Eight bytes at a time; the copy may run ahead of the stop byte,
      // which the room covers and the next write overwrites.
      while (stop - p >= 8) {
        const uint64_t w = Load64(p);
        std::memcpy(o, p, 8);
        if (const uint64_t m = SpellingStops(w)) {
          const size_t k = FirstByte(m);
          p += k;
          o += k;
          goto unit;
        }
        p += 8;
        o += 8;
      }
      while (p < stop && !IsSpellingStop(static_cast<unsigned char>(*p))) *o++ = *p++;
      if (p >= stop) break;
    unit:
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\') {
        uint32_t cp = 0;
        p += DecodeEscape(p, end, &cp);
        o = WriteChar(cp, o);
      } else if (c >= 0x80) {
        const size_t len = Utf8Length(p, end);
        if (len == 0) {
          std::memcpy(o, "\xEF\xBF\xBD", 3);
          o += 3;
          ++p;
        } else if (c == kLineSeparatorLead && p[1] == '\x80' &&
                   (p[2] == '\xA8' || p[2] == '\xA9')) {
          std::memcpy(o, p[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
          o += 6;
          p += 3;
        } else {
          std::memcpy(o, p, len);
          o += len;
          p += len;
        }
      } else {
        o = WriteChar(c, o);  // < > &
        ++p;
      }
    }
    out.Commit(static_cast<size_t>(o - d));
    if (closed) break;
  }
  out.Append(key ? "\": " : "\"");
  return p + 1;
}

const char* OutlineWriter::WriteValue(const char* v, uint32_t cursor, Output& out, bool not_short) {
  const char c = *v;
  if (c == '"') return WriteString(v, false, out, not_short);
  if (c == '{' || c == '[') {
    const char* const q = SkipCheckedWhitespace(v + 1);
    const char closing = c == '{' ? '}' : ']';
    if (*q == closing) {
      out.Append(c == '{' ? "{}" : "[]");
      return q + 1;
    }
    out.Append(c);
    // Each field written once, in place: the walk reads them next.
    Frame& f = frames_[depth_++];
    f.entry = cursor;
    f.first = true;
    if (c == '[') {
      f.p = q;
      f.cursor = cursor;
      f.kind = FrameKind::kArray;
    } else {
      const uint32_t list = words_[cursor + 1];
      f.cursor = cursor + kEntryWords;
      if (list == kInOrder) {
        f.p = q;
        f.kind = FrameKind::kInOrder;
      } else {
        const uint32_t next = list + kListHeadWords;
        f.list.next = next;
        f.list.last = static_cast<uint32_t>(next + kListMemberWords * words_[list]);
        f.kind = FrameKind::kListed;
      }
    }
    return nullptr;
  }
  if (const NumberSpelling n = CopiedScalar(v, end_, limit_); n.spelled != 0) {
    out.Append({v, n.written});
    return v + n.spelled;
  }
  const JsonNumber n = ReadJsonNumber({v, static_cast<size_t>(end_ - v)});
  char* const d = out.Reserve(kMaxJsonNumberText);
  out.Commit(WriteJsonNumber(n.value, d));
  return v + n.length;
}

void OutlineWriter::Write(const Outline& outline, const char* root, Output& out) {
  // A smaller buffer grows to the least that writing takes, before the
  // first byte.
  if (out.capacity() < kMinCapacity) [[unlikely]]
    out.Reserve(kMinCapacity);
  base_ = outline.base;
  end_ = outline.end;
  limit_ = outline.limit;
  words_ = outline.word_data();
  if (out.capacity() != capacity_) {
    capacity_ = out.capacity();
    max_string_chunk_ = (capacity_ - kPieceRoom) / 6;
  }
  depth_ = 0;
  WriteValue(root, 0, out);
  WriteFrames(out);
}

void OutlineWriter::WriteFrames(Output& out) {
  const size_t capacity = out.capacity();
  const char* const end = end_;
  const char* const limit = limit_;
  Frame* const frames = frames_.get();
  while (depth_ != 0) {
    const size_t depth = depth_;
    Frame& f = frames[depth_ - 1];
    const char* kid;
    uint32_t cursor;
    bool plain_key = false;
    const bool comma = !f.first;
    if (f.kind == FrameKind::kListed) {
      if (f.list.next == f.list.last) {
        CloseLine(out, depth - 1, '}');
        const uint32_t* const head = words_ + words_[f.entry + 1];  // count, closing brace
        const char* const brace = base_ + head[1];
        const uint32_t next = words_[f.entry];
        if (--depth_ != 0 && frames[depth_ - 1].kind != FrameKind::kListed) {
          frames[depth_ - 1].p = brace + 1;
          frames[depth_ - 1].cursor = next;
        }
        continue;
      }
      const uint32_t key = words_[f.list.next];
      kid = base_ + (key & ~kPlainKey);
      plain_key = (key & kPlainKey) != 0;
      cursor = words_[f.list.next + 1];
      f.list.next += kListMemberWords;
    } else {
      const char* p = f.p;
      if (!f.first) {
        p = SkipCheckedWhitespace(p);
        if (*p != ',') {
          // The closing bracket.
          const bool object = f.kind == FrameKind::kInOrder;
          CloseLine(out, depth - 1, object ? '}' : ']');
          const uint32_t next = object ? words_[f.entry] : f.cursor;
          if (--depth_ != 0 && frames[depth_ - 1].kind != FrameKind::kListed) {
            frames[depth_ - 1].p = p + 1;
            frames[depth_ - 1].cursor = next;
          }
          continue;
        }
        p = SkipCheckedWhitespace(p + 1);
      }
      kid = p;
      cursor = f.cursor;
    }
    f.first = false;
    const bool object = f.kind != FrameKind::kArray;
    const char* v = kid;
    bool not_short = false;
    if (2 + 2 * depth + kLineRoom <= capacity) {
      // Most lines are a short key and a short value spelled as in the
      // payload: one reservation, and fixed-size copies that are cheaper
      // than exact ones (each next copy overwrites what the last one ran
      // over).
      char* const d = out.Reserve(2 + 2 * depth + kLineRoom);
      char* o;
      if (depth <= kIndentCopyDepth) {
        std::memcpy(d, kIndent + (comma ? 0 : 1), kIndentCopy);
        o = d + (comma ? 2 : 1) + 2 * depth;
      } else {
        o = LineStart(d, comma, depth);
      }
      bool key_done = !object;
      if (object && limit - kid >= static_cast<ptrdiff_t>(kShortText)) {
        const size_t n = plain_key ? ClosingQuote16(kid + 1) : ShortPlain(kid + 1, limit);
        if (n != kNotShort) {
          std::memcpy(o, kid, kShortText);
          o += n + 2;
          std::memcpy(o, ": ", 2);
          o += 2;
          key_done = true;
          v = AfterColon(kid + n + 2);
        }
      }
      if (key_done && limit - v >= static_cast<ptrdiff_t>(kShortText)) {
        NumberSpelling n;
        if (*v == '"') {
          const size_t s = ShortPlain(v + 1, limit);
          if (s != kNotShort) n = {s + 2, s + 2};
        } else {
          n = CopiedScalar(v, end, limit);
        }
        if (n.spelled != 0) {
          std::memcpy(o, v, kShortText);
          out.Commit(static_cast<size_t>(o - d) + n.written);
          if (f.kind != FrameKind::kListed) f.p = v + n.spelled;
          continue;
        }
      }
      out.Commit(static_cast<size_t>(o - d));
      // What was looked at above and is not short, is not looked at again.
      if (!key_done) v = AfterColon(WriteString(kid, true, out, true));
      not_short = key_done;
    } else {
      NewLine(out, comma, depth);
      if (object) v = AfterColon(WriteString(kid, true, out));
    }
    const char* const after = WriteValue(v, cursor, out, not_short);
    if (after != nullptr && f.kind != FrameKind::kListed) f.p = after;
  }
}

}  // namespace vesk::dump::json
