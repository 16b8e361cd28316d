#ifndef VESK_CMD_VESK_DUMP_BOUNDS_H_
#define VESK_CMD_VESK_DUMP_BOUNDS_H_

// The memory of a run on the pipeline: the command's sizes of its rooms,
// and the one formula of the heap that a run holds at most, a sum of the
// terms below. The pipeline computes it (Pipeline::MemoryBound), and
// pipeline_test measures runs against it. Payloads split in the pipeline
// (json/parallel.h, off in the command: policy::kSplitInPipelineFrom) are
// not counted.

#include <algorithm>
#include <cstddef>

#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/policy.h"
#include "vesk/io/buffered_reader.h"
#include "vesk/io/frame.h"

namespace vesk::dump {

// The command's sizes of the pipeline's rooms (see PipelineTuning).
constexpr size_t kInputRoom = 256 << 10;
constexpr size_t kSlotFrames = 4096;
constexpr size_t kTextRoom = 1 << 20;
constexpr size_t kLargeTextRoom = 8 << 20;
constexpr size_t kLargeBudget = 24 << 20;
// The bytes of one entry of a slot's table of frames.
constexpr size_t kFrameEntryBytes = 16;

namespace bounds {

// What the formula is of: the pipeline's sizes, its workers, the largest
// frame's payload and the output buffer.
struct Sizes {
  size_t input_room = kInputRoom;
  size_t slot_frames = kSlotFrames;
  size_t text_room = kTextRoom;
  size_t large_text_room = kLargeTextRoom;
  size_t large_budget = kLargeBudget;
  int workers = policy::kMaxWorkers;
  size_t largest_payload = kMaxMessageSize;
  size_t output = Output::kDefaultCapacity;
};

// The slots of the ring: S = 2 x workers + 2.
constexpr size_t SlotCount(int workers) { return 2 * static_cast<size_t>(workers) + 2; }

// Whether a frame of the largest payload goes to a large room: it is larger
// than a slot's input room.
constexpr bool HasLargeFrames(const Sizes& s) {
  return FqueuePrefixSize + s.largest_payload > s.input_room;
}

// Slots: S x (input room + table of frames + text room), made at the start.
constexpr size_t Slots(const Sizes& s) {
  return SlotCount(s.workers) * (s.input_room + s.slot_frames * kFrameEntryBytes + s.text_room);
}

// Large rooms' text: one text room per large room (one per worker), made
// when the room is first used and kept; none without large frames.
constexpr size_t LargeTextRooms(const Sizes& s) {
  return HasLargeFrames(s) ? static_cast<size_t>(s.workers) * s.large_text_room : 0;
}

// Large frames in flight: their bytes, made for each and given back once it
// is written. At once they hold at most the budget, or are one frame; and
// there is one large room per worker.
constexpr size_t LargeFrames(const Sizes& s) {
  if (!HasLargeFrames(s)) return 0;
  const size_t frame = FqueuePrefixSize + s.largest_payload;
  return std::min(static_cast<size_t>(s.workers) * frame, std::max(s.large_budget, frame));
}

// One renderer: its own bytes, and the scratch of the largest payload it
// has rendered (the "no tree" formula, JsonScratchBytes), which it keeps,
// for no frame is larger than what a renderer keeps (kKeptPayload). While
// an array of its scratch grows, the old one is given back only once the
// new one is made (json/scratch.h: a failed grow leaves the old one), so
// one array more at most: an outline of the largest payload's at most, or
// the key table's old slots, which are within the fixed part.
constexpr size_t Renderer(size_t largest_payload) {
  return kRendererOwnBytes + JsonScratchBytes(largest_payload) +
         std::max(json::OutlineBytes(largest_payload), json::OutlineReader::FixedBytes());
}
static_assert(kMaxMessageSize <= kKeptPayload);

// Renderers: the workers' and the calling thread's.
constexpr size_t Renderers(const Sizes& s) {
  return (static_cast<size_t>(s.workers) + 1) * Renderer(s.largest_payload);
}

// The calling thread's reader: its buffer, and the frame read last before
// the pipeline took over, which the listing keeps in a string whose room
// grows by doubling: less than twice the largest payload.
constexpr size_t Reader(const Sizes& s) {
  return BufferedReader::kDefaultCapacity + 2 * s.largest_payload;
}

// The pipeline's own records: one for each slot, each large room (its
// text's Output) and each worker (its renderer's handle and its thread),
// and the writer's thread; at most kRecordBytes each (checked in
// pipeline.cc).
constexpr size_t kRecordBytes = 1 << 10;
constexpr size_t Records(const Sizes& s) {
  return (SlotCount(s.workers) + 2 * static_cast<size_t>(s.workers) + 1) * kRecordBytes;
}

// The output buffer.
constexpr size_t OutputBuffer(const Sizes& s) { return s.output; }

// The heap a run holds at most.
constexpr size_t Run(const Sizes& s) {
  return Slots(s) + LargeTextRooms(s) + LargeFrames(s) + Renderers(s) + Reader(s) + Records(s) +
         OutputBuffer(s);
}

// The command's figure, 8 workers and frames of up to 10 MiB: 23.6 MiB of
// slots, 64 MiB of large text rooms, 24 MiB of large frames, 9 x 66.6 MiB
// of renderers (a 10 MiB payload's outline, 32.1 MiB, and as much again
// while it grows; 2.2 MiB of fixed scratch; 0.25 MiB of their own),
// 20.3 MiB for the reader, 35 KiB of records and 1 MiB of output: 732.0 MiB,
// of which the renderers are 82%.
static_assert(Slots(Sizes{}) == 18 * ((256 << 10) + (64 << 10) + (1 << 20)));
static_assert(LargeTextRooms(Sizes{}) == 64 << 20 && LargeFrames(Sizes{}) == 24 << 20);
static_assert(Renderer(kMaxMessageSize) > (66 << 20) && Renderer(kMaxMessageSize) <= (67 << 20));
static_assert(Run(Sizes{}) > (731 << 20) && Run(Sizes{}) <= (732 << 20));

}  // namespace bounds
}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_BOUNDS_H_
