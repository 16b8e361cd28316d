#ifndef VESK_CMD_VESK_DUMP_THREADS_POOL_H_
#define VESK_CMD_VESK_DUMP_THREADS_POOL_H_

// The run's threads: one fixed set, started as the listing needs them, that
// runs the pipeline's jobs (its writer, the workers that render its slots).
//
// Rules:
// - Threads start when asked for (Start), up to the most given at first,
//   and stay until the pool goes: a listing that never needs them makes
//   none.
// - Jobs wait in a queue of max_threads() entries, made with the pool, and
//   run in the order posted, one at a time on each thread; a thread with no
//   job sleeps on the queue's condition variable. Post allocates nothing, so
//   that it cannot fail once the run has started: a queue that is full is
//   its caller's fault, refused.
// - A thread that cannot be started, for whatever reason (no threads left,
//   no memory for its state), leaves the others working: count() is how
//   many run.
// - A job must not throw: it keeps its failures where its owner looks for
//   them (failure.h).
// - The destructor stops the threads and joins them once their jobs
//   return; a job not taken by then is not run.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::dump::threads {

class Pool {
 public:
  // What a thread runs: run(arg). A plain pointer pair, so that a job is
  // posted without an allocation.
  struct Job {
    void (*run)(void* arg) = nullptr;
    void* arg = nullptr;
  };

  // A pool of at most `max_threads` threads, none started yet, and its
  // queue. Throws std::bad_alloc when there is no memory for them.
  explicit Pool(int max_threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Starts threads until `n` run (at most max_threads()); returns how many
  // run. Throws nothing.
  int Start(int n) noexcept;
  int max_threads() const { return max_; }
  int count() const;

  // Queues `job` for a thread, which runs it once it is free; false (and
  // nothing queued) when max_threads() jobs wait already. Throws nothing.
  // REQUIRES: count() > 0.
  [[nodiscard]] bool Post(Job job) noexcept;

 private:
  void Loop() noexcept;

  const int max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;  // threads, for a job
  // The queue: a ring of max_ entries, `queued_` of them from `head_`.
  const std::unique_ptr<Job[]> jobs_;
  size_t head_ = 0;
  size_t queued_ = 0;
  int sleeping_ = 0;  // threads waiting for a job
  bool stop_ = false;
  int running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace vesk::dump::threads

#endif  // VESK_CMD_VESK_DUMP_THREADS_POOL_H_
