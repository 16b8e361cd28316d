// The frame reader over any byte stream, read straight from the file and
// through the offset-keeping buffer with assorted capacities, short reads
// and a read fault, against the frame model: the same frames, the same
// consumed counts, the same way of ending, and positions that agree; the
// frame walk over the same file, which ends as the model says; and the
// frames cut where they lie in the stream.
//
// Input: byte 0 picks the buffer capacity and the read size, byte 1 the
// fault offset (0: none, else the offset plus one); the rest is the stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/frame_model.h"
#include "testing/fault_fs.h"
#include "vesk/io/buffered_reader.h"
#include "vesk/io/frame.h"
#include "vesk/io/frame_walk.h"

namespace vesk::fuzz {
namespace {

constexpr char kPath[] = "/q/s.d.m.x.log";

void CheckEnd(const ModelListing& m, const Error& err, size_t consumed) {
  FUZZ_CHECK(consumed == m.end_consumed);
  switch (m.end) {
    case ModelEnd::kEOF:
      FUZZ_CHECK(err == ErrEOF());
      break;
    case ModelEnd::kUnexpectedEOF:
      FUZZ_CHECK(err == ErrUnexpectedEOF());
      break;
    case ModelEnd::kTooBig:
      FUZZ_CHECK(err.Is(errInvalidMessageSize()));
      FUZZ_CHECK_EQ(err.text(), "size " + std::to_string(m.end_length) +
                                    " exceeds the limit 10485760: invalid message size");
      break;
    case ModelEnd::kReadError:
      FUZZ_CHECK_EQ(err.text(), std::string("read ") + kPath + ": input/output error");
      break;
    case ModelEnd::kLimit:
      FUZZ_CHECK(false);
  }
}

// Reads frames from `reader` until one fails; `position` gives the offset
// of the next unread byte.
template <typename Position>
void Walk(Reader& reader, const ModelListing& m, Position position) {
  std::array<char, FqueuePrefixSize> prefix;
  for (size_t i = 0;; ++i) {
    const int64_t at = i < m.frames.size() ? m.frames[i].offset : m.end_offset;
    FUZZ_CHECK(position() == at);
    std::string payload = "left over";
    size_t consumed = 99;
    Error err = ReadFqueueData(reader, prefix, &payload, &consumed);
    if (i == m.frames.size()) {
      FUZZ_CHECK(err);
      CheckEnd(m, err, consumed);
      // An oversized frame leaves the stream right after its prefix.
      if (m.end == ModelEnd::kTooBig) FUZZ_CHECK(position() == at + 6);
      return;
    }
    FUZZ_CHECK(err.ok());
    FUZZ_CHECK(consumed == FqueuePrefixSize + m.frames[i].payload.size());
    FUZZ_CHECK_EQ(payload, m.frames[i].payload);
  }
}

// The frame walk of `file` from offset 0, where the file is moved first
// (with a start, the walker would check it against a header block).
void CheckWalker(File& file, std::string_view stream, const ModelListing& m, size_t capacity) {
  int64_t at = -1;
  FUZZ_CHECK(file.Seek(0, SEEK_SET, &at).ok());
  FrameWalker walker(file, std::nullopt, capacity);
  FrameView frame;
  for (const ModelFrame& want : m.frames) {
    FUZZ_CHECK(walker.Next(&frame));
    FUZZ_CHECK(frame.offset == want.offset);
    FUZZ_CHECK(frame.length == FqueuePrefixSize + want.payload.size());
    FUZZ_CHECK(frame.payload == want.payload);
  }
  FUZZ_CHECK(!walker.Next(&frame));
  FUZZ_CHECK(!walker.Next(&frame));
  FUZZ_CHECK(walker.frames() == static_cast<int64_t>(m.frames.size()));
  FUZZ_CHECK(walker.offset() == m.end_offset);
  // What the bytes where the walk stopped hold: a frame that the end of the
  // stream cut short has its markers, as far as they are there.
  const std::string_view rest = stream.substr(static_cast<size_t>(m.end_offset));
  const bool markers = rest.empty() || (rest[0] == '~' && (rest.size() < 6 || rest[5] == '~'));
  switch (m.end) {
    case ModelEnd::kEOF:
      FUZZ_CHECK(walker.end() ==
                 (m.end_consumed == 0 ? FrameWalkEnd::kEndOfFile : FrameWalkEnd::kCutShort));
      break;
    case ModelEnd::kUnexpectedEOF:
      FUZZ_CHECK(walker.end() == (markers ? FrameWalkEnd::kCutShort : FrameWalkEnd::kDamagedFrame));
      break;
    case ModelEnd::kTooBig:
      FUZZ_CHECK(walker.end() == FrameWalkEnd::kOversizeFrame);
      break;
    case ModelEnd::kReadError:
      FUZZ_CHECK(walker.end() == FrameWalkEnd::kReadError);
      break;
    case ModelEnd::kLimit:
      FUZZ_CHECK(false);
  }
  FUZZ_CHECK(walker.error().ok() == (walker.end() == FrameWalkEnd::kEndOfFile));
}

// The frames cut where they lie in the stream, as the pipeline's reader
// cuts them: the model's frames, each of which needs more bytes when any
// part of it is missing, and then the end the model says.
void CheckCuts(std::string_view stream) {
  const ModelListing m = WalkFrames(stream, 0);
  size_t at = 0;
  for (const ModelFrame& want : m.frames) {
    const FrameCut cut = CutFrame(stream.data() + at, stream.size() - at);
    FUZZ_CHECK(cut.whole && cut.error.ok());
    FUZZ_CHECK(cut.len == want.payload.size());
    FUZZ_CHECK(cut.length == FqueuePrefixSize + want.payload.size());
    for (size_t k = 0; k < cut.length; ++k) {
      const FrameCut part = CutFrame(stream.data() + at, k);
      FUZZ_CHECK(!part.whole && part.error.ok());
      FUZZ_CHECK(part.length == (k < FqueuePrefixSize ? 0 : cut.length));
    }
    at += cut.length;
  }
  const std::string_view rest = stream.substr(at);
  const FrameCut end = CutFrame(rest.data(), rest.size());
  FUZZ_CHECK(!end.whole);
  switch (m.end) {
    case ModelEnd::kEOF:
    case ModelEnd::kUnexpectedEOF:
      if (m.end_consumed == FqueuePrefixSize && (rest[0] != '~' || rest[5] != '~')) {
        FUZZ_CHECK(end.error == ErrUnexpectedEOF());
      } else {
        FUZZ_CHECK(end.error.ok());
        FUZZ_CHECK(end.length == (m.end_consumed == 0 ? 0 : FqueuePrefixSize + m.end_length));
      }
      break;
    case ModelEnd::kTooBig:
      FUZZ_CHECK(end.error.Is(errInvalidMessageSize()));
      break;
    case ModelEnd::kReadError:
    case ModelEnd::kLimit:
      FUZZ_CHECK(false);
  }
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  using namespace vesk::fuzz;
  if (size < 2) return 0;
  static constexpr size_t kCapacities[] = {1, 2,  3,    6,
                                           7, 64, 4096, BufferedReader::kDefaultCapacity};
  const size_t capacity = kCapacities[data[0] & 7];
  const size_t max_read = (data[0] >> 3) & 7;
  const int64_t fault = data[1] == 0 ? -1 : data[1] - 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const ModelListing m = WalkFrames(stream, 0, fault);

  test::FaultFileSystem fs;
  fs.AddFile(kPath, std::string(stream));
  test::FaultPlan& plan = fs.Plan(kPath);
  plan.read_fail_at = fault;
  plan.max_read = max_read;

  std::unique_ptr<File> file;
  FUZZ_CHECK(fs.Open(kPath, &file).ok());
  {
    BufferedReader reader(*file, std::nullopt, capacity);
    Walk(reader, m, [&reader] {
      int64_t at = -1;
      FUZZ_CHECK(reader.Position(&at).ok());
      return at;
    });
  }
  FUZZ_CHECK(fs.Open(kPath, &file).ok());
  Walk(*file, m, [&file] {
    int64_t at = -1;
    FUZZ_CHECK(file->Seek(0, SEEK_CUR, &at).ok());
    return at;
  });
  CheckWalker(*file, stream, m, capacity);
  CheckCuts(stream);
  return 0;
}
