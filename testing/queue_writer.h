#ifndef VESK_TESTING_QUEUE_WRITER_H_
#define VESK_TESTING_QUEUE_WRITER_H_

// Builds queue files byte by byte, for tests and benchmarks; and the files
// and temporary directories the tests share.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/vesk.pb.h"

namespace vesk::test {

// Version 1, maxCount 1000, created 2024-01-01T00:00:00Z, outdated a day
// later: a 19-byte header.
FQueueHeader SampleHeader();

// The 4-byte big-endian length followed by `header_bytes` (taken as they
// are, so any length can be written).
std::string HeaderBlock(std::string_view header_bytes);
std::string HeaderBlock(const FQueueHeader& header);

// One frame: '~', the payload length big-endian, '~', the payload.
std::string Frame(std::string_view payload);
// A frame prefix declaring `length` payload bytes.
std::string FramePrefix(uint32_t length);

// A whole queue file: the header block and one frame per payload.
std::string QueueFile(const FQueueHeader& header, const std::vector<std::string>& payloads);

// The 12 bytes of a position file: the offset and the processed events
// count, big-endian.
std::string PosFile(int64_t offset, uint32_t processed_events);

// Writes `contents` to `path`, replacing the file; aborts the test program
// on failure.
void WriteFile(const std::string& path, std::string_view contents);

// The bytes of the file at `path`; empty when it can't be read (a test that
// compares them then fails, one that needs a system file can skip).
std::string ReadFile(const std::string& path);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace vesk::test

#endif  // VESK_TESTING_QUEUE_WRITER_H_
