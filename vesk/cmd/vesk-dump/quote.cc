/*
 * Turns arbitrary bytes into a double-quoted, escaped string in one pass. Quote handles ASCII
 * bytes itself and passes the rest to DecodeUtf8; IsPrintable then decides whether a decoded
 * character is copied as it stands or escaped by code point. Bytes that do not decode become \x
 * escapes, so broken UTF-8 is no error.
 */
#include "vesk/cmd/vesk-dump/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "vesk/cmd/vesk-dump/ascii.h"
#include "vesk/cmd/vesk-dump/unicode_printable.h"
#include "vesk/cmd/vesk-dump/utf8.h"

namespace vesk::dump {
namespace {

// Goes from the highest digit down and keeps leading zeros: 0x85 with 4 digits gives 0085.
void AppendHex(std::string* out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(kHexDigits[(value >> shift) & 0xf]);
  }
}

void AppendByteEscape(std::string* out, unsigned char b) {
  out->append("\\x");
  AppendHex(out, b, 2);
}

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7f;
  const auto* end = std::end(kPrintableRanges);
  // Finds the first range that starts after c, so only the range before it can hold c. This needs
  // the table sorted by `first`, without overlaps.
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
    const size_t len = DecodeUtf8(s.data() + i, s.data() + s.size(), &c);
    if (len == 0) {
      // Escapes one byte only and decodes again from the next, so a valid character right after a
      // bad byte is kept.
      AppendByteEscape(&out, b);
      ++i;
    } else if (IsPrintable(c)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Four digits hold any value below 0x10000; larger ones take eight.
      out.append(c < 0x10000 ? "\\u" : "\\U");
      AppendHex(&out, c, c < 0x10000 ? 4 : 8);
      i += len;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vesk::dump
