#include "vesk/cmd/vesk-dump/threads/pool.h"

#include <pthread.h>

#include <algorithm>

namespace vesk::dump::threads {

Pool::Pool(int max_threads)
    : max_(std::max(max_threads, 0)), jobs_(new Job[static_cast<size_t>(std::max(max_, 1))]) {
  threads_.reserve(static_cast<size_t>(max_));
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int Pool::Start(int n) noexcept {
  n = std::min(n, max_);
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
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
  }
  return count();
}

int Pool::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

bool Pool::Post(Job job) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  if (queued_ == static_cast<size_t>(max_)) return false;
  jobs_[(head_ + queued_) % static_cast<size_t>(max_)] = job;
  ++queued_;
  // Every sleeping thread waits for the same: one is enough.
  if (sleeping_ > 0) cv_.notify_one();
  return true;
}

void Pool::Loop() noexcept {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!stop_ && queued_ == 0) {
      ++sleeping_;
      cv_.wait(lock, [&] { return stop_ || queued_ > 0; });
      --sleeping_;
    }
    if (stop_) return;
    const Job job = jobs_[head_];
    head_ = (head_ + 1) % static_cast<size_t>(max_);
    --queued_;
    lock.unlock();
    job.run(job.arg);
    lock.lock();
  }
}

}  // namespace vesk::dump::threads
