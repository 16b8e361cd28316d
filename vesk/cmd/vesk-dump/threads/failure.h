#ifndef VESK_CMD_VESK_DUMP_THREADS_FAILURE_H_
#define VESK_CMD_VESK_DUMP_THREADS_FAILURE_H_

// The first failure of a run, or of one payload's tasks: an allocation,
// any exception, of whichever thread. The one way of the command's threads
// to report what went wrong and to stop the others.
//
// Rules:
// - The first failure is kept, once; later ones are dropped (they come
//   from the first: a thread stopped by it, or a part of the same
//   payload).
// - On the first failure the channel calls its `on_first`, once, on the
//   thread that failed: the owner's way to end every wait that the failure
//   makes pointless. It is called with no lock of the channel's held, so
//   that it may take the owner's locks; whoever calls Keep holds none of
//   them.
// - The owner of the channel (the listing's thread, a payload's owner)
//   rethrows the failure once the threads have stopped.
// - A failed write of the output is not an exception: it stops through
//   the same waits with the output's own error, and nothing is kept here.

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

namespace vesk::dump::threads {

class Failure {
 public:
  explicit Failure(std::function<void()> on_first = nullptr) : on_first_(std::move(on_first)) {}
  Failure(const Failure&) = delete;
  Failure& operator=(const Failure&) = delete;

  // Keeps `what` (not null) if no failure came first; true if it was kept.
  bool Keep(std::exception_ptr what) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (first_) return false;
      first_ = what;
      failed_.store(true, std::memory_order_release);
    }
    if (on_first_) on_first_();
    return true;
  }
  // Keeps the exception being handled; call inside a catch.
  bool KeepCurrent() { return Keep(std::current_exception()); }

  bool failed() const { return failed_.load(std::memory_order_acquire); }
  std::exception_ptr first() const {
    std::lock_guard<std::mutex> lock(mu_);
    return first_;
  }
  // Throws the first failure, if any.
  void RethrowIfFailed() const {
    if (std::exception_ptr f = first()) std::rethrow_exception(f);
  }

 private:
  const std::function<void()> on_first_;
  mutable std::mutex mu_;
  std::exception_ptr first_;
  std::atomic<bool> failed_{false};
};

}  // namespace vesk::dump::threads

#endif  // VESK_CMD_VESK_DUMP_THREADS_FAILURE_H_
