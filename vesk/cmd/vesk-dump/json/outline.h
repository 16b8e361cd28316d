#ifndef VESK_CMD_VESK_DUMP_JSON_OUTLINE_H_
#define VESK_CMD_VESK_DUMP_JSON_OUTLINE_H_

// The outline of one payload: what writing it in canonical order needs that
// the payload's bytes do not already say. Arrays, scalars and objects whose
// keys come in ascending order are written from the payload as they lie;
// only an object whose members must be reordered keeps its member order.
//
// Representation rules (words: 32-bit values in one array, `words`):
// - Every non-empty object has an entry of kEntryWords words, in the order
//   the objects open in the payload, at the word index the reader had
//   reached when it opened: entry[0] is the word index just past
//   everything its subtree added (so a writer walking the payload in order
//   finds the next object's entry there), entry[1] is kInOrder or the word
//   index of its member list. Empty objects have no entry: the payload
//   shows them.
// - A member list, written when its object closes: the count of members
//   kept, the offset of the object's closing brace (where a writer that
//   jumped among the members goes on in the payload), and for each member
//   in key order, the offset of its key's opening quote and the word index
//   of the first object entry at or after its value (its cursor). The
//   key's word has kPlainKey on top when the key is written as it is
//   spelled (no escape, no byte below the space or from 0x80 on, none that
//   the writer escapes) and its closing quote lies within the sixteen bytes
//   after its opening one.
// - An object's members are in order when their keys, decoded, ascend
//   strictly: then none repeats and the payload's order is the written one.
// - Offsets are 32 bits: payloads are at most kMaxPayload bytes.

#include <cstddef>
#include <cstdint>

#include "vesk/cmd/vesk-dump/json/scratch.h"

namespace vesk::dump::json {

// The deepest nesting that renders.
inline constexpr size_t kMaxDepth = 10000;
// Payloads above this are refused, so that every offset fits in 30 bits
// (a key's offset keeps a flag above them).
inline constexpr size_t kMaxPayload = size_t{1} << 30;

inline constexpr uint32_t kInOrder = UINT32_MAX;
// A member list's key word: a short key written as it is spelled.
inline constexpr uint32_t kPlainKey = uint32_t{1} << 30;
static_assert(kMaxPayload <= kPlainKey);
inline constexpr size_t kEntryWords = 2;
inline constexpr size_t kListHeadWords = 2;
inline constexpr size_t kListMemberWords = 2;

// An open object's member as the reader keeps it until the object closes:
// its key's first eight bytes (KeyPrefix), where its key lies and its
// cursor.
struct PendingMember {
  uint64_t prefix;
  uint32_t key;
  uint32_t cursor;
};
static_assert(sizeof(PendingMember) == 16);

struct Outline {
  const char* base = nullptr;  // the payload
  const char* end = nullptr;
  // The end of the bytes that may be loaded from base on: end, or past it
  // when the payload lies in a padded copy. Fixed-size loads and copies
  // may reach here; what they take beyond end is never used.
  const char* limit = nullptr;
  // The words from the front; the reader's open members from the back.
  Scratch<uint64_t> words;
  size_t word_count = 0;
  const uint32_t* word_data() const { return reinterpret_cast<const uint32_t*>(words.data()); }
};

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_OUTLINE_H_
