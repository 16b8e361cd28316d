#ifndef VESK_CMD_VESK_DUMP_JSON_OUTLINE_SIZE_H_
#define VESK_CMD_VESK_DUMP_JSON_OUTLINE_SIZE_H_

// The size of one payload's outline buffer, from its bytes: what the reader
// reserves for it, and what the listing charges a large payload before a
// worker renders it.
//
// OutlineBytes(size) holds for any payload of that size; a payload's own
// bytes bound it tighter. Every member the reader keeps has a colon after
// its key (the last key read may lack one: the payload then fails there),
// and every object the reader opens is a '{'; so the members are at most
// the colons and one, and the objects open at once at most the braces and
// one, inside strings or not. A large array of numbers needs almost no
// outline, an object of short keys about what OutlineBytes says.

#include <cstddef>
#include <string_view>

namespace vesk::dump::json {

// Payloads from this size on are measured: a smaller one's OutlineBytes is
// small anyway.
inline constexpr size_t kMeasureFrom = 64 << 10;

// What the reader needs for `payload`: its outline buffer, at most
// OutlineBytes(payload.size()), and the most members it may keep, at most
// OutlineMembers(payload.size()).
struct OutlineNeed {
  size_t bytes = 0;
  size_t members = 0;
};
OutlineNeed MeasureOutline(std::string_view payload);

// The outline buffer for `payload`.
inline size_t OutlineBytesFor(std::string_view payload) { return MeasureOutline(payload).bytes; }

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_OUTLINE_SIZE_H_
