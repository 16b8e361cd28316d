#ifndef VESK_FUZZ_FRAME_MODEL_H_
#define VESK_FUZZ_FRAME_MODEL_H_

// A plain model of reading frames, written straight from the frame layout,
// for the fuzz targets to hold the real reader and the whole run against.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "vesk/io/frame.h"

namespace vesk::fuzz {

struct ModelFrame {
  int64_t offset;
  std::string_view payload;
};

enum class ModelEnd {
  kEOF,            // the stream ended before the frame's first byte
  kUnexpectedEOF,  // cut short, or a damaged marker
  kTooBig,         // the declared length is over the limit
  kReadError,      // the read fault was met
  kLimit,          // as many frames as asked for were read
};

struct ModelListing {
  std::vector<ModelFrame> frames;
  ModelEnd end = ModelEnd::kEOF;
  int64_t end_offset = 0;   // where the frame that ended the walk starts
  size_t end_consumed = 0;  // what the reader reports consumed for it
  uint32_t end_length = 0;  // its declared payload length, once known
};

inline uint32_t BigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | uint32_t{u[3]};
}

// Walks the frames of `file` from byte `start` (which may lie beyond the
// end) until something stops it or `limit` frames were read. `fault` is the
// offset at which a read fails (see FaultPlan::read_fail_at; -1: none): the
// reader then gets only the bytes before it.
inline ModelListing WalkFrames(std::string_view file, int64_t start, int64_t fault = -1,
                               size_t limit = std::numeric_limits<size_t>::max()) {
  ModelListing m;
  const auto size = static_cast<int64_t>(file.size());
  // Reads start at positions from `start` up to the end of the file (or at
  // `start` alone when that lies beyond it), so only a fault there is met.
  const int64_t last = std::max(size, start);
  const bool hit = fault >= start && fault <= last;
  const int64_t avail = hit ? fault : last;
  auto stop = [&m](ModelEnd end, int64_t at, size_t consumed) {
    m.end = end;
    m.end_offset = at;
    m.end_consumed = consumed;
    return m;
  };
  for (int64_t s = start;;) {
    if (m.frames.size() == limit) return stop(ModelEnd::kLimit, s, 0);
    const int64_t prefix = static_cast<int64_t>(FqueuePrefixSize);
    if (s + prefix > avail) {
      if (hit) return stop(ModelEnd::kReadError, s, 0);
      return stop(s >= size ? ModelEnd::kEOF : ModelEnd::kUnexpectedEOF, s, 0);
    }
    const char* p = file.data() + s;
    if (p[0] != '~' || p[5] != '~') return stop(ModelEnd::kUnexpectedEOF, s, prefix);
    m.end_length = BigEndian32(p + 1);
    const int64_t len = m.end_length;
    if (len > kMaxMessageSize) return stop(ModelEnd::kTooBig, s, prefix);
    if (s + prefix + len > avail) {
      if (hit) return stop(ModelEnd::kReadError, s, prefix);
      return stop(s + prefix >= size ? ModelEnd::kEOF : ModelEnd::kUnexpectedEOF, s, prefix);
    }
    m.frames.push_back({s, file.substr(static_cast<size_t>(s + prefix), static_cast<size_t>(len))});
    s += prefix + len;
  }
}

}  // namespace vesk::fuzz

#endif  // VESK_FUZZ_FRAME_MODEL_H_
