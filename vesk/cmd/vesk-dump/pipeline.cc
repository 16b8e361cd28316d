#include "vesk/cmd/vesk-dump/pipeline.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "vesk/cmd/vesk-dump/huge_pages.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/report.h"
#include "vesk/cmd/vesk-dump/threads/in_order.h"
#include "vesk/io/frame.h"

// How the listing runs on several threads.
//
// The listing's reader (listing.cc) is the one loop that reads the file and
// cuts its frames, on one thread or with workers. Once the workers start,
// the frames it cuts go into the pipeline's ring of S = 2 x workers + 2
// slots, made once when it starts. A slot has an input room (frames as they
// lie in the file, whole ones back to back, which its worker cuts again) and
// a text room (their rendered blocks). Slot number seq lives at slots_[seq % S], and three
// counters say where each thread is: written_ <= taken_ <= filled_ <=
// written_ + S.
//
//   reader (the calling thread): reads the file into the open slot's input
//     room in large reads and cuts frames in place (Add), with the offsets
//     the file gives. A frame cut short by the end of the room moves once,
//     to the start of the next slot (Next); a frame larger than the room
//     goes to a large room of its own (OpenLarge: one of `workers`, with a
//     text room and a renderer of its own; what the large rooms keep from
//     frame to frame, their bytes and their renderers' scratch, is at most
//     large_budget, or one frame's; on a regular file the worker reads the
//     frame's bytes past the first ones itself). The slot is handed over
//     when its room is full or it holds slot_frames frames, and before
//     every read of the file that could wait
//     (BeforeRead), after which the writer writes the output out. When no
//     slot is free the reader waits: that is the bound.
//   workers: jobs on the run's pool (threads/pool.h), at most `workers` at
//     once; each takes the oldest slot not yet taken and renders its
//     blocks into the slot's text room, until no slot is left, and its
//     thread goes back to the pool. A large frame renders on the worker
//     that takes it. When the room is full mid-slot (a rendering larger
//     than the room), the worker hands the piece to the writer and waits
//     for it to be written; so any rendering, however large, streams
//     through a bounded room.
//   writer: a job on the pool for the whole run; takes slots strictly in
//     sequence, writes their pieces and then their text to the output, and
//     frees the slot for the reader.
//
// Memory is therefore a sum of rooms, fixed by the sizes when the
// pipeline starts, whatever the speed of the file or of the output: the
// slots, one text room per large room, what the large rooms keep (held to
// large_budget, or one frame's bytes and scratch), the workers' renderers
// with the scratch each keeps (that of a slot's payloads) and the output
// buffer. bounds.h holds the formula, term by term;
// MemoryBound() computes it.
//
// Wakes. Waking a sleeping thread costs its waker a system call, and on
// virtual machines a lot more (about 200 us here), so a thread is woken
// only when it sleeps for the event at hand: a worker is posted when a slot
// waits that no running worker is free to take (a worker that takes a slot
// and sees more posts the next, so the cost leaves the reader), the writer
// is woken when the slot it waits for is rendered or has a piece or when it
// must flush, the reader when it waits for a free slot.
//
// Failures. Nothing that runs once the pipeline has started allocates but
// the large rooms' bytes, which the reader makes (OpenLarge), and the
// renderers' scratch; posting a job does not (threads/pool.h). A failure
// while a slot is rendered (an allocation, any exception) is kept on the
// slot, with the slot's text cut back to its last complete block; the
// writer, when it reaches that slot, writes the complete blocks, keeps the
// failure and stops the pipeline. A failure of the reader comes after every
// slot it handed over. A failure of the writer's own, and a failed write,
// stop the pipeline at once, between blocks. Finish() waits for every job
// and then throws the first failure on the calling thread.

namespace vesk::dump {

namespace {

// A slot's text at least this large is written without a copy into the
// output buffer.
constexpr size_t kWriteThrough = 64 << 10;
}  // namespace

PipelineTuning Bounded(PipelineTuning t) {
  t.input_room = std::max(t.input_room, kMinRoom);
  t.slot_frames = std::max<size_t>(t.slot_frames, 1);
  t.text_room = std::max(t.text_room, kMinRoom);
  t.large_text_room = std::max(t.large_text_room, kMinRoom);
  return t;
}

// Hands a slot's text to the writer when the slot's room is full, and waits
// until it has been written.
class Pipeline::HandOff final : public Sink {
 public:
  HandOff(Pipeline& p, Slot* s) : p_(p), s_(s) {}
  Error Write(std::string_view data) override;
  // The slot whose text goes through; set before the slot is handed over.
  void Attach(Slot* s) { s_ = s; }

 private:
  Pipeline& p_;
  Slot* s_;
};

struct Pipeline::Slot {
  Slot(Pipeline& p, const PipelineTuning& t)
      : input(new char[t.input_room]), hand_off(p, this), text(hand_off, t.text_room) {}

  // Made once.
  const std::unique_ptr<char[]> input;
  // Set by the reader before it hands the slot over; read by its worker.
  uint64_t seq = 0;
  const char* data = nullptr;  // input.get(), or a large room's
  size_t count = 0;            // frames in `frames`
  // The frames, whole, back to back in data[begin, end): the first at
  // first_offset in the file, numbered first_number; the worker cuts them
  // again where the reader did.
  size_t begin = 0;
  size_t end = 0;
  int64_t first_offset = 0;
  int64_t first_number = 0;
  size_t large = SIZE_MAX;  // the large room it holds, if any
  Output* out = nullptr;    // &text, or the large room's
  // Written by its worker; read by the writer once handed to it.
  HandOff hand_off;
  Output text;
  // A large frame whose worker reads the rest of its bytes from the file
  // (read_len of them, at read_at, into data + read_begin); 0: none.
  int64_t read_at = 0;
  size_t read_begin = 0;
  size_t read_len = 0;
  // Written by its worker before it finishes the slot's text (text_),
  // read by the writer after it.
  std::exception_ptr failure;  // the listing stops after this slot's text
  // The file ended before its frame, or reading it failed (`end_error`):
  // the listing ends before this slot.
  bool ended = false;
  Error end_error;
};

// A frame larger than a slot's input room: its bytes, the renderer that
// renders it, and the room for its text. What the room holds is kept from
// frame to frame, charged to the budget (kept_) until it is given back.
struct Pipeline::LargeRoom {
  explicit LargeRoom(Pipeline& p) : hand_off(p, nullptr) {}
  // The bytes the budget is charged for this room: its data's and its
  // renderer's (its own and the scratch it may keep).
  size_t held() const { return capacity + scratch; }

  // Guarded by mu_ but for the memory they describe, which only the room's
  // owner of the moment touches: the reader while it is open, its worker
  // and then the writer once handed over.
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t scratch = 0;                      // at least what `renderer` holds
  size_t kept_scratch = 0;                 // of that, what it may keep from the frames before
  bool busy = false;                       // open, or handed over and not yet written
  std::unique_ptr<JsonRenderer> renderer;  // made by the first worker that renders with it
  HandOff hand_off;
  std::unique_ptr<Output> text;  // made when first used
};

Error Pipeline::HandOff::Write(std::string_view data) {
  if (p_.text_->HandOver(s_->seq, data)) return Error();
  // Stopped: by a failure elsewhere, which ends this slot too, or by a
  // failed write of the output.
  if (std::exception_ptr why = p_.text_->why()) std::rethrow_exception(why);
  return p_.out_.error();
}

size_t Pipeline::MemoryBound(const PipelineTuning& tuning, int workers, size_t largest_payload,
                             size_t output, size_t sink) {
  const PipelineTuning t = Bounded(tuning);
  return bounds::Run(bounds::Sizes{.input_room = t.input_room,
                                   .text_room = t.text_room,
                                   .large_text_room = t.large_text_room,
                                   .large_budget = t.large_budget,
                                   .workers = workers,
                                   .largest_payload = largest_payload,
                                   .output = output,
                                   .sink = sink});
}

Pipeline::Pipeline(Output& out, const PipelineTuning& tuning, threads::Pool& pool, bool pretty,
                   File* file)
    : out_(out), tuning_(Bounded(tuning)), pool_(pool), pretty_(pretty), file_(file) {}

Pipeline::~Pipeline() {
  Stop();
  Join();
}

bool Pipeline::Start(int workers) {
  // The records that bounds::Records counts, with their handles in the
  // pipeline's lists of them.
  static_assert(sizeof(Slot) + 2 * sizeof(void*) <= bounds::kRecordBytes);
  static_assert(sizeof(LargeRoom) + sizeof(Output) + 2 * sizeof(void*) <= bounds::kRecordBytes);
  // A thread for each worker and the writer, and a place in the pool's
  // queue for each of their jobs: posting one never fails.
  const int threads = pool_.Start(std::min(workers + 1, pool_.max_threads()));
  if (threads < 2) return false;
  workers = std::min(workers, threads - 1);
  try {
    const size_t n = bounds::SlotCount(workers);
    slots_.reserve(n);
    for (size_t i = 0; i < n; ++i) slots_.push_back(std::make_unique<Slot>(*this, tuning_));
    for (int i = 0; i < workers; ++i) large_.push_back(std::make_unique<LargeRoom>(*this));
    for (int i = 0; i < workers; ++i) renderers_.push_back(NewRenderer());
    free_renderers_.reserve(renderers_.size());
    for (size_t i = renderers_.size(); i-- > 0;) free_renderers_.push_back(i);
    text_ = std::make_unique<threads::InOrder>(n);
  } catch (const std::bad_alloc&) {
    // Too little memory for the slots: the listing stays on one thread.
    return false;
  }
  workers_ = workers;
  writing_ = true;
  if (!pool_.Post({WriterJob, this})) {
    writing_ = false;
    return false;
  }
  // Every bound of the comment at the top, as made.
  assert(slots_.size() == bounds::SlotCount(workers) &&
         large_.size() == static_cast<size_t>(workers));
  assert(slots_.front()->text.capacity() == tuning_.text_room);
  return Acquire();
}

std::unique_ptr<JsonRenderer> Pipeline::NewRenderer() {
  auto r = std::make_unique<JsonRenderer>();
  // A slot's payloads fit its input room; a large frame renders with its
  // room's renderer (bounds.h counts it with the room).
  r->SetKeptPayload(tuning_.input_room);
  return r;
}

void Pipeline::DrainJob(void* pipeline) { static_cast<Pipeline*>(pipeline)->Drain(); }
void Pipeline::WriterJob(void* pipeline) { static_cast<Pipeline*>(pipeline)->WriterLoop(); }

void Pipeline::Fail(std::exception_ptr failure) {
  // The first stops the pipeline (failure_'s on_first).
  failure_.Keep(failure);
}

void Pipeline::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  if (text_) text_->Stop(failure_.first());
  free_cv_.notify_all();
  ready_cv_.notify_all();
}

void Pipeline::Join() {
  std::unique_lock<std::mutex> lock(mu_);
  finishing_ = true;
  ready_cv_.notify_all();
  done_cv_.wait(lock, [&] { return !writing_; });
  // Everything handed over is written, or the listing stopped: the workers
  // have nothing left to do.
  lock.unlock();
  Stop();
  lock.lock();
  done_cv_.wait(lock, [&] { return draining_ == 0; });
}

bool Pipeline::NeedsWorker() const {
  return draining_ < workers_ && filled_ - taken_ > static_cast<uint64_t>(draining_ - rendering_);
}

void Pipeline::Drain() noexcept {
  std::unique_lock<std::mutex> lock(mu_);
  // One renderer for each worker that may run: never none left.
  const size_t renderer = free_renderers_.back();
  free_renderers_.pop_back();
  while (!stop_ && taken_ < filled_) {
    Slot& s = SlotAt(taken_++);
    ++rendering_;
    // More work than the workers free to take it: this one posts another
    // (see Wakes). The pool's queue has a place for every worker's job.
    if (NeedsWorker() && pool_.Post({DrainJob, this})) ++draining_;
    lock.unlock();
    Render(s, renderer);
    lock.lock();
    --rendering_;
  }
  // The reader hands a slot over under the same lock: it sees this worker
  // gone, and posts another.
  free_renderers_.push_back(renderer);
  if (--draining_ == 0) done_cv_.notify_all();
}

bool Pipeline::ReadRest(Slot& s) {
  char* const into = large_[s.large]->data.get() + s.read_begin;
  size_t got = 0;
  while (got < s.read_len) {
    size_t k = 0;
    Error err =
        file_->ReadAt(s.read_at + static_cast<int64_t>(got), into + got, s.read_len - got, &k);
    if (err) {
      // The file was cut short since the reader saw its size: the listing
      // ends before the frame, as it does at any frame cut short.
      s.ended = true;
      if (err != ErrEOF()) s.end_error = err;
      return false;
    }
    got += k;
  }
  return true;
}

void Pipeline::Render(Slot& s, size_t worker) noexcept {
  std::unique_ptr<JsonRenderer>& renderer = renderers_[worker];
  std::exception_ptr failure;
  try {
    if (tuning_.before_render) {
      tuning_.before_render(s.seq, s.first_number, s.first_number + static_cast<int64_t>(s.count));
    }
    if (s.read_len > 0 && !ReadRest(s)) {
      text_->Finish(s.seq, std::string_view());
      return;
    }
    // A renderer that saw a failure is made afresh before it renders again.
    if (!renderer) renderer = NewRenderer();
    // A large frame renders with its room's renderer, whose scratch the
    // room keeps for the next one.
    std::unique_ptr<JsonRenderer>* own = &renderer;
    if (s.large != SIZE_MAX && pretty_) {
      LargeRoom& lr = *large_[s.large];
      own = &lr.renderer;
      if (!*own) *own = std::make_unique<JsonRenderer>();
      // The room was charged its payload's densest scratch; the payload's
      // own bytes say what it needs (measured once: the rendering takes the
      // measure), and the rest goes back to the budget.
      const size_t need = (*own)->ScratchFor(std::string_view(s.data + s.begin + FqueuePrefixSize,
                                                              s.end - s.begin - FqueuePrefixSize));
      std::lock_guard<std::mutex> lock(mu_);
      const size_t keep = std::max(lr.kept_scratch, need);
      if (keep < lr.scratch) {
        kept_ -= lr.scratch - keep;
        lr.scratch = keep;
        if (reader_waits_) free_cv_.notify_one();
      }
    }
    Output& text = *s.out;
    const char* const first = s.data + s.begin;
    const char* p = first;
    for (size_t k = 0; k < s.count && text.error().ok(); ++k) {
      const FrameCut f = CutFrame(p, static_cast<size_t>(s.data + s.end - p));
      assert(f.whole);
      const int64_t offset = file_ ? s.first_offset + (p - first) : 0;
      AppendBlock(text, **own, pretty_, s.first_number + static_cast<int64_t>(k), offset, f.length,
                  std::string_view(p + FqueuePrefixSize, f.len));
      text.MarkBlockEnd();
      p += f.length;
    }
  } catch (...) {
    failure = std::current_exception();
    s.out->DropAfterMark();
    renderer.reset();
    if (s.large != SIZE_MAX) large_[s.large]->renderer.reset();
  }
  s.failure = failure;
  text_->Finish(s.seq, s.out->Buffered());
}

void Pipeline::WriterLoop() noexcept {
  try {
    WriteSlots();
  } catch (...) {
    Fail(std::current_exception());
  }
  Stop();
  std::lock_guard<std::mutex> lock(mu_);
  writing_ = false;
  done_cv_.notify_all();
}

void Pipeline::WriteSlots() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stop_) return;
    if (flush_requested_ && written_ >= flush_through_) {
      flush_requested_ = false;
      lock.unlock();
      out_.Flush();
      lock.lock();
    } else if (written_ == filled_) {
      if (finishing_) return;
      writer_waits_ = true;
      ready_cv_.wait(lock);
      writer_waits_ = false;
      continue;
    } else {
      Slot& s = SlotAt(written_);
      lock.unlock();
      // Its pieces as they come, then the rest.
      const bool whole = text_->Take(s.seq, [&](std::string_view text, bool last) {
        if (!last || text.size() >= kWriteThrough) {
          out_.WriteThrough(text);
        } else {
          out_.Append(text);
        }
      });
      if (!whole) return;  // stopped
      out_.MarkBlockEnd();
      if (s.ended) {
        // The listing ends before this slot's frame.
        std::lock_guard<std::mutex> relock(mu_);
        ended_ = true;
        end_.count = s.first_number - 1;
        end_.read_error = s.end_error;
        end_.error_offset = s.first_offset;
        return;
      }
      if (s.failure) {
        // The listing ends after this slot's complete blocks.
        failure_.Keep(s.failure);
        return;
      }
      lock.lock();
      if (s.large != SIZE_MAX) {
        // The room is free again, with what it holds: the next large frame
        // uses it.
        large_[s.large]->busy = false;
        --large_busy_;
      }
      s.large = SIZE_MAX;
      ++written_;
      if (reader_waits_) free_cv_.notify_one();
    }
    if (!out_.error().ok()) return;
  }
}

// The reader's side.

char* Pipeline::room() const { return open_->input.get(); }

bool Pipeline::Acquire() {
  std::unique_lock<std::mutex> lock(mu_);
  reader_waits_ = true;
  free_cv_.wait(lock, [&] { return filled_ - written_ < slots_.size() || stop_; });
  reader_waits_ = false;
  if (stop_) return false;
  Slot& n = SlotAt(filled_);
  n.seq = filled_;
  n.data = n.input.get();
  n.count = 0;
  n.begin = n.end = 0;
  n.first_offset = 0;
  n.first_number = 0;
  n.large = SIZE_MAX;
  n.out = &n.text;
  n.text.Reset();
  n.failure = nullptr;
  n.read_len = 0;
  n.ended = false;
  n.end_error = Error();
  text_->Open(n.seq);
  open_ = &n;
  return true;
}

void Pipeline::Submit() {
  bool post;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++filled_;
    if (writer_waits_) ready_cv_.notify_one();
    // A worker free to take the slot takes it; the reader posts one only
    // when none is.
    post = !stop_ && NeedsWorker();
    if (post) ++draining_;
  }
  if (post && !pool_.Post({DrainJob, this})) {
    // Not met: the queue has a place for every worker's job. A worker
    // running takes the slot.
    std::lock_guard<std::mutex> lock(mu_);
    if (--draining_ == 0) done_cv_.notify_all();
  }
  open_ = nullptr;
}

void Pipeline::Add(int64_t offset, size_t begin, size_t length, int64_t number) {
  Slot& s = *open_;
  if (s.count++ == 0) {
    s.first_number = number;
    s.first_offset = offset;
    s.begin = begin;
  }
  s.end = begin + length;
}

bool Pipeline::full() const { return open_->count == tuning_.slot_frames; }

bool Pipeline::Next(std::string_view tail) {
  if (open_->count == 0) {
    // Nothing to hand over: the tail moves to the room's start.
    if (!tail.empty()) std::memmove(open_->input.get(), tail.data(), tail.size());
    return true;
  }
  Submit();
  if (!Acquire()) return false;
  // The old slot's input stays as it is until its worker has rendered it.
  if (!tail.empty()) std::memcpy(open_->input.get(), tail.data(), tail.size());
  return true;
}

bool Pipeline::BeforeRead(std::string_view tail) {
  if (!Next(tail)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return false;
  if (filled_ != last_flush_request_) {
    last_flush_request_ = filled_;
    flush_through_ = filled_;
    flush_requested_ = true;
    // A writer that is behind flushes when it gets there; one that has
    // caught up sleeps, and is woken to flush now.
    if (writer_waits_ && written_ >= flush_through_) ready_cv_.notify_one();
  }
  return true;
}

bool Pipeline::MakeRoomFor(size_t grow, const LargeRoom& keep, std::unique_lock<std::mutex>& lock) {
  // Idle rooms give back what they keep, as far as the frame needs; then,
  // short of the budget still, the frame waits for a room in flight to be
  // written, unless none is: one always gets in.
  while (kept_ + grow > tuning_.large_budget && !stop_) {
    LargeRoom* idle = nullptr;
    for (const std::unique_ptr<LargeRoom>& r : large_) {
      if (!r->busy && r.get() != &keep && r->held() > 0) idle = r.get();
    }
    if (idle) {
      kept_ -= idle->held();
      idle->capacity = idle->scratch = idle->kept_scratch = 0;
      std::unique_ptr<char[]> data = std::move(idle->data);
      std::unique_ptr<JsonRenderer> renderer = std::move(idle->renderer);
      lock.unlock();
      data.reset();
      renderer.reset();
      lock.lock();
      continue;
    }
    if (large_busy_ == (keep.busy ? 1 : 0)) break;
    reader_waits_ = true;
    free_cv_.wait(lock);
    reader_waits_ = false;
  }
  return !stop_;
}

char* Pipeline::OpenLarge(size_t bytes) {
  assert(open_->count == 0 && open_large_ == SIZE_MAX);
  std::unique_lock<std::mutex> lock(mu_);
  reader_waits_ = true;
  free_cv_.wait(lock, [&] { return large_busy_ < large_.size() || stop_; });
  reader_waits_ = false;
  if (stop_) return nullptr;
  // A free room whose bytes are enough, the one that keeps the least; else
  // the free one that keeps the most bytes.
  size_t li = SIZE_MAX;
  for (size_t i = 0; i < large_.size(); ++i) {
    const LargeRoom& r = *large_[i];
    if (r.busy) continue;
    if (li == SIZE_MAX) {
      li = i;
      continue;
    }
    const LargeRoom& best = *large_[li];
    if (r.capacity >= bytes ? best.capacity < bytes || r.held() < best.held()
                            : best.capacity < bytes && r.capacity > best.capacity) {
      li = i;
    }
  }
  LargeRoom* const room = large_[li].get();
  const size_t want = bytes > room->capacity ? LargeRoomBytes(bytes) : room->capacity;
  if (!MakeRoomFor(want - room->capacity, *room, lock)) return nullptr;
  room->busy = true;
  ++large_busy_;
  open_large_ = li;
  lock.unlock();
  // The room is the reader's until it hands it over: its memory is made
  // without the lock.
  try {
    if (!room->text) room->text = std::make_unique<Output>(room->hand_off, tuning_.large_text_room);
    if (want > room->capacity) {
      // The old bytes go before the new ones are made; a failure leaves the
      // room with none.
      {
        std::lock_guard<std::mutex> relock(mu_);
        kept_ -= room->capacity;
        room->capacity = 0;
      }
      room->data.reset();
      room->data.reset(new char[want]);
      AdviseHugePages(room->data.get(), want);  // read into whole
      std::lock_guard<std::mutex> relock(mu_);
      room->capacity = want;
      kept_ += want;
    }
  } catch (...) {
    std::lock_guard<std::mutex> relock(mu_);
    room->busy = false;
    --large_busy_;
    open_large_ = SIZE_MAX;
    throw;
  }
  return room->data.get();
}

bool Pipeline::AddLarge(int64_t offset, size_t length, int64_t number, size_t scratch,
                        int64_t read_at, size_t read_from) {
  assert(open_->count == 0 && open_large_ != SIZE_MAX);
  LargeRoom& lr = *large_[open_large_];
  {
    // Its rendering's scratch, before a worker may take it.
    std::unique_lock<std::mutex> lock(mu_);
    const size_t grow = scratch > lr.scratch ? scratch - lr.scratch : 0;
    if (!MakeRoomFor(grow, lr, lock)) return false;
    lr.kept_scratch = lr.scratch;
    lr.scratch += grow;
    kept_ += grow;
  }
  Slot& s = *open_;
  s.large = open_large_;
  open_large_ = SIZE_MAX;
  s.data = lr.data.get();
  lr.text->Reset();
  lr.hand_off.Attach(&s);
  s.out = lr.text.get();
  s.first_number = number;
  s.first_offset = offset;
  s.begin = 0;
  s.end = length;
  s.count = 1;
  if (read_from > 0 && read_from < length) {
    s.read_at = read_at;
    s.read_begin = read_from;
    s.read_len = length - read_from;
  }
  Submit();
  return Acquire();
}

std::optional<ListingEnd> Pipeline::Finish(std::exception_ptr reader_failure) {
  if (open_ && open_->count > 0) Submit();
  Join();
  if (!out_.error().ok()) return std::nullopt;
  failure_.RethrowIfFailed();
  // A frame that a worker could not read ends the listing before anything
  // the reader met after it.
  if (ended_) return end_;
  if (reader_failure) std::rethrow_exception(reader_failure);
  return std::nullopt;
}

}  // namespace vesk::dump
