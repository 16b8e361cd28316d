#ifndef VESK_CMD_VESK_DUMP_JSON_RANGE_READER_H_
#define VESK_CMD_VESK_DUMP_JSON_RANGE_READER_H_

// A range of a container's kids, read on its own.
//
// Rules:
// - A range is the bytes between two separators of one container (its
//   opening bracket or a comma, and a comma or its closing bracket), which
//   the structural index found. It is read where it lies as the kids of a
//   container of the same kind at the same depth (OutlineReader::ReadKids),
//   by the one-thread reader's own loop, into an outline of its own. So
//   each kid is checked exactly as in the whole payload, the depth limit
//   counts the same levels, and an object range's members come as a list
//   in key order, the last of equal keys kept.
// - A range must hold at least one kid: bytes of whitespace only between
//   two separators are no JSON.
// - A key range is the bytes between a separator and the opening bracket
//   of a member whose value is read in ranges of its own: `"key" :` with
//   whitespace around, and nothing more (OutlineReader::ReadMemberKey).
// - The bytes must close no container around them, and nothing past their
//   end is read.
// - The payload is JSON if and only if every range of a partition of it
//   into ranges and the separators between them is read; whoever cuts the
//   payload checks the separators themselves.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/outline.h"
#include "vesk/cmd/vesk-dump/json/outline_reader.h"

namespace vesk::dump::json {

struct Range {
  size_t begin = 0, end = 0;  // in the payload
  // The depth of the container whose kids these are: 1 for the root's, 2
  // for a root child's.
  size_t depth = 1;
  bool object = false;
  bool key = false;  // a key range
};

struct RangeOutline {
  // Not a key range's: OutlineReader::ReadKids's, which points into the
  // payload.
  Outline outline;
  const char* key = nullptr;  // a key range's: its key's opening quote
  size_t bytes = 0;           // of the range in the payload

  // An object range's member list: its count, then for each member its
  // key's offset and its cursor.
  const uint32_t* list() const {
    const uint32_t* const w = outline.word_data();
    return w + w[1];
  }
};

// Reads range `r` of `payload` into *t; false when its bytes are not such
// kids, or not such a key.
bool ReadRange(std::string_view payload, const Range& r, OutlineReader& reader, RangeOutline* t);

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_RANGE_READER_H_
