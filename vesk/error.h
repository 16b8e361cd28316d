#ifndef VESK_ERROR_H_
#define VESK_ERROR_H_

#include <memory>
#include <string>
#include <string_view>

namespace vesk {

// An error value: a text and an optional cause. A default-constructed Error
// means success. Errors are cheap to copy (they share one immutable record),
// and each Error::New call makes a distinct identity that Is() can look for.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // A plain error with the given text.
  static Error New(std::string text);
  // An error that reads "context: <cause's text>" and keeps `cause`, so that
  // Is() finds it (and whatever it wraps).
  static Error Wrap(std::string_view context, const Error& cause);

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }

  // The full text; empty for success.
  const std::string& text() const;
  // The wrapped cause; success when there is none.
  const Error& cause() const;

  // True if this error is `target` or wraps it at any depth.
  bool Is(const Error& target) const;

  // Same identity (not merely the same text).
  bool operator==(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// The stream ended before any byte of a read of exactly n bytes.
const Error& ErrEOF();
// The stream ended after some but not all bytes of a read of exactly n bytes.
const Error& ErrUnexpectedEOF();

// The library's fixed errors.
// The queue file's name breaks the name rule.
const Error& errInvalidFQueue();
// The header's maxCount is above the limit.
const Error& errInvalidMaxCount();
// The header's outdateTime lies too far in the future.
const Error& errInvalidTtl();
// A frame's payload length is above the limit.
const Error& errInvalidMessageSize();

// The system's description of an errno value in lower case, such as
// "no such file or directory".
std::string ErrnoReason(int errnum);

}  // namespace vesk

#endif  // VESK_ERROR_H_
