#ifndef VESK_IO_FRAME_WALK_H_
#define VESK_IO_FRAME_WALK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/error.h"
#include "vesk/file.h"
#include "vesk/io/buffered_reader.h"
#include "vesk/io/frame.h"

namespace vesk {

// One frame met by a walk.
struct FrameView {
  // The file offset of the frame's first byte; 0 for every frame of a file
  // without positions (a pipe, a FIFO).
  int64_t offset = 0;
  // The bytes the frame occupies, FqueuePrefixSize + payload.size(): the
  // next frame starts at offset + length.
  size_t length = 0;
  // The payload's bytes, valid until the walk moves on.
  std::string_view payload;
};

// How a walk ended, as vesk-dump's listing ends.
enum class FrameWalkEnd {
  // Not ended yet.
  kNone,
  // The file ended where a frame would begin: the whole file was read.
  kEndOfFile,
  // A frame cut short, or one whose markers are not "~": the rest of the
  // file is not frames. vesk-dump stops there without a word, as at the
  // end of the file.
  kDamagedFrame,
  // A frame whose length is above kMaxMessageSize; error() wraps
  // errInvalidMessageSize(). vesk-dump reports it as a read error.
  kOversizeFrame,
  // Reading the file failed (or moving it to the start did); error() says
  // why.
  kReadError,
};

// Walks the frames of a queue file one by one, through a BufferedReader of
// its own, keeping each frame's offset:
//
//   vesk::FrameWalker walker(*file);  // the file as OpenRead left it
//   vesk::FrameView frame;
//   while (walker.Next(&frame)) { ... frame.offset, frame.payload ... }
//   if (walker.end() != vesk::FrameWalkEnd::kEndOfFile) { ... walker.error() ... }
//
// Holds the buffer (BufferedReader::kDefaultCapacity bytes unless told) and
// one payload at a time, at most kMaxMessageSize bytes.
class FrameWalker {
 public:
  // Walks `file` from the file offset `start` (a position file's offset,
  // say), to which the walker moves the file before its first read; without
  // a start, from wherever the file is then (see BufferedReader). `file`
  // must outlive the walker, and nothing else may read or move it while the
  // walk goes on.
  explicit FrameWalker(File& file, std::optional<int64_t> start = std::nullopt,
                       size_t capacity = BufferedReader::kDefaultCapacity);

  // Reads the next frame into *frame and returns true; or returns false
  // once the walk has ended, and on every later call.
  bool Next(FrameView* frame);

  // How the walk ended; kNone while Next has not returned false.
  FrameWalkEnd end() const { return end_; }
  // The error that ended the walk: ErrUnexpectedEOF() or ErrEOF() for a
  // damaged frame, the size error for an oversize one, the failure for a
  // read error; success at the end of the file.
  const Error& error() const { return error_; }
  // The file offset where the walk is: that of the next frame to read, and
  // once it has ended, that of the frame that ended it (for kEndOfFile, the
  // end of the last frame). 0 for a file without positions.
  int64_t offset() const { return offset_; }
  // Frames returned by Next so far.
  int64_t frames() const { return frames_; }

 private:
  BufferedReader reader_;
  std::array<char, FqueuePrefixSize> prefix_;
  std::string payload_;
  FrameWalkEnd end_ = FrameWalkEnd::kNone;
  Error error_;
  int64_t offset_ = 0;
  int64_t frames_ = 0;
};

// What ForEachFrame met: how the walk ended (kNone when `visit` stopped it),
// its error, where it stopped and the frames visited. See FrameWalker.
struct FrameWalkResult {
  FrameWalkEnd end = FrameWalkEnd::kNone;
  Error error;
  int64_t offset = 0;
  int64_t frames = 0;
};

// Calls `visit` for every frame of `file` from `start` (as FrameWalker)
// until the walk ends or `visit` returns false; after a false the result's
// end is kNone and its offset that of the frame after the one visited last.
// The walk's buffer is BufferedReader::kDefaultCapacity bytes.
FrameWalkResult ForEachFrame(File& file, std::optional<int64_t> start,
                             const std::function<bool(const FrameView&)>& visit);

}  // namespace vesk

#endif  // VESK_IO_FRAME_WALK_H_
