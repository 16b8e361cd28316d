#ifndef VESK_CMD_VESK_DUMP_JSON_RANGE_READER_H_
#define VESK_CMD_VESK_DUMP_JSON_RANGE_READER_H_

// A range of a container's kids, read on its own.
//
// Rules:
// - A range is the bytes between two separators of one container (its
//   opening bracket or a comma, and a comma or its closing bracket), which
//   the structural index found. It is read where it lies as the kids of a
//   container of the same kind at the same depth (Reader::ReadKids), by the
//   one-thread reader's own loop. So each kid is checked, decoded and
//   converted exactly as in the whole payload, the depth limit counts the
//   same levels, and an object range's members come sorted, the last of
//   equal keys kept.
// - A range must hold at least one kid: bytes of whitespace only between
//   two separators are no JSON.
// - A key range is the bytes between a separator and the opening bracket
//   of a member whose value is read in ranges of its own: `"key" :` with
//   whitespace around, read from a copy as the key of a member whose value
//   is a 0 put after them, which must be that 0 alone.
// - The bytes must close no container around them, and nothing past their
//   end is read.
// - The payload is JSON if and only if every range of a partition of it
//   into ranges and the separators between them is read; whoever cuts the
//   payload checks the separators themselves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/reader.h"
#include "vesk/cmd/vesk-dump/json/tree.h"

namespace vesk::dump::json {

struct Range {
  size_t begin = 0, end = 0;  // in the payload
  // The depth of the container whose kids these are: 1 for the root's, 2
  // for a root child's.
  size_t depth = 1;
  bool object = false;
  bool key = false;  // a key range
};

struct RangeTree {
  std::string copy;  // a key range's bytes, as read
  Tree tree;
  // The node whose kids are the range's kids (the root); for a key range,
  // the member whose key it is.
  uint32_t node = 0;
  size_t bytes = 0;  // of the range in the payload
};

// Reads range `r` of `payload` into *t; false when its bytes are not such
// kids, or not such a key.
bool ReadRange(std::string_view payload, const Range& r, Reader& reader, RangeTree* t);

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_RANGE_READER_H_
