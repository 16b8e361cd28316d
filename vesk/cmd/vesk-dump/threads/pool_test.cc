// The run's pool: threads that cannot all start (whichever allocation fails
// while they start, Start returns with the threads it made working, and a
// group runs whole on them and the owner), and jobs and groups together.
#include "vesk/cmd/vesk-dump/threads/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

// The allocation to fail, counted from when it is set; 0: none.
std::atomic<int> g_fail_at{0};
std::atomic<int> g_count{0};

}  // namespace

void* operator new(size_t n) {
  if (const int at = g_fail_at.load(std::memory_order_relaxed); at > 0 && ++g_count == at)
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

TEST(Pool, AnAllocationFailingWhileThreadsStart) {
  constexpr int kThreads = 6;
  // The list's room, then each thread's state: every k up to one past the
  // last fails one of them.
  for (int k = 1; k <= kThreads + 2; ++k) {
    SCOPED_TRACE(k);
    g_count = 0;
    g_fail_at = k;
    Pool helpers(kThreads);
    const int started = helpers.Start(kThreads);
    g_fail_at = 0;
    EXPECT_EQ(started, helpers.count());
    EXPECT_EQ(helpers.count(), k <= kThreads + 1 ? std::max(0, k - 2) : kThreads);
    std::vector<std::atomic<int>> ran(200);
    TaskGroup group(ran.size(), [&](size_t i) { ran[i].fetch_add(1); });
    RunGroup(&helpers, group);
    for (const std::atomic<int>& r : ran) EXPECT_EQ(r.load(), 1);
  }
}

TEST(Pool, JobsAndGroupsShareTheThreads) {
  Pool pool(3);
  ASSERT_EQ(pool.Start(2), 2);  // only what is asked for
  EXPECT_EQ(pool.Start(5), 3);  // at most the pool's
  // A job that holds its thread until told, then jobs and a group: the
  // other threads and the group's owner do them all, once each.
  std::atomic<bool> release{false};
  std::atomic<int> jobs{0};
  pool.Post([&] {
    while (!release.load()) std::this_thread::yield();
    jobs.fetch_add(1);
  });
  for (int i = 0; i < 50; ++i) pool.Post([&] { jobs.fetch_add(1); });
  std::vector<std::atomic<int>> ran(500);
  TaskGroup group(ran.size(), [&](size_t i) { ran[i].fetch_add(1); });
  RunGroup(&pool, group);
  for (const std::atomic<int>& r : ran) EXPECT_EQ(r.load(), 1);
  release = true;
  while (jobs.load() < 51) std::this_thread::yield();
  // Every thread is free again.
  while (!pool.Idle()) std::this_thread::yield();
}

}  // namespace
}  // namespace vesk::dump::threads
