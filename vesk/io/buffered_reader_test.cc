#include "vesk/io/buffered_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/io/frame.h"

namespace vesk {
namespace {

// An in-memory file that counts the reads it serves.
class CountingFile final : public File {
 public:
  CountingFile(std::string data, bool seekable = true)
      : data_(std::move(data)), seekable_(seekable) {}
  const std::string& Name() const override { return name_; }
  Error Read(char* buf, size_t n, size_t* got) override {
    ++reads;
    *got = 0;
    if (pos_ >= data_.size()) return ErrEOF();
    size_t k = std::min(n, data_.size() - pos_);
    data_.copy(buf, k, pos_);
    pos_ += k;
    *got = k;
    return Error();
  }
  Error Seek(int64_t offset, int whence, int64_t* pos) override {
    if (!seekable_) return Error::New("seek pipe: illegal seek");
    if (whence == SEEK_SET) pos_ = static_cast<size_t>(offset);
    *pos = static_cast<int64_t>(pos_);
    return Error();
  }
  Error Stat(FileInfo* info) override {
    *info = FileInfo{static_cast<int64_t>(data_.size()), seekable_};
    return Error();
  }
  Error Close() override { return Error(); }

  int reads = 0;

 private:
  std::string data_;
  bool seekable_;
  size_t pos_ = 0;
  std::string name_ = "mem";
};

std::string Frames(int n, size_t payload) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const auto len = static_cast<uint32_t>(payload);
    out += {'~',
            static_cast<char>(len >> 24),
            static_cast<char>(len >> 16),
            static_cast<char>(len >> 8),
            static_cast<char>(len),
            '~'};
    out += std::string(payload, static_cast<char>('a' + i % 26));
  }
  return out;
}

TEST(BufferedReaderTest, PositionsStayExactAcrossRefills) {
  // 37-byte frames straddle the 64-byte buffer's refills in every way.
  CountingFile file("xyz" + Frames(50, 31));
  int64_t pos;
  ASSERT_TRUE(file.Seek(3, SEEK_SET, &pos).ok());
  BufferedReader reader(file, 64);
  // The hook runs before each read of the file, never after it.
  int hooks = 0;
  reader.SetBeforeFileRead([&] { EXPECT_EQ(++hooks, file.reads + 1); });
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
  EXPECT_EQ(file.reads, (50 * 37 + 63) / 64 + 1);
  EXPECT_EQ(hooks, file.reads);
}

TEST(BufferedReaderTest, LargeReadsBypassTheBuffer) {
  CountingFile file(Frames(2, 1000));
  BufferedReader reader(file, 64);
  int hooks = 0;
  reader.SetBeforeFileRead([&] { EXPECT_EQ(++hooks, file.reads + 1); });
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  size_t consumed = 0;
  ASSERT_TRUE(ReadFqueueData(reader, prefix, &payload, &consumed).ok());
  ASSERT_TRUE(ReadFqueueData(reader, prefix, &payload, &consumed).ok());
  EXPECT_EQ(hooks, file.reads);
  EXPECT_EQ(payload, std::string(1000, 'b'));
  int64_t at;
  ASSERT_TRUE(reader.Position(&at).ok());
  EXPECT_EQ(at, 2012);
  EXPECT_LE(file.reads, 6);
}

TEST(BufferedReaderTest, NoPositionWithoutSeek) {
  CountingFile file(Frames(1, 3), /*seekable=*/false);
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
