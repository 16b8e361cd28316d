#include "vesk/io/buffered_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/memory_file.h"
#include "testing/queue_writer.h"
#include "vesk/io/frame.h"

namespace vesk {
namespace {

using test::Frame;
using test::MemoryFile;

// n frames of `payload` bytes each, of 'a', 'b', ...
std::string Frames(int n, size_t payload) {
  std::string out;
  for (int i = 0; i < n; ++i) out += Frame(std::string(payload, static_cast<char>('a' + i % 26)));
  return out;
}

TEST(BufferedReaderTest, PositionsStayExactAcrossRefills) {
  // 37-byte frames straddle the 64-byte buffer's refills in every way.
  MemoryFile file("xyz" + Frames(50, 31));
  BufferedReader reader(file, 3, 64);
  // The hook runs before each read of the file, never after it.
  int hooks = 0;
  reader.SetBeforeFileRead([&] { EXPECT_EQ(++hooks, file.reads() + 1); });
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  for (int i = 0; i < 50; ++i) {
    int64_t at = -1;
    ASSERT_TRUE(reader.Position(&at).ok());
    EXPECT_EQ(at, 3 + 37 * i);
    size_t consumed = 0;
    ASSERT_TRUE(ReadFqueueData(reader, prefix, &payload, &consumed).ok());
    EXPECT_EQ(payload, std::string(31, static_cast<char>('a' + i % 26)));
  }
  size_t consumed;
  EXPECT_EQ(ReadFqueueData(reader, prefix, &payload, &consumed), ErrEOF());
  // One read per 64 bytes, plus the one that found the end.
  EXPECT_EQ(file.reads(), (50 * 37 + 63) / 64 + 1);
  EXPECT_EQ(hooks, file.reads());
}

TEST(BufferedReaderTest, LargeReadsBypassTheBuffer) {
  MemoryFile file(Frames(2, 1000));
  BufferedReader reader(file, std::nullopt, 64);
  int hooks = 0;
  reader.SetBeforeFileRead([&] { EXPECT_EQ(++hooks, file.reads() + 1); });
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  size_t consumed = 0;
  ASSERT_TRUE(ReadFqueueData(reader, prefix, &payload, &consumed).ok());
  ASSERT_TRUE(ReadFqueueData(reader, prefix, &payload, &consumed).ok());
  EXPECT_EQ(hooks, file.reads());
  EXPECT_EQ(payload, std::string(1000, 'b'));
  int64_t at;
  ASSERT_TRUE(reader.Position(&at).ok());
  EXPECT_EQ(at, 2012);
  EXPECT_LE(file.reads(), 6);
}

TEST(BufferedReaderTest, NoPositionWithoutSeek) {
  MemoryFile file(Frames(1, 3), {.seekable = false, .name = "pipe"});
  BufferedReader reader(file, std::nullopt, 64);
  int64_t at;
  EXPECT_EQ(reader.Position(&at).text(), "seek pipe: illegal seek");
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  size_t consumed;
  EXPECT_TRUE(ReadFqueueData(reader, prefix, &payload, &consumed).ok());
}

// The file is touched at the first use only: with a start it is moved
// there, wherever it was; without one, its position is asked then.
TEST(BufferedReaderTest, StartTakesEffectAtTheFirstUse) {
  const std::string data = "xyz" + Frames(2, 4);  // frames at 3 and 13
  const struct {
    const char* name;
    std::optional<int64_t> start;
    int64_t moved_to;  // where the file is moved after the reader is made
    bool ask_position_first;
    int64_t want_at;
    std::string want_payload;
  } cases[] = {
      {"start, read first", 13, 5, false, 13, "bbbb"},
      {"start, position first", 3, 20, true, 3, "aaaa"},
      {"no start, read first", std::nullopt, 13, false, 13, "bbbb"},
      {"no start, position first", std::nullopt, 3, true, 3, "aaaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(data);
    BufferedReader reader(file, c.start, 64);
    int64_t at = -1;
    ASSERT_TRUE(file.Seek(c.moved_to, SEEK_SET, &at).ok());
    if (c.ask_position_first) {
      ASSERT_TRUE(reader.Position(&at).ok());
      EXPECT_EQ(at, c.want_at);
    }
    std::array<char, FqueuePrefixSize> prefix;
    std::string payload;
    size_t consumed;
    ASSERT_TRUE(ReadFqueueData(reader, prefix, &payload, &consumed).ok());
    EXPECT_EQ(payload, c.want_payload);
    ASSERT_TRUE(reader.Position(&at).ok());
    EXPECT_EQ(at, c.want_at + 10);
  }
}

TEST(BufferedReaderTest, AStartThatCantBeReached) {
  const struct {
    const char* name;
    MemoryFile::Options file;
    int64_t start;
    const char* want;
  } cases[] = {
      {"pipe", {.seekable = false, .name = "pipe"}, 0, "seek pipe: illegal seek"},
      {"negative", {}, -1, "seek mem: invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(Frames(1, 3), c.file);
    BufferedReader reader(file, c.start, 64);
    int64_t at;
    EXPECT_EQ(reader.Position(&at).text(), c.want);
    char buf[4];
    size_t got = 9;
    EXPECT_EQ(reader.Read(buf, sizeof buf, &got).text(), c.want);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(reader.Read(buf, 0, &got).text(), c.want);
    EXPECT_EQ(file.reads(), 0);
  }
}

}  // namespace
}  // namespace vesk
