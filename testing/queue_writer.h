#ifndef VESK_TESTING_QUEUE_WRITER_H_
#define VESK_TESTING_QUEUE_WRITER_H_

// Builds queue files byte by byte, for tests and benchmarks.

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

}  // namespace vesk::test

#endif  // VESK_TESTING_QUEUE_WRITER_H_
