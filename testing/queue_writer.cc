/*
 * Assembles queue and position files as strings, with nothing between the parts. Integers are
 * shifted out highest byte first, so the result doesn't depend on the machine's byte order.
 */
#include "testing/queue_writer.h"

namespace vesk::test {

FQueueHeader SampleHeader() {
  FQueueHeader h;
  h.Version = 1;
  h.MaxCount = 1000;
  h.CreatedTime = 1704067200;
  h.OutdateTime = 1704153600;
  return h;
}

std::string HeaderBlock(std::string_view header_bytes) {
  const auto n = static_cast<uint32_t>(header_bytes.size());
  // Each cast keeps the low 8 bits of the shifted value: a length of 300 gives the bytes 0, 0, 1,
  // 44.
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  out.append(header_bytes);
  return out;
}

std::string HeaderBlock(const FQueueHeader& header) { return HeaderBlock(header.Serialize()); }

std::string FramePrefix(uint32_t length) {
  return {'~',
          static_cast<char>(length >> 24),
          static_cast<char>(length >> 16),
          static_cast<char>(length >> 8),
          static_cast<char>(length),
          '~'};
}

std::string Frame(std::string_view payload) {
  std::string out = FramePrefix(static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string QueueFile(const FQueueHeader& header, const std::vector<std::string>& payloads) {
  std::string out = HeaderBlock(header);
  for (const std::string& p : payloads) out += Frame(p);
  return out;
}

std::string PosFile(int64_t offset, uint32_t processed_events) {
  std::string s;
  // Shifts run from 56 bits down to 0, so an offset of 258 ends in the bytes 1, 2.
  for (int i = 7; i >= 0; --i)
    s.push_back(static_cast<char>(static_cast<uint64_t>(offset) >> (8 * i)));
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(processed_events >> (8 * i)));
  return s;
}

}  // namespace vesk::test
