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
      if (slots_[i].pos == 0) break;
      i = (i + 1) & mask_;
    }
    slots_[i] = s;
  }
  credit_ = credit;
  return true;
}

size_t MemberSorter::Sort(uint32_t* members, const uint64_t* prefixes, size_t count,
                          const Tree& tree) {
  // Most keys differ in their first eight bytes, which compare as one
  // big-endian integer; only equal prefixes need the whole keys.
  if (count == 2 && prefixes[0] != prefixes[1]) {
    if (prefixes[0] > prefixes[1]) std::swap(members[0], members[1]);
    return 2;
  }
  if (count <= kRankSortMax) {
    // A member's place is the number of prefixes below its own: a fixed
    // number of comparisons and no branch on their outcome, where a
    // comparison sort of a few keys mispredicts most of its branches. With
    // distinct prefixes the places are a permutation and the sums of
    // "at or below" counts come to count * (count + 1) / 2; any tie adds to
    // that and leaves the order to the general sort below.
    const uint64_t* const prefix = prefixes;
    uint32_t member[kRankSortMax];
    for (size_t i = 0; i < count; ++i) member[i] = members[i];
    // Objects of the same keys in the same order come again and again: the
    // places found for them are kept, by their prefixes, in a small cache.
    uint64_t hash = count;
    for (size_t i = 0; i < count; ++i) hash = std::rotl(hash, 7) ^ prefix[i];
    SortShape& shape = shapes_[(hash * 0x9E3779B97F4A7C15ull) >> (64 - kShapeBits)];
    bool same = shape.count == count;
    for (size_t i = 0; i < count; ++i) same &= shape.prefix[i] == prefix[i];
    if (same) {
      for (size_t i = 0; i < count; ++i) members[shape.place[i]] = member[i];
      return count;
    }
    uint8_t place[kRankSortMax];
    size_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      size_t at_or_below = 0;
      for (size_t j = 0; j < count; ++j) at_or_below += prefix[j] <= prefix[i];
      place[i] = static_cast<uint8_t>(at_or_below - 1);
      sum += at_or_below;
    }
    if (sum == count * (count + 1) / 2) {
      shape.count = static_cast<uint8_t>(count);
      std::memcpy(shape.prefix, prefix, count * sizeof *prefix);
      std::memcpy(shape.place, place, count);
      for (size_t i = 0; i < count; ++i) members[place[i]] = member[i];
      return count;
    }
  }
  sort_keys_.resize(count);
  for (size_t i = 0; i < count; ++i) sort_keys_[i] = {prefixes[i], members[i]};
  const Node* const nodes = tree.nodes.data();
  auto compare = [&](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return tree.Key(nodes[a.member]).compare(tree.Key(nodes[b.member]));
  };
  // Members often arrive sorted already, and then have no duplicates either.
  size_t i = 1;
  while (i < count && compare(sort_keys_[i - 1], sort_keys_[i]) < 0) ++i;
  if (i == count) return count;

  // Indices grow in payload order, so ties on the key keep that order and
  // the last of equal keys ends its run.
  std::sort(sort_keys_.begin(), sort_keys_.end(), [&](const SortKey& a, const SortKey& b) {
    const int c = compare(a, b);
    return c < 0 || (c == 0 && a.member < b.member);
  });
  size_t kept = 0;
  for (size_t j = 0; j < count; ++j) {
    if (j + 1 < count && compare(sort_keys_[j], sort_keys_[j + 1]) == 0) continue;
    members[kept++] = sort_keys_[j].member;
  }
  return kept;
}

}  // namespace vesk::dump::json
