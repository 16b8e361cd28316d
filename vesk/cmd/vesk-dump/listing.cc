#include "vesk/cmd/vesk-dump/listing.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "vesk/cmd/vesk-dump/huge_pages.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/policy.h"
#include "vesk/cmd/vesk-dump/report.h"
#include "vesk/cmd/vesk-dump/threads/pool.h"
#include "vesk/io/frame_walk.h"

namespace vesk::dump {

namespace {

// The payload buffer, made larger for a frame: the read fills it whole at
// once, so it may take huge pages.
void GrowPayload(std::string* payload, size_t len) {
  payload->reserve(len);
  AdviseHugePages(payload->data(), payload->capacity());
}

// The listing on the calling thread, handing the rest to the pipeline once
// the work is large.
class Lister {
 public:
  Lister(File& file, const ListingOptions& opts, Output& out)
      : file_(file), walker_(file), opts_(opts), out_(out) {
    walker_.SetGrowPayload(GrowPayload);
    // A read may wait for data: what is listed so far goes out first.
    walker_.SetBeforeFileRead([this] { out_.Flush(); });
  }

  ListingResult Run();

 private:
  // Reads the next frame into frame_; false (with the result set) when the
  // listing ends here.
  bool Next();
  // Lists the rest on the pipeline, from the frame just read; false when
  // it could not start. `renderer` is this thread's.
  bool RunPipeline(JsonRenderer& renderer);
  // The run's pool, made when first asked for; null when it cannot be.
  threads::Pool* Pool();
  // Starts the pool's threads that help `renderer` with large payloads.
  void StartHelpers(JsonRenderer& renderer);

  File& file_;
  FrameWalker walker_;
  const ListingOptions& opts_;
  Output& out_;
  FrameView frame_;
  ListingResult result_;
  // Outlives Run's renderer and the pipeline, which refer to it.
  std::unique_ptr<threads::Pool> pool_;
};

bool Lister::Next() {
  if (walker_.Next(&frame_)) return true;
  switch (walker_.end()) {
    case FrameWalkEnd::kOversizeFrame:
    case FrameWalkEnd::kReadError:
      result_.read_error = walker_.error();
      result_.error_offset = walker_.offset();
      break;
    // A frame cut short or damaged ends the listing as the end of the file
    // does, without a word.
    case FrameWalkEnd::kEndOfFile:
    case FrameWalkEnd::kCutShort:
    case FrameWalkEnd::kDamagedFrame:
    // Not met: the walk has no start to check.
    case FrameWalkEnd::kStartInHeader:
    case FrameWalkEnd::kStartPastEnd:
    case FrameWalkEnd::kNone:
      break;
  }
  return false;
}

bool Lister::RunPipeline(JsonRenderer& renderer) {
  const ListingTuning& t = opts_.tuning;
  const int workers = policy::PipelineWorkers(t.workers, opts_.cpus);
  if (workers == 0) return false;
  threads::Pool* pool = Pool();
  if (!pool) return false;
  PipelineTuning pt = t.pipeline;
  pt.large_budget = policy::LargeBudget(pt.large_budget, opts_.address_space);
  Pipeline pipeline(out_, pt, *pool);
  if (!pipeline.Start(workers)) return false;
  // What this thread's renderer keeps is of no use to the pipeline.
  renderer.ReleaseScratch();
  if (t.on_parallel) t.on_parallel(pipeline.workers());
  PipelineStart start;
  start.file = &file_;
  start.buffered = walker_.Buffered();
  start.has_positions = walker_.HasPositions();
  start.held = frame_.payload;
  start.offset = frame_.offset;
  start.count = result_.count;
  start.limit = opts_.limit;
  start.pretty = opts_.pretty;
  const PipelineResult r = pipeline.Run(start);
  result_.count = r.count;
  result_.read_error = r.read_error;
  result_.error_offset = r.error_offset;
  return true;
}

threads::Pool* Lister::Pool() {
  if (!pool_) {
    const ListingTuning& t = opts_.tuning;
    const int helpers = policy::HelperCount(t.helpers, opts_.cpus);
    const int workers = policy::PipelineWorkers(t.workers, opts_.cpus);
    try {
      pool_ = std::make_unique<threads::Pool>(policy::PoolThreads(helpers, workers));
    } catch (const std::bad_alloc&) {
      return nullptr;  // the listing stays on this thread
    }
  }
  return pool_.get();
}

void Lister::StartHelpers(JsonRenderer& renderer) {
  const ListingTuning& t = opts_.tuning;
  const int n = policy::HelperCount(t.helpers, opts_.cpus);
  if (n == 0) return;
  threads::Pool* pool = Pool();
  if (!pool || pool->Start(n) == 0) return;  // the payload renders on this thread alone
  renderer.SetParallel(pool, t.parallel);
  if (t.on_helpers) t.on_helpers(pool->count());
}

ListingResult Lister::Run() {
  JsonRenderer renderer;
  bool helpers_tried = false;
  int64_t& count = result_.count;
  int64_t payload_bytes = 0;  // of payloads rendered so far
  bool pipeline_tried = false;
  auto more = [&] { return opts_.limit <= 0 || count < opts_.limit; };
  // A regular file's size, once: the pipeline starts early in a large one.
  int64_t file_size = -1;
  if (FileInfo info; file_.Stat(&info).ok() && info.regular) file_size = info.size;
  // What the policy is told of the frame just read.
  auto cue = [&] {
    return policy::PipelineCue{
        .pretty = opts_.pretty,
        .rendered = payload_bytes,
        .unread = file_size < 0 ? -1 : std::max<int64_t>(file_size - frame_.offset, 0),
        .payload = frame_.payload.size(),
        .limited = opts_.limit > 0,
    };
  };
  while (more()) {
    if (!Next()) break;
    if (!pipeline_tried &&
        policy::StartsPipeline(cue(), opts_.tuning.parallel_after, opts_.tuning.pipeline_file_from,
                               opts_.tuning.parallel.from)) {
      // Enough rendered for workers to pay, and another frame: the
      // pipeline takes over from it. One try: on one CPU, or without
      // threads, the listing stays here.
      pipeline_tried = true;
      if (RunPipeline(renderer)) break;
    }
    if (!helpers_tried &&
        policy::StartsHelpers(opts_.pretty, frame_.payload, opts_.tuning.parallel.from)) {
      helpers_tried = true;
      StartHelpers(renderer);
    }
    ++count;
    const bool rendered = AppendBlock(out_, renderer, opts_.pretty, count, frame_.offset,
                                      frame_.length, frame_.payload);
    out_.MarkBlockEnd();
    if (!out_.error().ok()) break;
    // Only rendering is worth the workers: payloads printed raw (text, or
    // JSON that fails the check) cost no more than copying them.
    if (rendered) payload_bytes += static_cast<int64_t>(frame_.payload.size());
  }
  return result_;
}

}  // namespace

ListingResult ListFrames(File& file, const ListingOptions& opts, Output& out) {
  Lister lister(file, opts, out);
  return lister.Run();
}

}  // namespace vesk::dump
