#ifndef VESK_CMD_VESK_DUMP_JSON_DECODE_H_
#define VESK_CMD_VESK_DUMP_JSON_DECODE_H_

// Decoding a string's spelling: escapes, surrogate pairs and broken UTF-8.
// The reader checks spellings with it, and the writer and the key
// comparisons decode checked spellings with it as they go; nothing is
// decoded into memory of its own.
//
// Rules:
// - A lone surrogate, escaped, becomes U+FFFD; the escape after a high
//   surrogate that does not complete a pair is decoded on its own.
// - A byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD.
// - No decoding takes more than kMaxUnitOut bytes of UTF-8 for a unit, nor
//   more than kOutPerByte bytes for each byte of the spelling it consumes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vesk/cmd/vesk-dump/utf8.h"

namespace vesk::dump::json {

inline constexpr uint32_t kReplacement = 0xFFFD;

// The code unit of the four hexadecimal digits at p, or -1.
inline int32_t Hex4(const char* p) {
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

// The escape at p, a backslash, within [p, end): sets *cp to the character
// it gives and returns the bytes it takes; 0 when it is no escape.
inline size_t DecodeEscape(const char* p, const char* end, uint32_t* cp) {
  if (end - p < 2) return 0;
  switch (p[1]) {
    case '"':
    case '\\':
    case '/':
      *cp = static_cast<unsigned char>(p[1]);
      return 2;
    case 'b':
      *cp = '\b';
      return 2;
    case 'f':
      *cp = '\f';
      return 2;
    case 'n':
      *cp = '\n';
      return 2;
    case 'r':
      *cp = '\r';
      return 2;
    case 't':
      *cp = '\t';
      return 2;
    case 'u':
      break;
    default:
      return 0;
  }
  if (end - p < 6) return 0;
  const int32_t unit = Hex4(p + 2);
  if (unit < 0) return 0;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    const int32_t low = end - p >= 12 && p[6] == '\\' && p[7] == 'u' ? Hex4(p + 8) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      *cp = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
            static_cast<uint32_t>(low - 0xDC00);
      return 12;
    }
    *cp = kReplacement;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    *cp = kReplacement;
  } else {
    *cp = static_cast<uint32_t>(unit);
  }
  return 6;
}

// Writes cp as UTF-8 at o (room for 4); returns its length.
inline size_t EncodeUtf8(uint32_t cp, char* o) {
  if (cp < 0x80) {
    o[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<char>(0xC0 | (cp >> 6));
    o[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = static_cast<char>(0xE0 | (cp >> 12));
    o[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = static_cast<char>(0xF0 | (cp >> 18));
  o[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  o[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  o[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The decoded bytes of a checked string's spelling, one at a time.
class DecodedBytes {
 public:
  // p: just after the opening quote; end: the payload's.
  DecodedBytes(const char* p, const char* end) : p_(p), end_(end) {}
  // The next byte, or -1 at the closing quote.
  int Next() {
    if (i_ < n_) return static_cast<unsigned char>(buf_[i_++]);
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') return -1;
    if (c != '\\' && c < 0x80) {
      ++p_;
      return c;
    }
    uint32_t cp = kReplacement;
    if (c == '\\') {
      p_ += DecodeEscape(p_, end_, &cp);
      n_ = EncodeUtf8(cp, buf_);
    } else if (const size_t n = Utf8Length(p_, end_)) {
      n_ = n < sizeof buf_ ? n : sizeof buf_;
      std::memcpy(buf_, p_, n_);
      p_ += n;
    } else {
      n_ = EncodeUtf8(kReplacement, buf_);
      ++p_;
    }
    i_ = 1;
    return static_cast<unsigned char>(buf_[0]);
  }

 private:
  const char* p_;
  const char* end_;
  char buf_[4];
  size_t n_ = 0, i_ = 0;
};

// A key of the payload: its spelling from just after the opening quote.
struct KeyView {
  const char* p;
  bool decoded;
};

// The spelled length of a plain key at p (after its quote).
inline size_t PlainLength(const char* p, const char* end) {
  return static_cast<size_t>(static_cast<const char*>(std::memchr(p, '"', end - p)) - p);
}

// The order of two keys' decoded bytes: negative, zero or positive.
inline int CompareKeys(KeyView a, KeyView b, const char* end) {
  if (!a.decoded && !b.decoded) {
    const size_t la = PlainLength(a.p, end), lb = PlainLength(b.p, end);
    const int c = std::memcmp(a.p, b.p, std::min(la, lb));
    if (c != 0) return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
  }
  DecodedBytes x(a.p, end), y(b.p, end);
  for (;;) {
    const int u = x.Next(), v = y.Next();
    if (u != v) return u < v ? -1 : 1;
    if (u < 0) return 0;
  }
}

// KeyPrefix of a decoded key.
inline uint64_t DecodedPrefix(const char* p, const char* end) {
  DecodedBytes d(p, end);
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) {
    const int c = d.Next();
    if (c < 0) break;
    w |= uint64_t{static_cast<unsigned>(c)} << (56 - 8 * i);
  }
  return w;
}

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_DECODE_H_
