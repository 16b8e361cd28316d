#include "vesk/cmd/vesk-dump/terminal.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "vesk/cmd/vesk-dump/ascii.h"
#include "vesk/cmd/vesk-dump/utf8.h"

namespace vesk::dump {

namespace {

// Bytes a terminal shows as they are, with nothing pending: printable ASCII,
// tab and line feed.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x7f; ++c) plain[c] = true;
    plain[static_cast<int>('\n')] = true;
    plain[static_cast<int>('\t')] = true;
  }
};
constexpr PlainTable kPlain;

// The most bytes held back: three of a four-byte character.
constexpr size_t kMaxHeld = 3;

char* EscapeByte(unsigned char c, char* out) {
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHexDigits[c >> 4];
  out[3] = kHexDigits[c & 15];
  return out + 4;
}

// The well-formed character [p, p + len) as it is, or escaped when it is a
// C1 control character.
char* Character(const unsigned char* p, size_t len, char* out) {
  if (len == 2 && p[0] == 0xc2 && p[1] <= 0x9f) return EscapeByte(p[1], EscapeByte(p[0], out));
  for (size_t i = 0; i < len; ++i) *out++ = static_cast<char>(p[i]);
  return out;
}

const char* Chars(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

}  // namespace

TerminalSink::TerminalSink(Sink& inner, size_t capacity)
    : inner_(inner), capacity_(capacity), buf_(new char[4 * (capacity + kMaxHeld)]) {
  assert(capacity > 0);
}

size_t TerminalSink::held_bytes() const { return 4 * (capacity_ + kMaxHeld); }

char* TerminalSink::EscapeHeld(char* out) {
  for (size_t i = 0; i < held_n_; ++i) out = EscapeByte(held_[i], out);
  held_n_ = 0;
  return out;
}

char* TerminalSink::EscapePiece(const unsigned char* p, const unsigned char* end, char* out) {
  if (held_n_ > 0) {
    // The held start of a character, and as much of the rest as is here.
    unsigned char whole[4];
    std::memcpy(whole, held_, held_n_);
    const size_t more = std::min(sizeof whole - held_n_, static_cast<size_t>(end - p));
    std::memcpy(whole + held_n_, p, more);
    const size_t n = held_n_ + more;
    const size_t len = Utf8Length(Chars(whole), Chars(whole) + n);
    if (len > 0) {
      assert(len > held_n_);
      out = Character(whole, len, out);
      p += len - held_n_;
      held_n_ = 0;
    } else if (IsUtf8Prefix(Chars(whole), Chars(whole) + n)) {
      // Still short of its end, which lies beyond this piece.
      std::memcpy(held_, whole, n);
      held_n_ = n;
      return out;
    } else {
      // The character is cut short; the byte that cut it starts afresh.
      out = EscapeHeld(out);
    }
  }
  while (p < end) {
    if (kPlain.plain[*p]) {
      const unsigned char* start = p;
      while (p < end && kPlain.plain[*p]) ++p;
      std::memcpy(out, start, static_cast<size_t>(p - start));
      out += p - start;
      continue;
    }
    // A control byte, or a byte of 0x80 and above: the start of a
    // character, of one that this piece cuts short, or of none.
    const size_t len = *p < 0x80 ? 0 : Utf8Length(Chars(p), Chars(end));
    if (len > 0) {
      out = Character(p, len, out);
      p += len;
    } else if (*p >= 0x80 && IsUtf8Prefix(Chars(p), Chars(end))) {
      held_n_ = static_cast<size_t>(end - p);
      std::memcpy(held_, p, held_n_);
      p = end;
    } else {
      out = EscapeByte(*p++, out);
    }
  }
  return out;
}

Error TerminalSink::Write(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const unsigned char* const end = p + data.size();
  if (held_n_ == 0) {
    const unsigned char* q = p;
    while (q < end && kPlain.plain[*q]) ++q;
    if (q == end) return inner_.Write(data);
  }
  // In pieces of capacity_ bytes, each of which escapes to at most four
  // times its size plus the held bytes: the buffer's size.
  while (p < end) {
    const unsigned char* piece_end = p + std::min(capacity_, static_cast<size_t>(end - p));
    const char* out = EscapePiece(p, piece_end, buf_.get());
    p = piece_end;
    assert(static_cast<size_t>(out - buf_.get()) <= 4 * (capacity_ + kMaxHeld));
    if (out == buf_.get()) continue;
    if (Error err =
            inner_.Write(std::string_view(buf_.get(), static_cast<size_t>(out - buf_.get())))) {
      return err;
    }
  }
  return Error();
}

Error TerminalSink::Settle() {
  if (held_n_ == 0) return Error();
  const char* out = EscapeHeld(buf_.get());
  return inner_.Write(std::string_view(buf_.get(), static_cast<size_t>(out - buf_.get())));
}

}  // namespace vesk::dump
