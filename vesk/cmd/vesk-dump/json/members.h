#ifndef VESK_CMD_VESK_DUMP_JSON_MEMBERS_H_
#define VESK_CMD_VESK_DUMP_JSON_MEMBERS_H_

// The order of an object's members: by key, bytewise, the last of equal
// keys kept.
//
// Invariants:
// - A key's prefix (KeyPrefix) orders keys as their bytes do wherever two
//   prefixes differ; only equal prefixes need the whole keys.
// - Members arrive as node indices in payload order, so among equal keys
//   the highest index is the last occurrence.
// - What is remembered from one object (the places of a sequence of
//   distinct prefixes) is a function of those prefixes alone, so it can
//   never carry one object's order into another's.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/json/tree.h"

namespace vesk::dump::json {

// The first eight bytes of `k` as a big-endian integer, zero bytes after a
// shorter key: the order of these integers is the order of the keys, but for
// keys that they don't tell apart. `limit` is the end of the readable bytes
// from k on.
inline uint64_t KeyPrefix(std::string_view k, const char* limit) {
  uint64_t w = 0;
  if (limit - k.data() >= 8) {
    // Without a branch on the length, which varies from key to key: two
    // shifts of at most 32 bits each clear the bytes past a shorter key.
    const unsigned half = 4 * static_cast<unsigned>(std::min<size_t>(k.size(), 8));
    w = Load64(k.data()) & ~((~uint64_t{0} << half) << half);
  } else {
    for (size_t i = 0; i < k.size(); ++i)
      w |= uint64_t{static_cast<unsigned char>(k[i])} << (8 * i);
  }
  return __builtin_bswap64(w);
}

class MemberSorter {
 public:
  // Sorts the `count` members of an object (indices into tree.nodes, in
  // payload order) by key and keeps the last of equal keys; returns how
  // many remain, at the front of `members`. prefixes[i] is the KeyPrefix of
  // member i's key.
  size_t Sort(uint32_t* members, const uint64_t* prefixes, size_t count, const Tree& tree);

  // Scratch held for sorting, in members.
  size_t capacity() const { return sort_keys_.capacity(); }
  void Release() { sort_keys_ = {}; }

 private:
  // Objects of up to this many members are sorted by counting.
  static constexpr size_t kRankSortMax = 16;
  static constexpr int kShapeBits = 6;
  struct SortKey {
    uint64_t prefix;  // the key's first eight bytes, big-endian, zero-padded
    uint32_t member;
  };
  // The places of the members of an object whose keys had these prefixes,
  // all distinct, in this order.
  struct SortShape {
    uint8_t count = 0;
    uint8_t place[kRankSortMax];
    uint64_t prefix[kRankSortMax];
  };

  std::vector<SortKey> sort_keys_;
  std::array<SortShape, size_t{1} << kShapeBits> shapes_;
};

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_MEMBERS_H_
