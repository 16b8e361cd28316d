#include "vesk/cmd/vesk-dump/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  char* p = out.Reserve(10);
  std::memcpy(p, "0123456789", 10);
  out.Commit(10);
  out.Flush();
  EXPECT_EQ(sink.data(), "ab" + big + std::string(40, '-') + "0123456789");
  EXPECT_EQ(sink.writes(), (2 + 100 + 40 + 10 + 15) / 16);
}

class FailingSink final : public Sink {
 public:
  Error Write(std::string_view) override {
    ++writes;
    return Error::New("no space left on device");
  }
  int writes = 0;
};

TEST(OutputTest, FirstFailureSticksAndLaterOutputIsDropped) {
  FailingSink sink;
  Output out(sink, 8);
  out.Append("0123456789");
  EXPECT_EQ(out.error().text(), "no space left on device");
  out.Append("more");
  out.Flush();
  EXPECT_EQ(sink.writes, 1);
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
  ASSERT_TRUE(sink.Write("hello").ok());
  ::close(fds[1]);
  char buf[16];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
}

// Runs `chunks` through a TerminalSink, one Write each; the sink is
// destroyed at the end, so held bytes are settled.
std::string Filtered(const std::vector<std::string>& chunks, size_t* writes = nullptr) {
  StringSink inner;
  {
    TerminalSink term(inner);
    for (const std::string& c : chunks) EXPECT_TRUE(term.Write(c).ok());
  }
  if (writes) *writes = inner.writes();
  return inner.data();
}

TEST(TerminalSinkTest, ShowsControlsC1AndBrokenUtf8AsHex) {
  const struct {
    const char* name;
    std::string in, want;
  } classes[] = {
      {"ESC", "\x1b", "\\x1b"},
      {"NUL", std::string(1, '\0'), "\\x00"},
      {"BEL", "\x07", "\\x07"},
      {"BS", "\x08", "\\x08"},
      {"VT", "\x0b", "\\x0b"},
      {"CR", "\r", "\\x0d"},
      {"unit separator", "\x1f", "\\x1f"},
      {"DEL", "\x7f", "\\x7f"},
      {"C1 first", "\xc2\x80", "\\xc2\\x80"},
      {"C1 CSI", "\xc2\x9b", "\\xc2\\x9b"},
      {"C1 last", "\xc2\x9f", "\\xc2\\x9f"},
      {"stray continuation", "\x80", "\\x80"},
      {"overlong two bytes", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"F5", "\xf5", "\\xf5"},
      {"FF", "\xff", "\\xff"},
      {"lead then ASCII", "\xe2\x82z", "\\xe2\\x82z"},
      {"lead then lead", "\xc3\xc3\xa9", "\\xc3\xc3\xa9"},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Filtered({c.in}), c.want);
    EXPECT_EQ(Filtered({c.in + "ab"}), c.want + "ab");
    EXPECT_EQ(Filtered({"ab" + c.in + "cd"}), "ab" + c.want + "cd");
    EXPECT_EQ(Filtered({"ab" + c.in}), "ab" + c.want);
  }
}

TEST(TerminalSinkTest, PassesTextUnchanged) {
  // Line feed, tab, printable ASCII and well-formed UTF-8 of every length,
  // the edges of each range included.
  const std::string text =
      "a\tb\n ~\xc2\xa0\xc3\xa9\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80"
      "\xef\xbf\xbf\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\\x1b";
  size_t writes = 0;
  EXPECT_EQ(Filtered({text}, &writes), text);
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(Filtered({""}, &writes), "");
}

TEST(TerminalSinkTest, CharactersSplitAcrossWrites) {
  const std::string chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\x9b"};
  for (const std::string& ch : chars) {
    for (size_t cut = 1; cut < ch.size(); ++cut) {
      SCOPED_TRACE(testing::PrintToString(ch) + " cut at " + std::to_string(cut));
      const std::string want = ch == "\xc2\x9b" ? "\\xc2\\x9b" : ch;
      EXPECT_EQ(Filtered({"x" + ch.substr(0, cut), ch.substr(cut) + "y"}), "x" + want + "y");
      // Cut short by the next write, or by the end of the output.
      EXPECT_EQ(Filtered({ch.substr(0, cut), "\n"}).back(), '\n');
      std::string hex;
      for (size_t i = 0; i < cut; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(ch[i]);
        hex += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
      }
      EXPECT_EQ(Filtered({ch.substr(0, cut), "\n"}), hex + "\n");
      EXPECT_EQ(Filtered({ch.substr(0, cut)}), hex);
    }
  }
}

}  // namespace
}  // namespace vesk::dump
