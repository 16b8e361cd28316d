/*
 * Checks ReadPosFile on real files, pipes and paths that fail, through OSFileSystem(). Contents
 * run from nothing to more than the 12 bytes a position takes, and the error text must name the
 * field that was missing or cut short. Regular files and pipes are tested apart because an empty
 * regular file is recognized by its size, while a pipe has to be read to find out.
 */
#include "vesk/io/posfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace vesk {
namespace {

TEST(ReadPosFileTest, Layouts) {
  test::TempDir dir;
  const std::string path = dir.Join("c.pos");
  // The explicit length keeps the zero bytes, at which a plain C string would end. Read
  // big-endian, the value is 1 * 2^32 + 2 = 4294967298.
  const std::string p8 = std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8);
  const struct {
    const char* name;
    std::string contents;
    std::string want_err;
    Error want_cause;
    int64_t offset;
    uint32_t count;
  } cases[] = {
      {"empty", "", "", Error(), 0, 0},
      {"twelve bytes", p8 + "\xFF\xFF\xFF\xFE", "", Error(), 4294967298, 4294967294},
      {"trailing bytes ignored", p8 + std::string("\0\0\0\x07zzz", 7), "", Error(), 4294967298, 7},
      {"negative offset", std::string(8, '\xFF') + std::string(4, '\0'), "", Error(), -1, 0},
      {"1 byte", "\x01", "failed to read current offset: unexpected EOF", ErrUnexpectedEOF(), 0, 0},
      {"7 bytes", p8.substr(0, 7), "failed to read current offset: unexpected EOF",
       ErrUnexpectedEOF(), 0, 0},
      {"8 bytes", p8, "failed to read processed events count: EOF", ErrEOF(), 0, 0},
      {"11 bytes", p8 + "abc", "failed to read processed events count: unexpected EOF",
       ErrUnexpectedEOF(), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(path, c.contents);
    Position pos;
    Error err = ReadPosFile(OSFileSystem(), path, &pos);
    EXPECT_EQ(err.text(), c.want_err);
    if (c.want_cause) {
      EXPECT_TRUE(err.Is(c.want_cause));
    } else {
      EXPECT_EQ(pos.offset, c.offset);
      EXPECT_EQ(pos.processed_events, c.count);
    }
  }
}

// A pipe reports size 0 whatever it holds, as `-pos <(cat c.pos)` gives.
TEST(ReadPosFileTest, PipesAreReadNotSized) {
  const std::string p8 = std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8);
  const struct {
    const char* name;
    std::string contents;
    std::string want_err;
    int64_t offset;
    uint32_t count;
  } cases[] = {
      {"twelve bytes", p8 + std::string("\0\0\0\x09", 4), "", 4294967298, 9},
      {"no bytes", "", "", 0, 0},
      {"5 bytes", p8.substr(0, 5), "failed to read current offset: unexpected EOF", 0, 0},
      {"8 bytes", p8, "failed to read processed events count: EOF", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // These few bytes fit in the pipe's buffer, so the write does not wait for a reader. The write
    // end is closed next, or a read would wait for more instead of meeting the end.
    ASSERT_EQ(::write(fds[1], c.contents.data(), c.contents.size()),
              static_cast<ssize_t>(c.contents.size()));
    ::close(fds[1]);
    Position pos;
    Error err = ReadPosFile(OSFileSystem(), "/dev/fd/" + std::to_string(fds[0]), &pos);
    ::close(fds[0]);
    EXPECT_EQ(err.text(), c.want_err);
    // Checked after failures too: with 8 bytes the offset decodes, but ReadPosFile stores neither
    // field until the count has been read.
    EXPECT_EQ(pos.offset, c.offset);
    EXPECT_EQ(pos.processed_events, c.count);
  }
}

TEST(ReadPosFileTest, OpenErrorIsUnchanged) {
  test::TempDir dir;
  Position pos;
  EXPECT_EQ(ReadPosFile(OSFileSystem(), dir.Join("none.pos"), &pos).text(),
            "open " + dir.Join("none.pos") + ": no such file or directory");
  // A directory opens, and not being a regular file it skips the size test, so the failure comes
  // from the first read and carries that step's prefix.
  EXPECT_EQ(ReadPosFile(OSFileSystem(), dir.path(), &pos).text(),
            "failed to read current offset: read " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace vesk
