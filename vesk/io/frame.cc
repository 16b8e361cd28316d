#include "vesk/io/frame.h"

#include "vesk/coding.h"

namespace vesk {

Error ReadFqueueData(Reader& reader, std::array<char, FqueuePrefixSize>& prefix,
                     std::string* payload, size_t* consumed) {
  *consumed = 0;
  size_t got = 0;
  if (Error err = ReadFull(reader, prefix.data(), prefix.size(), &got)) {
    payload->clear();
    return err;
  }
  *consumed = FqueuePrefixSize;
  if (prefix[0] != kFrameMarker || prefix[5] != kFrameMarker) {
    payload->clear();
    return ErrUnexpectedEOF();
  }

  const uint32_t len = DecodeBigEndian32(prefix.data() + 1);
  if (len > kMaxMessageSize) {
    payload->clear();
    return Error::Wrap(
        "size " + std::to_string(len) + " exceeds the limit " + std::to_string(kMaxMessageSize),
        errInvalidMessageSize());
  }

  // Not cleared first: resizing a buffer that held the last payload fills
  // only the bytes it grows by, and those are read over anyway.
  payload->resize(len);
  if (Error err = ReadFull(reader, payload->data(), len, &got)) {
    payload->clear();
    return err;
  }
  *consumed = FqueuePrefixSize + len;
  return Error();
}

}  // namespace vesk
