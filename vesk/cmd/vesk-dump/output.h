#ifndef VESK_CMD_VESK_DUMP_OUTPUT_H_
#define VESK_CMD_VESK_DUMP_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "vesk/error.h"

namespace vesk::dump {

// Where output bytes finally go: a file descriptor in the command, a string
// in tests.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `data` or fails.
  virtual Error Write(std::string_view data) = 0;
  // Writes out what the sink holds back from earlier writes, if anything:
  // at the end of its output, and before anything else reaches the place
  // it writes to. Only the terminal filter (terminal.h) holds bytes back.
  virtual Error Settle() { return Error(); }
  // The heap the sink holds, made when it was: 0 but for a filter's
  // buffer.
  virtual size_t held_bytes() const { return 0; }
};

// Writes to a file descriptor, one write(2) call per Write unless the system
// takes only part of it; partial writes and EINTR are retried, and on a
// non-blocking descriptor that is full the sink waits until it is writable.
// A failed write gives the system's reason in lower case ("no space left on
// device").
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;

 private:
  int fd_;
};

// Collects everything written, for tests.
class StringSink final : public Sink {
 public:
  Error Write(std::string_view data) override {
    data_.append(data);
    ++writes_;
    return Error();
  }
  const std::string& data() const { return data_; }
  // Number of Write calls so far.
  size_t writes() const { return writes_; }

 private:
  std::string data_;
  size_t writes_ = 0;
};

// A bounded output buffer in front of a Sink. Text is appended to the buffer
// and goes out when Flush() is called (one Sink::Write for everything
// buffered), or in chunks of the buffer's capacity when more is appended than
// fits. The first failed write is kept in error(); from then on everything is
// dropped, so callers may check once per block.
//
// The report's rule: what is buffered goes out when the buffer is full,
// before anything that may wait for input (a read of the queue file or of
// the position file), before every diagnostic (so that standard output and
// standard error keep the order of the run), and at the end. Flush() is the
// one way it goes out on purpose.
class Output {
 public:
  static constexpr size_t kDefaultCapacity = 1 << 20;

  explicit Output(Sink& sink, size_t capacity = kDefaultCapacity);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Append(std::string_view s) {
    if (s.size() <= static_cast<size_t>(end_ - pos_)) {
      if (!s.empty()) std::memcpy(pos_, s.data(), s.size());
      pos_ += s.size();
    } else {
      AppendSlow(s);
    }
  }
  void Append(char c) {
    if (pos_ == end_) Drain();
    *pos_++ = c;
  }
  // Appends n copies of c.
  void AppendRepeated(char c, size_t n);

  // Room for at least n bytes at the returned pointer; follow with Commit()
  // of the bytes actually written there. When less room is left, what is
  // buffered goes out first, and a buffer of fewer than n bytes grows to n:
  // no reservation runs past the buffer, whatever its capacity.
  char* Reserve(size_t n) {
    if (static_cast<size_t>(end_ - pos_) < n) MakeRoom(n);
    return pos_;
  }
  void Commit(size_t n) { pos_ += n; }

  // Writes whatever is buffered in one call to the sink.
  void Flush();
  // Flush(), then Sink::Settle(): for the end of the output, and before a
  // diagnostic, which may go to the same terminal.
  void Settle();

  // Writes what is buffered, then `data` straight to the sink: for text
  // already assembled elsewhere, large enough to be a write of its own.
  void WriteThrough(std::string_view data);

  // Marks the end of a complete block of the report: what is buffered up to
  // here may go out on its own, without what follows.
  void MarkBlockEnd() { mark_ = pos_; }
  // Writes what is buffered up to the last mark and drops the rest, for a
  // run that ends in the middle of a block (out of memory). A mark made
  // before the buffer was last written out counts as none.
  void FlushMarked();

  // Drops what is buffered after the last mark: the block being built.
  void DropAfterMark() { pos_ = mark_; }

  // What is buffered, not yet written; valid until the next call.
  std::string_view Buffered() const { return std::string_view(buf_.get(), buffered()); }

  // Drops what is buffered and forgets a failed write, to start afresh.
  void Reset() {
    pos_ = mark_ = buf_.get();
    error_ = Error();
  }

  size_t capacity() const { return capacity_; }
  // The heap of the sink it writes to (Sink::held_bytes).
  size_t sink_bytes() const { return sink_.held_bytes(); }
  // Bytes appended since the Output was made, written or not.
  uint64_t appended() const { return written_ + buffered(); }
  // Bytes appended and not yet written to the sink.
  size_t buffered() const { return static_cast<size_t>(pos_ - buf_.get()); }
  const Error& error() const { return error_; }

 private:
  void AppendSlow(std::string_view s);
  // Writes the buffer out to make room.
  void Drain();
  // Drain(), and a buffer of at least n bytes.
  void MakeRoom(size_t n);

  Sink& sink_;
  size_t capacity_;
  std::unique_ptr<char[]> buf_;
  char* pos_;
  char* end_;
  char* mark_;
  uint64_t written_ = 0;  // bytes taken from the buffer or written through
  Error error_;
};

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_OUTPUT_H_
