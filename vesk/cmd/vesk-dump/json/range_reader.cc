/*
 * Reads one range through OutlineReader, either as kids into an outline or as a lone key.
 */
#include "vesk/cmd/vesk-dump/json/range_reader.h"

#include "vesk/cmd/vesk-dump/json/scan.h"

namespace vesk::dump::json {

// `bytes` is set even on failure; `key` only after ReadMemberKey succeeds, so skipping whitespace
// must land on the opening quote.
bool ReadRange(std::string_view payload, const Range& r, OutlineReader& reader, RangeOutline* t) {
  const char* const begin = payload.data() + r.begin;
  const char* const end = payload.data() + r.end;
  t->bytes = r.end - r.begin;
  if (!r.key) return reader.ReadKids(payload, begin, end, r.depth, r.object, &t->outline);
  if (!OutlineReader::ReadMemberKey(begin, end)) return false;
  t->key = SkipWhitespace(begin, end);
  return true;
}

}  // namespace vesk::dump::json
