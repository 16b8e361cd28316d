#ifndef VESK_CMD_VESK_DUMP_THREADS_POOL_H_
#define VESK_CMD_VESK_DUMP_THREADS_POOL_H_

// The run's threads: one set, made as the listing needs them, that runs the
// pipeline's jobs (its writer, the workers that render its slots) and helps
// with the task groups of large payloads, whoever renders them.
//
// Rules:
// - Threads start when asked for (Start), up to the most given at first,
//   and stay until the pool goes: a listing that never needs them makes
//   none, and one that needs a few makes only those.
// - A thread runs posted jobs first, in the order posted, one at a time;
//   with no job waiting it helps with the oldest group offered (spinning
//   for a moment first, tasks.h, since a payload's next group follows its
//   last one closely), and with neither it sleeps.
// - A thread that cannot be started, for whatever reason (no threads left,
//   no memory for its state), leaves the others working: count() is how
//   many run.
// - A job catches what it throws (Post's comment). A thread whose group
//   throws from outside its tasks leaves the group (its owner does the
//   rest), and its failure is thrown to the next Offer or Post.
// - The destructor stops the threads and joins them once their jobs
//   return; a job not taken by then is not run, and no group may be
//   offered by then.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vesk/cmd/vesk-dump/threads/failure.h"
#include "vesk/cmd/vesk-dump/threads/tasks.h"

namespace vesk::dump::threads {

class Pool final : public Helpers {
 public:
  using Job = std::function<void()>;

  // A pool of at most `max_threads` threads, none started yet.
  explicit Pool(int max_threads);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Starts threads until `n` run (at most max_threads()); returns how many
  // run. Throws nothing.
  int Start(int n);
  int max_threads() const { return max_; }
  // No thread has anything to do.
  bool Idle() const;

  int count() const override { return running_.load(std::memory_order_acquire); }
  // Unclaimed, a thread is neither running a job nor inside a group, and no
  // job waits for one.
  bool Claim() override;
  void Release() override;
  void Offer(TaskGroup* group) override;
  void Withdraw(TaskGroup* group) override;

  // Runs `job` on a pool thread once one is free. The job must not throw
  // (it keeps its failures where its owner looks for them); a job that
  // runs long holds its thread that long. REQUIRES: count() > 0. Throws
  // what an allocation throws, and a thread's failure kept.
  void Post(Job job);

 private:
  void Loop() noexcept;
  // Runs jobs and groups until stopped; *in is the group the thread is
  // inside, if any, and *busy whether it runs a job or is inside a group.
  void Serve(TaskGroup** in, bool* busy);

  const int max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;       // threads, for a job or a group
  std::condition_variable left_cv_;  // Withdraw, for a helper that left
  std::vector<Job> jobs_;            // posted, not yet taken; oldest first
  std::vector<TaskGroup*> groups_;   // offered, not yet withdrawn nor finished
  std::atomic<size_t> offered_{0};   // groups_.size() + jobs_.size(), for threads that spin
  int busy_ = 0;                     // threads running a job or inside a group
  int sleeping_ = 0;                 // threads asleep, waiting for either
  bool claimed_ = false;
  bool stop_ = false;
  Failure failure_;  // the first of a thread that left
  std::atomic<int> running_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vesk::dump::threads

#endif  // VESK_CMD_VESK_DUMP_THREADS_POOL_H_
