#include "vesk/cmd/vesk-dump/json/helper_threads.h"

#include <algorithm>
#include <system_error>

namespace vesk::dump::json {

HelperThreads::HelperThreads(int n) {
  threads_.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads for us: fewer help
    }
  }
}

HelperThreads::~HelperThreads() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void HelperThreads::Offer(TaskGroup* group) {
  if (threads_.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  groups_.push_back(group);
  offered_.store(groups_.size(), std::memory_order_release);
  cv_.notify_all();
}

void HelperThreads::Withdraw(TaskGroup* group) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(groups_, group);
    offered_.store(groups_.size(), std::memory_order_release);
  }
  // A helper leaves a group with its last task: soon.
  if (SpinUntil([&] { return group->inside.load(std::memory_order_acquire) == 0; })) return;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return group->inside.load(std::memory_order_relaxed) == 0; });
}

void HelperThreads::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!stop_ && groups_.empty()) {
      // A payload's next group follows its last one closely.
      lock.unlock();
      SpinUntil([&] { return offered_.load(std::memory_order_acquire) > 0; });
      lock.lock();
      cv_.wait(lock, [&] { return stop_ || !groups_.empty(); });
    }
    if (stop_) return;
    TaskGroup* const g = groups_.front();
    g->inside.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    g->Help();
    lock.lock();
    // Every task is claimed: no thread need look at it again. The group
    // may be gone once `inside` is back to 0: nothing reads it after.
    std::erase(groups_, g);
    offered_.store(groups_.size(), std::memory_order_release);
    g->inside.fetch_sub(1, std::memory_order_release);
    cv_.notify_all();
  }
}

}  // namespace vesk::dump::json
