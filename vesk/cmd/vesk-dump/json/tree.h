#ifndef VESK_CMD_VESK_DUMP_JSON_TREE_H_
#define VESK_CMD_VESK_DUMP_JSON_TREE_H_

// The value tree that the reader builds from one payload and the writer
// walks: flat arrays of fixed-size nodes that point into the payload and
// into an arena of decoded strings.
//
// Representation rules:
// - nodes[0] is the root, and the other nodes follow in payload order, but
//   for a repeated key of a large object: its value is read into the node
//   of the member that has the key. A container's kids are a range of
//   `kids`: an object's members in key order, one for each key, holding its
//   last value; an array's elements in order.
// - A member's key is kept in the member's own node (key and the low flag
//   bits). For array elements and the root these fields are unused: they
//   hold whatever key was read last.
// - A string that is kPlain and not kInArena is spelled in the payload
//   exactly as it is written: its span covers the bytes between the quotes,
//   and its opening quote lies just before it in the payload (the writer
//   copies a short key from there, quotes included). Every other string is
//   decoded into the arena.
// - A kVerbatim value's text is the payload's own spelling of it; for a
//   string that includes both quotes.
// - Offsets are 32 bits: payloads are at most kMaxPayload bytes, and the
//   arena holds at most three bytes for each payload byte.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/outline.h"
#include "vesk/cmd/vesk-dump/json/scratch.h"

namespace vesk::dump::json {

// The arena's bytes for each payload byte, at most: a broken byte becomes
// U+FFFD, three bytes; every other decoding shrinks or keeps the spelling.
inline constexpr size_t kArenaPerPayloadByte = 3;
static_assert(kArenaPerPayloadByte * kMaxPayload <= UINT32_MAX);

// kVerbatim: a value written exactly as the payload spells it (true, false,
// null, a string that needs no escape and holds none, a number already in
// canonical form), kept as that text; kString: any other string, kept
// decoded; kNumber: any other number, kept as its double.
enum class Kind : uint8_t { kVerbatim, kString, kNumber, kArray, kObject };

// StringRef::flags.
inline constexpr uint8_t kInArena = 1;  // decoded into the arena; else spelled so in the payload
inline constexpr uint8_t kPlain = 2;    // written as is: no byte needs an escape
// Node::flags holds the key's StringRef flags, and a string value's shifted
// by kValueFlags.
inline constexpr int kValueFlags = 2;

struct Span {
  uint32_t off;
  uint32_t len;
};
static_assert(sizeof(Span) == 8);

// Sets *s with one 8-byte store. Spans are copied whole, and an 8-byte load
// of two separate 4-byte stores waits for both to complete instead of taking
// the stored value at once.
inline void SetSpan(Span* s, uint32_t off, uint32_t len) {
  const uint64_t bits = std::endian::native == std::endian::little ? uint64_t{len} << 32 | off
                                                                   : uint64_t{off} << 32 | len;
  std::memcpy(s, &bits, sizeof bits);
}

// One value.
struct Node {
  Span key;  // a member's key; unused for array elements and the root
  union {
    double number;  // kNumber
    Span text;      // kString: the decoded bytes; kVerbatim: the payload's bytes
    Span kids;      // kArray, kObject: a range of Tree::kids
  };
  Kind kind;
  uint8_t flags;
};
static_assert(sizeof(Node) == 24);

// A string as the reader returns it.
struct StringRef {
  Span span;
  uint8_t flags;
};

struct Tree {
  std::string_view Key(const Node& n) const {
    return {((n.flags & kInArena) ? arena.data() : base) + n.key.off, n.key.len};
  }
  std::string_view Text(const Node& n) const {
    return {(((n.flags >> kValueFlags) & kInArena) ? arena.data() : base) + n.text.off, n.text.len};
  }
  void Release() {
    nodes.Release();
    kids.Release();
    arena = {};
  }

  const char* base = nullptr;  // the payload
  const char* end = nullptr;
  // The end of the bytes that may be read from base on: end, or past it
  // when the payload lies in a padded copy. Fixed-size loads and copies
  // may reach here; what they take beyond end is never used.
  const char* limit = nullptr;
  Scratch<Node> nodes;
  Scratch<uint32_t> kids;
  std::string arena;  // strings that differ from their payload spelling
};

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_TREE_H_
