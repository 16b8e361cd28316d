#include "vesk/io/frame_walk.h"

#include <string>
#include <utility>

#include "vesk/coding.h"
#include "vesk/fqueue/fqueue.h"

namespace vesk {

FrameWalker::FrameWalker(File& file, std::optional<int64_t> start, size_t capacity)
    : file_(file), start_(start), reader_(file, start, capacity) {}

bool FrameWalker::Stop(FrameWalkEnd end, Error err) {
  end_ = end;
  error_ = std::move(err);
  return true;
}

bool FrameWalker::EndAtBadStart(bool moved) {
  const int64_t start = *start_;
  FileInfo info;
  if (Error err = file_.Stat(&info)) return Stop(FrameWalkEnd::kReadError, err);
  // A device's or a FIFO's size says nothing of what it holds.
  if (!info.regular) return false;
  // Also when the file could not be moved there: a start past the largest
  // offset that the file system allows fails to seek, and lies past the end
  // all the same.
  if (start > info.size) {
    offset_ = start;
    return Stop(FrameWalkEnd::kStartPastEnd,
                Error::New("start " + std::to_string(start) + " lies past the end of the file at " +
                           std::to_string(info.size)));
  }
  // A start that could not be reached otherwise is negative; the first read
  // reports the failed move.
  if (!moved) return false;
  // Past any header block that OpenRead takes.
  if (start >= kHeaderLengthSize + kMaxHeaderSize) return false;
  if (info.size < kHeaderLengthSize) {
    return Stop(FrameWalkEnd::kStartInHeader,
                Error::New("start " + std::to_string(start) + " lies in the header block"));
  }
  // The header block's length, read where it lies; the reader has moved the
  // file to the start and read nothing yet, so it is moved back there.
  char length[kHeaderLengthSize];
  size_t got = 0;
  int64_t at = 0;
  if (Error err = file_.Seek(0, SEEK_SET, &at)) return Stop(FrameWalkEnd::kReadError, err);
  if (Error err = ReadFull(file_, length, sizeof length, &got)) {
    return Stop(FrameWalkEnd::kReadError, err);
  }
  if (Error err = file_.Seek(start, SEEK_SET, &at)) return Stop(FrameWalkEnd::kReadError, err);
  const int64_t first = kHeaderLengthSize + int64_t{DecodeBigEndian32(length)};
  if (start < first) {
    return Stop(FrameWalkEnd::kStartInHeader,
                Error::New("start " + std::to_string(start) +
                           " lies in the header block, before the first frame at " +
                           std::to_string(first)));
  }
  return false;
}

bool FrameWalker::Next(FrameView* frame) {
  if (end_ != FrameWalkEnd::kNone) return false;
  // A file without positions shows every offset as 0.
  const bool positioned = reader_.Position(&offset_).ok();
  if (!positioned) offset_ = 0;
  // Checked once, after the move to the start and before any frame.
  if (start_ && EndAtBadStart(positioned)) return false;
  start_.reset();
  size_t consumed = 0;
  Error err = ReadFqueueData(reader_, prefix_, &payload_, &consumed, grow_);
  if (err) {
    // The prefix buffer holds what was read of the prefix: all 6 bytes when
    // `consumed` is 6, at least the first when the prefix was cut short.
    const bool cut = err.Is(ErrEOF()) || err.Is(ErrUnexpectedEOF());
    if (err.Is(ErrEOF()) && consumed == 0) {
      end_ = FrameWalkEnd::kEndOfFile;
    } else if (cut && prefix_[0] == kFrameMarker && (consumed == 0 || prefix_[5] == kFrameMarker)) {
      // A prefix or a payload cut short by the end of the file.
      Stop(FrameWalkEnd::kCutShort, err);
    } else if (cut) {
      Stop(FrameWalkEnd::kDamagedFrame, err);
    } else if (err.Is(errInvalidMessageSize())) {
      Stop(FrameWalkEnd::kOversizeFrame, err);
    } else {
      Stop(FrameWalkEnd::kReadError, err);
    }
    return false;
  }
  ++frames_;
  frame->offset = offset_;
  frame->length = consumed;
  frame->payload = payload_;
  if (positioned) offset_ += static_cast<int64_t>(consumed);
  return true;
}

bool FrameWalker::HasPositions() {
  int64_t at = 0;
  return reader_.Position(&at).ok();
}

FrameWalkResult ForEachFrame(File& file, std::optional<int64_t> start,
                             const std::function<bool(const FrameView&)>& visit) {
  FrameWalker walker(file, start);
  FrameView frame;
  while (walker.Next(&frame) && visit(frame)) {
  }
  return FrameWalkResult{walker.end(), walker.error(), walker.offset(), walker.frames()};
}

}  // namespace vesk
