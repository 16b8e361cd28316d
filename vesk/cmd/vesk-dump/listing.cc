#include "vesk/cmd/vesk-dump/listing.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "vesk/cmd/vesk-dump/bounds.h"
#include "vesk/cmd/vesk-dump/huge_pages.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/policy.h"
#include "vesk/cmd/vesk-dump/report.h"
#include "vesk/cmd/vesk-dump/threads/pool.h"
#include "vesk/io/frame.h"

namespace vesk::dump {

namespace {

// The listing's one reader: reads the file into its input room in large
// reads, cuts the frames where they lie (CutFrame), tells how the listing
// ends and applies its limit, on every path. On its own it renders each
// frame as it is cut, straight into the output; once the policy starts the
// workers, its room is the open slot's of the pipeline, and the frames it
// cuts are handed to them. A frame larger than the room is read whole into
// a large room: the reader's own, kept from frame to frame, or one of the
// pipeline's.
class Lister {
 public:
  Lister(File& file, const ListingOptions& opts, Output& out)
      : file_(file),
        opts_(opts),
        tuning_(Bounded(opts.tuning.pipeline)),
        out_(out),
        room_size_(tuning_.input_room) {}

  ListingResult Run();

 private:
  bool More() const { return opts_.limit <= 0 || result_.count < opts_.limit; }
  // The offset shown for a frame at `offset`: 0 for a file without
  // positions (a pipe, a FIFO).
  int64_t At(int64_t offset) const { return has_positions_ ? offset : 0; }
  // The bytes of the room not cut into frames yet.
  std::string_view Tail() const { return {room_ + cut_, used_ - cut_}; }

  // Starts the workers at the frame about to be listed, if the policy says
  // so; the one place that decides the listing's path.
  void MaybeStartPipeline();
  // Lists the whole frame at the room's cut, whose payload is `len` bytes;
  // false when the listing ends here.
  bool Whole(uint32_t len);
  // Lists the frame at the room's cut, which is larger than the room;
  // false when the listing ends here.
  bool Large(uint32_t len);
  // Renders the block of the frame at `at` on this thread, straight into
  // the output; false when the output failed.
  bool RenderHere(int64_t at, const char* payload, uint32_t len);
  // Hands the open slot over to the workers (before a read of the file
  // when `before_read`: pipeline.h's BeforeRead), and goes on in the next
  // slot's room, with the uncut bytes at its start. False once the
  // pipeline stopped.
  bool NextSlot(bool before_read);
  // Makes room at the room's end for the frame cut short at its cut: the
  // uncut bytes move to the start of the room, or of the pipeline's next
  // slot. False once the pipeline stopped.
  bool MakeRoom();
  // Before a read of the file, which may wait: what is listed goes out.
  bool BeforeRead();
  // Reads up to n bytes into dst; 0 at the end of the file, or with the
  // result's read error set.
  size_t Fill(char* dst, size_t n);
  // On one thread, under a cgroup's limit: throws std::bad_alloc (the
  // run's "out of memory", after the complete blocks) when a large room of
  // `large_room` bytes and a renderer that holds `scratch`
  // (JsonRenderer::ScratchFor), with the rest the run holds, would not fit it. The
  // cgroup counts the memory touched and kills a process that goes past
  // it; under the other limits an allocation fails, and that is reported.
  void CheckLimit(size_t large_room, size_t scratch) const;
  // Whether the worker of a large frame of `total` bytes at the room's cut
  // may read it from the file itself: the file reads at offsets and holds
  // the whole frame already.
  bool WorkerMayRead(size_t total);

  File& file_;
  const ListingOptions& opts_;
  const PipelineTuning tuning_;
  Output& out_;
  ListingResult result_;
  bool has_positions_ = false;
  bool reads_at_offsets_ = false;  // File::ReadAt works
  // Of a regular file, as last asked: the pipeline starts early in a large
  // one, and a worker reads the frames that lie within it.
  int64_t file_size_ = -1;

  // The room: the reader's own (own_room_) until the pipeline starts, then
  // the open slot's. [0, cut_) is cut into frames, [cut_, used_) read and
  // not yet cut; the byte at cut_ lies at cut_at_ in the file.
  const size_t room_size_;
  std::unique_ptr<char[]> own_room_;
  char* room_ = nullptr;
  size_t used_ = 0;
  size_t cut_ = 0;
  int64_t cut_at_ = 0;
  // The reader's large room, kept from frame to frame: it grows to the
  // largest frame met, at most kMaxMessageSize + FqueuePrefixSize bytes.
  std::unique_ptr<char[]> own_large_;
  size_t own_large_size_ = 0;

  JsonRenderer renderer_;
  int64_t rendered_ = 0;  // payload bytes rendered on this thread
  bool pipeline_tried_ = false;
  // The pool outlives the pipeline, whose jobs run on it.
  std::unique_ptr<threads::Pool> pool_;
  std::unique_ptr<Pipeline> pipeline_;
};

ListingResult Lister::Run() {
  own_room_.reset(new char[room_size_]);
  room_ = own_room_.get();
  if (file_.Seek(0, SEEK_CUR, &cut_at_).ok()) {
    has_positions_ = true;
  } else {
    cut_at_ = 0;
  }
  if (FileInfo info; file_.Stat(&info).ok() && info.regular) file_size_ = info.size;
  if (size_t got = 0; has_positions_ && !file_.ReadAt(cut_at_, nullptr, 0, &got)) {
    reads_at_offsets_ = true;
  }
  std::exception_ptr failure;
  try {
    while (More()) {
      const FrameCut cut = CutFrame(room_ + cut_, used_ - cut_);
      if (cut.error) {
        // A damaged frame ends the listing like the end of the file; a
        // length over the limit is a read error.
        if (!cut.error.Is(ErrUnexpectedEOF())) {
          result_.read_error = cut.error;
          result_.error_offset = At(cut_at_);
        }
        break;
      }
      if (cut.length > 0) {
        // A frame begins here: the path is decided before it is listed.
        if (!pipeline_tried_) MaybeStartPipeline();
        if (cut.whole) {
          if (!Whole(cut.len)) break;
          continue;
        }
        if (cut.length > room_size_) {
          if (!Large(cut.len)) break;
          continue;
        }
      }
      // More bytes are needed, for a frame that fits the room.
      if (used_ == room_size_ && !MakeRoom()) break;
      if (!BeforeRead()) break;
      const size_t k = Fill(room_ + used_, room_size_ - used_);
      if (k == 0) break;  // the end (a frame cut short ends it too), or a read error
      used_ += k;
    }
  } catch (...) {
    // On one thread the failure ends the listing now, after the complete
    // blocks; with workers, after every frame handed over to them.
    if (!pipeline_) throw;
    failure = std::current_exception();
  }
  if (pipeline_) {
    if (const std::optional<ListingEnd> end = pipeline_->Finish(failure)) {
      result_.count = end->count;
      result_.read_error = end->read_error;
      result_.error_offset = end->read_error ? end->error_offset : 0;
    }
  }
  return result_;
}

void Lister::MaybeStartPipeline() {
  const ListingTuning& t = opts_.tuning;
  const policy::PipelineCue cue{
      .pretty = opts_.pretty,
      .rendered = rendered_,
      .unread = file_size_ < 0 ? -1 : std::max<int64_t>(file_size_ - cut_at_, 0),
      .limited = opts_.limit > 0,
  };
  if (!policy::StartsPipeline(cue, t.parallel_after, t.pipeline_file_from)) return;
  // One try: on one CPU, or without threads or memory for them, the
  // listing stays on this thread.
  pipeline_tried_ = true;
  const int workers = policy::PipelineWorkers(t.workers, opts_.cpus);
  if (workers == 0) return;
  // Sized to the limit the run is given: fewer workers and large rooms, or
  // none.
  const size_t largest = kMaxMessageSize;
  const policy::Plan plan = policy::FitToLimit(
      workers, tuning_.large_budget, opts_.memory_limit, [&](int w, size_t budget) {
        PipelineTuning pt = tuning_;
        pt.large_budget = budget;
        return Pipeline::MemoryBound(pt, w, largest, out_.capacity(), out_.sink_bytes());
      });
  if (plan.workers == 0) return;
  // What this thread kept for its own rendering is of no use to the
  // workers: it goes before their rooms are made. The room goes once its
  // bytes not cut yet are in the first slot's.
  own_large_.reset();
  own_large_size_ = 0;
  renderer_.ReleaseScratch();
  PipelineTuning pt = tuning_;
  pt.large_budget = plan.large_budget;
  try {
    pool_ = std::make_unique<threads::Pool>(policy::PoolThreads(plan.workers));
    pipeline_ = std::make_unique<Pipeline>(out_, pt, *pool_, opts_.pretty,
                                           has_positions_ ? &file_ : nullptr);
  } catch (const std::bad_alloc&) {
    pipeline_.reset();
    pool_.reset();
    return;
  }
  if (!pipeline_->Start(plan.workers)) {
    pipeline_.reset();
    pool_.reset();
    return;
  }
  if (t.on_parallel) t.on_parallel(pipeline_->workers());
  const std::string_view tail = Tail();
  std::memcpy(pipeline_->room(), tail.data(), tail.size());
  room_ = pipeline_->room();
  used_ = tail.size();
  cut_ = 0;
  own_room_.reset();
}

bool Lister::Whole(uint32_t len) {
  const size_t frame = cut_;
  const size_t length = FqueuePrefixSize + len;
  const int64_t at = At(cut_at_);
  ++result_.count;
  cut_ += length;
  cut_at_ += static_cast<int64_t>(length);
  if (!pipeline_) return RenderHere(at, room_ + frame + FqueuePrefixSize, len);
  pipeline_->Add(at, frame, length, result_.count);
  return !pipeline_->full() || NextSlot(false);
}

bool Lister::Large(uint32_t len) {
  const size_t total = FqueuePrefixSize + len;
  const std::string_view have = Tail();
  char* data;
  if (pipeline_) {
    // The slot's frames go first: the large frame is a slot of its own.
    if (!NextSlot(false)) return false;
    data = pipeline_->OpenLarge(total);
    if (!data) return false;
    // The frame's first bytes were in the old slot's room, now at the
    // start of the open one's.
    std::memcpy(data, pipeline_->room(), used_);
  } else {
    if (own_large_size_ < total) {
      // Grown to the largest frame met, in whole units, and kept for the
      // next; the smaller one goes first.
      const size_t size = LargeRoomBytes(total);
      CheckLimit(size, 0);
      own_large_.reset();
      own_large_size_ = 0;
      own_large_.reset(new char[size]);
      own_large_size_ = size;
      AdviseHugePages(own_large_.get(), size);  // read into whole
    }
    data = own_large_.get();
    std::memcpy(data, have.data(), have.size());
  }
  // The room is empty: the frame's bytes are all in the large room.
  size_t got = have.size();
  used_ = cut_ = 0;
  // With workers, on a file that holds the whole frame already, the worker
  // that renders it reads the rest at its offset, and the reader goes on
  // past it: the copies of large frames are made on all the workers.
  size_t read_from = 0;
  if (int64_t pos = 0; pipeline_ && WorkerMayRead(total) &&
                       !file_.Seek(cut_at_ + static_cast<int64_t>(total), SEEK_SET, &pos)) {
    read_from = got;
  } else {
    while (got < total) {
      if (!BeforeRead()) return false;
      const size_t k = Fill(data + got, total - got);
      if (k == 0) return false;  // cut short, or a read error
      got += k;
    }
  }
  const int64_t at = At(cut_at_);
  const int64_t read_at = cut_at_ + static_cast<int64_t>(read_from);
  ++result_.count;
  cut_at_ += static_cast<int64_t>(total);
  if (!pipeline_) {
    const std::string_view payload(data + FqueuePrefixSize, len);
    if (opts_.pretty) CheckLimit(own_large_size_, renderer_.ScratchFor(payload));
    return RenderHere(at, payload.data(), len);
  }
  // Its rendering's scratch, at the densest, is charged before a worker
  // takes it; the worker gives back what its bytes do not need.
  const bool renders =
      opts_.pretty && (read_from > 0 || JsonRoot(std::string_view(data + FqueuePrefixSize, len)));
  const size_t scratch = renders ? kRendererOwnBytes + JsonScratchBytes(len) : 0;
  if (!pipeline_->AddLarge(at, total, result_.count, scratch, read_at, read_from)) {
    return false;
  }
  room_ = pipeline_->room();
  return true;
}

void Lister::CheckLimit(size_t large_room, size_t scratch) const {
  if (opts_.cgroup_limit == 0) return;
  const uint64_t holds = room_size_ + large_room +
                         std::max(kRendererOwnBytes + renderer_.scratch_bytes(), scratch) +
                         out_.capacity() + out_.sink_bytes();
  if (!policy::FitsLimit(holds, opts_.cgroup_limit)) throw std::bad_alloc();
}

bool Lister::WorkerMayRead(size_t total) {
  if (!has_positions_ || file_size_ < 0 || !reads_at_offsets_) return false;
  const int64_t end = cut_at_ + static_cast<int64_t>(total);
  if (end <= file_size_) return true;
  // A file being written: its size now.
  FileInfo info;
  if (file_.Stat(&info) || !info.regular) return false;
  file_size_ = info.size;
  return end <= file_size_;
}

bool Lister::RenderHere(int64_t at, const char* payload, uint32_t len) {
  const bool rendered = AppendBlock(out_, renderer_, opts_.pretty, result_.count, at,
                                    FqueuePrefixSize + len, std::string_view(payload, len));
  out_.MarkBlockEnd();
  // Only rendering is worth the workers: payloads printed raw (text, or
  // JSON that fails the check) cost no more than copying them.
  if (rendered) rendered_ += len;
  return out_.error().ok();
}

bool Lister::NextSlot(bool before_read) {
  const std::string_view tail = Tail();
  if (!(before_read ? pipeline_->BeforeRead(tail) : pipeline_->Next(tail))) return false;
  room_ = pipeline_->room();
  used_ = tail.size();
  cut_ = 0;
  return true;
}

bool Lister::MakeRoom() {
  if (pipeline_) return NextSlot(false);
  const std::string_view tail = Tail();
  std::memmove(room_, tail.data(), tail.size());
  used_ = tail.size();
  cut_ = 0;
  return true;
}

bool Lister::BeforeRead() {
  if (pipeline_) return NextSlot(true);
  out_.Flush();
  return out_.error().ok();
}

size_t Lister::Fill(char* dst, size_t n) {
  size_t got = 0;
  Error err = file_.Read(dst, n, &got);
  if (err && err != ErrEOF()) {
    result_.read_error = err;
    result_.error_offset = At(cut_at_);
    return 0;
  }
  return got;
}

}  // namespace

ListingResult ListFrames(File& file, const ListingOptions& opts, Output& out) {
  Lister lister(file, opts, out);
  return lister.Run();
}

}  // namespace vesk::dump
