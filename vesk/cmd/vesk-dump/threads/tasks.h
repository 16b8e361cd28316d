#ifndef VESK_CMD_VESK_DUMP_THREADS_TASKS_H_
#define VESK_CMD_VESK_DUMP_THREADS_TASKS_H_

// The tasks of one large payload, and the threads that may help with them.
//
// Rules:
// - The thread that renders the payload (the owner) runs tasks itself, so
//   a group always finishes, with or without helpers: a helper only makes
//   it sooner.
// - Tasks are claimed once each, through one counter; a task that throws
//   keeps the first failure (failure.h), which the owner rethrows, and the
//   tasks claimed after it are skipped.
// - A group is offered to helpers while it has tasks left; the owner
//   withdraws it before it goes, and Withdraw returns once no helper is
//   inside it.
// - Whoever waits for what takes a few microseconds (the owner for the last
//   task of a group, a helper for the next group of the same payload) spins
//   for up to kSpin first, and only then sleeps: on the machines measured,
//   a sleeping thread wakes 50 to 200 us after it is woken, and a payload
//   meets four such waits. 50 us catches most of them; spinning longer
//   cost more CPU time than it saved wall time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

#include "vesk/cmd/vesk-dump/threads/failure.h"

namespace vesk::dump::threads {

inline constexpr std::chrono::microseconds kSpin{50};

// Whether ready() holds within kSpin, asking it again and again.
template <typename F>
bool SpinUntil(F ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  return ready();
}

class TaskGroup {
 public:
  TaskGroup(size_t count, std::function<void(size_t)> run) : count_(count), run_(std::move(run)) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Claims and runs tasks until every task is claimed.
  void Help() {
    for (;;) {
      const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= count_) return;
      RunOne(i);
    }
  }
  // Waits until every task has run (claimed ones by whoever claimed them),
  // then rethrows the first failure.
  void Wait() {
    SpinUntil([&] { return done_.load(std::memory_order_acquire) == count_; });
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait(lock, [&] { return done_.load(std::memory_order_relaxed) == count_; });
    lock.unlock();
    failure_.RethrowIfFailed();
  }
  size_t count() const { return count_; }

  // Helpers inside Help; kept by the Helpers that offered the group, under
  // its own lock (and read without it while Withdraw spins).
  std::atomic<int> inside{0};

 private:
  // Runs task i, claimed by this thread, unless a task failed; keeps its
  // failure.
  void RunOne(size_t i) {
    if (!failure_.failed()) {
      try {
        run_(i);
      } catch (...) {
        failure_.KeepCurrent();
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (done_.fetch_add(1, std::memory_order_release) + 1 == count_) done_cv_.notify_all();
  }

  const size_t count_;
  const std::function<void(size_t)> run_;
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::condition_variable done_cv_;
  std::atomic<size_t> done_{0};  // changed under mu_
  Failure failure_;
};

// Threads that may run a group's tasks while they have nothing else to do.
class Helpers {
 public:
  virtual ~Helpers() = default;
  // The most threads that may be inside one group at once.
  virtual int count() const = 0;
  // Claims the helpers for one payload's groups, if they are free for it:
  // no other payload has them, and a helper has nothing else to do now (a
  // payload is cut only then, for the cutting costs more than it gives
  // when every thread is busy with work of its own). One payload at a time
  // holds them, so that one payload's scratch at a time is the split's.
  // Release gives them back.
  virtual bool Claim() { return true; }
  virtual void Release() {}
  // Lets idle threads call group->Help().
  virtual void Offer(TaskGroup* group) = 0;
  // Stops offering the group; returns once no helper is inside it.
  virtual void Withdraw(TaskGroup* group) = 0;
};

// Runs the tasks of `group` still unclaimed on this thread, waits for those
// that helpers claimed, withdraws the group from `helpers` (which offered
// it; null: none did) and rethrows the first failure.
inline void FinishGroup(Helpers* helpers, TaskGroup& group) {
  group.Help();
  try {
    group.Wait();
  } catch (...) {
    if (helpers) helpers->Withdraw(&group);
    throw;
  }
  if (helpers) helpers->Withdraw(&group);
}

// Runs every task of `group`, on this thread and on whichever helpers come
// (none when `helpers` is null), and rethrows the first failure.
inline void RunGroup(Helpers* helpers, TaskGroup& group) {
  if (helpers) helpers->Offer(&group);
  FinishGroup(helpers, group);
}

}  // namespace vesk::dump::threads

#endif  // VESK_CMD_VESK_DUMP_THREADS_TASKS_H_
