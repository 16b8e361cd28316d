#ifndef VESK_CODING_H_
#define VESK_CODING_H_

// Fixed-width big-endian decoding. Every length, offset and count in the
// queue's files (the header size, the frame length, the position file's
// offset and count) and in zone files is stored most significant byte first.
// Each decoder reads exactly its width from `p`; the caller checks the bounds.

#include <cstdint>

namespace vesk {

inline uint32_t DecodeBigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | uint32_t{u[3]};
}

inline uint64_t DecodeBigEndian64(const char* p) {
  return uint64_t{DecodeBigEndian32(p)} << 32 | DecodeBigEndian32(p + 4);
}

}  // namespace vesk

#endif  // VESK_CODING_H_
