#ifndef VESK_CMD_VESK_DUMP_PIPELINE_H_
#define VESK_CMD_VESK_DUMP_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/bounds.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/threads/failure.h"
#include "vesk/cmd/vesk-dump/threads/in_order.h"
#include "vesk/cmd/vesk-dump/threads/pool.h"
#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk::dump {

// The sizes of the pipeline's rooms. The command uses the defaults; tests
// make them small so that a few frames fill a slot.
struct PipelineTuning {
  // Bytes of frames a slot's input room holds: a frame larger than this
  // goes to a large room of its own. At least kMinRoom.
  size_t input_room = kInputRoom;
  // Frames a slot holds at most, whatever their size.
  size_t slot_frames = kSlotFrames;
  // Bytes of rendered text a slot holds before its worker hands a piece to
  // the writer and waits for it to be written. At least kMinRoom.
  size_t text_room = kTextRoom;
  // The same for the text of a frame in a large room.
  size_t large_text_room = kLargeTextRoom;
  // Bytes that the frames in large rooms cost at once (bounds::LargeCost:
  // a frame's bytes and its rendering's scratch); one frame always gets in.
  size_t large_budget = kLargeBudget;
  // Called by a worker before it renders a slot, with the slot's sequence
  // number and the numbers of its first frame and past its last (to delay
  // it, say); an exception thrown here counts as a failure of the slot's
  // first frame.
  std::function<void(uint64_t seq, int64_t first, int64_t end)> before_render;
};

// The smallest sizes of the rooms: a frame's prefix and a block line fit a
// slot's input room and its text rooms.
inline constexpr size_t kMinRoom = 256;

// `tuning` with every size within its bounds: each room at least kMinRoom,
// and a slot of one frame at least. The reader and the pipeline take their
// sizes through it, so that no size a caller gives can make them write out
// of their rooms.
PipelineTuning Bounded(PipelineTuning tuning);

// How a listing ended before the reader's end: the frames listed, and a
// read error (other than the end of the file) at the frame at
// error_offset.
struct ListingEnd {
  int64_t count = 0;
  Error read_error;
  int64_t error_offset = 0;
};

// The listing's workers: up to `workers` jobs that render slots and one
// writer job on the run's pool of threads, over a fixed ring of slots that
// the listing's reader (listing.cc, the calling thread) fills. See
// pipeline.cc for how they meet. Every method but the constructor,
// MemoryBound and the destructor is the reader's.
class Pipeline {
 public:
  // `pool` outlives the pipeline; the sizes are Bounded(tuning). `file` is
  // the file the reader reads when it has positions, null when it has none
  // (a pipe, whose frames all show offset 0): a worker reads the rest of a
  // large frame from it at its offset (AddLarge).
  Pipeline(Output& out, const PipelineTuning& tuning, threads::Pool& pool, bool pretty,
           File* file = nullptr);
  // Stops whatever still runs, from any state, and waits for its jobs.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Makes the slots and the renderers, starts the pool's threads for up to
  // `workers` workers and the writer, posts the writer and opens the first
  // slot. False when the pool has too few threads for a worker and the
  // writer, or too little memory: then nothing runs, and the listing goes
  // on without the pipeline.
  bool Start(int workers);
  int workers() const { return workers_; }

  // The open slot's input room, PipelineTuning::input_room bytes, into
  // which the reader reads the file and where it cuts frames.
  char* room() const;
  // Adds the frame numbered `number`, whole in the room at `begin`,
  // `length` bytes from its prefix on, to the open slot: the frames of a
  // slot lie back to back, and its worker cuts them again; `offset` is the
  // first one's in the file. REQUIRES: !full().
  void Add(int64_t offset, size_t begin, size_t length, int64_t number);
  // Whether the open slot holds as many frames as a slot may: Next hands
  // it over.
  bool full() const;
  // Hands the open slot over, if it holds a frame, and opens the next, into
  // whose room `tail` (the bytes not cut yet, in the old room) moves.
  // False once stopped.
  bool Next(std::string_view tail);
  // Before a read of the file, which may wait: Next(tail), and the writer
  // writes the output out once every slot before is written. False once
  // stopped.
  bool BeforeRead(std::string_view tail);

  // A frame of `bytes` bytes, larger than a slot's input room: waits until
  // a large room is free, and what the large rooms keep, with the bytes this
  // frame needs more, fits the budget (idle rooms give back what they keep
  // as far as it must), or no other room is in flight; returns the room's
  // bytes, kept from the frames before when they are enough, into which the
  // reader reads the frame whole. Null once stopped. The open slot must
  // hold no frame.
  char* OpenLarge(size_t bytes);
  // The frame in the large room (`length` bytes, at `offset` in the file)
  // goes as a slot of its own, once the scratch of its rendering fits the
  // budget as OpenLarge's bytes do: `scratch`, the renderer's own bytes and
  // JsonScratchBytes of its payload's size (0 when it is not rendered),
  // which the worker that takes it brings down to what the payload's own
  // bytes need (JsonRenderer::ScratchFor) before it renders, so that the reader
  // does not count them. When
  // `read_from` is past the room's first bytes, the reader read only those:
  // the worker reads the rest from the file (the pipeline's), at `read_at`,
  // into the room from `read_from` on, before it renders; a read that fails
  // or ends short ends the listing before the frame (Finish). False once
  // stopped.
  bool AddLarge(int64_t offset, size_t length, int64_t number, size_t scratch, int64_t read_at = 0,
                size_t read_from = 0);
  // The reader hands over nothing more: hands over the open slot, waits
  // until every slot handed over is written (or the listing stopped) and
  // the jobs have ended. Then throws the first failure of any thread, the
  // reader's own (`reader_failure`) coming after every slot it handed
  // over; a failed write stops the listing and is left in out.error(). A
  // frame that its worker could not read ends the listing before it: how
  // is returned (the frames listed, and a read error other than the end of
  // the file), and anything the reader met after it counts for nothing.
  [[nodiscard]] std::optional<ListingEnd> Finish(std::exception_ptr reader_failure);

  // The heap a run holds at most (bounds.h), with these sizes and
  // `workers` (0: on one thread), frames of at most `largest_payload`
  // bytes, an output buffer of `output` bytes and a sink that holds `sink`.
  static size_t MemoryBound(const PipelineTuning& tuning, int workers,
                            size_t largest_payload = kMaxMessageSize,
                            size_t output = Output::kDefaultCapacity, size_t sink = 0);

 private:
  struct Slot;
  class HandOff;
  struct LargeRoom;

  // Whether a slot waits that no worker running is free to take, and
  // another worker may run. REQUIRES: mu_ held.
  bool NeedsWorker() const;
  // The pool's job that renders slots, and the writer's.
  static void DrainJob(void* pipeline);
  static void WriterJob(void* pipeline);
  // A job: renders the oldest slots not yet taken, until none is left.
  void Drain() noexcept;
  // The writer's job: WriteSlots, then the pipeline stops.
  void WriterLoop() noexcept;
  // Writes the slots in order until every one handed over is written, the
  // pipeline stops, a slot failed, or a write did.
  void WriteSlots();
  // Renders the slot's frames; a failure is kept on the slot.
  void Render(Slot& s, size_t renderer) noexcept;
  // Reads the rest of a large frame's bytes that the reader left to the
  // worker; false, with the slot ended, when the file gave fewer.
  bool ReadRest(Slot& s);
  // A worker's renderer.
  std::unique_ptr<JsonRenderer> NewRenderer();
  // Hands the open slot over: a worker takes it, the writer writes it.
  void Submit();
  // Opens the slot with sequence filled_ once it is free; false once
  // stopped.
  bool Acquire();
  // Makes what the large rooms keep, `grow` bytes more, fit the budget:
  // idle rooms but `keep` give back what they keep, then it waits for a
  // room in flight to be written, unless `keep` is the only one. False
  // once stopped. REQUIRES: `lock` holds mu_.
  bool MakeRoomFor(size_t grow, const LargeRoom& keep, std::unique_lock<std::mutex>& lock);
  // Keeps the first failure and stops every job.
  void Fail(std::exception_ptr failure);
  void Stop();
  // Waits for the writer to write what was handed over, then stops the
  // workers and waits for them.
  void Join();

  Slot& SlotAt(uint64_t seq) { return *slots_[seq % slots_.size()]; }

  Output& out_;
  const PipelineTuning tuning_;
  threads::Pool& pool_;
  const bool pretty_;
  File* const file_;
  int workers_ = 0;  // set before any job is posted
  // The reader's: the slot it fills, and the large room it reads into.
  Slot* open_ = nullptr;
  size_t open_large_ = SIZE_MAX;
  uint64_t last_flush_request_ = UINT64_MAX;

  // mu_ guards every field below it, and the fields of each slot that its
  // comment names. Three waits: the reader for a free slot or large room
  // (free_cv_), the writer for a slot handed over or a flush to do
  // (ready_cv_), and Join for the jobs to end (done_cv_). The slots' text
  // goes to the writer in order through text_, with waits of its own.
  std::mutex mu_;
  std::condition_variable free_cv_;
  std::condition_variable ready_cv_;
  std::condition_variable done_cv_;
  // Sequence numbers of slots: written_ <= taken_ <= filled_ <=
  // written_ + slots. Slot seq lives in slots_[seq % slots].
  uint64_t filled_ = 0;   // handed over by the reader
  uint64_t taken_ = 0;    // taken by a worker
  uint64_t written_ = 0;  // written and free again
  // The reader is about to read the file: write the output out once every
  // slot before flush_through_ is written.
  bool flush_requested_ = false;
  uint64_t flush_through_ = 0;
  bool finishing_ = false;  // the reader hands over nothing more
  // The jobs: workers posted and not yet ended (at most workers_), and
  // whether the writer runs.
  int draining_ = 0;
  int rendering_ = 0;  // of those, rendering a slot
  bool writing_ = false;
  // Who sleeps, so that no one is woken for nothing.
  bool writer_waits_ = false;
  bool reader_waits_ = false;
  bool stop_ = false;
  // The first failure of a job or of a slot's rendering (in slot order:
  // the writer keeps a slot's once the blocks before it are written); it
  // stops the pipeline.
  threads::Failure failure_{[this] { Stop(); }};
  size_t large_busy_ = 0;  // large rooms open or in flight
  // The writer met a slot whose frame its worker could not read.
  bool ended_ = false;
  ListingEnd end_;
  size_t kept_ = 0;  // LargeRoom::held() of every large room
  // The workers' renderers, one for each worker running; a worker takes
  // one when it starts and gives it back when it ends.
  std::vector<std::unique_ptr<JsonRenderer>> renderers_;
  std::vector<size_t> free_renderers_;

  std::vector<std::unique_ptr<Slot>> slots_;
  // The slots' text, from their workers to the writer in slot order; made
  // with the slots, and stopped with the pipeline, with its first failure.
  std::unique_ptr<threads::InOrder> text_;
  std::vector<std::unique_ptr<LargeRoom>> large_;
};

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_PIPELINE_H_
