#ifndef VESK_IO_FRAME_WALK_H_
#define VESK_IO_FRAME_WALK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// How a walk ended. vesk-dump's listing walks with a FrameWalker and tells
// the endings apart in coarser terms: the end of the file, a frame cut
// short and a damaged frame all end it without a word (error() holds the
// same ErrEOF() or ErrUnexpectedEOF() for them), an oversize frame and a
// read error as a read error; it does not check a start at all.
//
// A file still being written may show kEndOfFile (more frames may follow)
// and kCutShort (its last frame not written whole yet): a later walk, from
// offset(), may get past them. The other endings stay where they are.
enum class FrameWalkEnd {
  // Not ended: Next has not returned false yet. A finished walk never ends
  // so; only ForEachFrame's result does, when `visit` stopped the walk.
  kNone,
  // The file ended where a frame begins: the whole file was read.
  kEndOfFile,
  // The file ends inside a frame: its prefix or its payload is not all
  // there, and the bytes that are fit a frame. error() is ErrEOF() (no
  // payload byte there) or ErrUnexpectedEOF().
  kCutShort,
  // A frame whose first or last marker byte is not '~' (in a prefix that is
  // whole, or in the first byte of one cut short): the rest of the file is
  // not frames. error() is ErrUnexpectedEOF().
  kDamagedFrame,
  // A frame whose length is above kMaxMessageSize; error() wraps
  // errInvalidMessageSize().
  kOversizeFrame,
  // Reading the file failed (or moving it to a start within its size, a
  // negative one, or asking its size, did); error() says why.
  kReadError,
  // The start lies before the first frame, inside the header block (whose
  // length the file's first 4 bytes give). Nothing was read as a frame.
  kStartInHeader,
  // The start lies past the end of the file: a consumer's position that is
  // stale or belongs to another file. So does one past the largest offset
  // the file system allows, to which the file can't be moved. Nothing was
  // read as a frame.
  kStartPastEnd,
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
  // a start, from wherever the file is then (see BufferedReader). On a
  // regular file a start is checked first, against the file's size and the
  // header block's length (kStartPastEnd, kStartInHeader); a walk without
  // one begins where OpenRead left the file, at the first frame, and is not
  // checked. `file` must outlive the walker, and nothing else may read or
  // move it while the walk goes on.
  explicit FrameWalker(File& file, std::optional<int64_t> start = std::nullopt,
                       size_t capacity = BufferedReader::kDefaultCapacity);

  // Makes the payload buffer larger for a frame whose payload it can't hold
  // (see ReadFqueueData); without one, the buffer is reserved to the
  // payload's length.
  void SetGrowPayload(GrowPayloadFn grow) { grow_ = grow; }
  // Calls `hook` before every read of the file, that is before each read
  // that may have to wait for data (see BufferedReader::SetBeforeFileRead).
  void SetBeforeFileRead(std::function<void()> hook) { reader_.SetBeforeFileRead(std::move(hook)); }

  // Reads the next frame into *frame and returns true; or returns false
  // once the walk has ended, and on every later call.
  bool Next(FrameView* frame);

  // The bytes read from the file past the walk's position and not yet
  // walked, for a caller that takes over reading the file itself from the
  // frame Next returned last: they come first, then the file from where it
  // is. Valid until the next call of Next.
  std::string_view Buffered() const { return reader_.Buffered(); }
  // Whether the file has positions: false for a file without them (a pipe,
  // a FIFO), whose offsets all show as 0, and for one that could not be
  // moved to the start.
  bool HasPositions();

  // How the walk ended; kNone while Next has not returned false.
  FrameWalkEnd end() const { return end_; }
  // The error that ended the walk, as each FrameWalkEnd says; for a start
  // outside the frames, the start and the bound it misses ("start 500 lies
  // past the end of the file at 347"); success at the end of the file.
  const Error& error() const { return error_; }
  // The file offset where the walk is: that of the next frame to read, and
  // once it has ended, that of the frame that ended it (for kEndOfFile, the
  // end of the last frame; for kStartInHeader and kStartPastEnd, the
  // start). 0 for a file without positions.
  int64_t offset() const { return offset_; }
  // Frames returned by Next so far.
  int64_t frames() const { return frames_; }

 private:
  // Ends the walk at a start outside the file's frames; true if it did.
  // `moved`: whether the file could be moved to the start.
  bool EndAtBadStart(bool moved);
  bool Stop(FrameWalkEnd end, Error err);

  File& file_;
  std::optional<int64_t> start_;
  BufferedReader reader_;
  GrowPayloadFn grow_ = nullptr;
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
