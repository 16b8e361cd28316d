/*
 * Checks the two ways of taking a frame apart, CutFrame on bytes already in memory and
 * ReadFqueueData on a reader, with sound, short and bad frames. The outcome tables pair each input
 * with the expected error and lengths and, for the reader, the position it is left at. They match
 * errors by text and by identity, since two errors with one text can still be different. The
 * remaining tests cover several frames read in a row through one payload buffer, the grow hook and
 * errors from the reader itself.
 */
#include "vesk/io/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "testing/memory_file.h"
#include "testing/queue_writer.h"

namespace vesk {
namespace {

using test::Frame;
using test::FramePrefix;
using test::MemoryFile;

// Each row is cut from a buffer of exactly its bytes, so that a read past
// them shows under the address sanitizer.
TEST(CutFrameTest, Outcomes) {
  const std::string hello = Frame("hello");  // 11 bytes
  std::string last_marker = hello;
  // Byte 5 is the marker that closes the prefix, after the first marker and the 4 length bytes.
  last_marker[5] = '#';
  struct Case {
    std::string name;
    std::string data;
    bool want_whole;
    uint32_t want_len;
    size_t want_length;
    Error want;  // null: none
    const char* want_text;
  };
  // want_length counts the prefix too, so "hello" gives 6 + 5 = 11. It is known as soon as the
  // prefix is sound: at the limit, 6 bytes of data already give 10485766 with want_whole false.
  // Bad frames leave both lengths at 0, even when the length field itself could be read.
  std::vector<Case> cases = {
      {"whole frame", hello, true, 5, 11, Error(), ""},
      {"frames after it", hello + Frame("next"), true, 5, 11, Error(), ""},
      {"zero-length payload", FramePrefix(0), true, 0, 6, Error(), ""},
      // A prefix is judged once it is all there.
      {"bad first marker, prefix cut", "x~", false, 0, 0, Error(), ""},
      {"bad first marker", "#" + hello.substr(1), false, 0, 0, ErrUnexpectedEOF(),
       "unexpected EOF"},
      {"bad last marker", last_marker, false, 0, 0, ErrUnexpectedEOF(), "unexpected EOF"},
      {"bad marker, no payload", "#" + FramePrefix(100).substr(1), false, 0, 0, ErrUnexpectedEOF(),
       "unexpected EOF"},
      {"length at the limit, prefix only", FramePrefix(kMaxMessageSize), false, kMaxMessageSize,
       6 + kMaxMessageSize, Error(), ""},
      {"length at the limit", Frame(std::string(kMaxMessageSize, 'x')), true, kMaxMessageSize,
       6 + kMaxMessageSize, Error(), ""},
      {"length over the limit", FramePrefix(kMaxMessageSize + 1) + hello, false, 0, 0,
       errInvalidMessageSize(), "size 10485761 exceeds the limit 10485760: invalid message size"},
      {"length printed unsigned", FramePrefix(0xFFFFFFFF), false, 0, 0, errInvalidMessageSize(),
       "size 4294967295 exceeds the limit 10485760: invalid message size"},
  };
  // Cuts of 0 to 5 bytes leave the prefix incomplete, so nothing is known yet: no length and no
  // error.
  for (size_t n = 0; n < FqueuePrefixSize; ++n) {
    cases.push_back(
        {"prefix cut at " + std::to_string(n), hello.substr(0, n), false, 0, 0, Error(), ""});
  }
  // Cuts of 6 to 10 bytes hold the whole prefix, so len is 5 and length 11 although the frame is
  // not whole. A caller can tell from this how many bytes to wait for.
  for (size_t n = FqueuePrefixSize; n < hello.size(); ++n) {
    cases.push_back(
        {"payload cut at " + std::to_string(n), hello.substr(0, n), false, 5, 11, Error(), ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = std::make_unique<char[]>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), data.get());
    const FrameCut cut = CutFrame(data.get(), c.data.size());
    EXPECT_EQ(cut.whole, c.want_whole);
    EXPECT_EQ(cut.len, c.want_len);
    EXPECT_EQ(cut.length, c.want_length);
    EXPECT_EQ(cut.error.text(), c.want_text);
    if (c.want) {
      EXPECT_TRUE(cut.error.Is(c.want));
    }
  }
}

TEST(ReadFqueueDataTest, Outcomes) {
  const std::string after(20, '~');  // a whole frame's worth that must stay unread
  const struct {
    const char* name;
    std::string data;
    Error want;  // null: success
    const char* want_text;
    size_t want_consumed;
    std::string want_payload;
    // The position and want_consumed differ when a read is cut short. Three stray bytes move the
    // reader by 3 but count as 0, and a payload cut after 40 of 100 bytes leaves it at 46 with 6
    // counted. A payload missing altogether gives ErrEOF() rather than ErrUnexpectedEOF(), because
    // the payload is read by a ReadFull of its own that starts counting at 0.
    size_t want_pos;  // reader position afterwards
  } cases[] = {
      {"hello", Frame("hello"), Error(), "", 11, "hello", 11},
      {"empty payload", FramePrefix(0) + "~", Error(), "", 6, "", 6},
      {"end of file", "", ErrEOF(), "EOF", 0, "", 0},
      {"three stray bytes", std::string("~\0\0", 3), ErrUnexpectedEOF(), "unexpected EOF", 0, "",
       3},
      {"first marker", "x" + FramePrefix(5).substr(1) + "hello", ErrUnexpectedEOF(),
       "unexpected EOF", 6, "", 6},
      {"last marker", FramePrefix(5).substr(0, 5) + "x" + "hello", ErrUnexpectedEOF(),
       "unexpected EOF", 6, "", 6},
      {"payload missing", FramePrefix(100), ErrEOF(), "EOF", 6, "", 6},
      {"payload cut", FramePrefix(100) + std::string(40, 'a'), ErrUnexpectedEOF(), "unexpected EOF",
       6, "", 46},
      {"over the limit", FramePrefix(10485761) + after, errInvalidMessageSize(),
       "size 10485761 exceeds the limit 10485760: invalid message size", 6, "", 6},
      {"length printed unsigned", FramePrefix(0xFFFFFFFF) + after, errInvalidMessageSize(),
       "size 4294967295 exceeds the limit 10485760: invalid message size", 6, "", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile r(c.data);
    std::array<char, FqueuePrefixSize> prefix;
    // The old contents and the 99 below must not survive: a failure empties the payload, and
    // consumed is set on every path.
    std::string payload = "stale";
    size_t consumed = 99;
    Error err = ReadFqueueData(r, prefix, &payload, &consumed);
    EXPECT_EQ(err.text(), c.want_text);
    if (c.want) {
      EXPECT_TRUE(err.Is(c.want));
    }
    EXPECT_EQ(consumed, c.want_consumed);
    EXPECT_EQ(payload, c.want_payload);
    EXPECT_EQ(r.pos(), c.want_pos);
    EXPECT_EQ(r.reads_after_end(), 0);
  }
}

// A payload of exactly kMaxMessageSize bytes is accepted, and the reader then stands at the next
// frame's first marker. The much shorter "next" must replace the big payload entirely, though the
// buffer's capacity is reused.
TEST(ReadFqueueDataTest, LimitIsInclusiveAndFramesFollowEachOther) {
  const std::string big(kMaxMessageSize, 'x');
  MemoryFile r(Frame(big) + Frame("next"));
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  size_t consumed = 0;
  ASSERT_TRUE(ReadFqueueData(r, prefix, &payload, &consumed).ok());
  EXPECT_EQ(consumed, 6 + big.size());
  EXPECT_EQ(payload.size(), big.size());
  ASSERT_TRUE(ReadFqueueData(r, prefix, &payload, &consumed).ok());
  EXPECT_EQ(payload, "next");
  EXPECT_EQ(ReadFqueueData(r, prefix, &payload, &consumed), ErrEOF());
  // Reset at the start of the call, not left at the 10 bytes of the frame before.
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(r.reads_after_end(), 0);
}

// The caller's grow hook is asked only for a buffer too small, with the
// payload's length, and only for a frame whose prefix is sound.
TEST(ReadFqueueDataTest, GrowsThroughTheCallersHook) {
  // Static because GrowPayloadFn is a plain function pointer: the lambda can convert to it only
  // without captures, and a static variable needs none. It is cleared below in case the test runs
  // more than once in one process.
  static std::vector<size_t> asked;
  asked.clear();
  const GrowPayloadFn grow = [](std::string* payload, size_t len) {
    asked.push_back(len);
    // The extra 100 bytes show that the hook's capacity is kept. After the request for 5000 the
    // buffer holds at least 5100, so the later frame of 5050 fits without another call.
    payload->reserve(len + 100);
  };
  MemoryFile r(Frame(std::string(5000, 'a')) + Frame("small") + Frame(std::string(5050, 'b')) +
               Frame(std::string(20000, 'c')) + FramePrefix(kMaxMessageSize + 1));
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  size_t consumed = 0;
  for (const size_t want : {5000, 5, 5050, 20000}) {
    ASSERT_TRUE(ReadFqueueData(r, prefix, &payload, &consumed, grow).ok());
    EXPECT_EQ(payload.size(), want);
  }
  EXPECT_EQ(payload, std::string(20000, 'c'));
  // The length is rejected while the prefix is checked, before the capacity is compared, so this
  // frame adds no third entry to the list.
  EXPECT_TRUE(ReadFqueueData(r, prefix, &payload, &consumed, grow).Is(errInvalidMessageSize()));
  EXPECT_EQ(asked, (std::vector<size_t>{5000, 20000}));
}

// The reader fails before giving a byte. ReadFull translates only ErrEOF(), so the text arrives
// without added context, and consumed goes from 99 to 0 because no whole prefix was read.
TEST(ReadFqueueDataTest, ReadErrorsPassThrough) {
  MemoryFile r("", {.end = Error::New("read /q/s.d.m.x.log: input/output error")});
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  size_t consumed = 99;
  EXPECT_EQ(ReadFqueueData(r, prefix, &payload, &consumed).text(),
            "read /q/s.d.m.x.log: input/output error");
  EXPECT_EQ(consumed, 0u);
}

}  // namespace
}  // namespace vesk
