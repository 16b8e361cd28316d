#ifndef VESK_CMD_VESK_DUMP_JSON_MERGE_H_
#define VESK_CMD_VESK_DUMP_JSON_MERGE_H_

// The members of an object read in ranges: each range's members come
// sorted by key with its own repeats resolved (its outline's member list);
// the merge makes them one sorted list, as if the object had been read
// whole.
//
// Rules:
// - Lists are given in payload order, as the reader leaves them: pairs of
//   words, a key's offset and what the caller needs to find the member
//   again. Keys are compared by their decoded bytes (CompareKeys), as the
//   reader sorts them, and are not decoded into memory of their own. Of
//   equal keys only the one from the latest list remains (the last
//   occurrence wins).
// - Keys within one list are distinct.
// - The work is bounded whatever the keys: each member goes through a heap
//   of one entry per list, so M members of L lists cost O(M log L) key
//   comparisons, each at most the shorter key's length: linear in the
//   payload for a bounded number of lists (the ranges of one payload).
// - Nothing is kept for a member but what is merged out: a list's head
//   holds its key's prefix, worked out as the head comes to it.
// - Many members merge in parts, on several threads: keys sampled from the
//   lists cut the key space into intervals, each list is cut at the same
//   keys (so equal keys fall into one interval, where the last still
//   wins), and the intervals, merged apart, follow each other in key order.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/threads/tasks.h"

namespace vesk::dump::json {

// Members in key order: `count` pairs of words at `members`, the offset of
// a checked key's opening quote in the payload and the member's node.
struct MemberList {
  const uint32_t* members;
  uint32_t count;
  uint32_t source;  // the list's, for the caller
};

struct MemberRef {
  const char* key;  // the key's opening quote
  uint32_t source;
  uint32_t node;
};
static_assert(sizeof(MemberRef) == 16);

// Appends the merge of `lists`, whose keys lie in `payload`, to *out.
void MergeMembers(std::span<const MemberList> lists, std::string_view payload,
                  std::vector<MemberRef>* out);

// The same, in up to `parts` intervals merged as the tasks of a group run
// on `helpers` (null: this thread alone). Throws what an allocation
// throws.
void MergeMembers(std::span<const MemberList> lists, std::string_view payload, size_t parts,
                  threads::Helpers* helpers, std::vector<MemberRef>* out);

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_MERGE_H_
