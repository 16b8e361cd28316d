#include "vesk/cmd/vesk-dump/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vesk::dump {
namespace {

TEST(OutputTest, OneWritePerFlush) {
  StringSink sink;
  Output out(sink, 16);
  out.Append("#1 ");
  out.Append('x');
  out.AppendRepeated(' ', 3);
  out.Flush();
  out.Flush();  // nothing buffered: no write
  EXPECT_EQ(sink.data(), "#1 x   ");
  EXPECT_EQ(sink.writes(), 1u);
}

TEST(OutputTest, OversizedTextGoesOutInFullChunks) {
  StringSink sink;
  Output out(sink, 16);
  std::string big;
  for (int i = 0; i < 100; ++i) big += static_cast<char>('a' + i % 26);
  out.Append("ab");
  out.Append(big);
  out.AppendRepeated('-', 40);
  // 142 bytes have been appended, so 14 are buffered after eight full chunks. The 2 bytes left
  // cannot hold 10, so Reserve writes out those 14 first.
  char* p = out.Reserve(10);
  std::memcpy(p, "0123456789", 10);
  out.Commit(10);
  out.Flush();
  EXPECT_EQ(sink.data(), "ab" + big + std::string(40, '-') + "0123456789");
  // 152 bytes rounded up to chunks of 16 make 10 writes: eight of 16, then 14, then 10.
  EXPECT_EQ(sink.writes(), (2 + 100 + 40 + 10 + 15) / 16);
}

class FailingSink final : public Sink {
 public:
  Error Write(std::string_view) override {
    // Counts attempts, though each one fails, so that a retry would show.
    ++writes;
    return Error::New("no space left on device");
  }
  int writes = 0;
};

TEST(OutputTest, FirstFailureSticksAndLaterOutputIsDropped) {
  FailingSink sink;
  Output out(sink, 8);
  // Ten bytes exceed the capacity of 8, so the write fails inside Append, before any Flush.
  out.Append("0123456789");
  EXPECT_EQ(out.error().text(), "no space left on device");
  out.Append("more");
  out.Flush();
  EXPECT_EQ(sink.writes, 1);
}

// A sink that logs its calls.
class LoggingSink final : public Sink {
 public:
  explicit LoggingSink(bool fail = false) : fail_(fail) {}
  Error Write(std::string_view data) override {
    // Logged before the result is chosen, so a failed write shows too; the brackets mark where
    // each write begins and ends.
    log += "[" + std::string(data) + "]";
    return fail_ ? Error::New("no space left on device") : Error();
  }
  Error Settle() override {
    log += "settle";
    return Error();
  }
  std::string log;

 private:
  bool fail_;
};

// A reservation larger than the room left: what is buffered goes out
// first, and a buffer smaller than the reservation grows to it, so that the
// reservation is written whole and nothing past the buffer.
TEST(OutputTest, ReservationsBeyondTheCapacityGrowTheBuffer) {
  const struct {
    size_t capacity, buffered, reserved, want_capacity;
  } cases[] = {
      {16, 3, 40, 40},  // past the capacity
      {16, 0, 17, 17},  // one byte past it, nothing buffered
      {16, 6, 16, 16},  // the capacity itself: no growth
      {0, 0, 5, 5},     // a buffer made with no room at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.buffered << " " << c.reserved);
    LoggingSink sink;
    Output out(sink, c.capacity);
    out.Append(std::string(c.buffered, 'b'));
    char* d = out.Reserve(c.reserved);
    const std::string before = c.buffered ? "[" + std::string(c.buffered, 'b') + "]" : "";
    EXPECT_EQ(sink.log, before);
    std::memset(d, 'r', c.reserved);
    out.Commit(c.reserved);
    EXPECT_EQ(out.capacity(), c.want_capacity);
    // The reservation filled the buffer: the next byte goes in after it.
    out.Append('x');
    out.Flush();
    EXPECT_EQ(sink.log, before + "[" + std::string(c.reserved, 'r') + "][x]");
    EXPECT_EQ(out.appended(), c.buffered + c.reserved + 1);
  }
}

TEST(OutputTest, SettleWritesTheBufferThenSettlesTheSink) {
  LoggingSink sink;
  Output out(sink, 16);
  // With nothing buffered, the sink is still settled but gets no write.
  out.Settle();
  out.Append("block\n");
  out.Settle();
  EXPECT_EQ(sink.log, "settle[block\n]settle");
  EXPECT_TRUE(out.error().ok());

  // After a failed write the sink is left alone.
  LoggingSink failing(true);
  Output broken(failing, 16);
  broken.Append("block\n");
  broken.Settle();
  broken.Settle();
  EXPECT_EQ(failing.log, "[block\n]");
  EXPECT_EQ(broken.error().text(), "no space left on device");
}

TEST(FdSinkTest, ReportsTheSystemsReason) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  FdSink sink(fd);
  EXPECT_EQ(sink.Write("x").text(), "no space left on device");
  ::close(fd);
}

TEST(FdSinkTest, WritesEverythingThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdSink sink(fds[1]);
  // Five bytes fit in the pipe's own buffer, so this returns although nobody is reading yet.
  ASSERT_TRUE(sink.Write("hello").ok());
  ::close(fds[1]);
  char buf[16];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
}

}  // namespace
}  // namespace vesk::dump
