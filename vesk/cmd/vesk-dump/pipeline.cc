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
// The pipeline owns a ring of S = 2 x workers + 2 slots, made once when it
// starts. A slot has an input room (frames as they lie in the file), a table
// of the frames cut in it, and a text room (their rendered blocks). Slot
// number seq lives at slots_[seq % S], and three counters say where each
// thread is: written_ <= taken_ <= filled_ <= written_ + S.
//
//   reader (the calling thread): reads the file into the free slot's input
//     room in large reads and cuts frames in place, with the offsets the
//     file gives. A frame cut short by the end of the room moves once, to
//     the start of the next slot; a frame larger than the room goes to a
//     large room of its own (one of `workers`, with a text room of its
//     own; its bytes are made for the frame and given back once it is
//     written, and the frames in large rooms at once cost at most
//     large_budget, their bytes and their renderings' scratch, or are one
//     frame). The slot is handed over when its room or its table is full,
//     and before every read of the file that could wait, after which the
//     writer writes the output out. When no slot is free the reader waits:
//     that is the bound.
//   workers: jobs on the run's pool (threads/pool.h), at most `workers` at
//     once; each takes the oldest slot not yet taken and renders its
//     blocks into the slot's text room, until no slot is left, and its
//     thread goes back to the pool. A payload of at least
//     PipelineTuning::parallel.from bytes renders split on the pool's free
//     threads (json/parallel.h), one such payload at a time; another one
//     met meanwhile renders on its worker alone. When the room is full
//     mid-slot (a rendering larger than the room), the worker hands the
//     piece to the writer and waits for it to be written; so any
//     rendering, however large, streams through a bounded room.
//   writer: a job on the pool for the whole run; takes slots strictly in
//     sequence, writes their pieces and then their text to the output, and
//     frees the slot for the reader.
//
// Memory is therefore a sum of rooms, fixed by the sizes when the
// pipeline starts, whatever the speed of the file or of the output: the
// slots, one text room per large room, the large frames in flight (held to
// large_budget, or one frame, each with the scratch of its rendering), one
// payload split on the pool, the renderers with the scratch each keeps
// (that of a slot's payloads), the calling thread's reader and the output
// buffer. bounds.h holds the formula, term by term; MemoryBound()
// computes it.
//
// Wakes. Waking a sleeping thread costs its waker a system call, and on
// virtual machines a lot more (about 200 us here), so a thread is woken
// only when it sleeps for the event at hand: a worker is posted when a slot
// waits that no running worker is free to take (a worker that takes a slot
// and sees more posts the next, so the cost leaves the reader), the writer is woken when the slot
// it waits for is rendered or has a piece or when it must flush, the reader when it waits for a
// free slot.
//
// Failures. Each job's whole body runs inside one try. A failure while a
// slot is rendered (an allocation, any exception) is kept on the slot, with
// the slot's text cut back to its last complete block; the writer, when it
// reaches that slot, writes the complete blocks, keeps the failure and stops
// the pipeline. A failure of the reader comes after every slot it handed
// over. A failure anywhere else, and a failed write, stop the pipeline at
// once. Run() waits for every job and then throws the first failure on the
// calling thread.

namespace vesk::dump {

namespace {

// A slot's text at least this large is written without a copy into the
// output buffer.
constexpr size_t kWriteThrough = 64 << 10;
constexpr size_t kLargeRoomMax = kMaxMessageSize + FqueuePrefixSize;

struct FrameRef {
  int64_t offset;  // of the frame in the file
  uint32_t begin;  // of the payload in the slot's data
  uint32_t size;   // of the payload
};

static_assert(sizeof(FrameRef) == kFrameEntryBytes);

// A frame's begin and size fit a FrameRef.
static_assert(kLargeRoomMax <= UINT32_MAX);

}  // namespace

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
      : input(new char[t.input_room]),
        frames(new FrameRef[t.slot_frames]),
        hand_off(p, this),
        text(hand_off, t.text_room) {}

  // Made once.
  const std::unique_ptr<char[]> input;
  const std::unique_ptr<FrameRef[]> frames;
  // Set by the reader before it hands the slot over; read by its worker.
  uint64_t seq = 0;
  const char* data = nullptr;  // input.get(), or a large room's
  size_t count = 0;            // frames in `frames`
  int64_t first_number = 0;    // of frames[0]
  size_t large = SIZE_MAX;     // the large room it holds, if any
  Output* out = nullptr;       // &text, or the large room's
  // Written by its worker; read by the writer once handed to it.
  HandOff hand_off;
  Output text;
  // Written by its worker before it finishes the slot's text (text_),
  // read by the writer after it.
  std::exception_ptr failure;  // the listing stops after this slot's text
};

// A frame larger than a slot's input room, with the room for its text.
struct Pipeline::LargeRoom {
  explicit LargeRoom(Pipeline& p) : hand_off(p, nullptr) {}
  std::unique_ptr<char[]> data;
  size_t cost = 0;  // bounds::LargeCost of its frame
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

size_t Pipeline::MemoryBound(const PipelineTuning& t, int workers, size_t largest_payload,
                             size_t output) {
  return bounds::Run(bounds::Sizes{.input_room = t.input_room,
                                   .slot_frames = t.slot_frames,
                                   .text_room = t.text_room,
                                   .large_text_room = t.large_text_room,
                                   .large_budget = t.large_budget,
                                   .workers = workers,
                                   .largest_payload = largest_payload,
                                   .output = output});
}

Pipeline::Pipeline(Output& out, const PipelineTuning& tuning, threads::Pool& pool)
    : out_(out), tuning_(tuning), pool_(pool) {
  assert(tuning_.input_room >= 256 && tuning_.slot_frames >= 1 && tuning_.text_room >= 256 &&
         tuning_.large_text_room >= 256);
}

Pipeline::~Pipeline() {
  Stop();
  Join();
}

bool Pipeline::Start(int workers) {
  // The records that bounds::Records counts, with their handles in the
  // pipeline's tables.
  static_assert(sizeof(Slot) + 2 * sizeof(void*) <= bounds::kRecordBytes);
  static_assert(sizeof(LargeRoom) + sizeof(Output) + 2 * sizeof(void*) <= bounds::kRecordBytes);
  workers = std::clamp(workers, 1, policy::kMaxWorkers);
  const int threads = pool_.Start(
      policy::PipelineThreads(workers, pool_.max_threads(), tuning_.parallel.from != SIZE_MAX));
  if (threads < 2) return false;
  workers = std::min(workers, threads - 1);
  try {
    const size_t n = bounds::SlotCount(workers);
    slots_.reserve(n);
    for (size_t i = 0; i < n; ++i) slots_.push_back(std::make_unique<Slot>(*this, tuning_));
    for (int i = 0; i < workers; ++i) large_.push_back(std::make_unique<LargeRoom>(*this));
    free_large_.reserve(large_.size());
    for (size_t i = large_.size(); i-- > 0;) free_large_.push_back(i);
    for (int i = 0; i < workers; ++i) renderers_.push_back(NewRenderer());
    free_renderers_.reserve(renderers_.size());
    for (size_t i = renderers_.size(); i-- > 0;) free_renderers_.push_back(i);
    text_ = std::make_unique<threads::InOrder>(n);
    workers_ = workers;
    writing_ = true;
    pool_.Post([this] { WriterLoop(); });
  } catch (...) {
    // Too little memory for the slots, or a pool thread's failure: the
    // listing stays on one thread.
    writing_ = false;
    return false;
  }
  // Every bound of the comment at the top, as made.
  assert(slots_.size() == bounds::SlotCount(workers) &&
         large_.size() == static_cast<size_t>(workers));
  assert(slots_.front()->text.capacity() == tuning_.text_room);
  return true;
}

std::unique_ptr<JsonRenderer> Pipeline::NewRenderer() {
  auto r = std::make_unique<JsonRenderer>();
  r->SetParallel(&pool_, tuning_.parallel);
  // A slot's payloads fit its input room; a large frame's scratch is given
  // back after it (bounds.h counts it with the frame).
  r->SetKeptPayload(tuning_.input_room);
  return r;
}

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

void Pipeline::PostDrain() noexcept {
  try {
    pool_.Post([this] { Drain(); });
  } catch (...) {
    // The slots handed over would wait for a worker that never comes.
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (--draining_ == 0) done_cv_.notify_all();
    }
    Fail(std::current_exception());
  }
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
    // (see Wakes).
    const bool post = NeedsWorker();
    if (post) ++draining_;
    lock.unlock();
    if (post) PostDrain();
    Render(s, renderer);
    lock.lock();
    --rendering_;
  }
  // The reader hands a slot over under the same lock: it sees this worker
  // gone, and posts another.
  free_renderers_.push_back(renderer);
  if (--draining_ == 0) done_cv_.notify_all();
}

void Pipeline::Render(Slot& s, size_t worker) noexcept {
  std::unique_ptr<JsonRenderer>& renderer = renderers_[worker];
  std::exception_ptr failure;
  try {
    if (tuning_.before_render) tuning_.before_render(s.seq);
    // A renderer that saw a failure is made afresh before it renders again.
    if (!renderer) renderer = NewRenderer();
    Output& text = *s.out;
    for (size_t k = 0; k < s.count && text.error().ok(); ++k) {
      const FrameRef& f = s.frames[k];
      AppendBlock(text, *renderer, pretty_, s.first_number + static_cast<int64_t>(k), f.offset,
                  FqueuePrefixSize + f.size, std::string_view(s.data + f.begin, f.size));
      text.MarkBlockEnd();
    }
  } catch (...) {
    failure = std::current_exception();
    s.out->DropAfterMark();
    renderer.reset();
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
      if (s.failure) {
        // The listing ends after this slot's complete blocks.
        failure_.Keep(s.failure);
        return;
      }
      lock.lock();
      if (s.large != SIZE_MAX) {
        // The frame's bytes go back: what large rooms hold is what is in
        // flight.
        LargeRoom& lr = *large_[s.large];
        large_held_ -= lr.cost;
        lr.data.reset();
        lr.cost = 0;
        free_large_.push_back(s.large);
      }
      s.large = SIZE_MAX;
      ++written_;
      if (reader_waits_) free_cv_.notify_one();
    }
    if (!out_.error().ok()) return;
  }
}

namespace {

// The reader's side of a run: the slot being filled and where its frames
// stand. Every wait is in the pipeline's methods it calls.
struct ReadState {
  size_t used = 0;     // bytes in the slot's input
  size_t cut = 0;      // the first byte not cut into a frame
  int64_t cut_at = 0;  // its offset in the file
};

}  // namespace

PipelineResult Pipeline::Run(const PipelineStart& start) {
  pretty_ = start.pretty;
  PipelineResult result;
  result.count = start.count;
  std::exception_ptr reader_failure;

  const size_t room = tuning_.input_room;
  std::string_view pending = start.buffered;
  ReadState st;
  st.cut_at = start.offset;
  auto at = [&](int64_t offset) { return start.has_positions ? offset : 0; };
  const auto more = [&] { return start.limit <= 0 || result.count < start.limit; };

  Slot* s = nullptr;
  uint64_t last_flush_request = UINT64_MAX;

  // The slot with sequence filled_, once it is free; null once stopped.
  auto acquire = [&]() -> Slot* {
    std::unique_lock<std::mutex> lock(mu_);
    reader_waits_ = true;
    free_cv_.wait(lock, [&] { return filled_ - written_ < slots_.size() || stop_; });
    reader_waits_ = false;
    if (stop_) return nullptr;
    Slot& n = SlotAt(filled_);
    n.seq = filled_;
    n.data = n.input.get();
    n.count = 0;
    n.first_number = result.count + 1;
    n.large = SIZE_MAX;
    n.out = &n.text;
    n.text.Reset();
    n.failure = nullptr;
    text_->Open(n.seq);
    return &n;
  };
  auto submit = [&] {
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
    if (post) PostDrain();
  };
  // Hands the slot's frames over; the bytes after them move to the next
  // slot. False once stopped.
  auto hand_over = [&]() -> bool {
    Slot* const old = s;
    submit();
    s = acquire();
    if (!s) return false;
    const size_t tail = st.used - st.cut;
    if (tail > 0) std::memcpy(s->input.get(), old->input.get() + st.cut, tail);
    st.used = tail;
    st.cut = 0;
    return true;
  };
  // Before a read of the file, which may wait: what is listed goes out.
  auto before_read = [&]() -> bool {
    if (s->count > 0 && !hand_over()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return false;
    if (filled_ != last_flush_request) {
      last_flush_request = filled_;
      flush_through_ = filled_;
      flush_requested_ = true;
      // A writer that is behind flushes when it gets there; one that has
      // caught up sleeps, and is woken to flush now.
      if (writer_waits_ && written_ >= flush_through_) ready_cv_.notify_one();
    }
    return true;
  };
  // Reads up to n bytes into dst: the bytes read before the pipeline
  // started first, then the file. 0 at the end of the file, or with
  // result.read_error set. REQUIRES: before_read() just before, when no
  // byte is pending.
  auto fill = [&](char* dst, size_t n) -> int64_t {
    if (!pending.empty()) {
      const size_t k = std::min(n, pending.size());
      std::memcpy(dst, pending.data(), k);
      pending.remove_prefix(k);
      return static_cast<int64_t>(k);
    }
    size_t got = 0;
    Error err = start.file->Read(dst, n, &got);
    if (err && err != ErrEOF()) {
      result.read_error = err;
      result.error_offset = at(st.cut_at);
      return 0;
    }
    return static_cast<int64_t>(got);
  };

  try {
    s = acquire();
    if (s) {
      // The frame read before the pipeline started, rendered where it lies.
      s->data = start.held.data();
      s->frames[0] = FrameRef{at(st.cut_at), 0, static_cast<uint32_t>(start.held.size())};
      s->count = 1;
      ++result.count;
      st.cut_at += static_cast<int64_t>(FqueuePrefixSize + start.held.size());
      submit();
      s = acquire();
    }
    while (s && more()) {
      // Cut the complete frames.
      const size_t have = st.used - st.cut;
      const FrameCut cut = CutFrame(s->input.get() + st.cut, have);
      if (cut.error) {
        // A damaged frame ends the listing like the end of the file; a
        // length over the limit is a read error.
        if (!cut.error.Is(ErrUnexpectedEOF())) {
          result.read_error = cut.error;
          result.error_offset = at(st.cut_at);
        }
        break;
      }
      if (cut.length > 0) {
        // The prefix is there: the frame is whole, or takes `total` bytes.
        const uint32_t len = cut.len;
        const size_t total = cut.length;
        if (cut.whole) {
          s->frames[s->count++] =
              FrameRef{at(st.cut_at), static_cast<uint32_t>(st.cut + FqueuePrefixSize), len};
          ++result.count;
          st.cut += total;
          st.cut_at += static_cast<int64_t>(total);
          if (s->count == tuning_.slot_frames && !hand_over()) break;
          continue;
        }
        if (total > room) {
          // A large frame: into a large room, the bytes of it read so far
          // first, then the rest straight from the file. It costs its bytes
          // and its rendering's scratch until it is written.
          const size_t cost = bounds::LargeCost(len);
          size_t li;
          {
            std::unique_lock<std::mutex> lock(mu_);
            reader_waits_ = true;
            free_cv_.wait(lock, [&] {
              return (!free_large_.empty() &&
                      (large_held_ == 0 || large_held_ + cost <= tuning_.large_budget)) ||
                     stop_;
            });
            reader_waits_ = false;
            if (stop_) break;
            li = free_large_.back();
            free_large_.pop_back();
            large_held_ += cost;
          }
          LargeRoom& lr = *large_[li];
          try {
            // The room's bytes are made for this frame; a failure leaves
            // the room empty, as it was.
            if (!lr.text) lr.text = std::make_unique<Output>(lr.hand_off, tuning_.large_text_room);
            lr.data.reset(new char[total]);
            AdviseHugePages(lr.data.get(), total);  // read into whole
            lr.cost = cost;
          } catch (...) {
            std::lock_guard<std::mutex> lock(mu_);
            large_held_ -= cost;
            free_large_.push_back(li);
            throw;
          }
          std::memcpy(lr.data.get(), s->input.get() + st.cut, have);
          if (s->count > 0) {
            // The slot's complete frames go first; the large frame takes
            // the next slot.
            st.used = st.cut;
            if (!hand_over()) break;  // stopped: the room goes when the pipeline does
          }
          s->large = li;
          s->data = lr.data.get();
          lr.text->Reset();
          lr.hand_off.Attach(s);
          s->out = lr.text.get();
          st.used = st.cut = 0;
          size_t got_total = have;
          bool ended = false;
          while (got_total < total) {
            if (pending.empty() && !before_read()) {
              ended = true;
              break;
            }
            const int64_t k = fill(lr.data.get() + got_total, total - got_total);
            if (k <= 0) {
              ended = true;
              break;
            }
            got_total += static_cast<size_t>(k);
          }
          if (ended) break;  // the large room goes back when the pipeline ends
          s->frames[0] = FrameRef{at(st.cut_at), static_cast<uint32_t>(FqueuePrefixSize), len};
          s->count = 1;
          ++result.count;
          st.cut_at += static_cast<int64_t>(total);
          submit();
          s = acquire();
          continue;
        }
      }
      // More bytes are needed. A full room hands its frames over first;
      // the frame cut short moves to the next slot, where it fits.
      if (st.used == room && !hand_over()) break;
      if (pending.empty() && !before_read()) break;  // may move to the next slot
      const int64_t k = fill(s->input.get() + st.used, room - st.used);
      if (k <= 0) break;  // the end, or a read error
      st.used += static_cast<size_t>(k);
    }
    if (s && s->count > 0) submit();
  } catch (...) {
    reader_failure = std::current_exception();
    // The frames cut before the failure are listed.
    if (s && s->count > 0) submit();
  }

  Join();
  if (!out_.error().ok()) return result;
  failure_.RethrowIfFailed();
  if (reader_failure) std::rethrow_exception(reader_failure);
  return result;
}

}  // namespace vesk::dump
