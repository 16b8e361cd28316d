#ifndef VESK_CMD_VESK_DUMP_LISTING_H_
#define VESK_CMD_VESK_DUMP_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/pipeline.h"
#include "vesk/cmd/vesk-dump/policy.h"
#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk::dump {

// When the listing goes parallel, and on how many threads. The command
// uses the defaults (policy.h, which decides with them) with the CPU count
// main finds; tests force the parallel path on small inputs and shrink its
// rooms.
struct ListingTuning {
  // Payload bytes rendered on one thread before the workers start; -1:
  // never.
  int64_t parallel_after = policy::kPipelineAfter;
  // Bytes of a regular file still to read from which the workers start
  // after the first payload rendered; -1: never so.
  int64_t pipeline_file_from = policy::kPipelineFileFrom;
  // Worker threads; 0: one per CPU, at most policy::kMaxWorkers, and none
  // on one CPU.
  int workers = 0;
  // The rooms: the reader's input room (input_room) on every path, the
  // pipeline's on its own.
  PipelineTuning pipeline;
  // Called once the workers and the writer have started, with their count;
  // not called when the listing stays on one thread.
  std::function<void(int workers)> on_parallel;
};

// What the listing prints of each frame, and how.
struct ListingOptions {
  int64_t limit = 0;  // at most this many frames; 0 or negative: all
  bool pretty = true;
  int cpus = 1;  // CPUs the process may run on
  ListingTuning tuning = {};
  // The tightest limit on the process's memory (limits.h); 0: none. The
  // workers and their rooms are sized to fit it (policy::FitToLimit).
  uint64_t memory_limit = 0;
  // Of those, the cgroup's (Env::cgroup_limit): on one thread, a large
  // payload that would not fit it ends the listing with "out of memory"
  // before it is rendered, where going past it would kill the process.
  uint64_t cgroup_limit = 0;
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

// Lists the frames of `file` from its current position into
// `out`: a block line "#n offset=o length=l" and the payload (rendered when
// `pretty` and the payload is JSON) for each, in frame order. The report so
// far goes out before every read of the file. Stops at the end of the file,
// at a damaged frame, at a read error, at the limit, or at the first failed
// write.
//
// One reader, on the calling thread, reads the file and cuts its frames in
// its room; it renders them itself until a few MiB of JSON have been
// rendered, or one payload in a file of several MiB more, and from then on
// hands them to the pipeline's workers (pipeline.h), when there are CPUs
// for them. policy.h decides when, and how many. Either way the output is
// the same byte for byte. An allocation that fails, or any other failure,
// on any thread ends the listing by throwing it on the calling thread,
// with every block before the failing one complete in `out`.
ListingResult ListFrames(File& file, const ListingOptions& opts, Output& out);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_LISTING_H_
