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
// takes over the rest of the file.
inline constexpr int64_t kPipelineAfter = 4 << 20;

// Payloads at least this large, met on the listing's thread, are split
// across helper threads. Below 4 MiB the helpers' fixed costs (their
// start, the index, four waits: 3 to 5 ms) outweigh what they save for
// most JSON: measured, a 3 MB export and a 2 MiB document listed up to 1.5
// times slower with them, 3 MiB of doubles broke even.
inline constexpr size_t kSplitFrom = size_t{4} << 20;

// Payloads split across the pipeline's idle workers: none. Once the
// pipeline runs, its workers have payloads of their own, and on a file of
// a hundred 2 MiB documents cutting them took 39% more CPU time for the
// same wall time. A large payload met before the pipeline starts (most
// often the only one of its file) is split across helper threads instead
// (kSplitFrom).
inline constexpr size_t kSplitInPipelineFrom = SIZE_MAX;

// The pipeline's workers at most, and the threads that render one payload
// at once on the listing's thread, that thread included.
inline constexpr int kMaxWorkers = 8;
inline constexpr int kMaxRenderThreads = 16;

// Whether the pipeline takes over a listing that has rendered `rendered`
// payload bytes so far: only a pretty listing, once past `after` bytes
// (ListingTuning::parallel_after; negative: never).
constexpr bool StartsPipeline(bool pretty, int64_t rendered, int64_t after) {
  return pretty && after >= 0 && rendered >= after;
}

// The pipeline's workers for ListingTuning::workers `requested` on `cpus`
// CPUs: `requested` when positive; else one per CPU, at most kMaxWorkers,
// and 0 (the listing stays on one thread) on one CPU.
constexpr int PipelineWorkers(int requested, int cpus) {
  if (requested > 0) return requested;
  const int n = std::min(cpus, kMaxWorkers);
  return n < 2 ? 0 : n;
}

// The listing's helper threads for ListingTuning::helpers `requested` on
// `cpus` CPUs: `requested` when positive; when 0, one fewer than the CPUs,
// at most kMaxRenderThreads - 1; when negative, none.
constexpr int HelperCount(int requested, int cpus) {
  if (requested > 0) return requested;
  if (requested < 0) return 0;
  return std::max(std::min(cpus, kMaxRenderThreads) - 1, 0);
}

// Whether the listing makes its helper threads for `payload`: the listing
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
// least `from` bytes (json::ParallelTuning::from) and `helpers` have
// nothing else to do now (threads::Helpers::Idle), or there are none (the
// split then runs on the renderer's thread alone, for tests).
inline bool SplitsPayload(size_t size, size_t from, const threads::Helpers* helpers) {
  return size >= from && (!helpers || helpers->Idle());
}

}  // namespace vesk::dump::policy

#endif  // VESK_CMD_VESK_DUMP_POLICY_H_
