#include "vesk/io/frame_walk.h"

namespace vesk {

FrameWalker::FrameWalker(File& file, std::optional<int64_t> start, size_t capacity)
    : reader_(file, start, capacity) {}

bool FrameWalker::Next(FrameView* frame) {
  if (end_ != FrameWalkEnd::kNone) return false;
  // A file without positions shows every offset as 0.
  const bool positioned = reader_.Position(&offset_).ok();
  if (!positioned) offset_ = 0;
  size_t consumed = 0;
  Error err = ReadFqueueData(reader_, prefix_, &payload_, &consumed);
  if (err) {
    if (err.Is(ErrEOF()) && consumed == 0) {
      end_ = FrameWalkEnd::kEndOfFile;
    } else if (err.Is(ErrEOF()) || err.Is(ErrUnexpectedEOF())) {
      // A prefix cut short, a bad marker, or a payload cut short (ErrEOF()
      // when none of it is there).
      end_ = FrameWalkEnd::kDamagedFrame;
      error_ = err;
    } else if (err.Is(errInvalidMessageSize())) {
      end_ = FrameWalkEnd::kOversizeFrame;
      error_ = err;
    } else {
      end_ = FrameWalkEnd::kReadError;
      error_ = err;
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

FrameWalkResult ForEachFrame(File& file, std::optional<int64_t> start,
                             const std::function<bool(const FrameView&)>& visit) {
  FrameWalker walker(file, start);
  FrameView frame;
  while (walker.Next(&frame) && visit(frame)) {
  }
  return FrameWalkResult{walker.end(), walker.error(), walker.offset(), walker.frames()};
}

}  // namespace vesk
