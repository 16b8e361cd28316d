#include "vesk/cmd/vesk-dump/listing.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "vesk/cmd/vesk-dump/huge_pages.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/policy.h"
#include "vesk/cmd/vesk-dump/report.h"
#include "vesk/cmd/vesk-dump/threads/pool.h"
#include "vesk/io/buffered_reader.h"
#include "vesk/io/frame.h"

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
      : file_(file), reader_(file, std::nullopt), opts_(opts), out_(out) {
    // A read may wait for data: what is listed so far goes out first.
    reader_.SetBeforeFileRead([this] { out_.Flush(); });
  }

  ListingResult Run();

 private:
  // Reads the next frame; false (with the result set) when the listing
  // ends here.
  bool Next(size_t* consumed, int64_t* offset);
  // Lists the rest on the pipeline, from the frame just read (at
  // `offset`); false when it could not start.
  bool RunPipeline(int64_t offset);
  // The run's pool, made when first asked for; null when it cannot be.
  threads::Pool* Pool();
  // Starts the pool's threads that help `renderer` with large payloads.
  void StartHelpers(JsonRenderer& renderer);

  File& file_;
  BufferedReader reader_;
  const ListingOptions& opts_;
  Output& out_;
  std::array<char, FqueuePrefixSize> prefix_;
  std::string payload_;
  ListingResult result_;
  // Outlives Run's renderer and the pipeline, which refer to it.
  std::unique_ptr<threads::Pool> pool_;
};

bool Lister::Next(size_t* consumed, int64_t* offset) {
  // A file without positions (a pipe, a FIFO) shows every offset as 0.
  *offset = 0;
  if (Error err = reader_.Position(offset)) *offset = 0;
  Error err = ReadFqueueData(reader_, prefix_, &payload_, consumed, GrowPayload);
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

bool Lister::RunPipeline(int64_t held_offset) {
  const ListingTuning& t = opts_.tuning;
  const int workers = policy::PipelineWorkers(t.workers, opts_.cpus);
  if (workers == 0) return false;
  threads::Pool* pool = Pool();
  if (!pool) return false;
  Pipeline pipeline(out_, t.pipeline, *pool);
  if (!pipeline.Start(workers)) return false;
  if (t.on_parallel) t.on_parallel(pipeline.workers());
  PipelineStart start;
  start.file = &file_;
  start.buffered = reader_.Buffered();
  int64_t offset = 0;
  start.has_positions = reader_.Position(&offset).ok();
  start.held = payload_;
  start.offset = held_offset;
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
    // Enough threads for the helpers of the listing's thread, and for the
    // pipeline's workers and its writer.
    const int helpers = policy::HelperCount(t.helpers, opts_.cpus);
    const int workers = policy::PipelineWorkers(t.workers, opts_.cpus);
    try {
      pool_ = std::make_unique<threads::Pool>(std::max(helpers, workers > 0 ? workers + 1 : 0));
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
  size_t consumed = 0;
  int64_t offset = 0;
  while (more()) {
    if (!Next(&consumed, &offset)) break;
    if (!pipeline_tried &&
        policy::StartsPipeline(opts_.pretty, payload_bytes, opts_.tuning.parallel_after)) {
      // Enough rendered for workers to pay, and another frame: the
      // pipeline takes over from it. One try: on one CPU, or without
      // threads, the listing stays here.
      pipeline_tried = true;
      if (RunPipeline(offset)) break;
    }
    if (!helpers_tried &&
        policy::StartsHelpers(opts_.pretty, payload_, opts_.tuning.parallel.from)) {
      helpers_tried = true;
      StartHelpers(renderer);
    }
    ++count;
    const bool rendered =
        AppendBlock(out_, renderer, opts_.pretty, count, offset, consumed, payload_);
    out_.MarkBlockEnd();
    if (!out_.error().ok()) break;
    // Only rendering is worth the workers: payloads printed raw (text, or
    // JSON that fails the check) cost no more than copying them.
    if (rendered) payload_bytes += static_cast<int64_t>(payload_.size());
  }
  return result_;
}

}  // namespace

ListingResult ListFrames(File& file, const ListingOptions& opts, Output& out) {
  Lister lister(file, opts, out);
  return lister.Run();
}

}  // namespace vesk::dump
