#ifndef VESK_CMD_VESK_DUMP_JSON_MERGE_H_
#define VESK_CMD_VESK_DUMP_JSON_MERGE_H_

// The members of an object read in ranges: each range's members come
// sorted by key with its own repeats resolved; the merge makes them one
// sorted list, as if the object had been read whole.
//
// Rules:
// - Lists are given in payload order; keys are compared bytewise, as the
//   sorter does. Of equal keys only the one from the latest list remains
//   (the last occurrence wins).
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
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/json/tasks.h"

namespace vesk::dump::json {

struct MemberRef {
  std::string_view key;
  uint32_t source;  // what the caller needs to find the member again
  uint32_t node;
};

// Appends the merge of `lists` to *out.
void MergeMembers(std::span<const std::span<const MemberRef>> lists, std::vector<MemberRef>* out);

// The same, in up to `parts` intervals merged as the tasks of a group run
// on `helpers` (null: this thread alone). Throws what an allocation
// throws.
void MergeMembers(std::span<const std::span<const MemberRef>> lists, size_t parts, Helpers* helpers,
                  std::vector<MemberRef>* out);

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_MERGE_H_
