#ifndef VESK_CMD_VESK_DUMP_POLICY_H_
#define VESK_CMD_VESK_DUMP_POLICY_H_

// Which path a listing takes: one thread, the pipeline (pipeline.h), or a
// payload split across threads (json/parallel.h). The command's thresholds
// are the defaults below, each with what it was measured at; the decisions
// that use them are the functions after them, called by the listing, the
// pipeline and the renderer. Tests force a path through the tuning structs
// (ListingTuning, PipelineTuning, json::ParallelTuning), whose values these
// functions take.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/cmd/vesk-dump/threads/tasks.h"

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

// Payloads at least this large are split across the pool's threads,
// wherever they are met: on the listing's thread, or by a worker of the
// pipeline while the pool has a thread free. Below 4 MiB the helpers' fixed costs (their
// start, the index, four waits: 3 to 5 ms) outweigh what they save for
// most JSON: measured, a 3 MB export and a 2 MiB document listed up to 1.5
// times slower with them, 3 MiB of doubles broke even.
inline constexpr size_t kSplitFrom = size_t{4} << 20;

// The pipeline's workers at most. Measured on 15 CPUs (median wall time,
// to /dev/null): 4 workers listed the hundred 2 MiB documents in 148 ms
// instead of 89 and the 64 MiB events file in 37 instead of 28; 12 and 15
// listed the documents in 76 and 80 ms for 8% and 9% more CPU time, 34 and 45
// MiB more peak memory (128 and 139 MiB against 94), the events file in
// the same time; the tiny payloads, the same with any.
inline constexpr int kMaxWorkers = 8;

// The threads that render one payload at once on the listing's thread,
// that thread included (on 15 CPUs, all 15). Measured on the 10 MiB
// doubles, shuffled keys and zeros (median wall time, to /dev/null): at
// most 12 listed them in 12.9, 45.9 and 10.9 ms against 13.0, 46.9 and
// 11.6, within their spread; at most 8 in 14.8, 54.0 and 10.6 ms, for
// 6% to 34% less CPU time.
inline constexpr int kMaxRenderThreads = 16;

// What the listing knows of a frame when it decides whether the pipeline
// takes over from it.
struct PipelineCue {
  bool pretty = true;
  int64_t rendered = 0;  // payload bytes rendered so far, on the listing's thread
  int64_t unread = -1;   // the file's bytes from the frame on; negative: unknown (a pipe)
  size_t payload = 0;    // the frame's payload bytes
  bool limited = false;  // the listing stops after a count of frames
};

// Whether the pipeline takes over a listing at a frame: only a pretty
// listing, once past `after` rendered bytes (ListingTuning::parallel_after;
// negative: never), or at once, after the first payload rendered, when the
// file still holds at least `file_from` bytes (ListingTuning::
// pipeline_file_from), the listing has no limit and the frame is not one
// to split (below `split_from`: a file of one large payload keeps it on
// the listing's thread and its helpers, which write its text straight out;
// through the pipeline's rooms, 10 MiB nested 1000 deep listed 4.4 times
// slower).
constexpr bool StartsPipeline(const PipelineCue& cue, int64_t after, int64_t file_from,
                              size_t split_from) {
  if (!cue.pretty || after < 0) return false;
  if (cue.rendered >= after) return true;
  return cue.rendered > 0 && file_from >= 0 && cue.unread >= file_from && !cue.limited &&
         cue.payload < split_from;
}

// The pipeline's workers for ListingTuning::workers `requested` on `cpus`
// CPUs: `requested` when positive; else one per CPU, at most kMaxWorkers,
// and 0 (the listing stays on one thread) on one CPU.
constexpr int PipelineWorkers(int requested, int cpus) {
  if (requested > 0) return requested;
  const int n = std::min(cpus, kMaxWorkers);
  return n < 2 ? 0 : n;
}

// The fewest CPUs on which the listing's thread splits a large payload
// with helpers. Measured (median wall time of 10 MiB payloads, to
// /dev/null, one CPU against two): on two CPUs the split lost or broke
// even on 13 of the 15 worst shapes (shuffled keys 0.134 s instead of
// 0.091, empty arrays 0.044 instead of 0.024, nested 100 deep 0.067
// instead of 0.059, doubles 0.051 and 0.052) for up to twice the CPU
// time, and won on repeated keys (0.092 instead of 0.119) and one key
// (0.016 instead of 0.020); on three, most list faster (doubles 0.031,
// zeros 0.024 instead of 0.032, repeated keys 0.061), empty arrays and
// objects 25% slower.
inline constexpr int kMinSplitCpus = 3;

// The pool's threads that help the listing's thread with a large payload,
// for ListingTuning::helpers `requested` on `cpus` CPUs: `requested` when
// positive; when 0, one fewer than the CPUs, at most kMaxRenderThreads - 1,
// and none on fewer than kMinSplitCpus; when negative, none.
constexpr int HelperCount(int requested, int cpus) {
  if (requested > 0) return requested;
  if (requested < 0 || cpus < kMinSplitCpus) return 0;
  return std::min(cpus, kMaxRenderThreads) - 1;
}

// The run's pool (threads/pool.h) at most: enough threads for the
// listing's `helpers` (HelperCount), and for the pipeline's `workers`
// (PipelineWorkers) and its writer.
constexpr int PoolThreads(int helpers, int workers) {
  return std::max(helpers, workers > 0 ? workers + 1 : 0);
}

// The pool's threads that the pipeline starts for `workers` workers, of a
// pool of `pool_threads`: a worker at least and the writer; and when large
// payloads split (`splits`), the rest of the pool, which helps with them.
constexpr int PipelineThreads(int workers, int pool_threads, bool splits) {
  return splits ? pool_threads : workers + 1;
}

// The pipeline's budget of large frames in flight (PipelineTuning::
// large_budget, bounds.h) under a limit of `address_space` bytes (0: none):
// at most an eighth of it, so that under a tight limit one large frame at
// a time is in flight, as on one CPU (the budget always admits one).
// Measured, a file of 4.5 MiB of events and then documents of 1.1 MiB and
// objects of 4.5 MiB among more events, all met by the pipeline, ran out
// of memory in 4 runs of 5 under twice its one-CPU peak of address space
// (113 MiB) with the command's budget, in none of 8 with one frame at a
// time.
constexpr size_t LargeBudget(size_t budget, uint64_t address_space) {
  if (address_space == 0) return budget;
  return static_cast<size_t>(std::min<uint64_t>(budget, address_space / 8));
}

// Whether the listing starts the pool's helpers for `payload`: the listing
// is pretty, and the payload is at least `from` bytes
// (ListingTuning::parallel.from) and looks like JSON (a bracket after the
// leading whitespace and byte order marks).
inline bool StartsHelpers(bool pretty, std::string_view payload, size_t from) {
  if (!pretty || payload.size() < from) return false;
  for (char c : payload) {
    if (c == '{' || c == '[') return true;
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\xEF' && c != '\xBB' &&
        c != '\xBF')
      return false;
  }
  return false;
}

// Whether the renderer splits a JSON payload of `size` bytes: it is at
// least `from` bytes (json::ParallelTuning::from) and `helpers` are free
// for it (threads::Helpers::Claim, which claims them: the renderer
// releases them after the payload), or there are none (the split then
// runs on the renderer's thread alone, for tests).
inline bool SplitsPayload(size_t size, size_t from, threads::Helpers* helpers) {
  return size >= from && (!helpers || helpers->Claim());
}

}  // namespace vesk::dump::policy

#endif  // VESK_CMD_VESK_DUMP_POLICY_H_
