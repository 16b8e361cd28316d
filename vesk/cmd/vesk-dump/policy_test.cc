#include "vesk/cmd/vesk-dump/policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "vesk/cmd/vesk-dump/threads/pool.h"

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
           Case{{.rendered = 1, .unread = file_from, .payload = 100}, after, true, "large file"},
           Case{{.rendered = 0, .unread = file_from, .payload = 100},
                after,
                false,
                "nothing rendered yet"},
           Case{{.rendered = 1, .unread = file_from - 1, .payload = 100},
                after,
                false,
                "smaller file"},
           Case{{.rendered = 1, .unread = -1, .payload = 100}, after, false, "a pipe"},
           Case{{.rendered = 1, .unread = file_from, .payload = 100, .limited = true},
                after,
                false,
                "a limit"},
           Case{{.rendered = 1, .unread = file_from, .payload = kSplitFrom},
                after,
                false,
                "a payload to split"},
           Case{{.rendered = 1, .unread = file_from, .payload = 100},
                -1,
                false,
                "never, in a large file"},
       }) {
    EXPECT_EQ(StartsPipeline(c.cue, c.after, file_from, kSplitFrom), c.starts) << c.what;
  }
  EXPECT_FALSE(StartsPipeline({.rendered = 1, .unread = INT64_MAX}, after, -1, kSplitFrom));
}

TEST(Policy, WorkersAndHelpersFromTheCpus) {
  struct Case {
    int requested, cpus, workers, helpers;
  };
  for (const Case& c : {
           Case{0, 1, 0, 0},  // one CPU: one thread
           Case{0, 2, 2, 0},  // two CPUs: workers, but no split
           Case{0, 3, 3, 2},
           Case{0, 8, 8, 7},
           Case{0, 64, kMaxWorkers, kMaxRenderThreads - 1},
           Case{3, 1, 3, 3},  // asked for, whatever the CPUs
           Case{-1, 64, kMaxWorkers, 0},
       }) {
    SCOPED_TRACE(testing::Message() << c.requested << " on " << c.cpus);
    EXPECT_EQ(PipelineWorkers(c.requested, c.cpus), c.workers);
    EXPECT_EQ(HelperCount(c.requested, c.cpus), c.helpers);
  }
}

TEST(Policy, UnderALimitOnAddressSpaceFewerLargeFramesAreInFlight) {
  EXPECT_EQ(LargeBudget(160 << 20, 0), size_t{160} << 20);  // no limit
  EXPECT_EQ(LargeBudget(160 << 20, uint64_t{16} << 30), size_t{160} << 20);
  EXPECT_EQ(LargeBudget(160 << 20, 800 << 20), size_t{100} << 20);
  EXPECT_EQ(LargeBudget(160 << 20, 7), 0u);  // one at a time
}

TEST(Policy, HelpersStartForALargeJsonPayload) {
  const std::string large(100, ' ');
  EXPECT_TRUE(StartsHelpers(true, " \t\r\n\xEF\xBB\xBF[" + large, 10));
  EXPECT_TRUE(StartsHelpers(true, "{" + large, 10));
  EXPECT_FALSE(StartsHelpers(true, "{}", 10));         // too small
  EXPECT_FALSE(StartsHelpers(true, "x" + large, 10));  // not JSON
  EXPECT_FALSE(StartsHelpers(true, large, 10));        // whitespace only
  EXPECT_FALSE(StartsHelpers(false, "{" + large, 10));
  EXPECT_FALSE(StartsHelpers(true, "{" + large, kSplitFrom));
}

TEST(Policy, ThePoolHasRoomForTheHelpersAndThePipeline) {
  EXPECT_EQ(PoolThreads(14, 8), 14);
  EXPECT_EQ(PoolThreads(2, 3), 4);  // three workers and the writer
  EXPECT_EQ(PoolThreads(0, 0), 0);  // one CPU: none
  EXPECT_EQ(PipelineThreads(8, 14, false), 9);
  EXPECT_EQ(PipelineThreads(8, 14, true), 14);  // the rest help with large payloads
}

TEST(Policy, APayloadIsSplitWhenLargeAndThePoolIsFreeForIt) {
  threads::Pool pool(1);
  ASSERT_EQ(pool.Start(1), 1);
  while (!pool.Idle()) std::this_thread::yield();
  EXPECT_FALSE(SplitsPayload(9, 10, &pool));
  EXPECT_TRUE(SplitsPayload(10, 10, &pool));
  EXPECT_FALSE(SplitsPayload(10, 10, &pool));  // one payload at a time
  pool.Release();
  EXPECT_TRUE(SplitsPayload(10, 10, nullptr));  // this thread alone
  // Every thread busy: none is free to help.
  std::atomic<bool> release{false};
  pool.Post([&] {
    while (!release.load()) std::this_thread::yield();
  });
  while (pool.Idle()) std::this_thread::yield();
  EXPECT_FALSE(SplitsPayload(10, 10, &pool));
  release = true;
  while (!pool.Idle()) std::this_thread::yield();
  EXPECT_TRUE(SplitsPayload(10, 10, &pool));
  pool.Release();
}

}  // namespace
}  // namespace vesk::dump::policy
