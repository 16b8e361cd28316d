#ifndef VESK_CMD_VESK_DUMP_BOUNDS_H_
#define VESK_CMD_VESK_DUMP_BOUNDS_H_

// The memory of a run: the command's sizes of its rooms, and the one
// formula of the heap that a run holds at most, on one thread or with the
// pipeline's workers, each a sum of the terms below. The pipeline computes
// it (Pipeline::MemoryBound), and pipeline_test measures runs against it.

#include <algorithm>
#include <cstddef>

#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/policy.h"
#include "vesk/io/frame.h"

namespace vesk::dump {

// The command's sizes of the pipeline's rooms (see PipelineTuning).
constexpr size_t kInputRoom = 256 << 10;
constexpr size_t kSlotFrames = 4096;
constexpr size_t kTextRoom = 1 << 20;
// A large frame's rendering streams through its room to the writer, which
// takes the slots in order: a worker whose room is full waits for the
// frames before its own to be written. Measured on 15 CPUs (median of 5,
// to /dev/null), the hundred 2 MiB documents and 128 MB of documents of 1
// to 4 MB listed in 0.124 and 0.134 s with rooms of 2 MiB, 0.089 and 0.097
// with 4 MiB, 0.079 and 0.097 with 8 MiB (peak 86 and 127 MiB against 78
// and 96 with 4).
constexpr size_t kLargeTextRoom = 4 << 20;
// What the large rooms keep at once: their bytes and their renderers'
// scratch. Measured on 15 CPUs (median of 5, to /dev/null), the file of
// many large payloads listed in 0.97, 0.82, 0.80 and 0.77 s with budgets of
// 64, 96, 128 and 160 MiB, peaking at 67, 105, 157 and 167 MiB; the
// documents of 2 MiB, of 0.1 to 3.3 MB and of 3.3 MB listed within their
// spread with any (peaks of 73 to 83 MiB).
constexpr size_t kLargeBudget = 96 << 20;
// A large room's bytes are made in whole units of this size (the huge
// pages they may take), so that a room grows a few times over a run, not
// for each frame larger than the one before.
constexpr size_t kLargeRoomUnit = 2 << 20;
constexpr size_t LargeRoomBytes(size_t frame) {
  return (frame + kLargeRoomUnit - 1) / kLargeRoomUnit * kLargeRoomUnit;
}

namespace bounds {

// What the formula is of: the pipeline's sizes, its workers, the largest
// frame's payload and the output buffer.
struct Sizes {
  size_t input_room = kInputRoom;
  size_t text_room = kTextRoom;
  size_t large_text_room = kLargeTextRoom;
  size_t large_budget = kLargeBudget;
  int workers = policy::kMaxWorkers;
  size_t largest_payload = kMaxMessageSize;
  size_t output = Output::kDefaultCapacity;
  size_t sink = 0;  // Sink::held_bytes() of the output's sink
};

// The slots of the ring: S = 2 x workers + 2.
constexpr size_t SlotCount(int workers) { return 2 * static_cast<size_t>(workers) + 2; }

// Whether a frame of the largest payload goes to a large room: it is larger
// than a slot's input room.
constexpr bool HasLargeFrames(const Sizes& s) {
  return FqueuePrefixSize + s.largest_payload > s.input_room;
}

// Slots: S x (input room + text room), made at the start.
constexpr size_t Slots(const Sizes& s) {
  return SlotCount(s.workers) * (s.input_room + s.text_room);
}

// Large rooms' text: one text room per large room (one per worker), made
// when the room is first used and kept; none without large frames.
constexpr size_t LargeTextRooms(const Sizes& s) {
  return HasLargeFrames(s) ? static_cast<size_t>(s.workers) * s.large_text_room : 0;
}

// The scratch a renderer holds while it renders a payload of n bytes, and
// keeps after it: the "no tree" formula (JsonScratchBytes). An array that
// grows gives the old one back first (json/scratch.h), so no two are held
// at once.
constexpr size_t RenderScratch(size_t n) { return JsonScratchBytes(n); }

// What a large room holds for a frame of a payload of n bytes: its bytes,
// read whole, and a renderer with the scratch of its rendering, at most
// (JsonRenderer::ScratchFor the payload is what the room is charged).
constexpr size_t LargeCost(size_t payload) {
  return LargeRoomBytes(FqueuePrefixSize + payload) + kRendererOwnBytes + RenderScratch(payload);
}

// The large rooms, one per worker, keep what their frames needed: at most
// the budget, or one frame's cost when a frame needs more (idle rooms give
// theirs back first, and no other room is in flight then).
constexpr size_t LargeRooms(const Sizes& s) {
  if (!HasLargeFrames(s)) return 0;
  const size_t frame = LargeCost(s.largest_payload);
  return std::min(static_cast<size_t>(s.workers) * frame, std::max(s.large_budget, frame));
}

// The largest payload a worker's renderer renders: one that fits a slot's
// input room. A larger one is a large frame's, rendered by its room's
// renderer, which LargeRooms counts.
constexpr size_t KeptInSlot(const Sizes& s) { return std::min(s.largest_payload, s.input_room); }

// A worker's renderer: its own bytes and the scratch it keeps.
constexpr size_t WorkerRenderer(const Sizes& s) {
  return kRendererOwnBytes + RenderScratch(KeptInSlot(s));
}

// Renderers: the workers', and the listing's thread's, which gives back
// what it keeps but its fixed part before the pipeline starts
// (JsonRenderer::ReleaseScratch).
constexpr size_t Renderers(const Sizes& s) {
  return static_cast<size_t>(s.workers) * WorkerRenderer(s) + kRendererOwnBytes + RenderScratch(0);
}

// The reader's own input room, which it reads into on one thread, and
// whose bytes not yet cut move to the pipeline's first slot when the
// workers start.
constexpr size_t ReaderRoom(const Sizes& s) { return s.input_room; }

// On one thread, the reader's large room: made for the largest frame met
// and kept, none without large frames; given back when the workers start.
constexpr size_t ReaderLargeRoom(const Sizes& s) {
  return HasLargeFrames(s) ? LargeRoomBytes(FqueuePrefixSize + s.largest_payload) : 0;
}

// On one thread, the renderer: its own bytes and the scratch of the largest
// payload, which it keeps (kKeptPayload).
constexpr size_t OneThreadRenderer(const Sizes& s) {
  return kRendererOwnBytes + RenderScratch(s.largest_payload);
}

// The pipeline's own records: one for each slot and each large room (its
// text's Output), and the jobs' handles in the pool; at most kRecordBytes
// each (checked in pipeline.cc).
constexpr size_t kRecordBytes = 1 << 10;
constexpr size_t Records(const Sizes& s) {
  return (SlotCount(s.workers) + 2 * static_cast<size_t>(s.workers) + 1) * kRecordBytes;
}

// The output buffer, and what its sink holds (a terminal's filter).
constexpr size_t OutputBuffer(const Sizes& s) { return s.output + s.sink; }

// The heap a run holds at most on one thread.
constexpr size_t OneThread(const Sizes& s) {
  return ReaderRoom(s) + ReaderLargeRoom(s) + OneThreadRenderer(s) + OutputBuffer(s);
}

// The heap a run holds at most once the workers have started: the reader
// gives back its large room and its renderer's scratch before, and its room
// once the first slot has its bytes.
constexpr size_t WithWorkers(const Sizes& s) {
  return Slots(s) + LargeTextRooms(s) + LargeRooms(s) + Renderers(s) + ReaderRoom(s) + Records(s) +
         OutputBuffer(s);
}

// The heap a run holds at most: on one thread, and once the workers start
// (none: the run stays on one thread).
constexpr size_t Run(const Sizes& s) {
  return s.workers == 0 ? OneThread(s) : std::max(OneThread(s), WithWorkers(s));
}

// The command's figure, 8 workers and frames of up to 10 MiB: on one
// thread, 256 KiB of room, 12 MiB of large room, 34.5 MiB for the renderer
// (a 10 MiB payload's outline at its densest, 32.1 MiB, 2.2 MiB of fixed
// scratch and 256 KiB of its own) and 1 MiB of output: 47.7 MiB. With
// workers, 22.5 MiB of slots, 32 MiB of large text rooms, 96 MiB of large
// rooms (a 10 MiB frame costs 46.5 MiB at most: its room of 12 MiB and a
// renderer as above; an array of numbers about its room and 0.4 MiB), 8 x 3.3 MiB
// of workers' renderers (a 256 KiB payload's scratch: 0.8 MiB of outline,
// 2.2 MiB fixed) and the listing's thread's 0.4 MiB (its fixed part
// after no payload: its stack of open containers), the reader's 256 KiB
// room, 35 KiB of records and 1 MiB of output: 178.5 MiB, and a
// terminal's filter 4 MiB more.
static_assert(Slots(Sizes{}) == 18 * ((256 << 10) + (1 << 20)));
static_assert(LargeTextRooms(Sizes{}) == 32 << 20 && LargeRooms(Sizes{}) == 96 << 20);
static_assert(LargeCost(kMaxMessageSize) > (46 << 20) && LargeCost(kMaxMessageSize) <= (47 << 20));
static_assert(kMaxMessageSize <= kKeptPayload);
static_assert(OneThread(Sizes{}) > (47 << 20) && OneThread(Sizes{}) <= (48 << 20));
static_assert(Run(Sizes{}) > (178 << 20) && Run(Sizes{}) <= (179 << 20));

}  // namespace bounds
}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_BOUNDS_H_
