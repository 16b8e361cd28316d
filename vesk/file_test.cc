/*
 * Tests ReadFull over an in-memory file, and the system's file layer over real files, directories
 * and FIFOs. The OSFileSystem tests work inside temporary directories and compare error texts
 * whole, which pins the operation, the path and the system's message together. The FIFO tests
 * depend on the order in which the two ends are opened and closed. The last test changes the
 * working directory, which belongs to the whole process, and has to go back before it ends.
 */
#include "vesk/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/files.h"
#include "testing/memory_file.h"
#include "testing/temp_dir.h"

namespace vesk {
namespace {

TEST(ReadFullTest, TellsTheEndsApart) {
  const Error io = Error::New("read /x: input/output error");
  const struct {
    const char* name;
    std::string data;
    size_t n;
    Error end;
    // What ReadFull should return: an EOF after some bytes becomes ErrUnexpectedEOF, io passes
    // unchanged, and a full count hides the end altogether.
    Error want;
    size_t want_got;
  } cases[] = {
      {"exact in pieces", "abcdef", 6, ErrEOF(), Error(), 6},
      {"nothing there", "", 4, ErrEOF(), ErrEOF(), 0},
      {"cut short", "abc", 4, ErrEOF(), ErrUnexpectedEOF(), 3},
      {"error first", "", 4, io, io, 0},
      {"error after some", "ab", 4, io, io, 2},
      {"zero bytes", "", 0, io, Error(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryFile r(c.data, {.max_read = 2, .end = c.end});
    char buf[8];
    // Starts at a value no case wants, so a ReadFull that left it unset would fail even where 0 is
    // expected.
    size_t got = 99;
    Error err = ReadFull(r, buf, c.n, &got);
    EXPECT_EQ(err, c.want) << err.text();
    EXPECT_EQ(got, c.want_got);
  }
}

TEST(OSFileSystemTest, ErrorsNameTheOperationAndPath) {
  test::TempDir dir;
  std::unique_ptr<File> f;
  Error err = OSFileSystem().Open(dir.Join("missing.log"), &f);
  EXPECT_EQ(err.text(), "open " + dir.Join("missing.log") + ": no such file or directory");
  EXPECT_EQ(f, nullptr);

  // Opening a directory for reading succeeds; it is the read that fails, so the error names the
  // read operation.
  ASSERT_TRUE(OSFileSystem().Open(dir.path(), &f).ok());
  char buf[4];
  size_t got;
  EXPECT_EQ(f->Read(buf, 4, &got).text(), "read " + dir.path() + ": is a directory");
  int64_t pos;
  EXPECT_EQ(f->Seek(-1, SEEK_SET, &pos).text(), "seek " + dir.path() + ": invalid argument");
}

TEST(OSFileSystemTest, ReadsSeeksAndSizes) {
  test::TempDir dir;
  const std::string path = dir.Join("f");
  test::WriteFile(path, "hello world");
  std::unique_ptr<File> f;
  ASSERT_TRUE(OSFileSystem().Open(path, &f).ok());
  EXPECT_EQ(f->Name(), path);
  int64_t pos = 0;
  FileInfo info;
  ASSERT_TRUE(f->Stat(&info).ok());
  EXPECT_EQ(info.size, 11);
  EXPECT_TRUE(info.regular);
  // Offset 6 is the w of the 11-byte text; the five bytes read from there end at 11, so the next
  // read meets the end.
  ASSERT_TRUE(f->Seek(6, SEEK_SET, &pos).ok());
  char buf[16];
  size_t got = 0;
  ASSERT_TRUE(ReadFull(*f, buf, 5, &got).ok());
  EXPECT_EQ(std::string(buf, got), "world");
  EXPECT_EQ(f->Read(buf, 1, &got), ErrEOF());
  // Beyond 4 GiB the offset is not cut to 32 bits.
  ASSERT_TRUE(f->Seek(int64_t{5} << 32, SEEK_SET, &pos).ok());
  // The low 32 bits of 5 * 2^32 are all zero, so a cut offset would show up as 0. Seeking past the
  // end of the 11-byte file is allowed.
  EXPECT_EQ(pos, int64_t{5} << 32);
  EXPECT_TRUE(f->Close().ok());
}

TEST(OSFileSystemTest, OpeningAFifoWaitsForItsWriter) {
  test::TempDir dir;
  const std::string path = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string read;
  FileInfo info;
  std::string seek_error;
  // A blocking open of a FIFO waits for the other end, so the reader needs its own thread. The
  // strings and the info it fills may be looked at only after the join.
  std::thread reader([&] {
    std::unique_ptr<File> f;
    ASSERT_TRUE(OSFileSystem().Open(path, &f).ok());
    ASSERT_TRUE(f->Stat(&info).ok());
    char buf[4];
    size_t got = 0;
    while (f->Read(buf, sizeof buf, &got).ok()) read.append(buf, got);
    int64_t pos;
    seek_error = f->Seek(0, SEEK_CUR, &pos).text();
  });
  // The writer's open returns once the reader has the FIFO open; the reader
  // must not have taken the FIFO for an empty file by then.
  const int w = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  for (char c : std::string("abcdef")) ASSERT_EQ(::write(w, &c, 1), 1);
  ::close(w);
  // The reader's loop ends once the last writer has closed, so joining before that close would
  // wait forever.
  reader.join();
  EXPECT_EQ(read, "abcdef");
  EXPECT_FALSE(info.regular);
  EXPECT_EQ(seek_error, "seek " + path + ": illegal seek");
}

TEST(OSFileSystemTest, OpenNoWaitNeverWaits) {
  test::TempDir dir;
  const std::string path = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // No writer: the open returns at once and the FIFO reads as empty.
  std::unique_ptr<File> f;
  ASSERT_TRUE(OSFileSystem().OpenNoWait(path, &f).ok());
  char buf[4];
  size_t got = 0;
  EXPECT_EQ(f->Read(buf, sizeof buf, &got), ErrEOF());
  // A writer with nothing written yet: the read fails instead of waiting.
  const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  // This non-blocking open for writing succeeds because f already holds the reading end; with no
  // reader it would fail with ENXIO.
  ASSERT_GE(w, 0);
  EXPECT_EQ(f->Read(buf, sizeof buf, &got).text(),
            "read " + path + ": resource temporarily unavailable");
  ASSERT_EQ(::write(w, "ab", 2), 2);
  ASSERT_TRUE(f->Read(buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), "ab");
  ::close(w);
  // A regular file reads as usual.
  test::WriteFile(dir.Join("f"), "xyz");
  ASSERT_TRUE(OSFileSystem().OpenNoWait(dir.Join("f"), &f).ok());
  ASSERT_TRUE(ReadFull(*f, buf, 3, &got).ok());
  EXPECT_EQ(std::string(buf, got), "xyz");
  EXPECT_EQ(OSFileSystem().OpenNoWait(dir.Join("missing"), &f).text(),
            "open " + dir.Join("missing") + ": no such file or directory");
}

TEST(OSFileSystemTest, WorkingDirectoryQueries) {
  test::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("d").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.Join("d").c_str(), dir.Join("link").c_str()), 0);
  FileId d, link, other;
  ASSERT_TRUE(OSFileSystem().Identify(dir.Join("d"), &d).ok());
  ASSERT_TRUE(OSFileSystem().Identify(dir.Join("link"), &link).ok());
  ASSERT_TRUE(OSFileSystem().Identify(dir.path(), &other).ok());
  EXPECT_EQ(link, d);  // symbolic links are followed
  EXPECT_FALSE(other == d);
  FileId id;
  Error err = OSFileSystem().Identify(dir.Join("missing"), &id);
  EXPECT_EQ(err.text(), "stat " + dir.Join("missing") + ": no such file or directory");
  EXPECT_EQ(err.cause().text(), "no such file or directory");

  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string old = cwd;
  std::free(cwd);
  // The temporary directory's own path may run through symbolic links, so the expected name is the
  // resolved one.
  char* real = ::realpath(dir.Join("d").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string real_d = real;
  std::free(real);
  ASSERT_EQ(::chdir(dir.Join("link").c_str()), 0);
  std::string got;
  // These results are checked only after the return to the old directory: a failed ASSERT here
  // would leave the test while the process still stands in d.
  Error here = OSFileSystem().CurrentDir(&got);
  FileId dot;
  Error dot_err = OSFileSystem().Identify(".", &dot);
  // Once the directory is gone the system can't name it.
  ASSERT_EQ(::rmdir(dir.Join("d").c_str()), 0);
  std::string gone;
  Error gone_err = OSFileSystem().CurrentDir(&gone);
  ASSERT_EQ(::chdir(old.c_str()), 0);
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(got, real_d);
  ASSERT_TRUE(dot_err.ok());
  EXPECT_EQ(dot, d);
  EXPECT_EQ(gone_err.text(), "getwd: no such file or directory");
}

}  // namespace
}  // namespace vesk
