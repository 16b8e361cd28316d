// The run's pool: threads that cannot all start (whichever allocation fails
// while they start, Start returns with the threads it made working), and a
// queue that never allocates.
#include "vesk/cmd/vesk-dump/threads/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The first allocation to fail, counted from when it is set, and every one
// after it; 0: none.
std::atomic<int> g_fail_at{0};
std::atomic<int> g_count{0};

}  // namespace

void* operator new(size_t n) {
  if (const int at = g_fail_at.load(std::memory_order_relaxed); at > 0 && ++g_count >= at)
    throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The pair of the operator new above: what it returns comes from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vesk::dump::threads {
namespace {

// Posts `jobs` jobs, as fast as the queue takes them,
// and returns how many ran.
int RunJobs(Pool& pool, int jobs) {
  std::atomic<int> ran{0};
  auto bump = [](void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); };
  for (int i = 0; i < jobs;) {
    if (pool.Post({bump, &ran})) {
      ++i;
    } else {
      std::this_thread::yield();  // full: the threads take some first
    }
  }
  while (ran.load() < jobs) std::this_thread::yield();
  return ran.load();
}

TEST(Pool, AnAllocationFailingWhileThreadsStart) {
  constexpr int kThreads = 6;
  // Each thread's state: every k up to one past the last fails one of them.
  for (int k = 1; k <= kThreads + 1; ++k) {
    SCOPED_TRACE(k);
    Pool pool(kThreads);
    g_count = 0;
    g_fail_at = k;
    const int started = pool.Start(kThreads);
    g_fail_at = 0;
    EXPECT_EQ(started, pool.count());
    EXPECT_EQ(pool.count(), k <= kThreads ? k - 1 : kThreads);
    // Nothing posted allocates: jobs run on the threads that started, even
    // while every allocation fails.
    if (started == 0) continue;
    g_count = 0;
    g_fail_at = 1;
    EXPECT_EQ(RunJobs(pool, 100), 100);
    g_fail_at = 0;
  }
}

TEST(Pool, TheQueueHoldsAsManyJobsAsThreads) {
  Pool pool(2);
  ASSERT_EQ(pool.Start(1), 1);  // only what is asked for
  EXPECT_EQ(pool.Start(5), 2);  // at most the pool's
  // Both threads held by a job each until told, then two jobs queued: a
  // third is refused, and runs once a thread is free.
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  auto hold = [](void* arg) {
    auto* self = static_cast<std::pair<std::atomic<bool>*, std::atomic<int>*>*>(arg);
    self->second->fetch_add(1);
    while (!self->first->load()) std::this_thread::yield();
  };
  std::pair<std::atomic<bool>*, std::atomic<int>*> state{&release, &held};
  ASSERT_TRUE(pool.Post({hold, &state}));
  ASSERT_TRUE(pool.Post({hold, &state}));
  while (held.load() < 2) std::this_thread::yield();
  std::atomic<int> ran{0};
  auto bump = [](void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); };
  EXPECT_TRUE(pool.Post({bump, &ran}));
  EXPECT_TRUE(pool.Post({bump, &ran}));
  EXPECT_FALSE(pool.Post({bump, &ran}));
  release = true;
  while (ran.load() < 2) std::this_thread::yield();
  EXPECT_EQ(RunJobs(pool, 1000), 1000);
}

}  // namespace
}  // namespace vesk::dump::threads
