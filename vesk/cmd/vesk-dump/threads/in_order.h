#ifndef VESK_CMD_VESK_DUMP_THREADS_IN_ORDER_H_
#define VESK_CMD_VESK_DUMP_THREADS_IN_ORDER_H_

// Text handed over in order: producers each fill a bounded room of their
// own with the text of one item of a sequence (a slot of the pipeline, a
// part of a large payload), and one consumer takes the items' text in
// sequence. The one way of the run to hand text over in order.
//
// Rules:
// - Item i lives in entry i % entries: it is opened (Open) before its
//   producer starts, and its entry may be opened again for item i +
//   entries once the consumer has taken item i whole.
// - A producer whose room is full hands the room's text over (HandOver)
//   and waits until the consumer has taken it, so that its room is free
//   again; its last text it leaves with Finish, which does not wait. The
//   text handed over stays valid until taken.
// - Every wait is for one thread and is woken alone: the consumer waits
//   only for the item it takes, a producer only for its own piece.
// - Stop ends every wait, now and later: HandOver and Take return false,
//   and why() says why (the failure that stopped the sequence, failure.h,
//   or none: the consumer wants no more, or its output failed).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "vesk/cmd/vesk-dump/threads/failure.h"

namespace vesk::dump::threads {

class InOrder {
 public:
  explicit InOrder(size_t entries) : entries_(new Entry[entries]), count_(entries) {}
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  // Makes item i's entry ready for its producer.
  void Open(uint64_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    Entry& e = At(i);
    e.piece = e.tail = std::string_view();
    e.finished = false;
  }

  // A producer's: hands `piece` of item i to the consumer and waits until
  // it is taken; false once stopped.
  bool HandOver(uint64_t i, std::string_view piece) {
    std::unique_lock<std::mutex> lock(mu_);
    if (stopped_) return false;
    Entry& e = At(i);
    e.piece = piece;
    ++handovers_;
    if (waiting_ && taking_ == i) consumer_cv_.notify_one();
    e.taken_cv.wait(lock, [&] { return e.piece.empty() || stopped_; });
    return !stopped_;
  }

  // A producer's: item i is complete, `tail` the rest of its text.
  void Finish(uint64_t i, std::string_view tail) {
    std::lock_guard<std::mutex> lock(mu_);
    Entry& e = At(i);
    e.tail = tail;
    e.finished = true;
    if (waiting_ && taking_ == i) consumer_cv_.notify_one();
  }

  // The consumer's: calls take(text, last) for each piece of item i as it
  // comes, in order, and last for its tail; false once stopped before the
  // item was taken whole.
  template <typename F>
  bool Take(uint64_t i, F take) {
    std::unique_lock<std::mutex> lock(mu_);
    Entry& e = At(i);
    for (;;) {
      if (e.piece.empty() && !e.finished && !stopped_) {
        taking_ = i;
        waiting_ = true;
        consumer_cv_.wait(lock, [&] { return !e.piece.empty() || e.finished || stopped_; });
        waiting_ = false;
      }
      if (stopped_) return false;
      const bool last = e.piece.empty();
      const std::string_view text = last ? e.tail : e.piece;
      lock.unlock();
      take(text, last);
      lock.lock();
      if (last) return true;
      e.piece = std::string_view();
      e.taken_cv.notify_one();
    }
  }

  // Ends every wait, now and later; `why` is kept if it is the first.
  void Stop(std::exception_ptr why) {
    if (why) why_.Keep(why);
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    consumer_cv_.notify_one();
    for (size_t k = 0; k < count_; ++k) entries_[k].taken_cv.notify_one();
  }
  std::exception_ptr why() const { return why_.first(); }
  size_t handovers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return handovers_;
  }

 private:
  struct Entry {
    std::string_view piece;  // handed over, not yet taken
    std::string_view tail;   // the rest, once finished
    bool finished = false;
    std::condition_variable taken_cv;  // its producer, for its piece taken
  };
  Entry& At(uint64_t i) { return entries_[i % count_]; }

  mutable std::mutex mu_;
  std::condition_variable consumer_cv_;
  const std::unique_ptr<Entry[]> entries_;
  const size_t count_;
  uint64_t taking_ = 0;  // the item the consumer waits for, while waiting_
  bool waiting_ = false;
  bool stopped_ = false;
  Failure why_;
  size_t handovers_ = 0;
};

}  // namespace vesk::dump::threads

#endif  // VESK_CMD_VESK_DUMP_THREADS_IN_ORDER_H_
