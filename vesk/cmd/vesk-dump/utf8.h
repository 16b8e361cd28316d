#ifndef VESK_CMD_VESK_DUMP_UTF8_H_
#define VESK_CMD_VESK_DUMP_UTF8_H_

// UTF-8 decoding as both the quoting of text and the JSON reader take it:
// only well-formed sequences (Unicode's Table 3-7: the shortest form, no
// surrogates, nothing above U+10FFFF) are characters; any other byte stands
// for itself.

#include <cstddef>

namespace vesk::dump {

// Decodes the well-formed UTF-8 sequence at the start of [p, end) into *c
// and returns its length, 1 to 4. Returns 0, leaving *c unspecified, when
// the byte at p does not begin one: a stray continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF or a sequence cut short by end.
// REQUIRES: p < end.
inline size_t DecodeUtf8(const char* p, const char* end, char32_t* c) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const unsigned b0 = u[0];
  if (b0 < 0x80) {
    *c = b0;
    return 1;
  }
  // The bounds of the second byte carry the overlong, surrogate and maximum
  // checks; later continuation bytes are always 0x80..0xBF.
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t v;
  if (b0 < 0xC2) {
    return 0;
  } else if (b0 < 0xE0) {
    len = 2;
    v = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    len = 3;
    v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    len = 4;
    v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < len || u[1] < lo || u[1] > hi) return 0;
  v = v << 6 | (u[1] & 0x3F);
  for (size_t i = 2; i < len; ++i) {
    if ((u[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (u[i] & 0x3F);
  }
  *c = v;
  return len;
}

// DecodeUtf8's length alone.
inline size_t Utf8Length(const char* p, const char* end) {
  char32_t c;
  return DecodeUtf8(p, end, &c);
}

// Whether [p, end) is a proper prefix of a well-formed sequence: the start
// of a character that more bytes could complete. REQUIRES: p < end.
inline bool IsUtf8Prefix(const char* p, const char* end) {
  const size_t n = static_cast<size_t>(end - p);
  if (n >= 4) return false;
  // Completed with continuation bytes: 0x80 fits every place but the
  // second, whose range some lead bytes narrow; it always holds 0x80 or
  // 0xA0.
  constexpr char kSeconds[] = {'\x80', '\xA0'};
  char whole[4];
  for (const char second : kSeconds) {
    for (size_t i = 0; i < 4; ++i) whole[i] = i < n ? p[i] : i == 1 ? second : '\x80';
    if (Utf8Length(whole, whole + 4) > n) return true;
  }
  return false;
}

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_UTF8_H_
