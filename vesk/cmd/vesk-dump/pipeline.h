#ifndef VESK_CMD_VESK_DUMP_PIPELINE_H_
#define VESK_CMD_VESK_DUMP_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/bounds.h"
#include "vesk/cmd/vesk-dump/json/parallel.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/policy.h"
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
  // goes to a large room of its own. At least 256.
  size_t input_room = kInputRoom;
  // Frames a slot holds at most, whatever their size.
  size_t slot_frames = kSlotFrames;
  // Bytes of rendered text a slot holds before its worker hands a piece to
  // the writer and waits for it to be written. At least 256.
  size_t text_room = kTextRoom;
  // The same for the text of a frame in a large room.
  size_t large_text_room = kLargeTextRoom;
  // Bytes that the frames in large rooms cost at once (bounds::LargeCost:
  // a frame's bytes and its rendering's scratch); one frame always gets in.
  size_t large_budget = kLargeBudget;
  // Called by a worker before it renders a slot, with the slot's sequence
  // number (to delay it, say); an exception thrown here counts as a
  // failure of the slot's first frame.
  std::function<void(uint64_t seq)> before_render;
  // Payloads that render on the pool's free threads too (json/parallel.h):
  // the worker that renders one hands tasks to them.
  json::ParallelTuning parallel{.from = policy::kSplitFrom};
};

// Where the pipeline takes over a listing: the frames still to come are
// `held` (read already), those in `buffered` (bytes already read from the
// file) and then those in the file.
struct PipelineStart {
  File* file = nullptr;
  // The frame already read, listed first, its payload rendered where it
  // lies (it stays valid until Run returns).
  std::string_view held;
  std::string_view buffered;
  // The file offset of the held frame; offsets are shown as 0 when the file
  // has no positions (a pipe, a FIFO).
  bool has_positions = true;
  int64_t offset = 0;
  int64_t count = 0;  // frames listed before
  int64_t limit = 0;  // the listing's limit; 0 or negative: none
  bool pretty = true;
};

// How the listing went on the pipeline.
struct PipelineResult {
  int64_t count = 0;  // frames listed in all, those before included
  Error read_error;   // as ListingResult's
  int64_t error_offset = 0;
};

// The parallel listing: a reader (the calling thread), up to `workers`
// jobs that render slots and one writer job on the run's pool of threads,
// over a fixed ring of slots. See pipeline.cc for how they meet.
class Pipeline {
 public:
  // `pool` outlives the pipeline; its threads help with large payloads
  // too.
  Pipeline(Output& out, const PipelineTuning& tuning, threads::Pool& pool);
  // Stops whatever still runs, from any state, and waits for its jobs.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Makes the slots and the renderers, starts the pool's threads for up to
  // `workers` workers and the writer, and posts the writer. False when the
  // pool has too few threads for a worker and the writer, or too little
  // memory: then nothing runs, and the listing goes on without the
  // pipeline.
  bool Start(int workers);
  int workers() const { return workers_; }

  // Lists the rest of the file. Returns once every frame read has been
  // written (or the listing stopped) and the threads are joined. The first
  // failure of any thread (an allocation, any exception) is thrown here,
  // after the complete blocks before it were handed to `out`; a failed
  // write stops the listing and is left in out.error().
  PipelineResult Run(const PipelineStart& start);

  // The heap a run on the pipeline holds at most (bounds.h), with these
  // sizes and workers, frames of at most `largest_payload` bytes and an
  // output buffer of `output` bytes.
  static size_t MemoryBound(const PipelineTuning& tuning, int workers,
                            size_t largest_payload = kMaxMessageSize,
                            size_t output = Output::kDefaultCapacity);

 private:
  struct Slot;
  class HandOff;

  // Whether a slot waits that no worker running is free to take, and
  // another worker may run. REQUIRES: mu_ held.
  bool NeedsWorker() const;
  // Posts a job that renders slots; `draining_` counts it already. A
  // failure to post it stops the pipeline.
  void PostDrain() noexcept;
  // A job: renders the oldest slots not yet taken, until none is left.
  void Drain() noexcept;
  // The writer's job: WriteSlots, then the pipeline stops.
  void WriterLoop() noexcept;
  // Writes the slots in order until every one handed over is written, the
  // pipeline stops, a slot failed, or a write did.
  void WriteSlots();
  // Renders the slot's frames; a failure is kept on the slot.
  void Render(Slot& s, size_t renderer) noexcept;
  // A worker's renderer.
  std::unique_ptr<JsonRenderer> NewRenderer();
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
  bool pretty_ = true;
  int workers_ = 0;  // set before any job is posted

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
  // stops the pipeline. The reader's own comes after every slot it handed
  // over, and Run keeps it aside until then.
  threads::Failure failure_{[this] { Stop(); }};
  std::vector<size_t> free_large_;  // large rooms not in use
  size_t large_held_ = 0;           // bounds::LargeCost of the frames in large rooms
  // The workers' renderers, one for each worker running; a worker takes
  // one when it starts and gives it back when it ends.
  std::vector<std::unique_ptr<JsonRenderer>> renderers_;
  std::vector<size_t> free_renderers_;

  std::vector<std::unique_ptr<Slot>> slots_;
  // The slots' text, from their workers to the writer in slot order; made
  // with the slots, and stopped with the pipeline, with its first failure.
  std::unique_ptr<threads::InOrder> text_;
  struct LargeRoom;
  std::vector<std::unique_ptr<LargeRoom>> large_;
};

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_PIPELINE_H_
