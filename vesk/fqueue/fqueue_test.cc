/*
 * Tests the parsing of queue paths and the opening of queue files. The path tests need no files;
 * the others share a fixture that can write given bytes to a temporary queue file and open it with
 * a clock chosen by the test, so that the time limit can be hit to the nanosecond. Its Open also
 * checks that a file is handed over exactly on success.
 */
#include "vesk/fqueue/fqueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/temp_dir.h"

namespace vesk {
namespace {

using test::HeaderBlock;
using test::TempDir;
using test::WriteFile;

// A dot at the start of the name separates nothing, so ".s.d.m.x.log" still has dest d. In
// ".....log" the dots at 1 to 4 separate, which leaves dest and method empty.
TEST(OpenFQueueTest, AcceptsQueueNames) {
  const struct {
    const char* path;
    const char* basedir;
    const char* name;
    const char* dest;
    const char* method;
  } cases[] = {
      {"/q/s.d.m.x.log", "/q", "s.d.m.x.log", "d", "m"},
      {"/q/.s.d.m.x.log", "/q", ".s.d.m.x.log", "d", "m"},
      {"/q/s..m.x.log", "/q", "s..m.x.log", "", "m"},
      {"/q/s.d.m.x.catalog", "/q", "s.d.m.x.catalog", "d", "m"},
      {"/s.d.m.x.log", "/", "s.d.m.x.log", "d", "m"},
      {"//q//src.dst.meth.1.log", "/q", "src.dst.meth.1.log", "dst", "meth"},
      {"/q/.....log", "/q", ".....log", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FQueue q;
    ASSERT_TRUE(OpenFQueue(c.path, &q).ok());
    EXPECT_EQ(q.basedir(), c.basedir);
    EXPECT_EQ(q.name(), c.name);
    EXPECT_EQ(q.Dest(), c.dest);
    EXPECT_EQ(q.Method(), c.method);
    EXPECT_EQ(q.String(),
              std::string(c.basedir == std::string("/") ? "" : c.basedir) + "/" + c.name);
  }
}

// Dots in the directory don't count: /a.b/c.d.log has only two in its name. /q/..log has one, as
// its leading dot is skipped, and a trailing slash or .gz fails the log suffix.
TEST(OpenFQueueTest, RejectsOtherNames) {
  for (const char* path : {"", "q/s.d.m.x.log", "/q/s.d.m.log", "/q/s.d.m.x.y.log", "/q/s.d.m.xlog",
                           "/q/s.d.m.x.log/", "/q/s.d.m.x.log.gz", "/q/..log", "/a.b/c.d.log"}) {
    SCOPED_TRACE(path);
    FQueue q;
    EXPECT_EQ(OpenFQueue(path, &q), errInvalidFQueue());
  }
}

constexpr int64_t kSecond = 1'000'000'000;
// The reader's clock in these tests: 2025-01-01T00:00:00Z, in seconds.
constexpr int64_t kNow = 1735689600;

// Opens `contents` written as a queue file, with the clock at `now` (in
// nanoseconds).
class OpenReadTest : public ::testing::Test {
 protected:
  Error Open(const std::string& contents, FQueueHeader* header = nullptr,
             int64_t now = kNow * kSecond) {
    WriteFile(path_, contents);
    FQueue q;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this method returns an
    // Error.
    EXPECT_TRUE(OpenFQueue(path_, &q).ok());
    FQueueHeader h;
    Error err = q.OpenRead(OSFileSystem(), now, &file_, header ? header : &h);
    // OpenRead empties file_ first, so a file left by an earlier call can't satisfy this check.
    EXPECT_EQ(err.ok(), file_ != nullptr);
    return err;
  }

  TempDir dir_;
  std::string path_ = dir_.Join("s.d.m.x.log");
  std::unique_ptr<File> file_;
};

TEST_F(OpenReadTest, LeavesTheFileAtTheFirstFrame) {
  FQueueHeader h;
  ASSERT_TRUE(Open(HeaderBlock(test::SampleHeader()) + "~rest", &h).ok());
  EXPECT_EQ(h.Version, 1);
  EXPECT_EQ(h.MaxCount, 1000u);
  EXPECT_EQ(h.CreatedTime, 1704067200);
  int64_t pos = 0;
  ASSERT_TRUE(file_->Seek(0, SEEK_CUR, &pos).ok());
  // The block is 4 length bytes plus a 19-byte header, so the next byte is the ~.
  EXPECT_EQ(pos, 23);
}

TEST_F(OpenReadTest, ReportsEachFailure) {
  const std::string from = " from file '" + path_ + "': ";
  const struct {
    const char* name;
    std::string contents;
    std::string want;
  } cases[] = {
      {"empty", "", "failed to read header size" + from + "EOF"},
      {"3 bytes", std::string("\0\0\0", 3), "failed to read header size" + from + "unexpected EOF"},
      {"length 0", std::string("\0\0\0\0", 4), "invalid header size 0"},
      {"length 33", std::string("\0\0\0\x21", 4) + std::string(33, '\x08'),
       "invalid header size 33"},
      {"negative length", "\xFF\xFF\xFF\xFF", "invalid header size -1"},
      {"6 of 10 bytes", std::string("\0\0\0\x0A", 4) + "\x08\x01\x08\x01\x08\x01",
       "failed to read header (6/10)" + from + "unexpected EOF"},
      {"0 of 10 bytes", std::string("\0\0\0\x0A", 4),
       "failed to read header (0/10)" + from + "EOF"},
      {"length 1", HeaderBlock("\x08"),
       "failed to unmarshal header" + from + "proto: cannot parse invalid wire-format data"},
      {"zero padding", HeaderBlock(std::string("\x08\x01\x00\x00", 4)),
       "failed to unmarshal header" + from + "proto: cannot parse invalid wire-format data"},
  };
  // The text shows which step failed. A header cut off partway gives an unexpected EOF with the
  // count, as in 6/10, while one missing altogether gives a plain EOF.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(c.contents).text(), c.want);
  }
}

// An outdate time passes up to and including 3600 s past the clock. At clock -1 ns the limit is
// 3,599,999,999,999 ns, one short of 3600 s, so 3600 is refused; at -1 s, 3599 just fits. Times in
// the past pass, and the INT64 extremes would overflow if multiplied in 64 bits.
TEST_F(OpenReadTest, ChecksMaxCountAndTtl) {
  const int64_t now = kNow * kSecond;
  const struct {
    uint32_t max_count;
    int64_t outdate;  // seconds
    int64_t now;      // nanoseconds
    Error want;
  } cases[] = {
      {1000, 0, now, Error()},
      {1001, 0, now, errInvalidMaxCount()},
      {0, -1, now, Error()},
      {0, kNow + 3600, now, Error()},
      {0, kNow + 3601, now, errInvalidTtl()},
      // The clock counts in nanoseconds: one short of the next second is
      // not yet the second.
      {0, kNow + 3601, now + kSecond - 1, errInvalidTtl()},
      {0, kNow + 3601, now + kSecond, Error()},
      {0, INT64_MAX, now, errInvalidTtl()},
      {0, INT64_MAX, INT64_MAX, errInvalidTtl()},
      {0, INT64_MIN, now, Error()},
      {0, 3600, 0, Error()},
      {0, 3599, -kSecond, Error()},
      {0, 3600, -1, errInvalidTtl()},
      {0, INT64_MIN, INT64_MIN, Error()},
      {5000, kNow + 7200, now, errInvalidTtl()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.max_count << " " << c.outdate << " " << c.now);
    FQueueHeader h;
    h.MaxCount = c.max_count;
    h.OutdateTime = c.outdate;
    h.Version = 1;
    EXPECT_EQ(Open(HeaderBlock(h), nullptr, c.now), c.want);
  }
  // maxCount is cut to 32 bits before the check: 2^32 + 5 passes.
  EXPECT_TRUE(Open(HeaderBlock("\x50\x85\x80\x80\x80\x10")).ok());
}

TEST_F(OpenReadTest, WithoutAClockTheSystemClockCounts) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  FQueue q;
  // The file isn't written yet; only the text of the path matters here, and the same q serves both
  // openings below.
  ASSERT_TRUE(OpenFQueue(path_, &q).ok());
  FQueueHeader h;
  // A day either side of the allowance, far from any tick of the clock.
  for (const auto& [outdate, ok] : {std::pair{now - 86400, true}, {now + 3600 + 86400, false}}) {
    SCOPED_TRACE(outdate);
    FQueueHeader header;
    header.Version = 1;
    header.OutdateTime = outdate;
    WriteFile(path_, HeaderBlock(header));
    Error err = q.OpenRead(OSFileSystem(), &file_, &h);
    EXPECT_EQ(err, ok ? Error() : errInvalidTtl());
  }
}

TEST_F(OpenReadTest, DirectoryAndMissingFile) {
  FQueue q;
  const std::string dir = dir_.Join("a.b.c.d.log");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The directory's name is a valid queue name, so the failure comes only when the header length
  // is read.
  ASSERT_TRUE(OpenFQueue(dir, &q).ok());
  FQueueHeader h;
  EXPECT_EQ(q.OpenRead(OSFileSystem(), &file_, &h).text(),
            "failed to read header size from file '" + dir + "': read " + dir + ": is a directory");
  ASSERT_TRUE(OpenFQueue(dir_.Join("x.y.z.w.log"), &q).ok());
  EXPECT_EQ(q.OpenRead(OSFileSystem(), &file_, &h).text(),
            "open " + dir_.Join("x.y.z.w.log") + ": no such file or directory");
}

TEST_F(OpenReadTest, EveryTruncationOfAValidBlockFails) {
  const std::string block = HeaderBlock(test::SampleHeader());
  for (size_t n = 0; n < block.size(); ++n) {
    SCOPED_TRACE(n);
    Error err = Open(block.substr(0, n));
    // A cut at 0 or 4 falls just before the length or the header, so ReadFull gets nothing and
    // reports EOF; other cuts leave a part of one. Is has to look through the wrapping, as both
    // errors arrive with context.
    EXPECT_TRUE(err.Is(n == 0 || n == 4 ? ErrEOF() : ErrUnexpectedEOF())) << err.text();
  }
  EXPECT_TRUE(Open(block).ok());
}

}  // namespace
}  // namespace vesk
