#ifndef VESK_CMD_VESK_DUMP_JSON_READER_H_
#define VESK_CMD_VESK_DUMP_JSON_READER_H_

// Reads one JSON payload into a Tree, checking all of it.
//
// Invariants:
// - Nothing is written before the whole payload has been read and checked:
//   a payload that fails leaves only scratch behind.
// - All of the tree's arrays are reserved before reading begins, for the
//   most values and keys the payload can hold (MostValues, MostKeys), so
//   the reading loop never checks for room.
// - Reading does not recurse: the open containers are kept on a stack of at
//   most kMaxDepth entries.
// - An object of more than kHashAfter members looks each further key up as
//   it is read: a repeated key's value is read into the node of the member
//   that has the key, so that time and memory grow with the distinct keys,
//   not with the members. When the member is the last one read, the nodes,
//   kids and arena bytes of its earlier value are given back, too, and a
//   run of such repeats with scalar values is passed over to its last
//   value. An object whose first kGiveUpAfter keys are all distinct stops
//   looking up, and leaves any later repeat to the sorter; so does one
//   whose lookups reach the key table's bound of work (KeyTable), whatever
//   keys its writer chose: a fixed number of probes for each key read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/json/members.h"
#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/json/scratch.h"
#include "vesk/cmd/vesk-dump/json/tree.h"

namespace vesk::dump::json {

// The most values a payload of `size` bytes can hold. Every value but the
// root follows a separator of its own ([ , or :), and every value has a byte
// of its own besides (a scalar its first, a container its closing bracket),
// except the containers left open, at most kMaxDepth + 1: (size + 1 +
// kMaxDepth + 1) / 2 values at most.
constexpr size_t MostValues(size_t size) { return (size + kMaxDepth) / 2 + 2; }
// The most keys: every key takes two quotes, and all but the last a colon.
constexpr size_t MostKeys(size_t size) { return size / 3 + 2; }

class Reader {
 public:
  // Reads the value at p, which starts with { or [, and everything after it
  // up to the end of `payload` into *tree; false if that is not exactly one
  // value followed by whitespace. The tree refers to `payload` until the
  // next Read. Bytes up to `limit` may be loaded; the 16 after the payload,
  // if limit lies beyond it, must be zero.
  // REQUIRES: payload.size() <= kMaxPayload, limit >= payload's end.
  bool Read(std::string_view payload, const char* p, const char* limit, Tree* tree);
  // Reads the kids of a container that lies `depth` containers deep (1:
  // the root), from [p, end) of `payload`, which lie between two of its
  // separators, as Read would read them inside the container: the tree's
  // root (nodes[0]) is that container, an object when `object`, holding the
  // kids; the depth limit counts the containers around it. False if the
  // bytes are not one kid or more, separated by commas; nothing at or past
  // `end` is read. The tree refers to `payload` until the next read.
  // REQUIRES: 1 <= depth < kMaxDepth, end - payload.data() <= kMaxPayload.
  bool ReadKids(std::string_view payload, const char* p, const char* end, size_t depth, bool object,
                Tree* tree);

  // The most members that the scratch for sorting and looking up keys has
  // room for.
  size_t key_capacity() const;
  // Gives back the scratch that grows with the payload.
  void Release();

 private:
  // Objects of more members than this look their keys up as they are read.
  static constexpr uint32_t kHashAfter = 256;

  struct OpenContainer {
    uint32_t node;
    uint32_t first_pending;  // its members so far are pending_[first_pending..]
    uint32_t first_prefix;   // and their keys' prefixes key_prefixes_[first_prefix..]
    // An object's keys are looked up once prefix_count reaches this: at
    // once when it is 0, never when it is kNever.
    uint32_t hash_at;
    bool object;
    bool hashed;  // an object with a key table: the last of hashed_
  };
  static constexpr uint32_t kNever = UINT32_MAX;
  // An object whose first this many keys are all distinct stops looking its
  // keys up: it is a map, and any repeat later on is left to the sorter.
  static constexpr uint32_t kGiveUpAfter = 1024;
  // An open object whose keys are looked up, and what was reserved for the
  // value of the member read last, which a repeat of its key gives back.
  struct HashedObject {
    KeyTable keys;
    uint32_t repeats = 0;             // keys found there
    uint32_t last = KeyTable::kNone;  // that member's position
    uint32_t last_nodes = 0;          // the node count where its value's subtree began
    uint32_t last_kids = 0;           // the kid count there
    size_t last_arena = 0;            // the arena's size there
  };

  // The key of the member read last in the innermost hashed object, when it
  // is short and spelled plainly, so that the same spelling again is known
  // to be the same key at a glance.
  struct HotKey {
    size_t depth = 0;     // the object's; 0: none
    uint32_t length = 0;  // of the spelling, quotes included: at most 16
    uint32_t node = 0;    // the member's
    uint32_t nodes = 0;   // HashedObject::last_nodes and so on
    uint32_t kids = 0;
    size_t arena = 0;
    StringRef key;
    uint64_t spelling[2] = {0, 0};  // its first 16 bytes, as Load64 reads them
    uint64_t mask[2] = {0, 0};      // the bytes of those that are the spelling

    // Notes the member of h.last, whose node is `member` and key `k`, in
    // the payload [base, end).
    void Set(const HashedObject& h, size_t object_depth, const char* base, const char* end,
             uint32_t member, StringRef k) {
      if (k.flags != kPlain || k.span.len + 2 > 16 || end - (base + k.span.off - 1) < 16) {
        depth = 0;
        return;
      }
      depth = object_depth;
      length = k.span.len + 2;
      node = member;
      nodes = h.last_nodes;
      kids = h.last_kids;
      arena = h.last_arena;
      key = k;
      const char* const quote = base + k.span.off - 1;
      spelling[0] = Load64(quote);
      spelling[1] = Load64(quote + 8);
      mask[0] = length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
      mask[1] = length >= 16  ? ~uint64_t{0}
                : length <= 8 ? 0
                              : (uint64_t{1} << (8 * (length - 8))) - 1;
    }
    // Whether the sixteen bytes at q start with the spelling.
    // REQUIRES: 16 bytes readable at q.
    bool SpelledAt(const char* q) const {
      return (((Load64(q) ^ spelling[0]) & mask[0]) | ((Load64(q + 8) ^ spelling[1]) & mask[1])) ==
             0;
    }
  };

  // Starts looking keys up in the innermost object, whose `count` members
  // so far are members[0..count), their key prefixes prefixes[0..count):
  // keeps the last of equal keys, in place. Returns how many remain.
  uint32_t StartKeyTable(uint32_t* members, uint64_t* prefixes, uint32_t count);
  // Read and ReadKids: the bytes [base, end) of which [p, end) is read, as
  // a value when kids_depth is 0, else as the kids of a container of that
  // depth.
  bool ReadFrom(const char* base, const char* end, const char* p, const char* limit,
                size_t kids_depth, bool object, Tree* tree);
  // The counts of Read's arrays.
  struct Counts {
    uint32_t nodes;
    uint32_t kids;
    uint32_t pending;
    uint32_t prefixes;
    uint32_t reuse;    // the node the next value goes to, if not a new one
    uint32_t hash_at;  // the innermost object's
  };
  // The value at v, of the hot member, and after it members that repeat the
  // hot key, spelled the same, with numbers or literals spelled canonically:
  // returns the value of the last of them, which replaces all the others.
  // Each value it passes over is one that Read would take and then replace.
  const char* SkipRepeats(const char* v) const;
  // Reads `"key":` at q in the hashed object `c`, the innermost one, at
  // `depth`, like Read's own key reading, and looks the key up.
  const char* ReadHashedKey(const char* q, OpenContainer& c, size_t depth, StringRef* key,
                            Counts* counts);
  // Looks the key just read (its bytes, prefix and StringRef) up among the
  // members so far of the object `c`, which has reached kHashAfter members,
  // and notes it there if it is new. Returns the node of the member that has
  // it, or kNone; then *key is that member's key, and what its previous
  // value took is given back where it can be.
  uint32_t LookUpKey(OpenContainer& c, std::string_view bytes, uint64_t prefix, StringRef* key,
                     Counts* counts);

  // Reads the string after the opening quote at p; returns the byte after the
  // closing quote, or nullptr. `limit` is Read's.
  const char* ReadString(const char* p, const char* end, const char* limit, StringRef* s);
  // ReadString for strings that the first sixteen bytes don't settle.
  const char* ReadLongString(const char* p, const char* end, StringRef* s);
  // Decodes the rest of a string, [start, p) being its part so far, into the
  // arena.
  const char* DecodeString(const char* start, const char* p, const char* end, StringRef* s);

  const char* base_ = nullptr;  // the payload being read
  const char* end_ = nullptr;
  const char* limit_ = nullptr;
  Tree* tree_ = nullptr;          // being built
  std::string* arena_ = nullptr;  // its arena
  // pending_: the members and elements of the open containers so far;
  // key_prefixes_: the KeyPrefix of the open objects' keys so far.
  Scratch<uint32_t> pending_;
  Scratch<uint64_t> key_prefixes_;
  Scratch<OpenContainer> open_;       // the containers being read, innermost last
  std::vector<HashedObject> hashed_;  // the first hashed_count_ are the open hashed objects
  size_t hashed_count_ = 0;
  HotKey hot_;
  MemberSorter sorter_;
};

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_READER_H_
