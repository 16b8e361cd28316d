// The first failure of many threads at once is kept, and announced, once.
#include "vesk/cmd/vesk-dump/threads/failure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesk::dump::threads {
namespace {

TEST(Failure, TheFirstOfManyIsKeptOnce) {
  std::atomic<int> announced{0};
  Failure failure([&] { announced.fetch_add(1); });
  EXPECT_FALSE(failure.failed());
  failure.RethrowIfFailed();  // nothing yet
  std::atomic<int> kept{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is copied because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      try {
        throw std::runtime_error("thread " + std::to_string(i));
      } catch (...) {
        // KeepCurrent needs the exception still being handled, so it is called inside the catch.
        if (failure.KeepCurrent()) kept.fetch_add(1);
      }
    });
  }
  // Keep announces after releasing its lock, so only the joins make both counts final.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kept.load(), 1);
  EXPECT_EQ(announced.load(), 1);
  EXPECT_TRUE(failure.failed());
  std::string first;
  try {
    failure.RethrowIfFailed();
  } catch (const std::runtime_error& e) {
    first = e.what();
  }
  // Any thread may come first, so only the prefix is checked: rfind from 0 matches at index 0 or
  // not at all.
  EXPECT_EQ(first.rfind("thread ", 0), 0u);
  // A later one changes nothing.
  EXPECT_FALSE(failure.Keep(std::make_exception_ptr(std::runtime_error("later"))));
  EXPECT_EQ(announced.load(), 1);
}

}  // namespace
}  // namespace vesk::dump::threads
