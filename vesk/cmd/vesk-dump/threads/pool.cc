#include "vesk/cmd/vesk-dump/threads/pool.h"

#include <pthread.h>

#include <algorithm>

namespace vesk::dump::threads {

Pool::Pool(int max_threads) : max_(std::max(max_threads, 0)) {}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int Pool::Start(int n) {
  n = std::min(n, max_);
  try {
    threads_.reserve(static_cast<size_t>(max_));
  } catch (...) {
    return count();  // no room even for the list: no more start
  }
  while (static_cast<int>(threads_.size()) < n) {
    // Within the reserved capacity, a thread that cannot start (no threads
    // left in the system, or no memory for its state) leaves the list as it
    // was, and the threads already in it working.
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (...) {
      break;  // fewer run
    }
    pthread_setname_np(threads_.back().native_handle(), "vesk-pool");
    running_.fetch_add(1, std::memory_order_release);
  }
  return count();
}

bool Pool::Idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_ == 0 && jobs_.empty() && groups_.empty();
}

bool Pool::Claim() {
  std::lock_guard<std::mutex> lock(mu_);
  // A thread started but not yet waiting, or back from a group but not yet
  // waiting again, is free: it takes the group once offered.
  if (claimed_ || busy_ >= count() || !jobs_.empty()) return false;
  claimed_ = true;
  return true;
}

void Pool::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  claimed_ = false;
}

void Pool::Offer(TaskGroup* group) {
  if (count() == 0) return;
  failure_.RethrowIfFailed();
  std::lock_guard<std::mutex> lock(mu_);
  groups_.push_back(group);
  offered_.store(groups_.size() + jobs_.size(), std::memory_order_release);
  cv_.notify_all();
}

void Pool::Withdraw(TaskGroup* group) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(groups_, group);
    offered_.store(groups_.size() + jobs_.size(), std::memory_order_release);
  }
  // A helper leaves a group with its last task: soon.
  if (SpinUntil([&] { return group->inside.load(std::memory_order_acquire) == 0; })) return;
  std::unique_lock<std::mutex> lock(mu_);
  left_cv_.wait(lock, [&] { return group->inside.load(std::memory_order_relaxed) == 0; });
}

void Pool::Post(Job job) {
  failure_.RethrowIfFailed();
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.push_back(std::move(job));
  offered_.store(groups_.size() + jobs_.size(), std::memory_order_release);
  // Every sleeping thread waits for the same: one is enough. A thread that
  // spins finds the job without a wake.
  if (sleeping_ > 0) cv_.notify_one();
}

void Pool::Loop() noexcept {
  TaskGroup* in = nullptr;  // the group this thread is inside
  bool busy = false;        // with a job or a group
  try {
    Serve(&in, &busy);
  } catch (...) {
    // The thread leaves: the owners do its share. What failed is kept for
    // the next Offer or Post, which throws it to its caller.
    failure_.KeepCurrent();
    std::lock_guard<std::mutex> lock(mu_);
    if (in) {
      std::erase(groups_, in);
      offered_.store(groups_.size() + jobs_.size(), std::memory_order_release);
      in->inside.fetch_sub(1, std::memory_order_release);
    }
    if (busy) --busy_;
    running_.fetch_sub(1, std::memory_order_release);
    left_cv_.notify_all();
  }
}

void Pool::Serve(TaskGroup** in, bool* busy) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!stop_ && jobs_.empty() && groups_.empty()) {
      lock.unlock();
      SpinUntil([&] { return offered_.load(std::memory_order_acquire) > 0; });
      lock.lock();
      ++sleeping_;
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty() || !groups_.empty(); });
      --sleeping_;
    }
    if (stop_) return;
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.erase(jobs_.begin());
      offered_.store(groups_.size() + jobs_.size(), std::memory_order_release);
      ++busy_;
      *busy = true;
      lock.unlock();
      job();
      job = nullptr;  // what it holds goes before the thread waits
      lock.lock();
      --busy_;
      *busy = false;
      continue;
    }
    TaskGroup* const g = groups_.front();
    g->inside.fetch_add(1, std::memory_order_relaxed);
    *in = g;
    ++busy_;
    *busy = true;
    lock.unlock();
    g->Help();
    lock.lock();
    // Every task is claimed: no thread need look at it again. The group
    // may be gone once `inside` is back to 0: nothing reads it after.
    std::erase(groups_, g);
    offered_.store(groups_.size() + jobs_.size(), std::memory_order_release);
    *in = nullptr;
    --busy_;
    *busy = false;
    g->inside.fetch_sub(1, std::memory_order_release);
    left_cv_.notify_all();
  }
}

}  // namespace vesk::dump::threads
