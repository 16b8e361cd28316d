#ifndef VESK_CMD_VESK_DUMP_LISTING_H_
#define VESK_CMD_VESK_DUMP_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk::dump {

// What the listing prints of each frame.
struct ListingOptions {
  int64_t limit = 0;  // at most this many frames; 0 or negative: all
  bool pretty = true;
};

// How a listing ended. The blocks listed are in `out`, the last one marked
// complete (Output::MarkBlockEnd); a failed write of them is in out.error().
struct ListingResult {
  int64_t count = 0;
  // A read error other than the end of the file or a damaged frame, and
  // the offset of the frame it met; the listing stopped there.
  Error read_error;
  int64_t error_offset = 0;
};

// Lists the frames of `file` from its current position into `out`: a block
// line "#n offset=o length=l" and the payload (rendered when `pretty` and
// the payload is JSON) for each, in frame order. The report so far goes out
// before every read of the file. Stops at the end of the file, at a damaged
// frame, at a read error, at the limit, or at the first failed write.
//
// Large listings of JSON render on several threads: once a few MiB of
// payloads have been rendered, frames are cut into batches that workers render
// while one thread writes the results in frame order. The output is the
// same byte for byte as on one thread. An allocation that fails on any
// thread ends the listing with std::bad_alloc on the calling thread, with
// every block before the failing one complete in `out`.
ListingResult ListFrames(File& file, const ListingOptions& opts, Output& out);

// Knobs for tests, which must see the parallel path on small inputs and
// with workers that finish out of order. Not thread-safe; set before a run.
struct ListingTuning {
  // Payload bytes rendered on one thread before the workers start; -1:
  // never.
  int64_t parallel_after = 4 << 20;
  // Worker threads; 0: one per CPU the process may run on, at most 8.
  int workers = 0;
  // Payload bytes per batch.
  size_t batch_bytes = 128 << 10;
  // Called by a worker before it renders each batch, with the batch's
  // number (to delay it, for example); std::bad_alloc thrown here counts
  // as the worker running out of memory on the batch's first frame.
  std::function<void(uint64_t batch)> before_render;
  // Called once the workers and the writer have started, with their count;
  // not called when the listing stays on one thread.
  std::function<void(int workers)> on_parallel;
};
ListingTuning& TuningForTests();

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_LISTING_H_
