#include "vesk/cmd/vesk-dump/policy.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vesk::dump::policy {
namespace {

TEST(Policy, PipelineStartsOncePastItsThresholdOrEarlyInALargeFile) {
  const int64_t after = kPipelineAfter;
  const int64_t file_from = kPipelineFileFrom;
  struct Case {
    PipelineCue cue;
    int64_t after;
    bool starts;
    const char* what;
  };
  for (const Case& c : {
           Case{{.rendered = after - 1}, after, false, "below the threshold"},
           Case{{.rendered = after}, after, true, "at the threshold"},
           Case{{.rendered = 0}, 0, true, "from the first frame"},
           Case{{.pretty = false, .rendered = after}, after, false, "printed raw"},
           Case{{.rendered = INT64_MAX}, -1, false, "never"},
           Case{{.rendered = 1, .unread = file_from}, after, true, "large file"},
           Case{{.rendered = 0, .unread = file_from}, after, false, "nothing rendered yet"},
           Case{{.rendered = 1, .unread = file_from - 1}, after, false, "smaller file"},
           Case{{.rendered = 1, .unread = -1}, after, false, "a pipe"},
           Case{{.rendered = 1, .unread = file_from, .limited = true}, after, false, "a limit"},
           Case{{.rendered = 1, .unread = file_from}, -1, false, "never, in a large file"},
       }) {
    EXPECT_EQ(StartsPipeline(c.cue, c.after, file_from), c.starts) << c.what;
  }
  EXPECT_FALSE(StartsPipeline({.rendered = 1, .unread = INT64_MAX}, after, -1));
}

TEST(Policy, WorkersFromTheCpus) {
  struct Case {
    int requested, cpus, workers, pool;
  };
  for (const Case& c : {
           Case{0, 1, 0, 0},  // one CPU: one thread
           Case{0, 2, 2, 3},  // the workers and the writer
           Case{0, 8, 8, 9},
           Case{0, 64, kMaxWorkers, kMaxWorkers + 1},
           Case{3, 1, 3, 4},  // asked for, whatever the CPUs
           Case{12, 64, 12, 13},
       }) {
    SCOPED_TRACE(testing::Message() << c.requested << " on " << c.cpus);
    EXPECT_EQ(PipelineWorkers(c.requested, c.cpus), c.workers);
    EXPECT_EQ(PoolThreads(PipelineWorkers(c.requested, c.cpus)), c.pool);
  }
}

// Under a limit, the most workers whose formula fits three quarters of it
// (with their stacks and the process's own), each with the largest budget
// halved from the one asked for; none when not even one worker fits.
TEST(Policy, WorkersAndTheirRoomsFitTheLimit) {
  constexpr size_t kMiB = 1 << 20;
  // A formula of 10 MiB for each worker and the budget.
  const auto bound = [](int w, size_t budget) { return size_t(w) * 10 * kMiB + budget; };
  struct Case {
    uint64_t limit;
    int workers;
    size_t budget;
  };
  // A run's need: 11 MiB for each worker (and its stack), 9 MiB besides
  // (the writer's stack and the process's own), and the budget.
  for (const Case& c : {
           Case{0, 8, 160 * kMiB},                  // no limit
           Case{uint64_t{1} << 40, 8, 160 * kMiB},  // room for everything
           Case{340 * kMiB, 8, 80 * kMiB},          // 97 + 80 <= 255
           Case{200 * kMiB, 8, 40 * kMiB},          // 97 + 40 <= 150
           Case{130 * kMiB, 8, 160 * kMiB / 512},   // 97 + 0.3 <= 97.5
           Case{100 * kMiB, 6, 0},                  // 75 + 0 <= 75
           Case{30 * kMiB, 1, 160 * kMiB / 64},     // 20 + 2.5 <= 22.5
           Case{20 * kMiB, 0, 0},                   // not even one: one thread
       }) {
    SCOPED_TRACE(c.limit);
    const Plan p = FitToLimit(8, 160 * kMiB, c.limit, bound);
    EXPECT_EQ(p.workers, c.workers);
    if (p.workers == 0) continue;
    EXPECT_EQ(p.large_budget, c.budget);
    if (c.limit > 0) {
      EXPECT_LE(bound(p.workers, p.large_budget) + (p.workers + 1) * kThreadStack + kProcessBytes,
                LimitShare(c.limit));
    }
  }
}

}  // namespace
}  // namespace vesk::dump::policy
