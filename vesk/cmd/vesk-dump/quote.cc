#include "vesk/cmd/vesk-dump/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "vesk/cmd/vesk-dump/unicode_printable.h"

namespace vesk::dump {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string* out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(kHexDigits[(value >> shift) & 0xf]);
  }
}

void AppendByteEscape(std::string* out, unsigned char b) {
  out->append("\\x");
  AppendHex(out, b, 2);
}

// Decodes one well-formed UTF-8 sequence of two to four bytes at the start of
// `s` (whose first byte is not ASCII). Returns its length, or 0 when the
// first byte does not begin one: a stray continuation byte, an overlong form,
// a surrogate, a value above U+10FFFF or a truncated sequence.
size_t DecodeMultiByte(std::string_view s, char32_t* c) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  size_t len;
  // The bounds of the second byte carry the overlong, surrogate and maximum
  // checks; later continuation bytes are always 0x80..0xbf.
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    *c = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    *c = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    *c = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(i);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xbf;
    *c = (*c << 6) | (b & 0x3f);
  }
  return len;
}

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7f;
  const auto* end = std::end(kPrintableRanges);
  const auto* it =
      std::upper_bound(std::begin(kPrintableRanges), end, c,
                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(kPrintableRanges) && c <= std::prev(it)->last;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (b < 0x20 || b == 0x7f) {
            AppendByteEscape(&out, b);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      continue;
    }
    char32_t c;
    const size_t len = DecodeMultiByte(s.substr(i), &c);
    if (len == 0) {
      AppendByteEscape(&out, b);
      ++i;
    } else if (IsPrintable(c)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append(c < 0x10000 ? "\\u" : "\\U");
      AppendHex(&out, c, c < 0x10000 ? 4 : 8);
      i += len;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vesk::dump
