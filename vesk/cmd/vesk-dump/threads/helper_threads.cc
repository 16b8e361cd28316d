#include "vesk/cmd/vesk-dump/threads/helper_threads.h"

#include <algorithm>

namespace vesk::dump::threads {

HelperThreads::HelperThreads(int n) {
  try {
    threads_.reserve(static_cast<size_t>(std::max(n, 0)));
  } catch (...) {
    return;  // no room even for the list: none help
  }
  for (int i = 0; i < n; ++i) {
    // Within the reserved capacity, a thread that cannot start (no threads
    // left in the system, or no memory for its state) leaves the list as it
    // was, and the threads already in it working.
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (...) {
      break;  // fewer help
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
  if (failure_) std::rethrow_exception(failure_);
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

void HelperThreads::Loop() noexcept {
  TaskGroup* in = nullptr;  // the group this thread is inside
  try {
    Serve(&in);
  } catch (...) {
    // The thread leaves: the owners do its share. What failed is kept for
    // the next Offer, which throws it to its owner.
    std::lock_guard<std::mutex> lock(mu_);
    if (!failure_) failure_ = std::current_exception();
    if (in) {
      std::erase(groups_, in);
      offered_.store(groups_.size(), std::memory_order_release);
      in->inside.fetch_sub(1, std::memory_order_release);
    }
    cv_.notify_all();
  }
}

void HelperThreads::Serve(TaskGroup** in) {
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
    *in = g;
    lock.unlock();
    g->Help();
    lock.lock();
    // Every task is claimed: no thread need look at it again. The group
    // may be gone once `inside` is back to 0: nothing reads it after.
    std::erase(groups_, g);
    offered_.store(groups_.size(), std::memory_order_release);
    *in = nullptr;
    g->inside.fetch_sub(1, std::memory_order_release);
    cv_.notify_all();
  }
}

}  // namespace vesk::dump::threads
