#ifndef VESK_CMD_VESK_DUMP_JSON_MEMBERS_H_
#define VESK_CMD_VESK_DUMP_JSON_MEMBERS_H_

// Keys of an object's members: their prefixes, which order them as their
// bytes do, and the table in which a large object's keys are looked up as
// they are read, so that a repeated key costs no member of its own.
//
// Invariants:
// - A key's prefix (KeyPrefix) orders keys as their bytes do wherever two
//   prefixes differ; only equal prefixes need the whole keys.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/json/scan.h"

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

// A hash of a key's bytes, given its KeyPrefix.
inline uint32_t KeyHash(uint64_t prefix, std::string_view k) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = (prefix ^ k.size()) * kMul;
  for (size_t i = 8; i < k.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, k.data() + i, std::min<size_t>(8, k.size() - i));
    h = (h ^ (h >> 29) ^ w) * kMul;
  }
  return static_cast<uint32_t>(h >> 32);
}

// The keys of one object, by position among its members: an open-addressed
// table of KeyHash values, at most half full. It holds no key bytes; the
// caller tells whether the member at a position has the key sought.
//
// Its work is bounded whatever the keys: KeyHash is fixed and easy to invert,
// so a payload's writer can make any number of keys share one hash value,
// and with them every lookup would probe past all the others. So the table
// counts its work, one for each slot probed (Grow's included) and one for
// each eight bytes of a whole-key comparison that finds the keys differ,
// and it stops at the first probe past
//
//   work = kWorkPerLookup * lookups + kWorkSlack
//
// where lookups counts the calls of FindOrAdd since Reset (so it never does
// more than that and one comparison of the key being looked up). The call
// that gets there returns kGaveUp and leaves the table exhausted, to be
// called no more: its object's later keys are left to the sorter, which
// sorts in O(n log n) comparisons. Ordinary keys stay far below the bound:
// adding distinct keys one after another, the worst case, takes under 4 for
// each, Grow's share included, and finding a key again less.
class KeyTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kGaveUp = UINT32_MAX - 1;
  static constexpr size_t kWorkPerLookup = 8;
  static constexpr size_t kWorkSlack = 1024;

  // Empties the table, with room for about n keys before it grows.
  void Reset(size_t n);
  // The position of the member whose key has `hash` and for which
  // differ(position) is 0; or, when there is none, adds `pos` for that key
  // and returns kNone; or kGaveUp once the table is exhausted. differ(p),
  // called only for positions of the same hash, is 0 when the member at p
  // has the key, else the work it took to tell: 1, and one more for each
  // eight bytes of the keys it compared.
  // REQUIRES: !exhausted().
  template <typename Differ>
  uint32_t FindOrAdd(uint32_t hash, uint32_t pos, Differ differ) {
    size_t credit = credit_ + kWorkPerLookup;
    for (size_t i = Home(hash);; i = (i + 1) & mask_) {
      if (credit == 0) [[unlikely]]
        return GiveUp();
      --credit;
      Slot& s = slots_[i];
      if (s.pos == 0) {
        s = {hash, pos + 1};
        credit_ = credit;
        if (++count_ * 2 > mask_ + 1 && !Grow()) return kGaveUp;
        return kNone;
      }
      if (s.hash == hash) {
        const size_t cost = differ(s.pos - 1);
        if (cost == 0) {
          credit_ = credit;
          return s.pos - 1;
        }
        credit -= std::min(credit, cost - 1);
      }
    }
  }
  // Whether the table gave up.
  bool exhausted() const { return exhausted_; }
  // The work it may still do before it gives up, less kWorkPerLookup for
  // each further lookup.
  size_t credit() const { return credit_; }
  // Empties the table, in time proportional to what it held.
  void Clear();
  size_t capacity() const { return slots_.capacity(); }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t pos = 0;  // the member's position + 1; 0: empty
  };
  // Doubles the table; false, exhausted, where its work would pass the
  // bound.
  bool Grow();
  uint32_t GiveUp() {
    exhausted_ = true;
    credit_ = 0;
    return kGaveUp;
  }
  // The slot where a hash's probes start: its top bits, which depend on
  // every byte of the key; the low bits of a short key's KeyHash vary
  // little, as its prefix ends in zero bytes.
  size_t Home(uint32_t hash) const { return hash >> shift_; }

  std::vector<Slot> slots_;  // the first mask_ + 1 are in use
  size_t mask_ = 0;
  int shift_ = 32;  // 32 - log2(mask_ + 1)
  size_t count_ = 0;
  // kWorkSlack + kWorkPerLookup * lookups - work: never below zero.
  size_t credit_ = kWorkSlack;
  bool exhausted_ = false;
};

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_MEMBERS_H_
