#include "vesk/cmd/vesk-dump/output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vesk/cmd/vesk-dump/huge_pages.h"

namespace vesk::dump {

Error FdSink::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor left non-blocking by the parent: wait until the
        // reader makes room, as a blocking write would.
        struct pollfd pfd = {fd_, POLLOUT, 0};
        if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return Error::New(ErrnoReason(errno));
    }
    // A write may take only part of the data; the loop sends the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Output::Output(Sink& sink, size_t capacity)
    : sink_(sink),
      // Room for a byte at least: Append(char) writes one after a Drain.
      capacity_(std::max<size_t>(capacity, 1)),
      buf_(new char[capacity_]),
      pos_(buf_.get()),
      end_(buf_.get() + capacity_),
      mark_(buf_.get()) {
  // A large buffer is filled whole before it goes out.
  AdviseHugePages(buf_.get(), capacity_);
}

void Output::AppendRepeated(char c, size_t n) {
  while (n > 0) {
    if (pos_ == end_) Drain();
    size_t k = std::min(n, static_cast<size_t>(end_ - pos_));
    std::memset(pos_, c, k);
    pos_ += k;
    n -= k;
  }
}

void Output::AppendSlow(std::string_view s) {
  while (!s.empty()) {
    if (pos_ == end_) Drain();
    size_t k = std::min(s.size(), static_cast<size_t>(end_ - pos_));
    std::memcpy(pos_, s.data(), k);
    pos_ += k;
    s.remove_prefix(k);
  }
}

void Output::Drain() { Flush(); }

void Output::MakeRoom(size_t n) {
  Drain();
  if (n <= capacity_) return;
  // Nothing is buffered, and no mark is left after the Drain.
  buf_.reset(new char[n]);
  capacity_ = n;
  pos_ = mark_ = buf_.get();
  end_ = buf_.get() + n;
}
void Output::Flush() {
  size_t n = static_cast<size_t>(pos_ - buf_.get());
  pos_ = buf_.get();
  mark_ = buf_.get();
  written_ += n;
  if (n == 0 || !error_.ok()) return;
  error_ = sink_.Write(std::string_view(buf_.get(), n));
}

void Output::Settle() {
  Flush();
  if (error_.ok()) error_ = sink_.Settle();
}

void Output::WriteThrough(std::string_view data) {
  Flush();
  written_ += data.size();
  if (!data.empty() && error_.ok()) error_ = sink_.Write(data);
}

void Output::FlushMarked() {
  // Drops whatever was appended after the mark, so only the bytes before it go out.
  pos_ = mark_;
  Flush();
}

}  // namespace vesk::dump
