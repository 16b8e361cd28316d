#ifndef VESK_IO_FRAME_H_
#define VESK_IO_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk {

// After the header block a queue file holds frames back to back:
//
//   offset 0   1 byte   marker '~'
//   offset 1   4 bytes  payload length L, big-endian unsigned
//   offset 5   1 byte   marker '~'
//   offset 6   L bytes  payload
//
// There is no checksum, padding or trailer.
constexpr size_t FqueuePrefixSize = 6;
constexpr char kFrameMarker = '~';
// The largest accepted payload length (10 MiB).
constexpr uint32_t kMaxMessageSize = 10 * 1024 * 1024;

// Checks the fixed part of a frame, `prefix[0..FqueuePrefixSize)`, and sets
// *len to its payload length. Errors as ReadFqueueData's for the same
// bytes: ErrUnexpectedEOF() for a bad marker, an error wrapping
// errInvalidMessageSize() for a length over the limit.
[[nodiscard]] Error ParseFramePrefix(const char* prefix, uint32_t* len);

// What the bytes at the start of a buffer hold of a frame: all of it, a
// part of it, or a frame that no more bytes make sound (see CutFrame).
struct FrameCut {
  // The frame's bytes are all there: its payload is the `len` bytes after
  // the prefix, and the next frame starts `length` bytes in.
  bool whole = false;
  // The payload's length, once the prefix is there and sound; else 0.
  uint32_t len = 0;
  // The bytes the frame takes, FqueuePrefixSize + len, once the prefix is
  // there and sound: as many as the buffer must hold for the frame to be
  // whole. 0 while the prefix is cut short, or when it is bad.
  size_t length = 0;
  // Set when the frame is bad, as ParseFramePrefix says: ErrUnexpectedEOF()
  // for a bad marker, an error wrapping errInvalidMessageSize() for a
  // length over the limit.
  Error error;
};

// Cuts the frame that starts at `data`, of which `size` bytes are there,
// where it lies: a frame whole (`whole`), a frame that needs more bytes
// (neither `whole` nor `error`; `length` says how many in all once the
// prefix is there), or a bad frame (`error`). The prefix is judged once it
// is all there, as ReadFqueueData does: until then more bytes are needed,
// whatever the ones there hold. Reads only data[0..size); bytes past the
// frame are not looked at.
FrameCut CutFrame(const char* data, size_t size);

// Makes *payload hold at least `len` bytes of capacity (reserve(len), say),
// for a caller that picks how its buffers' memory is kept: huge pages for
// a large one that is filled whole, for instance. What *payload holds may
// be lost.
using GrowPayloadFn = void (*)(std::string* payload, size_t len);

// Reads one frame from the current position of `reader`.
//
// `prefix` is the caller's buffer for the fixed part; it is overwritten and
// may be reused for every frame. The payload replaces the contents of
// *payload (only its capacity is reused). When that capacity is short of
// the payload's length, `grow` makes the buffer larger, after the prefix is
// checked and before any byte of the payload is read; without one, the
// buffer is reserved to the length. *consumed is the number of bytes taken
// from the reader: 6 + L on success, 0 when the prefix could not be read
// whole, 6 when the payload was not read (bad marker, length over the
// limit) or not read whole.
//
// Errors: ErrEOF() at the end of the stream; ErrUnexpectedEOF() for a
// prefix cut short, a bad marker or a payload cut short (ErrEOF() if no
// payload byte was there); an error wrapping errInvalidMessageSize() for a
// length over the limit; read errors unchanged. Never seeks.
[[nodiscard]] Error ReadFqueueData(Reader& reader, std::array<char, FqueuePrefixSize>& prefix,
                                   std::string* payload, size_t* consumed,
                                   GrowPayloadFn grow = nullptr);

}  // namespace vesk

#endif  // VESK_IO_FRAME_H_
