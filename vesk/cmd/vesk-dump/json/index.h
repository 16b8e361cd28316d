#ifndef VESK_CMD_VESK_DUMP_JSON_INDEX_H_
#define VESK_CMD_VESK_DUMP_JSON_INDEX_H_

// The structural index of a large payload: where the root's children, and
// the large children's own children, begin and end, found without reading
// any value.
//
// Rules:
// - The payload is cut into chunks, each cut where the byte before it is
//   no backslash, so that no escape spans two chunks. A first pass over all
//   chunks at once finds, for each, whether it holds an odd number of
//   unescaped quotes, and how much it changes the nesting depth if it
//   starts outside a string and if it starts inside one. Settling those in
//   chunk order gives each chunk's string state and depth at its start; a
//   second pass over all chunks at once then records the marks.
// - A mark is the position of a comma or bracket outside strings at level 1
//   (the root's brackets and its commas) or level 2 (a root child's
//   brackets and its commas). Level-2 marks of a child shorter than
//   `keep_from` bytes that opens and closes within one chunk are dropped.
//   Not every comma is kept: one closer than keep_from / 2 bytes to the
//   last mark kept at its level is dropped, unless it is the level-1 comma
//   just before a child whose marks are kept. So the marks stay few
//   however many kids there are, and a large child is still cut out
//   exactly.
// - For a valid payload the marks are exact. For any other payload they
//   may be anything: whoever uses them must check what it relies on, or
//   read the bytes in a way that fails on an invalid payload whatever the
//   marks say.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/threads/tasks.h"

namespace vesk::dump::json {

struct StructuralIndex {
  // Per chunk, in payload order: positions in the payload.
  struct Chunk {
    size_t begin = 0, end = 0;
    bool in_string = false;  // at begin
    int64_t depth = 0;       // open containers at begin
    std::vector<uint32_t> level1, level2;
    // First pass: the change of depth starting outside or inside a string,
    // and whether the chunk's unescaped quotes are odd.
    int64_t delta_out = 0, delta_in = 0;
    bool odd_quotes = false;
  };
  std::vector<Chunk> chunks;
};

// Indexes payload[root, end), where payload[root] is the root's opening
// bracket, in chunks of about `chunk` bytes, each pass's chunks a task of a
// group run on `helpers`.
void BuildIndex(std::string_view payload, size_t root, size_t chunk, size_t keep_from,
                threads::Helpers* helpers, StructuralIndex* index);

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_INDEX_H_
