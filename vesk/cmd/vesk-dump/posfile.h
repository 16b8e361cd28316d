#ifndef VESK_CMD_VESK_DUMP_POSFILE_H_
#define VESK_CMD_VESK_DUMP_POSFILE_H_

#include <cstdint>
#include <string>

#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk::dump {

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
// every path.
[[nodiscard]] Error readPosFile(FileSystem& fs, const std::string& path, Position* pos);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_POSFILE_H_
