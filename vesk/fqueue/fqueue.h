#ifndef VESK_FQUEUE_FQUEUE_H_
#define VESK_FQUEUE_FQUEUE_H_

#include <memory>
#include <string>
#include <string_view>

#include "vesk/error.h"
#include "vesk/file.h"
#include "vesk/vesk.pb.h"

namespace vesk {

// The header block at the start of a queue file:
//
//   offset 0   4 bytes  header length N, big-endian signed, 1 to 32
//   offset 4   N bytes  FQueueHeader in the binary wire format
//   offset 4+N          frames (vesk/io/frame.h)
constexpr int kHeaderLengthSize = 4;
constexpr int kMinHeaderSize = 1;
constexpr int kMaxHeaderSize = 32;
// Headers may declare at most this many messages.
constexpr uint32_t kMaxMaxCount = 1000;
// How far outdateTime may lie ahead of the reader's clock, in seconds.
constexpr int64_t kMaxTtlAhead = 3600;

// Describes one queue file, named SRC.DEST.METHOD.X.log (more precisely: a
// last path element with exactly four separating dots, where a dot at the
// very start belongs to the first segment). Immutable once built.
class FQueue {
 public:
  FQueue() = default;

  const std::string& Dest() const { return dest_; }
  const std::string& Method() const { return method_; }
  const std::string& basedir() const { return basedir_; }
  const std::string& name() const { return name_; }
  // The queue file's cleaned full path.
  std::string String() const;

  // Opens the file through `fs`, reads the header block and checks it
  // against the reader's clock `now_unix_nanos` (see CheckHeader), and on
  // success leaves *file positioned at the first frame; the caller then owns
  // it. On failure *file is left empty and the file, if it was opened, is
  // closed.
  [[nodiscard]] Error OpenRead(FileSystem& fs, int64_t now_unix_nanos, std::unique_ptr<File>* file,
                               FQueueHeader* header) const;
  // The same, against the system clock at the time of the call.
  [[nodiscard]] Error OpenRead(FileSystem& fs, std::unique_ptr<File>* file,
                               FQueueHeader* header) const;

 private:
  friend Error OpenFQueue(std::string_view path, FQueue* queue);

  std::string basedir_;
  std::string name_;
  std::string method_;
  std::string dest_;
};

// Builds the FQueue for `path`, which must be absolute and name a queue file;
// otherwise errInvalidFQueue(). Only the text of the path is looked at.
[[nodiscard]] Error OpenFQueue(std::string_view path, FQueue* queue);

// Checks a decoded header against the reader's clock, given as nanoseconds
// since the Unix epoch: errInvalidMaxCount() or errInvalidTtl() (the latter
// when both fail).
[[nodiscard]] Error CheckHeader(const FQueueHeader& header, int64_t now_unix_nanos);

}  // namespace vesk

#endif  // VESK_FQUEUE_FQUEUE_H_
