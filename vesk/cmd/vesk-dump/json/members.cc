/*
 * Sizes, empties and doubles the key table; slots_ never shrinks, so mask_ and shift_, changed
 * together, tell which part is in use.
 */
#include "vesk/cmd/vesk-dump/json/members.h"

#include <bit>
#include <cstring>
#include <utility>

namespace vesk::dump::json {

void KeyTable::Reset(size_t n) {
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  if (slots_.size() < size) slots_.resize(size);
  mask_ = size - 1;
  // Home keeps the top log2(size) bits: n = 256 gives 512 slots and a shift of 23.
  shift_ = 32 - std::countr_zero(size);
  Clear();
  credit_ = kWorkSlack;
  exhausted_ = false;
}

void KeyTable::Clear() {
  std::fill(slots_.begin(), slots_.begin() + static_cast<ptrdiff_t>(mask_ + 1), Slot{});
  count_ = 0;
}

bool KeyTable::Grow() {
  const std::vector<Slot> old(slots_.begin(), slots_.begin() + static_cast<ptrdiff_t>(mask_ + 1));
  const size_t size = 2 * old.size();
  if (slots_.size() < size) slots_.resize(size);
  mask_ = size - 1;
  --shift_;
  // Slots past the old size may hold entries from an earlier, larger use.
  std::fill(slots_.begin(), slots_.begin() + static_cast<ptrdiff_t>(size), Slot{});
  size_t credit = credit_;
  for (const Slot& s : old) {
    if (s.pos == 0) continue;
    size_t i = Home(s.hash);
    for (;;) {
      if (credit == 0) {
        GiveUp();
        return false;
      }
      --credit;
      // The old entries' keys are distinct, so any empty slot will do, without comparing.
      if (slots_[i].pos == 0) break;
      i = (i + 1) & mask_;
    }
    slots_[i] = s;
  }
  credit_ = credit;
  return true;
}

}  // namespace vesk::dump::json
