#ifndef VESK_CMD_VESK_DUMP_JSON_MERGE_H_
#define VESK_CMD_VESK_DUMP_JSON_MERGE_H_

// The members of an object read in ranges: each range's members come
// sorted by key with its own repeats resolved; the merge makes them one
// sorted list, as if the object had been read whole.
//
// Rules:
// - Lists are given in payload order; keys are compared by their decoded
//   bytes (CompareKeys), as the reader sorts them, and are not decoded into
//   memory of their own. Of equal keys only the one from the latest list
//   remains (the last occurrence wins).
// - Keys within one list are distinct.
// - The work is bounded whatever the keys: each member goes through a heap
//   of one entry per list, so M members of L lists cost O(M log L) key
//   comparisons, each at most the shorter key's length: linear in the
//   payload for a bounded number of lists (the ranges of one payload).
// - Many members merge in parts, on several threads: keys sampled from the
//   lists cut the key space into intervals, each list is cut at the same
//   keys (so equal keys fall into one interval, where the last still
//   wins), and the intervals, merged apart, follow each other in key order.

#include <cstdint>
#include <span>
#include <vector>

#include "vesk/cmd/vesk-dump/json/tasks.h"

namespace vesk::dump::json {

struct MemberRef {
  uint64_t prefix;  // KeyPrefix of the key's decoded bytes
  const char* key;  // the key's spelling, just after its opening quote
  uint32_t source;  // what the caller needs to find the member again
  uint32_t node : 31;
  uint32_t decoded : 1;  // the spelling may differ from the decoded bytes
};
// One for each member of every range of a large object: kept small.
static_assert(sizeof(MemberRef) == 24);

// MemberRef::node holds less than this.
inline constexpr uint32_t kMaxMemberNode = uint32_t{1} << 31;

// The member whose checked key's opening quote is at `quote`, in a payload
// that ends at `end`. REQUIRES: node < kMaxMemberNode.
MemberRef KeyRef(const char* quote, const char* end, uint32_t source, uint32_t node);

// The order of two members' keys: negative, zero or positive.
int CompareMembers(const MemberRef& a, const MemberRef& b, const char* end);

// Appends the merge of `lists`, whose keys lie in a payload that ends at
// `end`, to *out.
void MergeMembers(std::span<const std::span<const MemberRef>> lists, const char* end,
                  std::vector<MemberRef>* out);

// The same, in up to `parts` intervals merged as the tasks of a group run
// on `helpers` (null: this thread alone). Throws what an allocation
// throws.
void MergeMembers(std::span<const std::span<const MemberRef>> lists, const char* end, size_t parts,
                  Helpers* helpers, std::vector<MemberRef>* out);

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_MERGE_H_
