#include "vesk/cmd/vesk-dump/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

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
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

namespace {

// Bytes a terminal shows as they are, with nothing pending: printable ASCII,
// tab and line feed.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x7f; ++c) plain[c] = true;
    plain[static_cast<int>('\n')] = true;
    plain[static_cast<int>('\t')] = true;
  }
};
constexpr PlainTable kPlain;

}  // namespace

TerminalSink::~TerminalSink() {
  if (held_n_ == 0) return;
  buf_.clear();
  EscapeHeld();
  (void)inner_.Write(buf_);
}

void TerminalSink::Escape(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
  buf_.append(esc, 4);
}

void TerminalSink::EscapeHeld() {
  for (int i = 0; i < held_n_; ++i) Escape(held_[i]);
  held_n_ = 0;
  need_ = 0;
  lo_ = 0x80;
  hi_ = 0xbf;
}

Error TerminalSink::Write(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  size_t i = 0;
  if (held_n_ == 0) {
    while (i < n && kPlain.plain[p[i]]) ++i;
    if (i == n) return inner_.Write(data);
  }
  buf_.assign(data.data(), i);
  while (i < n) {
    const unsigned char c = p[i];
    if (need_ > 0) {
      if (c < lo_ || c > hi_) {
        // The character is cut short; the byte that cut it starts afresh.
        EscapeHeld();
        continue;
      }
      held_[held_n_++] = c;
      lo_ = 0x80;
      hi_ = 0xbf;
      ++i;
      if (--need_ > 0) continue;
      if (held_[0] == 0xc2 && held_[1] <= 0x9f) {
        EscapeHeld();  // a C1 control character
      } else {
        buf_.append(reinterpret_cast<const char*>(held_), static_cast<size_t>(held_n_));
        held_n_ = 0;
      }
      continue;
    }
    if (kPlain.plain[c]) {
      const size_t start = i;
      while (i < n && kPlain.plain[p[i]]) ++i;
      buf_.append(data.data() + start, i - start);
      continue;
    }
    ++i;
    // Well-formed UTF-8: the lead byte fixes the length and the range of
    // the first continuation byte; the rest lie in 80-BF.
    if (c >= 0xc2 && c <= 0xdf) {
      need_ = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      need_ = 2;
      if (c == 0xe0) lo_ = 0xa0;
      if (c == 0xed) hi_ = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need_ = 3;
      if (c == 0xf0) lo_ = 0x90;
      if (c == 0xf4) hi_ = 0x8f;
    } else {
      Escape(c);  // a control byte, a stray continuation byte, C0, C1, F5-FF
      continue;
    }
    held_[0] = c;
    held_n_ = 1;
  }
  if (buf_.empty()) return Error();
  return inner_.Write(buf_);
}

Output::Output(Sink& sink, size_t capacity)
    : sink_(sink),
      capacity_(capacity),
      buf_(new char[capacity]),
      pos_(buf_.get()),
      end_(buf_.get() + capacity),
      mark_(buf_.get()) {}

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

void Output::Flush() {
  size_t n = static_cast<size_t>(pos_ - buf_.get());
  pos_ = buf_.get();
  mark_ = buf_.get();
  if (n == 0 || !error_.ok()) return;
  error_ = sink_.Write(std::string_view(buf_.get(), n));
}

void Output::WriteThrough(std::string_view data) {
  Flush();
  if (!data.empty() && error_.ok()) error_ = sink_.Write(data);
}

void Output::FlushMarked() {
  pos_ = mark_;
  Flush();
}

}  // namespace vesk::dump
