// The reader's slow path for strings: decoding escapes, surrogate pairs and
// broken UTF-8 into the arena.
//
// Invariants:
// - A broken byte becomes U+FFFD (three bytes), and every other decoding
//   keeps or shrinks the spelling, so the arena holds at most
//   kArenaPerPayloadByte bytes for each payload byte.
// - A lone surrogate, escaped, becomes U+FFFD; the escape after a high
//   surrogate that does not complete a pair is decoded on its own.

#include <cassert>
#include <cstdint>
#include <string>

#include "vesk/cmd/vesk-dump/json/reader.h"
#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/utf8.h"

namespace vesk::dump::json {

namespace {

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

}  // namespace

const char* Reader::DecodeString(const char* start, const char* p, const char* end, StringRef* s) {
  const size_t first = arena_->size();
  arena_->append(start, p);
  for (;;) {
    const char* run = p;
    uint64_t escapes = 0;  // decoded strings are escaped when written anyway
    p = FindReadStop(p, end, &escapes);
    arena_->append(run, p);
    if (p == end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c < 0x20) return nullptr;
    if (c >= 0x80) {
      const size_t n = Utf8Length(p, end);
      if (n == 0) {
        AppendUtf8(*arena_, kReplacement);
        ++p;
      } else {
        arena_->append(p, n);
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
        arena_->push_back(e);
        break;
      case 'b':
        arena_->push_back('\b');
        break;
      case 'f':
        arena_->push_back('\f');
        break;
      case 'n':
        arena_->push_back('\n');
        break;
      case 'r':
        arena_->push_back('\r');
        break;
      case 't':
        arena_->push_back('\t');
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
        AppendUtf8(*arena_, cp);
        break;
      }
      default:
        return nullptr;
    }
  }
  assert(arena_->size() <= kArenaPerPayloadByte * static_cast<size_t>(end_ - base_));
  SetSpan(&s->span, static_cast<uint32_t>(first), static_cast<uint32_t>(arena_->size() - first));
  s->flags = kInArena;
  return p + 1;
}

}  // namespace vesk::dump::json
