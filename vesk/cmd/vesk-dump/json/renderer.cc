#include "vesk/cmd/vesk-dump/json/renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vesk/cmd/vesk-dump/json/number.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk::dump {

namespace {

constexpr size_t kMaxDepth = 10000;
// Objects of up to this many members are sorted by counting (SortMembers).
constexpr size_t kRankSortMax = 16;
// Keeps every offset into the payload and the arena (at most three bytes per
// payload byte) within 32 bits.
constexpr size_t kMaxPayload = size_t{1} << 30;

// kVerbatim: a value written exactly as the payload spells it (true, false,
// null, a string that needs no escape and holds none, a number already in
// canonical form), kept as that text; kString: any other string, kept
// decoded; kNumber: any other number, kept as its double.
enum class Kind : uint8_t { kVerbatim, kString, kNumber, kArray, kObject };

// StringRef::flags.
constexpr uint8_t kInArena = 1;  // decoded into the arena; else spelled so in the payload
constexpr uint8_t kPlain = 2;    // written as is: no byte needs an escape
// Node::flags holds the key's StringRef flags, and a string value's shifted
// by kValueFlags.
constexpr int kValueFlags = 2;

struct Span {
  uint32_t off;
  uint32_t len;
};

// Sets *s with one 8-byte store. Spans are copied whole, and an 8-byte load
// of two separate 4-byte stores waits for both to complete instead of taking
// the stored value at once.
void SetSpan(Span* s, uint32_t off, uint32_t len) {
  const uint64_t bits = std::endian::native == std::endian::little ? uint64_t{len} << 32 | off
                                                                   : uint64_t{off} << 32 | len;
  std::memcpy(s, &bits, sizeof bits);
}
static_assert(sizeof(Span) == 8);

// One value. A member's key is kept in the member's value node.
struct Node {
  Span key;
  union {
    double number;  // kNumber
    Span text;      // kString: the decoded bytes; kVerbatim: the payload's bytes
    Span kids;      // kArray, kObject: a range of JsonRenderer::Impl::kids_
  };
  Kind kind;
  uint8_t flags;
};
static_assert(sizeof(Node) == 24);

// A decoded string as the reader returns it.
struct StringRef {
  Span span;
  uint8_t flags;
};

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The high bit of each byte of `w` that is zero. Bits above the lowest one
// may be false, so only the lowest is used.
constexpr uint64_t ZeroBytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }
constexpr uint64_t BytesBelow(uint64_t w, uint8_t n) { return (w - kOnes * n) & ~w & kHighs; }

// Bytes where the reader must stop inside a string: the closing quote, a
// backslash, a control byte or a byte of 0x80 and up (the last two are those
// whose high bit is set in w - 0x20 or in w).
uint64_t ReadStops(uint64_t w) {
  return ZeroBytes(w ^ (kOnes * '"')) | ZeroBytes(w ^ (kOnes * '\\')) |
         (((w - kOnes * 0x20) | w) & kHighs);
}

// Bytes that the writer escapes but the reader passes over: < > &.
uint64_t OtherEscapes(uint64_t w) {
  return ZeroBytes((w | kOnes * 0x02) ^ (kOnes * 0x3E)) | ZeroBytes(w ^ (kOnes * '&'));
}

// Bytes the writer must look at: control bytes, " \ < > &, and E2 (which
// starts U+2028 and U+2029). 0x22 and 0x26 differ only in bit 2, 0x3C and
// 0x3E only in bit 1.
uint64_t WriteStops(uint64_t w) {
  return BytesBelow(w, 0x20) | ZeroBytes((w | kOnes * 0x04) ^ (kOnes * 0x26)) |
         ZeroBytes((w | kOnes * 0x02) ^ (kOnes * 0x3E)) | ZeroBytes(w ^ (kOnes * '\\')) |
         ZeroBytes(w ^ (kOnes * 0xE2));
}

uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The first eight bytes of `k` as a big-endian integer, zero bytes after a
// shorter key: the order of these integers is the order of the keys, but for
// keys that they don't tell apart. `limit` is the end of the readable bytes
// from k on.
uint64_t KeyPrefix(std::string_view k, const char* limit) {
  uint64_t w = 0;
  if (limit - k.data() >= 8) {
    // Without a branch on the length, which varies from key to key: two
    // shifts of at most 32 bits each clear the bytes past a shorter key.
    const unsigned half = 4 * static_cast<unsigned>(std::min<size_t>(k.size(), 8));
    w = Load64(k.data()) & ~((~uint64_t{0} << half) << half);
  } else {
    for (size_t i = 0; i < k.size(); ++i)
      w |= uint64_t{static_cast<unsigned char>(k[i])} << (8 * i);
  }
  return __builtin_bswap64(w);
}

// Copies n bytes; inline for the short strings that dominate payloads,
// reading and writing only [s, s + n) and [d, d + n).
void CopyShort(char* d, const char* s, size_t n) {
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

size_t FirstByte(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)) / 8; }

template <typename T = bool, typename F>
constexpr std::array<T, 256> ByteTable(F f) {
  std::array<T, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = f(c);
  return t;
}
// The bytes of ReadStops and OtherEscapes, and of WriteStops, for the last
// few bytes of a string.
constexpr uint8_t kReadStopClass = 1;
constexpr uint8_t kOtherEscapeClass = 2;
constexpr std::array<uint8_t, 256> kReadClass = ByteTable<uint8_t>([](unsigned c) {
  if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return kReadStopClass;
  return c == '<' || c == '>' || c == '&' ? kOtherEscapeClass : uint8_t{0};
});
constexpr std::array<bool, 256> kWriteStop = ByteTable([](unsigned c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0xE2;
});

#ifdef __SSE2__
// ReadStops and OtherEscapes for sixteen bytes: 0xFF in each byte found.
__m128i ReadStops16(__m128i v) {
  // Signed bytes below 0x20 are the control bytes and those of 0x80 and up.
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
}
__m128i OtherEscapes16(__m128i v) {
  // < and > differ only in bit 1, & and " only in bit 2.
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E)),
                      _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26)));
}
#endif

// The first byte of [p, end) that ReadStops flags, or end. Sets *escapes to
// non-zero if a byte before it is one of OtherEscapes.
const char* FindReadStop(const char* p, const char* end, uint64_t* escapes) {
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
bool IsWhitespace(char c) {
  constexpr uint64_t kSet =
      uint64_t{1} << ' ' | uint64_t{1} << '\n' | uint64_t{1} << '\r' | uint64_t{1} << '\t';
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((kSet >> u) & 1) != 0;
}

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The number of decimal digits at the start of [p, end).
size_t LeadingDigits(const char* p, const char* end) {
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

// The length of the number at p if it is written out exactly as it is spelled
// there, else 0 (and the general reader decides). That holds for plain
// integers and decimals of at most 15 digits, no exponent, no zero ending a
// fraction and at least 1e-6 in magnitude: 15 digits always survive the trip
// to a double and back, so no other digit string of that length or less
// reads as the same double, and the writer picks those digits and that
// notation.
size_t CanonicalNumberLength(const char* p, const char* end) {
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

const char* SkipWhitespace(const char* p, const char* end) {
  while (p < end && IsWhitespace(*p)) ++p;
  return p;
}

// The length of the well-formed UTF-8 sequence at p (Unicode Table 3-7:
// shortest form, no surrogates, nothing above U+10FFFF), or 0 if the byte at p
// does not begin one.
size_t Utf8Length(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const size_t avail = static_cast<size_t>(end - p);
  const unsigned c = u[0];
  auto cont = [&](size_t i) { return (u[i] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return avail >= 2 && cont(1) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3) return 0;
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return u[1] >= lo && u[1] <= hi && cont(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return u[1] >= lo && u[1] <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void AppendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    s.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[] = {static_cast<char>(0xE0 | (cp >> 12)),
                      static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))};
    s.append(b, 3);
  } else {
    const char b[] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    s.append(b, 4);
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// The code unit of the four hexadecimal digits at p, or -1.
int32_t Hex4(const char* p) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

bool IsHighSurrogate(int32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(int32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

constexpr char kHex[] = "0123456789abcdef";

// A comma, a line feed and the indentation of kShallowDepth levels.
constexpr size_t kShallowDepth = 32;
constexpr char kIndent[] = ",\n                                                                ";
static_assert(sizeof kIndent == 2 + 2 * kShallowDepth + 1);
// Keys and values up to this long, spelled in the payload as written, take
// the writer's shortest path.
constexpr size_t kShortText = 32;
// Room for a line of that path: the indentation, a short key and ": ", a
// short value.
constexpr size_t kLineRoom = sizeof kIndent + kShortText + 2 + kShortText;

// Escapes [in, stop) to o, which has room for 6 bytes per input byte and 8
// at least. A U+2028/U+2029 sequence that starts before `stop` is taken
// whole, looking up to `end`. Sets *next to the input position reached (stop,
// or up to two bytes past it) and returns the output position.
char* Escape(const char* in, const char* stop, const char* end, char* o, const char** next) {
  const char* p = in;
  for (;;) {
    // Copy eight bytes at a time; the copy may run ahead of the stop byte,
    // which the room for escapes covers and the next write overwrites.
    while (stop - p >= 8) {
      const uint64_t w = Load64(p);
      std::memcpy(o, p, 8);
      if (uint64_t m = WriteStops(w)) {
        const size_t k = FirstByte(m);
        p += k;
        o += k;
        goto escape;
      }
      p += 8;
      o += 8;
    }
    while (p < stop && !kWriteStop[static_cast<unsigned char>(*p)]) *o++ = *p++;
    if (p >= stop) break;
  escape:
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char* short_escape = nullptr;
    switch (c) {
      case '"':
        short_escape = "\\\"";
        break;
      case '\\':
        short_escape = "\\\\";
        break;
      case '\b':
        short_escape = "\\b";
        break;
      case '\f':
        short_escape = "\\f";
        break;
      case '\n':
        short_escape = "\\n";
        break;
      case '\r':
        short_escape = "\\r";
        break;
      case '\t':
        short_escape = "\\t";
        break;
      case 0xE2:
        if (end - p >= 2 && p[0] == '\x80' && (p[1] == '\xA8' || p[1] == '\xA9')) {
          std::memcpy(o, p[1] == '\xA8' ? "\\u2028" : "\\u2029", 6);
          o += 6;
          p += 2;
        } else {
          *o++ = static_cast<char>(c);
        }
        continue;
      default:  // other control bytes, < > &
        std::memcpy(o, "\\u00", 4);
        o[4] = kHex[c >> 4];
        o[5] = kHex[c & 15];
        o += 6;
        continue;
    }
    std::memcpy(o, short_escape, 2);
    o += 2;
  }
  *next = p;
  return o;
}

// Room for one payload's worth of T, kept between payloads. Its contents
// don't survive a Reserve that grows it, and its pages are taken from the
// system only as they are written.
template <typename T>
class Scratch {
 public:
  T* Reserve(size_t n) {
    if (n > capacity_) {
      data_.reset();
      data_ = std::make_unique_for_overwrite<T[]>(n);
      capacity_ = n;
    }
    return data_.get();
  }
  T* data() const { return data_.get(); }
  size_t capacity() const { return capacity_; }
  void Release() {
    data_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
};

}  // namespace

class JsonRenderer::Impl {
 public:
  // Reads the value at p, which starts with { or [, and everything after it
  // up to the end of `payload`; false if that is not exactly one value
  // followed by whitespace. The tree refers to `payload` until the next Read.
  bool Read(std::string_view payload, const char* p);
  // Writes the tree that the last successful Read built.
  void Write(Output& out);
  // Gives back scratch memory beyond what ordinary payloads use, so that one
  // huge payload does not keep it for the rest of the run.
  void Trim();

 private:
  struct OpenContainer {
    uint32_t node;
    uint32_t first_pending;  // its members so far are pending_[first_pending..]
    uint32_t first_prefix;   // and their keys' prefixes key_prefixes_[first_prefix..]
    bool object;
  };
  struct SortKey {
    uint64_t prefix;  // the key's first eight bytes, big-endian, zero-padded
    uint32_t member;
  };
  // The places of the members of an object whose keys had these prefixes,
  // all distinct, in this order.
  struct SortShape {
    uint8_t count = 0;
    uint8_t place[kRankSortMax];
    uint64_t prefix[kRankSortMax];
  };
  static constexpr int kShapeBits = 6;
  struct WriteFrame {
    uint32_t node;
    uint32_t next;  // the next member or element to write
  };

  // Reads the string after the opening quote at p; returns the byte after the
  // closing quote, or nullptr.
  const char* ReadString(const char* p, const char* end, StringRef* s);
  // ReadString for strings that the first sixteen bytes don't settle.
  const char* ReadLongString(const char* p, const char* end, StringRef* s);
  // Decodes the rest of a string, [start, p) being its part so far, into the
  // arena.
  const char* DecodeString(const char* start, const char* p, const char* end, StringRef* s);
  // Sorts an object's members by key and keeps the last of equal keys;
  // returns how many remain.
  size_t SortMembers(uint32_t* members, const uint64_t* prefixes, size_t count);

  std::string_view Key(const Node& n) const {
    return {((n.flags & kInArena) ? arena_.data() : base_) + n.key.off, n.key.len};
  }
  std::string_view Text(const Node& n) const {
    return {(((n.flags >> kValueFlags) & kInArena) ? arena_.data() : base_) + n.text.off,
            n.text.len};
  }

  void NewLine(Output& out, bool comma, size_t depth);
  // Writes the value of nodes_[index]; for a non-empty container only its
  // opening bracket, and pushes a frame for its members or elements.
  void WriteValue(uint32_t index, Output& out);
  // Writes `s` as a string; with `key`, followed by ": ". `plain` says that
  // no byte of `s` needs an escape.
  void WriteString(std::string_view s, bool plain, bool key, Output& out);

  const char* base_ = nullptr;  // the payload being read
  const char* end_ = nullptr;
  // Read sizes these for the most values a payload can hold, so that they
  // never grow while it runs: nodes_ in payload order, the root first;
  // kids_ each container's members or elements, in writing order; pending_
  // the members and elements of the open containers so far, and
  // key_prefixes_ the KeyPrefix of the open objects' keys so far.
  Scratch<Node> nodes_;
  Scratch<uint32_t> kids_;
  Scratch<uint32_t> pending_;
  Scratch<uint64_t> key_prefixes_;
  Scratch<OpenContainer> open_;  // the containers being read, innermost last
  std::vector<SortKey> sort_keys_;
  std::array<SortShape, size_t{1} << kShapeBits> shapes_;
  std::vector<WriteFrame> frames_;
  std::string arena_;  // strings that differ from their payload spelling
  size_t max_string_chunk_ = 0;
};

inline const char* JsonRenderer::Impl::ReadString(const char* p, const char* end, StringRef* s) {
#ifdef __SSE2__
  // Most strings are short and plain: they end within one load.
  if (end - p >= 16) {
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

const char* JsonRenderer::Impl::ReadLongString(const char* p, const char* end, StringRef* s) {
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

const char* JsonRenderer::Impl::DecodeString(const char* start, const char* p, const char* end,
                                             StringRef* s) {
  const size_t first = arena_.size();
  arena_.append(start, p);
  for (;;) {
    const char* run = p;
    uint64_t escapes = 0;  // decoded strings are escaped when written anyway
    p = FindReadStop(p, end, &escapes);
    arena_.append(run, p);
    if (p == end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c < 0x20) return nullptr;
    if (c >= 0x80) {
      const size_t n = Utf8Length(p, end);
      if (n == 0) {
        AppendUtf8(arena_, kReplacement);
        ++p;
      } else {
        arena_.append(p, n);
        p += n;
      }
      continue;
    }
    // A backslash.
    if (end - p < 2) return nullptr;
    const char e = p[1];
    p += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        arena_.push_back(e);
        break;
      case 'b':
        arena_.push_back('\b');
        break;
      case 'f':
        arena_.push_back('\f');
        break;
      case 'n':
        arena_.push_back('\n');
        break;
      case 'r':
        arena_.push_back('\r');
        break;
      case 't':
        arena_.push_back('\t');
        break;
      case 'u': {
        if (end - p < 4) return nullptr;
        const int32_t unit = Hex4(p);
        if (unit < 0) return nullptr;
        p += 4;
        uint32_t cp = static_cast<uint32_t>(unit);
        if (IsHighSurrogate(unit)) {
          const int32_t low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? Hex4(p + 2) : -1;
          if (IsLowSurrogate(low)) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
            p += 6;
          } else {
            cp = kReplacement;  // a following escape is decoded on its own
          }
        } else if (IsLowSurrogate(unit)) {
          cp = kReplacement;
        }
        AppendUtf8(arena_, cp);
        break;
      }
      default:
        return nullptr;
    }
  }
  SetSpan(&s->span, static_cast<uint32_t>(first), static_cast<uint32_t>(arena_.size() - first));
  s->flags = kInArena;
  return p + 1;
}

bool JsonRenderer::Impl::Read(std::string_view payload, const char* p) {
  base_ = payload.data();
  end_ = base_ + payload.size();
  const char* const end = end_;
  arena_.clear();
  // Room for the most values and keys a payload can hold, so that the loop
  // below keeps its cursors in registers and never checks for room. Every
  // value but the root follows a separator of its own ([ , or :), and every
  // value has a byte of its own besides (a scalar its first, a container its
  // closing bracket), except the containers left open, at most kMaxDepth + 1:
  // (size + 1 + kMaxDepth + 1) / 2 values at most. Every key takes two
  // quotes, and all but the last a colon.
  const size_t most_values = (payload.size() + kMaxDepth) / 2 + 2;
  Node* const nodes = nodes_.Reserve(most_values);
  uint32_t* const pending = pending_.Reserve(most_values);
  uint32_t* const kids = kids_.Reserve(most_values);
  uint64_t* const prefixes = key_prefixes_.Reserve(payload.size() / 3 + 2);
  OpenContainer* const open = open_.Reserve(kMaxDepth);
  size_t depth = 0;  // open containers
  uint32_t node_count = 0;
  uint32_t pending_count = 0;
  uint32_t kid_count = 0;
  uint32_t prefix_count = 0;

  // Reads `"key":` with the whitespace around it into `key`, and notes the
  // key's prefix for sorting: here its bytes were just read, while sorting
  // would reach them through three dependent loads.
  StringRef key{{0, 0}, 0};
  auto read_key = [&](const char* q) -> const char* {
    if (q == end || *q != '"') {
      q = SkipWhitespace(q, end);
      if (q == end || *q != '"') return nullptr;
    }
    q = ReadString(q + 1, end, &key);
    if (q == nullptr) return nullptr;
    const bool arena = key.flags & kInArena;
    prefixes[prefix_count++] =
        KeyPrefix({(arena ? arena_.data() : base_) + key.span.off, key.span.len},
                  arena ? arena_.data() + arena_.size() : end_);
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
      if (count > 1) count = SortMembers(members, prefixes + c.first_prefix, count);
      prefix_count = c.first_prefix;
    }
    SetSpan(&nodes[c.node].kids, kid_count, static_cast<uint32_t>(count));
    std::memcpy(kids + kid_count, members, count * sizeof *members);
    kid_count += static_cast<uint32_t>(count);
    pending_count = c.first_pending;
    return depth > 0 && open[depth - 1].object;
  };

  bool in_object = false;  // the innermost open container is an object
  for (;;) {
    // A value starts here.
    p = SkipWhitespace(p, end);
    if (p == end) return false;
    const uint32_t index = node_count++;
    if (depth > 0) pending[pending_count++] = index;
    Node& node = nodes[index];
    node.key = key.span;
    node.flags = key.flags;
    char closing = 0;
    // Tests in order of frequency.
    const char c = *p;
    if (c == '"') {
      StringRef str;
      p = ReadString(p + 1, end, &str);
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
      open[depth++] = {index, pending_count, prefix_count, in_object};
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
      if (p == end) return false;
      if (*p == ',') {
        ++p;
        if (in_object && (p = read_key(p)) == nullptr) return false;
        break;
      }
      if (*p != (in_object ? '}' : ']')) return false;
      ++p;
      in_object = close();
    }
  }
}

size_t JsonRenderer::Impl::SortMembers(uint32_t* members, const uint64_t* prefixes, size_t count) {
  // Most keys differ in their first eight bytes, which compare as one
  // big-endian integer; only equal prefixes need the whole keys.
  if (count <= kRankSortMax) {
    // A member's place is the number of prefixes below its own: a fixed
    // number of comparisons and no branch on their outcome, where a
    // comparison sort of a few keys mispredicts most of its branches. With
    // distinct prefixes the places are a permutation and the sums of
    // "at or below" counts come to count * (count + 1) / 2; any tie adds to
    // that and leaves the order to the general sort below.
    const uint64_t* const prefix = prefixes;
    uint32_t member[kRankSortMax];
    for (size_t i = 0; i < count; ++i) member[i] = members[i];
    // Objects of the same keys in the same order come again and again: the
    // places found for them are kept, by their prefixes, in a small cache.
    uint64_t hash = count;
    for (size_t i = 0; i < count; ++i) hash = std::rotl(hash, 7) ^ prefix[i];
    SortShape& shape = shapes_[(hash * 0x9E3779B97F4A7C15ull) >> (64 - kShapeBits)];
    bool same = shape.count == count;
    for (size_t i = 0; i < count; ++i) same &= shape.prefix[i] == prefix[i];
    if (same) {
      for (size_t i = 0; i < count; ++i) members[shape.place[i]] = member[i];
      return count;
    }
    uint8_t place[kRankSortMax];
    size_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      size_t at_or_below = 0;
      for (size_t j = 0; j < count; ++j) at_or_below += prefix[j] <= prefix[i];
      place[i] = static_cast<uint8_t>(at_or_below - 1);
      sum += at_or_below;
    }
    if (sum == count * (count + 1) / 2) {
      shape.count = static_cast<uint8_t>(count);
      std::memcpy(shape.prefix, prefix, count * sizeof *prefix);
      std::memcpy(shape.place, place, count);
      for (size_t i = 0; i < count; ++i) members[place[i]] = member[i];
      return count;
    }
  }
  sort_keys_.resize(count);
  for (size_t i = 0; i < count; ++i) sort_keys_[i] = {prefixes[i], members[i]};
  auto compare = [this](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return Key(nodes_.data()[a.member]).compare(Key(nodes_.data()[b.member]));
  };
  // Members often arrive sorted already, and then have no duplicates either.
  size_t i = 1;
  while (i < count && compare(sort_keys_[i - 1], sort_keys_[i]) < 0) ++i;
  if (i == count) return count;

  // Indices grow in payload order, so ties on the key keep that order and
  // the last of equal keys ends its run.
  std::sort(sort_keys_.begin(), sort_keys_.end(), [&](const SortKey& a, const SortKey& b) {
    const int c = compare(a, b);
    return c < 0 || (c == 0 && a.member < b.member);
  });
  size_t kept = 0;
  for (size_t j = 0; j < count; ++j) {
    if (j + 1 < count && compare(sort_keys_[j], sort_keys_[j + 1]) == 0) continue;
    members[kept++] = sort_keys_[j].member;
  }
  return kept;
}

void JsonRenderer::Impl::NewLine(Output& out, bool comma, size_t depth) {
  const size_t n = (comma ? 2 : 1) + 2 * depth;
  if (depth <= kShallowDepth && sizeof kIndent <= out.capacity()) {
    // A fixed-size copy is cheaper than a copy of the exact length.
    char* d = out.Reserve(sizeof kIndent);
    std::memcpy(d, kIndent + (comma ? 0 : 1), sizeof kIndent - 1);
    out.Commit(n);
  } else if (n <= out.capacity()) {
    char* d = out.Reserve(n);
    char* o = d;
    if (comma) *o++ = ',';
    *o++ = '\n';
    std::memset(o, ' ', 2 * depth);
    out.Commit(n);
  } else {
    if (comma) out.Append(',');
    out.Append('\n');
    out.AppendRepeated(' ', 2 * depth);
  }
}

void JsonRenderer::Impl::WriteString(std::string_view s, bool plain, bool key, Output& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  if (plain && s.size() <= max_string_chunk_) {
    char* const d = out.Reserve(s.size() + 36);
    d[0] = '"';
    if (s.size() <= 32 && end_ - p >= 32) {
      // Plain strings lie in the payload; one fixed-size copy of the bytes
      // from the string's start on is cheaper than a copy of the exact length.
      std::memcpy(d + 1, p, 32);
    } else {
      CopyShort(d + 1, p, s.size());
    }
    std::memcpy(d + 1 + s.size(), "\": ", 3);
    out.Commit(s.size() + (key ? 4 : 2));
    return;
  }
  if (s.size() <= max_string_chunk_) {
    char* const d = out.Reserve(6 * s.size() + 16);
    char* o = d;
    *o++ = '"';
    o = Escape(p, end, end, o, &p);
    std::memcpy(o, "\": ", 3);
    o += key ? 3 : 1;
    out.Commit(static_cast<size_t>(o - d));
    return;
  }
  // Long strings go out in pieces, so that any buffer capacity serves.
  out.Append('"');
  while (p < end) {
    const char* stop = p + std::min(max_string_chunk_, static_cast<size_t>(end - p));
    char* const d = out.Reserve(6 * max_string_chunk_ + 8);
    char* o = Escape(p, stop, end, d, &p);
    out.Commit(static_cast<size_t>(o - d));
  }
  out.Append(key ? "\": " : "\"");
}

void JsonRenderer::Impl::Trim() {
  // About 1.5 MiB of nodes: payloads of up to 128 KiB never give back.
  constexpr size_t kKeptValues = size_t{1} << 16;
  if (nodes_.capacity() <= kKeptValues && arena_.capacity() <= 8 * kKeptValues &&
      sort_keys_.capacity() <= kKeptValues)
    return;
  nodes_.Release();
  kids_.Release();
  pending_.Release();
  key_prefixes_.Release();
  sort_keys_ = {};
  arena_ = {};
}

void JsonRenderer::Impl::WriteValue(uint32_t index, Output& out) {
  const Node& n = nodes_.data()[index];
  if (n.kind == Kind::kVerbatim) {
    out.Append({base_ + n.text.off, n.text.len});
  } else if (n.kind == Kind::kObject || n.kind == Kind::kArray) {
    if (n.kids.len == 0) {
      out.Append(n.kind == Kind::kObject ? "{}" : "[]");
    } else {
      out.Append(n.kind == Kind::kObject ? '{' : '[');
      frames_.push_back({index, 0});
    }
  } else if (n.kind == Kind::kString) {
    WriteString(Text(n), false, false, out);
  } else {
    char* d = out.Reserve(kMaxJsonNumberText);
    out.Commit(WriteJsonNumber(n.number, d));
  }
}

void JsonRenderer::Impl::Write(Output& out) {
  max_string_chunk_ = (out.capacity() - 16) / 6;  // Reserve(6n + 16) always fits
  const bool short_lines = out.capacity() >= kLineRoom;
  frames_.clear();
  WriteValue(0, out);
  while (!frames_.empty()) {
    WriteFrame& f = frames_.back();
    const Node& c = nodes_.data()[f.node];
    const size_t depth = frames_.size();
    if (f.next == c.kids.len) {
      NewLine(out, false, depth - 1);
      out.Append(c.kind == Kind::kObject ? '}' : ']');
      frames_.pop_back();
      continue;
    }
    const bool comma = f.next > 0;
    const uint32_t index = kids_.data()[c.kids.off + f.next++];
    const Node& n = nodes_.data()[index];
    const bool object = c.kind == Kind::kObject;
    if (depth <= kShallowDepth && short_lines) {
      // Most lines are a short key and a short value spelled as in the
      // payload: one reservation, and fixed-size copies that are cheaper than
      // exact ones (each next copy overwrites what the last one ran over).
      char* const d = out.Reserve(kLineRoom);
      // Up to depth 7 the comma, line feed and indentation fit in 16 bytes.
      if (depth <= 7) {
        std::memcpy(d, kIndent + (comma ? 0 : 1), 16);
      } else {
        std::memcpy(d, kIndent + (comma ? 0 : 1), sizeof kIndent - 1);
      }
      char* o = d + (comma ? 2 : 1) + 2 * depth;
      bool key_done = !object;
      if (object && (n.flags & kPlain) && n.key.len <= kShortText - 2) {
        const char* const key = base_ + n.key.off - 1;  // its opening quote
        if (end_ - key >= static_cast<ptrdiff_t>(kShortText)) {
          std::memcpy(o, key, kShortText);
          o += n.key.len + 2;
          std::memcpy(o, ": ", 2);
          o += 2;
          key_done = true;
        }
      }
      if (key_done && n.kind == Kind::kVerbatim && n.text.len <= kShortText) {
        const char* const text = base_ + n.text.off;
        if (end_ - text >= static_cast<ptrdiff_t>(kShortText)) {
          std::memcpy(o, text, kShortText);
          out.Commit(static_cast<size_t>(o - d) + n.text.len);
          continue;
        }
      }
      out.Commit(static_cast<size_t>(o - d));
      if (!key_done) WriteString(Key(n), n.flags & kPlain, true, out);
    } else {
      NewLine(out, comma, depth);
      if (object) WriteString(Key(n), n.flags & kPlain, true, out);
    }
    WriteValue(index, out);
  }
}

JsonRenderer::JsonRenderer() : impl_(std::make_unique<Impl>()) {}
JsonRenderer::~JsonRenderer() = default;

bool JsonRenderer::Render(std::string_view payload, Output& out) {
  if (payload.size() > kMaxPayload) return false;
  const char* p = payload.data();
  const char* const end = p + payload.size();
  // Leading line feeds, carriage returns, tabs, spaces and byte order marks.
  for (;;) {
    if (p < end && IsWhitespace(*p)) {
      ++p;
    } else if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
      p += 3;
    } else {
      break;
    }
  }
  if (p == end || (*p != '{' && *p != '[')) return false;
  const bool ok = impl_->Read(payload, p);
  if (ok) impl_->Write(out);
  impl_->Trim();
  return ok;
}

bool prettyJSON(std::string_view payload, std::string* text) {
  StringSink sink;
  Output out(sink);
  JsonRenderer renderer;
  bool ok = renderer.Render(payload, out);
  out.Flush();
  *text = ok ? sink.data() : std::string();
  return ok;
}

}  // namespace vesk::dump
