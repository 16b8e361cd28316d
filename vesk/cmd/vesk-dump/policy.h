#ifndef VESK_CMD_VESK_DUMP_POLICY_H_
#define VESK_CMD_VESK_DUMP_POLICY_H_

// Which path a listing takes: one thread, or the pipeline's workers
// (pipeline.h), how many, and from which frame on. The command's thresholds
// are the defaults below, each with what it was measured at; the decisions
// that use them are the functions after them, all called by the listing's
// reader (listing.cc), and nowhere else. Tests force a path through the
// tuning structs (ListingTuning, PipelineTuning), whose values these
// functions take.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vesk::dump::policy {

// Payload bytes the listing renders on its own thread before the pipeline
// takes over the rest of the file. Measured on 15 CPUs (median wall time,
// to /dev/null): after 1 MiB, an 8 MiB events file listed in 8.4 ms
// instead of 13.4 and the tiny payloads in 14.5 instead of 26.3, but a 2
// MiB file took 6.4 ms instead of 5.9 for 64% more CPU time, the tiny
// payloads written to a file 15% more, and the pipeline's start 1 MiB
// more peak memory; after 16 MiB, the 8 MiB file took 16.3 ms and the 64
// MiB events file 46.6 instead of 26.9.
inline constexpr int64_t kPipelineAfter = 4 << 20;

// A file that still holds this many bytes once a payload has rendered
// is listed by the pipeline from the next frame on, without waiting for
// kPipelineAfter: its size pays for the threads. Measured on 15 CPUs
// (median wall time, and CPU time, against after kPipelineAfter, to
// /dev/null): events files of 6, 8, 16 and 64 MiB in 6, 6, 8 and 18 ms
// instead of 11, 12, 14 and 24, for 23%, 4 to 7%, 1% and no more CPU
// time; 8 MiB of tiny payloads in 10 ms instead of 25 (to a file 14
// instead of 31) for 14% more; the hundred 2 MiB documents and the
// export-like ones 7 and 9% faster. A 4 MiB events file took 5 ms instead
// of 8, but twice the CPU time.
inline constexpr int64_t kPipelineFileFrom = 6 << 20;

// The pipeline's workers at most. Measured on 15 CPUs (median wall time,
// to /dev/null): 4 workers listed the hundred 2 MiB documents in 148 ms
// instead of 89 and the 64 MiB events file in 37 instead of 28; 12 and 15
// listed the documents in 76 and 80 ms for 8% and 9% more CPU time, 34 and 45
// MiB more peak memory (128 and 139 MiB against 94), the events file in
// the same time; the tiny payloads, the same with any.
inline constexpr int kMaxWorkers = 8;

// What the listing knows of a frame when it decides whether the pipeline
// takes over from it.
struct PipelineCue {
  bool pretty = true;
  int64_t rendered = 0;  // payload bytes rendered so far, on the listing's thread
  int64_t unread = -1;   // the file's bytes from the frame on; negative: unknown (a pipe)
  bool limited = false;  // the listing stops after a count of frames
};

// Whether the pipeline takes over a listing at a frame: only a pretty
// listing, once past `after` rendered bytes (ListingTuning::parallel_after;
// negative: never), or at once, after the first payload rendered, when the
// file still holds at least `file_from` bytes (ListingTuning::
// pipeline_file_from) and the listing has no limit.
constexpr bool StartsPipeline(const PipelineCue& cue, int64_t after, int64_t file_from) {
  if (!cue.pretty || after < 0) return false;
  if (cue.rendered >= after) return true;
  return cue.rendered > 0 && file_from >= 0 && cue.unread >= file_from && !cue.limited;
}

// The pipeline's workers for ListingTuning::workers `requested` on `cpus`
// CPUs: `requested` when positive; else one per CPU, at most kMaxWorkers,
// and 0 (the listing stays on one thread) on one CPU.
constexpr int PipelineWorkers(int requested, int cpus) {
  if (requested > 0) return requested;
  const int n = std::min(cpus, kMaxWorkers);
  return n < 2 ? 0 : n;
}

// The run's pool (threads/pool.h): a thread for each of the pipeline's
// `workers` (PipelineWorkers) and one for its writer; none without workers.
constexpr int PoolThreads(int workers) { return workers > 0 ? workers + 1 : 0; }

// Every pool thread's stack (main.cc sets it as the threads' default):
// none of the run's threads recurses, and the deepest takes a few KiB.
inline constexpr size_t kThreadStack = 1 << 20;

// What a run of the command holds besides the heap that bounds.h counts and
// its threads' stacks: its code, its libraries, the main thread's stack.
// Measured: a listing of the sample file needs about 8 MB of address space
// and 3.3 MB of memory.
inline constexpr uint64_t kProcessBytes = 8 << 20;

// The share of the tightest limit on the run's memory (limits.h: the
// address space, the data segment, the cgroup's) that a run with workers
// may take by its formula, its threads' stacks and kProcessBytes: three
// quarters, the rest for what the heap keeps besides what it was asked for.
constexpr uint64_t LimitShare(uint64_t limit) { return limit / 4 * 3; }

// Whether a run that holds `heap` bytes by its formula fits `limit` (0:
// none), with kProcessBytes besides: on one thread, the last thing the
// listing can do under a limit is refuse a frame that would not fit.
constexpr bool FitsLimit(uint64_t heap, uint64_t limit) {
  return limit == 0 || heap + kProcessBytes <= limit;
}

// The workers and the budget of large rooms of a listing with `workers`
// workers and `budget` (PipelineTuning::large_budget) under `limit` bytes
// (0: none), given `bound(workers, budget)`, the run's formula (bounds.h):
// the most workers, and for them the largest budget halved from `budget`
// on (down to none: one large frame at a time), whose formula, stacks and
// kProcessBytes fit LimitShare(limit); no workers (one thread) when not
// even one fits.
struct Plan {
  int workers = 0;
  size_t large_budget = 0;
};
template <typename Bound>
Plan FitToLimit(int workers, size_t budget, uint64_t limit, Bound bound) {
  if (limit == 0) return {workers, budget};
  for (int w = workers; w > 0; --w) {
    for (size_t b = budget;; b /= 2) {
      const uint64_t need = uint64_t{bound(w, b)} + uint64_t(w + 1) * kThreadStack + kProcessBytes;
      if (need <= LimitShare(limit)) return {w, b};
      if (b == 0) break;
    }
  }
  return {0, budget};
}

}  // namespace vesk::dump::policy

#endif  // VESK_CMD_VESK_DUMP_POLICY_H_
