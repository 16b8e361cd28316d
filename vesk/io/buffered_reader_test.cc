#include "vesk/io/buffered_reader.h"

#include <gtest/gtest.h>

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
  int64_t pos;
  ASSERT_TRUE(file.Seek(3, SEEK_SET, &pos).ok());
  BufferedReader reader(file, 64);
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
  BufferedReader reader(file, 64);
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
  BufferedReader reader(file, 64);
  int64_t at;
  EXPECT_EQ(reader.Position(&at).text(), "seek pipe: illegal seek");
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  size_t consumed;
  EXPECT_TRUE(ReadFqueueData(reader, prefix, &payload, &consumed).ok());
}

}  // namespace
}  // namespace vesk
