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

TEST(Policy, UnderALimitOnAddressSpaceFewerLargeFramesAreInFlight) {
  EXPECT_EQ(LargeBudget(160 << 20, 0), size_t{160} << 20);  // no limit
  EXPECT_EQ(LargeBudget(160 << 20, uint64_t{16} << 30), size_t{160} << 20);
  EXPECT_EQ(LargeBudget(160 << 20, 800 << 20), size_t{100} << 20);
  EXPECT_EQ(LargeBudget(160 << 20, 7), 0u);  // one at a time
}

}  // namespace
}  // namespace vesk::dump::policy
