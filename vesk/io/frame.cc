#include "vesk/io/frame.h"

#include "vesk/coding.h"

namespace vesk {

Error ParseFramePrefix(const char* prefix, uint32_t* len) {
  *len = 0;
  if (prefix[0] != kFrameMarker || prefix[5] != kFrameMarker) return ErrUnexpectedEOF();
  const uint32_t n = DecodeBigEndian32(prefix + 1);
  if (n > kMaxMessageSize) {
    return Error::Wrap(
        "size " + std::to_string(n) + " exceeds the limit " + std::to_string(kMaxMessageSize),
        errInvalidMessageSize());
  }
  *len = n;
  return Error();
}

FrameCut CutFrame(const char* data, size_t size) {
  FrameCut cut;
  if (size < FqueuePrefixSize) return cut;
  cut.error = ParseFramePrefix(data, &cut.len);
  if (cut.error) return cut;
  cut.length = FqueuePrefixSize + size_t{cut.len};
  cut.whole = cut.length <= size;
  return cut;
}

Error ReadFqueueData(Reader& reader, std::array<char, FqueuePrefixSize>& prefix,
                     std::string* payload, size_t* consumed, GrowPayloadFn grow) {
  *consumed = 0;
  size_t got = 0;
  if (Error err = ReadFull(reader, prefix.data(), prefix.size(), &got)) {
    payload->clear();
    return err;
  }
  *consumed = FqueuePrefixSize;
  uint32_t len = 0;
  if (Error err = ParseFramePrefix(prefix.data(), &len)) {
    payload->clear();
    return err;
  }

  // Not cleared first: resizing a buffer that held the last payload fills
  // only the bytes it grows by, and those are read over anyway. A buffer
  // too small is made to the payload's length, not more; the caller may
  // make it itself.
  if (payload->capacity() < len) {
    if (grow) {
      grow(payload, len);
    } else {
      payload->reserve(len);
    }
  }
  payload->resize(len);
  if (Error err = ReadFull(reader, payload->data(), len, &got)) {
    payload->clear();
    return err;
  }
  *consumed = FqueuePrefixSize + len;
  return Error();
}

}  // namespace vesk
