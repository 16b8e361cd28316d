#include "vesk/cmd/vesk-dump/policy.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::dump::policy {
namespace {

TEST(Policy, PipelineStartsOncePastItsThreshold) {
  EXPECT_FALSE(StartsPipeline(true, kPipelineAfter - 1, kPipelineAfter));
  EXPECT_TRUE(StartsPipeline(true, kPipelineAfter, kPipelineAfter));
  EXPECT_TRUE(StartsPipeline(true, 0, 0));
  EXPECT_FALSE(StartsPipeline(false, kPipelineAfter, kPipelineAfter));  // printed raw
  EXPECT_FALSE(StartsPipeline(true, INT64_MAX, -1));                    // never
}

TEST(Policy, WorkersAndHelpersFromTheCpus) {
  struct Case {
    int requested, cpus, workers, helpers;
  };
  for (const Case& c : {
           Case{0, 1, 0, 0},  // one CPU: one thread
           Case{0, 2, 2, 1},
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

class FixedHelpers final : public threads::Helpers {
 public:
  explicit FixedHelpers(bool idle) : idle_(idle) {}
  int count() const override { return 1; }
  bool Idle() const override { return idle_; }
  void Offer(threads::TaskGroup*) override {}
  void Withdraw(threads::TaskGroup*) override {}

 private:
  bool idle_;
};

TEST(Policy, APayloadIsSplitWhenLargeAndTheHelpersAreIdle) {
  const FixedHelpers idle(true), busy(false);
  EXPECT_TRUE(SplitsPayload(10, 10, &idle));
  EXPECT_FALSE(SplitsPayload(9, 10, &idle));
  EXPECT_FALSE(SplitsPayload(10, 10, &busy));
  EXPECT_TRUE(SplitsPayload(10, 10, nullptr));  // this thread alone
  EXPECT_FALSE(SplitsPayload(SIZE_MAX - 1, kSplitInPipelineFrom, &idle));
}

}  // namespace
}  // namespace vesk::dump::policy
