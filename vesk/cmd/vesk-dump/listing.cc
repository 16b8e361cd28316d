#include "vesk/cmd/vesk-dump/listing.h"

#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/io/buffered_reader.h"
#include "vesk/io/frame.h"

// How the listing renders on several threads.
//
// A small listing runs on the calling thread alone: read a frame, append its
// block to the output, repeat. Once a few MiB of payloads have been
// rendered (-pretty on, and JSON that passes the check), the rest of the listing goes through a
// pipeline of three kinds of thread:
//
//   reader (the calling thread): reads frames and cuts them into batches
//     of about 128 KiB of payloads, numbered in frame order. Before every
//     read of the file it closes the batch it is filling and marks it
//     "flush after", since the read may wait and what was listed so far
//     must not wait with it.
//   workers (one per CPU, at most 8): each takes the oldest batch not yet
//     taken and renders its blocks (block line, payload rendered or raw,
//     line feed) into the batch's own text.
//   writer: takes batches strictly in order, each once its worker is done,
//     appends its text to the output (or, when it is large, writes it out
//     as it is after what the output holds), flushes the output where the
//     batch says so, and gives the batch back to a pool for the reader.
//
// Every batch passes through one list kept in frame order; the workers'
// queue is the part of it not yet taken. So the output is the single
// thread's, byte for byte, whatever order the workers finish in.
//
// Memory is bounded by budgets, not by the file: the reader waits while the
// payloads of batches not yet written exceed kPayloadBudget (unless nothing
// is in flight, so one large payload always gets through), and a worker
// holds at most kBatchTextCap of rendered text per batch and stops
// rendering ahead once the text held by finished batches exceeds
// kTextBudget. Frames a worker did not render (a rendering too large to
// hold, such as deeply nested arrays, or a full budget) are rendered by
// the writer when their turn comes, straight into the output, which
// streams them as the single thread does. A payload of kDirectPayload or
// more goes to the writer unrendered for the same reason.
//
// The writer stops at the first failed write or failed allocation; the
// reader notices and stops reading. An allocation that fails on any thread
// is reported after the threads are joined, as std::bad_alloc on the
// calling thread, with every block before the failing frame complete in
// the output. A thread that cannot be started is no error: the listing
// runs on the workers that did start, or stays on one thread.

namespace vesk::dump {

ListingTuning& TuningForTests() {
  static ListingTuning tuning;
  return tuning;
}

namespace {

constexpr size_t kPayloadBudget = 4 << 20;
constexpr size_t kTextBudget = 16 << 20;
constexpr size_t kBatchTextCap = 2 << 20;
constexpr size_t kDirectPayload = 1 << 20;
constexpr int kMaxWorkers = 8;
// Written batches kept for reuse.
constexpr int kMaxPooled = 64;
// A batch's text at least this large is written without a copy.
constexpr size_t kWriteThrough = 64 << 10;
// The workers' own output buffers, in front of their batch texts.
constexpr size_t kWorkerBuffer = 64 << 10;

// The longest block line: "#", " offset=", " length=", three 20-digit
// numbers and the line feed.
constexpr size_t kMaxBlockLine = 1 + 8 + 8 + 3 * 20 + 1;

// One message block: "#n offset=o length=l", the payload (rendered, or its
// stored bytes) and a line feed; true when the payload was rendered. The
// block line is formatted in place, in one reservation.
bool AppendBlock(Output& out, JsonRenderer& renderer, bool pretty, int64_t number, int64_t offset,
                 size_t consumed, std::string_view payload) {
  char* const line = out.Reserve(kMaxBlockLine);
  char* p = line;
  *p++ = '#';
  p = std::to_chars(p, line + kMaxBlockLine, number).ptr;
  std::memcpy(p, " offset=", 8);
  p = std::to_chars(p + 8, line + kMaxBlockLine, offset).ptr;
  std::memcpy(p, " length=", 8);
  p = std::to_chars(p + 8, line + kMaxBlockLine, consumed).ptr;
  *p++ = '\n';
  out.Commit(static_cast<size_t>(p - line));
  const bool rendered = pretty && renderer.Render(payload, out);
  if (!rendered) out.Append(payload);
  out.Append('\n');
  return rendered;
}

int CpusAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

struct FrameRef {
  int64_t number;
  int64_t offset;
  size_t consumed;
  size_t begin;  // the payload's first byte in Batch::payloads
};

struct Batch {
  uint64_t seq = 0;
  bool end = false;          // the last item: nothing follows
  bool flush_after = false;  // write the output out after this batch
  std::vector<FrameRef> frames;
  std::string payloads;
  // The blocks of frames [0, done), complete; the writer renders the rest.
  std::string text;
  size_t done = 0;
  bool out_of_memory = false;  // rendering frame `done` failed to allocate
  Batch* next = nullptr;       // in frame order
  bool ready = false;          // guarded by Pipeline::mu_

  std::string_view Payload(const FrameRef& f) const {
    return std::string_view(payloads).substr(f.begin, f.consumed - FqueuePrefixSize);
  }
};

// Collects a worker's output into a batch's text, refusing to grow it past
// a cap.
class TextSink final : public Sink {
 public:
  void Reset(std::string* text, size_t cap) {
    text_ = text;
    cap_ = cap;
  }
  Error Write(std::string_view data) override {
    if (text_->size() + data.size() > cap_) return Error::New("rendering too large to hold");
    text_->append(data);
    return Error();
  }

 private:
  std::string* text_ = nullptr;
  size_t cap_ = 0;
};

class Pipeline {
 public:
  Pipeline(Output& out, bool pretty, const ListingTuning& tuning)
      : out_(out), pretty_(pretty), tuning_(tuning) {}
  ~Pipeline() { Join(); }

  // Starts up to `workers` workers and the writer; false when no worker or
  // no writer could be started, and then nothing runs.
  bool Start(int workers);

  // Adds a frame read by the reader; may wait for the budget. Throws
  // std::bad_alloc when memory runs out.
  void AddFrame(int64_t number, int64_t offset, size_t consumed, std::string* payload);
  // Before a read of the file: what was read so far is to be written out.
  void Barrier();
  // Hands over the last frames, waits for everything to be written and
  // joins the threads. Allocates nothing.
  void Finish();

  // The writer has stopped at a failed write or a failed allocation.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  bool out_of_memory() const { return oom_; }

 private:
  Batch* NewBatch();
  // Gives a written batch back to the pool, or frees it.
  void Recycle(Batch* b);
  void Submit(Batch* b);
  void WorkerLoop();
  void WriterLoop();
  void Render(Batch& b, JsonRenderer& renderer, Output& wout, TextSink& sink,
              std::vector<size_t>& ends);
  void Stop(bool oom);
  void Join();

  Output& out_;
  const bool pretty_;
  const ListingTuning& tuning_;

  std::mutex mu_;
  std::condition_variable work_cv_;   // a batch to render, or closing
  std::condition_variable ready_cv_;  // the oldest batch is ready
  std::condition_variable space_cv_;  // the budget has room, or stopped
  Batch* head_ = nullptr;             // oldest not yet written
  Batch* tail_ = nullptr;
  Batch* work_ = nullptr;  // oldest not yet taken by a worker
  // Payload bytes of batches handed over and not yet written; changed under
  // mu_, read without it for the reader's quick check.
  std::atomic<size_t> payload_in_flight_{0};
  bool closing_ = false;
  bool oom_ = false;  // written by the writer; read after it is joined
  std::atomic<size_t> text_in_flight_{0};
  std::atomic<bool> stop_{false};

  std::vector<std::thread> workers_;
  std::thread writer_;
  std::unique_ptr<Batch> end_;  // made at the start: Finish allocates nothing
  Batch* pool_ = nullptr;       // written batches kept for reuse, guarded by mu_
  int pooled_ = 0;
  Batch* cur_ = nullptr;  // being filled by the reader
  uint64_t next_seq_ = 0;
};

bool Pipeline::Start(int workers) {
  try {
    end_ = std::make_unique<Batch>();
    end_->end = true;
    for (int i = 0; i < workers; ++i) {
      workers_.emplace_back([this] { WorkerLoop(); });
      pthread_setname_np(workers_.back().native_handle(), "vesk-render");
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (!workers_.empty() && end_) {
    try {
      writer_ = std::thread([this] { WriterLoop(); });
      pthread_setname_np(writer_.native_handle(), "vesk-write");
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  if (!writer_.joinable()) {
    Join();
    return false;
  }
  if (tuning_.on_parallel) tuning_.on_parallel(static_cast<int>(workers_.size()));
  return true;
}

Batch* Pipeline::NewBatch() {
  Batch* b = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pool_) {
      b = pool_;
      pool_ = b->next;
      --pooled_;
    }
  }
  if (b) {
    // Cleared, keeping the memory: a reused batch neither allocates nor
    // faults pages in again.
    b->next = nullptr;
    b->flush_after = false;
    b->frames.clear();
    b->payloads.clear();
    b->text.clear();
    b->done = 0;
    b->out_of_memory = false;
    b->ready = false;
  } else {
    auto fresh = std::make_unique<Batch>();
    fresh->payloads.reserve(tuning_.batch_bytes + (tuning_.batch_bytes >> 2));
    b = fresh.release();
  }
  b->seq = next_seq_++;
  return b;
}

void Pipeline::Recycle(Batch* b) {
  // Only batches of ordinary size are kept, and only as many as the
  // budget can have in flight.
  const size_t limit = 4 * tuning_.batch_bytes + kBatchTextCap;
  if (b->payloads.capacity() + b->text.capacity() <= limit) {
    std::lock_guard<std::mutex> lock(mu_);
    if (pooled_ < kMaxPooled) {
      b->next = pool_;
      pool_ = b;
      ++pooled_;
      return;
    }
  }
  delete b;
}

void Pipeline::Submit(Batch* b) {
  const bool render = !b->frames.empty() && !b->ready;
  {
    std::lock_guard<std::mutex> lock(mu_);
    payload_in_flight_ += b->payloads.size();
    if (!render) b->ready = true;
    if (tail_) {
      tail_->next = b;
    } else {
      head_ = b;
    }
    tail_ = b;
    if (render && !work_) work_ = b;
  }
  if (render) work_cv_.notify_one();
  ready_cv_.notify_one();
}

void Pipeline::AddFrame(int64_t number, int64_t offset, size_t consumed, std::string* payload) {
  const size_t size = payload->size();
  // Room for the payload first: once nothing is in flight anything fits.
  // The lock is taken only when the budget looks full.
  const size_t filling = cur_ ? cur_->payloads.size() : 0;
  auto room = [&] {
    const size_t in_flight = payload_in_flight_.load(std::memory_order_relaxed);
    return stopped() || in_flight == 0 || in_flight + filling + size <= kPayloadBudget;
  };
  if (!room()) {
    std::unique_lock<std::mutex> lock(mu_);
    space_cv_.wait(lock, room);
  }
  if (size >= kDirectPayload) {
    // Rendered by the writer straight into the output, unheld.
    if (cur_) {
      Batch* b = cur_;
      cur_ = nullptr;
      Submit(b);
    }
    std::unique_ptr<Batch> b(NewBatch());
    b->frames.push_back(FrameRef{number, offset, consumed, 0});
    b->payloads.swap(*payload);
    b->ready = true;
    Submit(b.release());
    return;
  }
  if (!cur_) cur_ = NewBatch();
  const size_t begin = cur_->payloads.size();
  cur_->payloads.append(*payload);
  cur_->frames.push_back(FrameRef{number, offset, consumed, begin});
  if (cur_->payloads.size() >= tuning_.batch_bytes) {
    Batch* b = cur_;
    cur_ = nullptr;
    Submit(b);
  }
}

void Pipeline::Barrier() {
  if (cur_) {
    Batch* b = cur_;
    cur_ = nullptr;
    b->flush_after = true;
    Submit(b);
    return;
  }
  Batch* b = NewBatch();
  b->flush_after = true;
  Submit(b);
}

void Pipeline::Finish() {
  if (cur_) {
    Batch* b = cur_;
    cur_ = nullptr;
    Submit(b);
  }
  Submit(end_.release());
  Join();
}

void Pipeline::Join() {
  if (writer_.joinable()) writer_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  // Whatever was never written (only after a stop or a failed start).
  while (head_) {
    Batch* b = head_;
    head_ = b->next;
    if (b != end_.get()) delete b;
  }
  delete cur_;
  cur_ = nullptr;
  while (pool_) {
    Batch* b = pool_;
    pool_ = b->next;
    delete b;
  }
  pooled_ = 0;
}

void Pipeline::Stop(bool oom) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (oom) oom_ = true;
    stop_.store(true, std::memory_order_relaxed);
  }
  space_cv_.notify_all();
}

void Pipeline::WorkerLoop() {
  JsonRenderer renderer;
  TextSink sink;
  Output wout(sink, kWorkerBuffer);
  std::vector<size_t> ends;
  for (;;) {
    Batch* b;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_cv_.wait(lock, [&] { return work_ != nullptr || closing_; });
      if (!work_) return;
      b = work_;
      // The next batch that needs a worker.
      Batch* n = b->next;
      while (n && (n->frames.empty() || n->ready)) n = n->next;
      work_ = n;
    }
    bool render = !stopped();
    if (tuning_.before_render) {
      try {
        tuning_.before_render(b->seq);
      } catch (const std::bad_alloc&) {  // how tests make a worker run out
        b->out_of_memory = true;
        render = false;
      }
    }
    if (render) Render(*b, renderer, wout, sink, ends);
    {
      std::lock_guard<std::mutex> lock(mu_);
      b->ready = true;
    }
    ready_cv_.notify_one();
  }
}

void Pipeline::Render(Batch& b, JsonRenderer& renderer, Output& wout, TextSink& sink,
                      std::vector<size_t>& ends) {
  sink.Reset(&b.text, kBatchTextCap);
  wout.Reset();
  ends.clear();
  try {
    b.text.reserve(b.payloads.size() * 3);
    ends.reserve(b.frames.size());
  } catch (const std::bad_alloc&) {
  }
  // The blocks go through the worker's buffer into the text, which refuses
  // to grow past its cap; ends[k] is where block k ends in the text, had
  // nothing been refused. After a refusal (or a full budget, or a failed
  // allocation) the blocks that reached the text whole are kept and the
  // rest are left to the writer.
  const auto held = [&] { return b.text.size() + wout.buffered(); };
  try {
    for (size_t k = 0; k < b.frames.size(); ++k) {
      if (k > 0 && text_in_flight_.load(std::memory_order_relaxed) + held() > kTextBudget) break;
      const FrameRef& f = b.frames[k];
      AppendBlock(wout, renderer, pretty_, f.number, f.offset, f.consumed, b.Payload(f));
      if (!wout.error().ok()) break;
      ends.push_back(held());
    }
    wout.Flush();
  } catch (const std::bad_alloc&) {
    b.out_of_memory = true;
    try {
      wout.Flush();  // the blocks before the failing one
    } catch (const std::bad_alloc&) {
    }
  }
  size_t done = 0;
  while (done < ends.size() && ends[done] <= b.text.size()) ++done;
  b.text.resize(done > 0 ? ends[done - 1] : 0);
  b.done = done;
  // A failed allocation ends the listing at the first block not kept.
  if (b.out_of_memory && done == b.frames.size()) b.out_of_memory = false;
  text_in_flight_.fetch_add(b.text.size(), std::memory_order_relaxed);
}

void Pipeline::WriterLoop() {
  JsonRenderer renderer;  // for the frames the workers left
  for (;;) {
    Batch* b;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_cv_.wait(lock, [&] { return head_ && head_->ready; });
      b = head_;
      head_ = b->next;
      if (!head_) tail_ = nullptr;
    }
    if (b->end) {
      delete b;
      return;
    }
    if (!stopped()) {
      bool oom = b->out_of_memory;
      try {
        // A batch's text is written as it is when it is large: no copy
        // into the output buffer.
        if (b->text.size() >= kWriteThrough) {
          out_.WriteThrough(b->text);
        } else {
          out_.Append(b->text);
        }
        out_.MarkBlockEnd();
        for (size_t k = b->done; !oom && k < b->frames.size() && out_.error().ok(); ++k) {
          const FrameRef& f = b->frames[k];
          AppendBlock(out_, renderer, pretty_, f.number, f.offset, f.consumed, b->Payload(f));
          out_.MarkBlockEnd();
        }
        if (b->flush_after && !oom) out_.Flush();
      } catch (const std::bad_alloc&) {
        oom = true;
      }
      if (oom || !out_.error().ok()) Stop(oom);
    }
    text_in_flight_.fetch_sub(b->text.size(), std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mu_);
      payload_in_flight_ -= b->payloads.size();
    }
    space_cv_.notify_one();
    Recycle(b);
  }
}

// The listing on the calling thread, switching to the pipeline once the
// work is large.
class Lister {
 public:
  Lister(File& file, const ListingOptions& opts, Output& out)
      : reader_(file, std::nullopt), opts_(opts), out_(out), tuning_(TuningForTests()) {
    reader_.SetBeforeFileRead([this] { BeforeRead(); });
  }

  ListingResult Run();

 private:
  void BeforeRead();
  // Reads the next frame; false (with the result set) when the listing
  // ends here.
  bool Next(size_t* consumed, int64_t* offset);
  void StartPipeline();

  BufferedReader reader_;
  const ListingOptions& opts_;
  Output& out_;
  const ListingTuning& tuning_;
  std::array<char, FqueuePrefixSize> prefix_;
  std::string payload_;
  std::unique_ptr<Pipeline> pipeline_;
  // A failed allocation inside the read hook, which must not throw through
  // the reader.
  bool hook_oom_ = false;
  ListingResult result_;
};

void Lister::BeforeRead() {
  try {
    if (pipeline_) {
      pipeline_->Barrier();
    } else {
      out_.Flush();
    }
  } catch (const std::bad_alloc&) {
    hook_oom_ = true;
  }
}

bool Lister::Next(size_t* consumed, int64_t* offset) {
  // A file without positions (a pipe, a FIFO) shows every offset as 0.
  *offset = 0;
  if (Error err = reader_.Position(offset)) *offset = 0;
  Error err = ReadFqueueData(reader_, prefix_, &payload_, consumed);
  if (hook_oom_) throw std::bad_alloc();
  if (err) {
    // A damaged or truncated frame reads as the end of the file.
    if (!err.Is(ErrEOF()) && !err.Is(ErrUnexpectedEOF())) {
      result_.read_error = err;
      result_.error_offset = *offset;
    }
    return false;
  }
  return true;
}

void Lister::StartPipeline() {
  int workers = tuning_.workers > 0 ? tuning_.workers : std::min(CpusAllowed(), kMaxWorkers);
  if (tuning_.workers <= 0 && workers < 2) return;
  auto p = std::make_unique<Pipeline>(out_, opts_.pretty, tuning_);
  if (p->Start(workers)) pipeline_ = std::move(p);
}

ListingResult Lister::Run() {
  JsonRenderer renderer;
  int64_t& count = result_.count;
  int64_t payload_bytes = 0;  // of payloads rendered so far
  bool may_parallel = opts_.pretty && tuning_.parallel_after >= 0;
  auto more = [&] { return opts_.limit <= 0 || count < opts_.limit; };
  size_t consumed = 0;
  int64_t offset = 0;
  while (!pipeline_ && more()) {
    if (!Next(&consumed, &offset)) return result_;
    ++count;
    const bool rendered =
        AppendBlock(out_, renderer, opts_.pretty, count, offset, consumed, payload_);
    out_.MarkBlockEnd();
    if (!out_.error().ok()) return result_;
    // Only rendering is worth the workers: payloads printed raw (text, or
    // JSON that fails the check) cost no more than copying them.
    if (rendered) payload_bytes += static_cast<int64_t>(payload_.size());
    if (may_parallel && payload_bytes >= tuning_.parallel_after) {
      StartPipeline();
      may_parallel = false;  // one try: on one CPU, or without threads, it stays so
    }
  }
  if (!pipeline_) return result_;

  bool reader_oom = false;
  try {
    while (more() && !pipeline_->stopped()) {
      if (!Next(&consumed, &offset)) break;
      ++count;
      pipeline_->AddFrame(count, offset, consumed, &payload_);
    }
  } catch (const std::bad_alloc&) {
    reader_oom = true;
  }
  pipeline_->Finish();
  const bool oom = reader_oom || pipeline_->out_of_memory();
  pipeline_.reset();
  if (oom) throw std::bad_alloc();
  return result_;
}

}  // namespace

ListingResult ListFrames(File& file, const ListingOptions& opts, Output& out) {
  Lister lister(file, opts, out);
  return lister.Run();
}

}  // namespace vesk::dump
