#ifndef VESK_CMD_VESK_DUMP_JSON_PARALLEL_H_
#define VESK_CMD_VESK_DUMP_JSON_PARALLEL_H_

// One large payload rendered on several threads: the structural index
// (index.h), the root's children read in ranges (range_reader.h), an
// object's ranges merged (merge.h), and the kids written in order, each
// part at its depth.
//
// Rules:
// - Nothing is written before every range has been read: a payload that is
//   not JSON is known so before its first byte of text, as on one thread.
// - Whatever the marks of the index, the ranges and the separators between
//   them cut the payload exactly, and every separator is checked where it
//   is cut; a cut that does not fit goes back to the one-thread reader,
//   which then decides. So the parallel path renders exactly what the
//   one-thread path renders, and refuses exactly what it refuses.
// - Parts written by helpers go through rooms of kRoomBytes, a few per
//   helper, each handed to the owner when full and taken in order: the
//   rendering streams through bounded rooms however large it is. The owner
//   writes the first part itself, and offers the rest to the helpers only
//   if its text is not many times its payload (the text of deep nesting is
//   written as fast as the owner could take it from them).
// - Whatever fails is thrown on the owner, whichever thread it came from,
//   once every helper has left the payload: an allocation before anything
//   is written (the renderer then renders the payload on one thread), and
//   anything at all while writing, which allocates nothing.
// - Memory is proportional to the payload: the index (a position per
//   separator of the first two levels), the ranges' outlines (which point
//   into the payload: ranges are read where they lie, and keep only their
//   objects' entries and member orders), the merged members of an object,
//   and the rooms; all of it
//   is made before the first byte is written, and given back after the
//   payload.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/outline_reader.h"
#include "vesk/cmd/vesk-dump/json/outline_writer.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/threads/tasks.h"

namespace vesk::dump::json {

// A helper's room for the text of one part, and the rooms of each helper:
// a helper that has written a part goes on to the next while the owner has
// yet to take the last one.
inline constexpr size_t kRoomBytes = 512 << 10;
inline constexpr size_t kRoomsPerHelper = 3;

// The least bytes of a range (ParallelTuning::range's default).
inline constexpr size_t kLeastRange = 64 << 10;

// The most the parallel path holds for a payload of `size` bytes cut for
// `threads` threads (the owner and its helpers) with the default sizes of
// ParallelTuning, besides the payload: the ranges' outlines (under the
// formula of their bytes, OutlineBytes, each grown by doubling: twice that,
// and the open objects' entries of each of at most size / (kLeastRange / 2)
// + 8 ranges), an object's merged members (16 bytes each, in pieces and
// whole), a reader, a writer and kRoomsPerHelper rooms for each thread, and
// the index with the cut made of it (a mark at most every kLeastRange / 2
// bytes of each of two levels, a few for each chunk: at most size / 256 +
// 4 KiB).
constexpr size_t ParallelScratchBytes(size_t size, size_t threads) {
  const size_t ranges = size / (kLeastRange / 2) + 8;
  return 2 * OutlineBytes(size) + ranges * 8 * (kMaxDepth + 1) + 32 * (size / 5 + 2) +
         threads * (OutlineReader::FixedBytes() + OutlineWriter::StackBytes() +
                    kRoomsPerHelper * kRoomBytes) +
         size / 256 + (4 << 10);
}

// When a payload takes the parallel path, and how finely it is cut. Tests
// make the sizes small so that small payloads take it in many ranges.
struct ParallelTuning {
  // Payloads of at least this many bytes; SIZE_MAX (the default): none.
  // The command's thresholds are policy.h's.
  size_t from = SIZE_MAX;
  // The least bytes of a range, and of a chunk of the index.
  size_t range = kLeastRange;
  size_t chunk = 256 << 10;
  // For tests: called before part p is written, on the thread that writes
  // it; what it throws is the writing's failure.
  std::function<void(size_t p)> before_part = nullptr;
  // For tests: what the writing did, added to *counts.
  struct Counts {
    size_t helper_parts = 0;  // parts written by helpers
    size_t handovers = 0;     // full rooms handed to the owner
  };
  Counts* counts = nullptr;
};

enum class ParallelResult {
  kRendered,
  kNotJson,
  kSerial,  // the cut does not fit: the one-thread path decides
};

// Renders `payload`, whose root's opening bracket is at `root`, into `out`;
// `helpers` may be null (then this thread does it all). Throws what an
// allocation throws, before anything is written.
ParallelResult RenderParallel(std::string_view payload, const char* root, Output& out,
                              threads::Helpers* helpers, const ParallelTuning& tuning);

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_PARALLEL_H_
