#ifndef VESK_CMD_VESK_DUMP_JSON_OUTLINE_READER_H_
#define VESK_CMD_VESK_DUMP_JSON_OUTLINE_READER_H_

// Reads one JSON payload, checking all of it, into its Outline.
//
// Invariants:
// - Nothing is written before the whole payload has been read and checked:
//   a payload that fails leaves only scratch behind.
// - Reading does not recurse: the open containers are kept on a stack of at
//   most kMaxDepth entries, reserved once.
// - The outline's words and the members of the open objects share one
//   buffer, the words from its front and the members (PendingMember) from
//   its back, sized by OutlineBytes before reading begins, so the reading
//   loop never checks for room: every member owns at least five bytes of
//   the payload (its key's quotes, its colon, its value's first byte and
//   the comma or brace after it), and costs at most kWordsPerMember words,
//   open (its PendingMember) or closed (its share of its object's entry and
//   member list); each open object's entry comes on top.
// - Keys are compared decoded: a plain key in place, one with escapes or
//   broken bytes through DecodedBytes, so that keys need no memory of their
//   own.
// - An object of more than kHashAfter members looks each further key up as
//   it is read, while no other object does: a repeated key updates the
//   member that has it, so that a large object of repeated keys keeps one
//   member per key. An object whose first kGiveUpAfter keys are all
//   distinct stops looking up, and so does one whose table would pass
//   kTableKeys keys or whose lookups reach the key table's bound of work
//   (KeyTable), whatever keys its writer chose; the sorter then keeps the
//   last of equal keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/members.h"
#include "vesk/cmd/vesk-dump/json/outline.h"
#include "vesk/cmd/vesk-dump/json/outline_size.h"
#include "vesk/cmd/vesk-dump/json/scratch.h"

namespace vesk::dump::json {

// The outline buffer for a payload of `size` bytes: kWordsPerMember words
// for each member it can hold (one for every five bytes, and one cut
// short at the end), and an entry for each open object (each but the
// innermost has begun a member: `{"":` at least).
inline constexpr size_t kWordsPerMember = sizeof(PendingMember) / 4;
// The most members a payload of `size` bytes holds: one for every five
// bytes, and one cut short at the end, and one more.
constexpr size_t OutlineMembers(size_t size) { return size / 5 + 2; }
constexpr size_t OutlineBytes(size_t size) {
  const size_t open_objects = size / 4 + 1 < kMaxDepth + 1 ? size / 4 + 1 : kMaxDepth + 1;
  return 4 * (kWordsPerMember * OutlineMembers(size) + kEntryWords * open_objects);
}
static_assert(kWordsPerMember * 4 == 16 &&
              kEntryWords + kListHeadWords + 2 * kListMemberWords <= 2 * kWordsPerMember);

class OutlineReader {
 public:
  OutlineReader();

  // Reads the value at p, which starts with { or [, and everything after it
  // up to the end of `payload` into *outline; false if that is not exactly
  // one value followed by whitespace. The outline refers to `payload` until
  // the next Read. Bytes up to `limit` may be loaded; the 16 after the
  // payload, if limit lies beyond it, must be zero.
  // The outline's buffer is sized by `need`, MeasureOutline(payload) if
  // the caller has it already, else measured here.
  // REQUIRES: payload.size() <= kMaxPayload, limit >= payload's end.
  bool Read(std::string_view payload, const char* p, const char* limit, Outline* outline,
            const OutlineNeed* need = nullptr);

  // The bytes of scratch held: the outline's buffer and the reader's own
  // (the open containers, the key table, the sorter's cache).
  size_t scratch_bytes(const Outline& outline) const;
  // The reader's own scratch, whatever the payloads: a constant.
  static constexpr size_t FixedBytes();
  // The reader's own scratch after payloads of at most `members` members
  // (one for every five bytes at most, OutlineMembers): the key table holds
  // slots for the keys of one object, and while it grows its old slots and
  // a copy of them besides (members.cc): eight slots a key, up to
  // FixedBytes().
  static constexpr size_t FixedBytes(size_t members);

 private:
  // Objects of more members than this look their keys up as they are read.
  static constexpr uint32_t kHashAfter = 256;
  static constexpr uint32_t kGiveUpAfter = 1024;
  static constexpr uint32_t kTableKeys = uint32_t{1} << 16;
  static constexpr uint32_t kNever = UINT32_MAX;

  struct Open {
    uint32_t entry;          // an object's entry; kNever for an array
    uint32_t first_pending;  // its members are pending [first_pending, pending count)
    uint32_t hash_at;        // look keys up once this many are pending; kNever: never
    // Its keys so far ascend strictly (so none repeated, and the key read
    // last is the last member pending); the object with the key table.
    bool in_order;
    bool hashed;
  };
  static_assert(sizeof(Open) == 16);

  // Reads `"key":` at q into a new member of the innermost object, or into
  // the member that has the key. Returns the byte after the colon.
  [[gnu::always_inline]] inline const char* ReadKey(const char* q, Open& o);
  // Ends the innermost object, whose closing brace is at `brace`.
  void CloseObject(Open& o, const char* brace);
  // Starts the key table with the object's members so far.
  void StartTable(Open& o);
  // The lookup of a key just read, `spelled` bytes long between its
  // quotes; returns the pending index of the member that has it, or kNever
  // (then it was added, or the table gave up).
  uint32_t LookUp(Open& o, uint32_t key, uint64_t prefix, uint32_t spelled);

  PendingMember& Pending(uint32_t i) { return pending_top_[-1 - static_cast<ptrdiff_t>(i)]; }

  const char* base_ = nullptr;
  const char* end_ = nullptr;
  const char* limit_ = nullptr;
  Outline* outline_ = nullptr;
  uint32_t* words_ = nullptr;
  size_t word_count_ = 0;
  PendingMember* pending_top_ = nullptr;
  uint32_t pending_count_ = 0;
  Scratch<Open> open_;
  KeyTable table_;
  bool table_in_use_ = false;
  uint32_t table_repeats_ = 0;
  // The pending index of the member that took the key looked up last, and
  // that key's spelled length; kNever before the first lookup.
  uint32_t table_last_ = kNever;
  uint32_t table_last_spelled_ = 0;
  // The places of the members of a small object whose keys had these
  // prefixes, all distinct, in this order: objects of the same keys in the
  // same order come again and again.
  static constexpr size_t kRankSortMax = 16;
  static constexpr int kShapeBits = 6;
  struct SortShape {
    uint8_t count = 0;
    uint8_t place[kRankSortMax];
    uint64_t prefix[kRankSortMax];
  };
  std::array<SortShape, size_t{1} << kShapeBits> shapes_;
};

constexpr size_t OutlineReader::FixedBytes() {
  return (kMaxDepth + 1) * sizeof(Open) + sizeof(shapes_) +
         sizeof(uint64_t) * 4 * size_t{kTableKeys};  // KeyTable: at most 4 slots a key
}

constexpr size_t OutlineReader::FixedBytes(size_t members) {
  const size_t table = sizeof(uint64_t) * 8 * members;
  const size_t most = sizeof(uint64_t) * 4 * size_t{kTableKeys};
  return (kMaxDepth + 1) * sizeof(Open) + sizeof(shapes_) + (table < most ? table : most);
}

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_OUTLINE_READER_H_
