#ifndef VESK_CMD_VESK_DUMP_THREADS_HELPER_THREADS_H_
#define VESK_CMD_VESK_DUMP_THREADS_HELPER_THREADS_H_

// Threads of their own that help with the groups of a large payload
// rendered on a thread that has no pipeline around it (the listing's).
//
// Rules:
// - The threads wait until a group is offered (spinning for a moment
//   first, tasks.h), run its tasks (TaskGroup::Help) until every task is
//   claimed, and wait again; they do nothing else, so they are always idle
//   when a payload is cut.
// - A thread that cannot be started, for whatever reason (no threads left,
//   no memory for its state), leaves the others working: count() is how
//   many run. None at all is fine too: the owner then does every task.
// - Each thread's body is one try: a thread that fails leaves the group it
//   is in (its owner does the rest, as with fewer helpers) and its failure
//   is thrown to the owner of the next group offered.
// - The destructor stops and joins them; no group may be offered by then.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "vesk/cmd/vesk-dump/threads/tasks.h"

namespace vesk::dump::threads {

class HelperThreads final : public Helpers {
 public:
  // Starts up to `n` threads; throws nothing.
  explicit HelperThreads(int n);
  ~HelperThreads() override;
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  int count() const override { return static_cast<int>(threads_.size()); }
  void Offer(TaskGroup* group) override;
  void Withdraw(TaskGroup* group) override;

 private:
  void Loop() noexcept;
  // Runs the groups offered until stopped; *in is the group the thread is
  // inside, if any.
  void Serve(TaskGroup** in);

  std::mutex mu_;
  std::condition_variable cv_;      // threads, for a group; Withdraw, for one left
  std::vector<TaskGroup*> groups_;  // offered, not yet withdrawn nor finished
  std::atomic<size_t> offered_{0};  // groups_.size(), for threads that spin
  bool stop_ = false;
  std::exception_ptr failure_;  // the first of a thread that left
  std::vector<std::thread> threads_;
};

}  // namespace vesk::dump::threads

#endif  // VESK_CMD_VESK_DUMP_THREADS_HELPER_THREADS_H_
