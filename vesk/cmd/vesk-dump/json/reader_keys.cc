// The lookup of a large object's keys as they are read.
//
// Invariants:
// - Among the members of an object with a key table there are no equal
//   keys: a repeat is read into the node of the member that has the key.
// - The member read last is the one whose value's nodes, kids and arena
//   bytes are the most recent ones, so a repeat of its key may give them
//   all back; a repeat of any other key keeps them (they become unused).
// - Nodes are never reused but for such repeats, so a member added after
//   lookups stop (kGiveUpAfter, or the key table's work bound) has a higher
//   index than every other: the sorter keeps it as the last of its key.
// - The lookups of one object do at most KeyTable's bound of work: about
//   kWorkPerLookup probes for each key looked up, whatever the keys. Where
//   the table gives up, the object stops looking up, as after kGiveUpAfter
//   distinct keys, and its members cost a node each from then on (within
//   the nodes reserved for the payload).

#include <algorithm>
#include <cstring>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/members.h"
#include "vesk/cmd/vesk-dump/json/reader.h"

namespace vesk::dump::json {

namespace {

// Whether `a`, whose KeyPrefix is prefix_a, is the key `b` with prefix_b:
// the prefixes hold all of keys up to eight bytes long.
bool SameKey(uint64_t prefix_a, std::string_view a, uint64_t prefix_b, std::string_view b) {
  return prefix_a == prefix_b && a.size() == b.size() &&
         (a.size() <= 8 || std::memcmp(a.data() + 8, b.data() + 8, a.size() - 8) == 0);
}

// SameKey as KeyTable::FindOrAdd's `differ`: 0 for the same key, else the
// work it took to tell them apart.
size_t KeyDiffers(uint64_t prefix_a, std::string_view a, uint64_t prefix_b, std::string_view b) {
  if (prefix_a != prefix_b || a.size() != b.size()) return 1;
  if (a.size() <= 8 || std::memcmp(a.data() + 8, b.data() + 8, a.size() - 8) == 0) return 0;
  return 1 + (a.size() - 8 + 7) / 8;
}

}  // namespace

uint32_t Reader::StartKeyTable(uint32_t* members, uint64_t* prefixes, uint32_t count) {
  if (hashed_count_ == hashed_.size()) hashed_.emplace_back();
  HashedObject& h = hashed_[hashed_count_++];
  h.keys.Reset(2 * size_t{count});
  h.last = KeyTable::kNone;
  h.repeats = 0;
  const Node* const nodes = tree_->nodes.data();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view k = tree_->Key(nodes[members[i]]);
    auto differ = [&](uint32_t pos) {
      return KeyDiffers(prefixes[pos], tree_->Key(nodes[members[pos]]), prefixes[i], k);
    };
    // Once the table gives up, the rest are kept as they are.
    const uint32_t pos = h.keys.exhausted()
                             ? KeyTable::kGaveUp
                             : h.keys.FindOrAdd(KeyHash(prefixes[i], k), kept, differ);
    if (pos == KeyTable::kNone || pos == KeyTable::kGaveUp) {
      members[kept] = members[i];
      prefixes[kept] = prefixes[i];
      ++kept;
    } else {
      members[pos] = members[i];  // the later of equal keys
      ++h.repeats;
    }
  }
  return kept;
}

uint32_t Reader::LookUpKey(OpenContainer& c, std::string_view bytes, uint64_t prefix,
                           StringRef* key, Counts* counts) {
  uint32_t* const members = pending_.data() + c.first_pending;
  uint64_t* const prefixes = key_prefixes_.data() + c.first_prefix;
  uint32_t count = counts->prefixes - c.first_prefix;
  if (!c.hashed) {
    count = StartKeyTable(members, prefixes, count);
    counts->pending = c.first_pending + count;
    counts->prefixes = c.first_prefix + count;
    c.hashed = true;
    c.hash_at = 0;
  }
  HashedObject& h = hashed_[hashed_count_ - 1];
  Node* const nodes = tree_->nodes.data();
  // A table that gave up while it started stops the lookups at once (one
  // that gives up later has its object's hash_at set to kNever). The key of
  // the member read last, again: as in an object of one repeated key, which
  // then needs no hashing at all.
  uint32_t pos;
  if (h.keys.exhausted()) {
    pos = KeyTable::kGaveUp;
  } else if (h.last != KeyTable::kNone &&
             SameKey(prefixes[h.last], tree_->Key(nodes[members[h.last]]), prefix, bytes)) {
    pos = h.last;
  } else {
    auto differ = [&](uint32_t i) {
      return KeyDiffers(prefixes[i], tree_->Key(nodes[members[i]]), prefix, bytes);
    };
    pos = h.keys.FindOrAdd(KeyHash(prefix, bytes), count, differ);
  }
  uint32_t reuse = KeyTable::kNone;
  if (pos == KeyTable::kNone || pos == KeyTable::kGaveUp) {
    // A member of its own, the last of its key in payload order if the
    // table gave up before finding it.
    prefixes[count] = prefix;
    ++counts->prefixes;
    h.last = count;
    h.last_nodes = counts->nodes + 1;
    if (pos == KeyTable::kGaveUp || (count + 1 >= kGiveUpAfter && h.repeats == 0))
      c.hash_at = kNever;
  } else {
    ++h.repeats;
    reuse = members[pos];
    if (pos == h.last) {
      counts->nodes = h.last_nodes;
      counts->kids = h.last_kids;
      arena_->resize(h.last_arena);
    } else if (key->flags & kInArena) {
      arena_->resize(key->span.off);
    }
    // The member keeps the key it has: the same bytes.
    *key = {nodes[reuse].key, static_cast<uint8_t>(nodes[reuse].flags & (kInArena | kPlain))};
    h.last = pos;
    h.last_nodes = counts->nodes;
  }
  h.last_kids = counts->kids;
  h.last_arena = arena_->size();
  return reuse;
}

size_t Reader::key_capacity() const {
  size_t most = sorter_.capacity();
  for (const HashedObject& h : hashed_) most = std::max(most, h.keys.capacity() / 2);
  return most;
}

}  // namespace vesk::dump::json
