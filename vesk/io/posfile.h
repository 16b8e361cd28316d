#ifndef VESK_IO_POSFILE_H_
#define VESK_IO_POSFILE_H_

#include <cstdint>
#include <string>

#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk {

// A consumer's position file, big-endian:
//
//   offset 0   8 bytes  offset into the queue file, signed
//   offset 8   4 bytes  processed events count, unsigned
//
// Later bytes are ignored; an empty file means offset 0 and count 0. A file
// that is not regular (a pipe, a FIFO, a device) is read whatever size it
// reports, and one that ends before its first byte counts as empty.
struct Position {
  int64_t offset = 0;
  uint32_t processed_events = 0;
};

// Reads the position file at `path` through `fs`. The file is closed on
// every path. Errors: the open error unchanged; "failed to stat pos file:
// <cause>"; "failed to read current offset: <cause>" and "failed to read
// processed events count: <cause>", where the cause is ErrEOF() when the
// field is missing and ErrUnexpectedEOF() when it is cut short.
//
// To list from the position, give its offset as the start of the
// BufferedReader or FrameWalker that reads the queue file.
[[nodiscard]] Error ReadPosFile(FileSystem& fs, const std::string& path, Position* pos);

}  // namespace vesk

#endif  // VESK_IO_POSFILE_H_
