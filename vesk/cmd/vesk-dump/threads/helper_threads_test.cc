// Helper threads that cannot all start: whichever allocation fails while
// they start, the constructor returns with the threads it made working, and
// a group runs whole on them and the owner.
#include "vesk/cmd/vesk-dump/threads/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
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

TEST(HelperThreads, AnAllocationFailingWhileTheyStart) {
  constexpr int kThreads = 6;
  // The list's room, then each thread's state: every k up to one past the
  // last fails one of them.
  for (int k = 1; k <= kThreads + 2; ++k) {
    SCOPED_TRACE(k);
    g_count = 0;
    g_fail_at = k;
    HelperThreads helpers(kThreads);
    g_fail_at = 0;
    EXPECT_EQ(helpers.count(), k <= kThreads + 1 ? std::max(0, k - 2) : kThreads);
    std::vector<std::atomic<int>> ran(200);
    TaskGroup group(ran.size(), [&](size_t i) { ran[i].fetch_add(1); });
    RunGroup(&helpers, group);
    for (const std::atomic<int>& r : ran) EXPECT_EQ(r.load(), 1);
  }
}

}  // namespace
}  // namespace vesk::dump::threads
