#include "vesk/cmd/vesk-dump/json/writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "vesk/cmd/vesk-dump/json/number.h"
#include "vesk/cmd/vesk-dump/json/scan.h"

namespace vesk::dump::json {

namespace {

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

constexpr char kHex[] = "0123456789abcdef";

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

// Keys and values up to this long, spelled in the payload as written, take
// the writer's shortest path: one fixed-size copy of kShortText bytes from
// the payload, which must hold that many from the copy's start on.
constexpr size_t kShortText = 32;
// Room for a line of that path beyond its comma, line feed and indentation:
// what the indentation may run over, a short key's copy (quotes included)
// ending in ": ", a short value's copy.
constexpr size_t kLineRoom = kIndentRoom + kShortText + 2 + kShortText;
// Room for a plain string of n bytes (n <= kShortText or not) beyond n: its
// opening quote, a kShortText copy that may run past it, and "\": ".
constexpr size_t kPlainStringRoom = 36;
static_assert(1 + kShortText <= kPlainStringRoom && 1 + 3 <= kPlainStringRoom);
// Room for a string of n bytes to escape beyond 6n (at most six bytes for
// each): its opening quote and "\": ".
constexpr size_t kEscapedStringRoom = 16;
static_assert(1 + 3 <= kEscapedStringRoom);
// The smallest buffer holds every fixed reservation: a number, a plain
// string of the longest length that is not cut into pieces.
static_assert(kMaxJsonNumberText <= Writer::kMinCapacity);
static_assert((Writer::kMinCapacity - kEscapedStringRoom) / 6 + kPlainStringRoom <=
              Writer::kMinCapacity);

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

}  // namespace

void Writer::CloseLine(Output& out, size_t depth, char bracket) {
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

void Writer::NewLine(Output& out, bool comma, size_t depth) {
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

void Writer::WriteString(std::string_view s, bool plain, bool key, Output& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  if (plain && s.size() <= max_string_chunk_) {
    char* const d = out.Reserve(s.size() + kPlainStringRoom);
    d[0] = '"';
    if (s.size() <= kShortText && limit_ - p >= static_cast<ptrdiff_t>(kShortText)) {
      // Plain strings lie in the payload; one fixed-size copy of the bytes
      // from the string's start on is cheaper than a copy of the exact length.
      std::memcpy(d + 1, p, kShortText);
    } else {
      CopyShort(d + 1, p, s.size());
    }
    std::memcpy(d + 1 + s.size(), "\": ", 3);
    out.Commit(s.size() + (key ? 4 : 2));
    return;
  }
  if (s.size() <= max_string_chunk_) {
    char* const d = out.Reserve(6 * s.size() + kEscapedStringRoom);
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
    char* const d = out.Reserve(6 * max_string_chunk_ + 8);  // within kEscapedStringRoom
    char* o = Escape(p, stop, end, d, &p);
    out.Commit(static_cast<size_t>(o - d));
  }
  out.Append(key ? "\": " : "\"");
}

void Writer::WriteValue(uint32_t index, Output& out) {
  const Node& n = nodes_[index];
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
    WriteString(tree_->Text(n), false, false, out);
  } else {
    char* d = out.Reserve(kMaxJsonNumberText);
    out.Commit(WriteJsonNumber(n.number, d));
  }
}

void Writer::Begin(const Tree& tree, Output& out) {
  assert(out.capacity() >= kMinCapacity);
  tree_ = &tree;
  nodes_ = tree.nodes.data();
  kids_ = tree.kids.data();
  base_ = tree.base;
  limit_ = tree.limit;
  if (out.capacity() != capacity_) {
    // Reserve(6n + kEscapedStringRoom) always fits.
    capacity_ = out.capacity();
    max_string_chunk_ = (capacity_ - kEscapedStringRoom) / 6;
  }
}

void Writer::Write(const Tree& tree, Output& out) {
  Begin(tree, out);
  frames_.clear();
  WriteValue(0, out);
  WriteFrames(0, out);
}

void Writer::WriteFrames(size_t base, Output& out) {
  const size_t capacity = out.capacity();
  // In locals, which the buffer's stores cannot be taken to change.
  const Node* const nodes = nodes_;
  const uint32_t* const kids = kids_;
  while (!frames_.empty()) {
    WriteFrame& f = frames_.back();
    const Node& c = nodes[f.node];
    const size_t depth = base + frames_.size();
    if (f.next == c.kids.len) {
      CloseLine(out, depth - 1, c.kind == Kind::kObject ? '}' : ']');
      frames_.pop_back();
      continue;
    }
    const bool comma = f.next > 0;
    const uint32_t index = kids[c.kids.off + f.next++];
    const Node& n = nodes[index];
    const bool object = c.kind == Kind::kObject;
    if (2 + 2 * depth + kLineRoom <= capacity) {
      // Most lines are a short key and a short value spelled as in the
      // payload: one reservation, and fixed-size copies that are cheaper than
      // exact ones (each next copy overwrites what the last one ran over).
      char* const d = out.Reserve(2 + 2 * depth + kLineRoom);
      char* o;
      if (depth <= kIndentCopyDepth) {
        std::memcpy(d, kIndent + (comma ? 0 : 1), kIndentCopy);
        o = d + (comma ? 2 : 1) + 2 * depth;
      } else {
        o = LineStart(d, comma, depth);
      }
      bool key_done = !object;
      if (object && (n.flags & kPlain) && n.key.len <= kShortText - 2) {
        const char* const key = base_ + n.key.off - 1;  // its opening quote
        if (limit_ - key >= static_cast<ptrdiff_t>(kShortText)) {
          std::memcpy(o, key, kShortText);
          o += n.key.len + 2;
          std::memcpy(o, ": ", 2);
          o += 2;
          key_done = true;
        }
      }
      if (key_done && n.kind == Kind::kVerbatim && n.text.len <= kShortText) {
        const char* const text = base_ + n.text.off;
        if (limit_ - text >= static_cast<ptrdiff_t>(kShortText)) {
          std::memcpy(o, text, kShortText);
          out.Commit(static_cast<size_t>(o - d) + n.text.len);
          continue;
        }
      }
      if (key_done && (n.kind == Kind::kArray || n.kind == Kind::kObject)) {
        // A container opens on its line: its brackets, or its opening one.
        std::memcpy(o, n.kind == Kind::kObject ? "{}" : "[]", 2);
        out.Commit(static_cast<size_t>(o - d) + (n.kids.len == 0 ? 2 : 1));
        if (n.kids.len != 0) frames_.push_back({index, 0});
        continue;
      }
      out.Commit(static_cast<size_t>(o - d));
      if (!key_done) WriteString(tree_->Key(n), n.flags & kPlain, true, out);
    } else {
      NewLine(out, comma, depth);
      if (object) WriteString(tree_->Key(n), n.flags & kPlain, true, out);
    }
    WriteValue(index, out);
  }
}

}  // namespace vesk::dump::json
