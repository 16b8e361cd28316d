/*
 * Checks how FrameWalker and ForEachFrame step through a queue file: the offsets, lengths and
 * payloads they report, where they stop and why. Apart from the pipe tests, the data starts with
 * three bytes that are not frames, so a walk from offset 0 would stop at once and expected offsets
 * are 3 plus the lengths of the frames before. MemoryFile plays the ordinary file, the failing one
 * and the pipe, and its read counters show whether an ended walk touches the file again.
 */
#include "vesk/io/frame_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/memory_file.h"
#include "testing/queue_writer.h"

namespace vesk {
namespace {

using test::Frame;
using test::FramePrefix;
using test::MemoryFile;

// A copy of a FrameView that outlives the walk: the view's payload points into the walker's own
// string, which the next read overwrites.
struct Seen {
  int64_t offset;
  size_t length;
  std::string payload;
  bool operator==(const Seen& o) const {
    return offset == o.offset && length == o.length && payload == o.payload;
  }
};

// Runs the walk to its end; the reason it ended stays in the walker for the caller to check.
std::vector<Seen> WalkAll(FrameWalker& walker) {
  std::vector<Seen> seen;
  FrameView frame;
  while (walker.Next(&frame)) {
    seen.push_back({frame.offset, frame.length, std::string(frame.payload)});
  }
  return seen;
}

// Each way a walk ends, from offset 3 (after three bytes that are not
// frames), with where it stopped and why.
TEST(FrameWalkerTest, EndsAsTheListingEnds) {
  const std::string two = Frame("hello") + Frame("");  // 11 + 6 bytes
  const struct {
    const char* name;
    std::string frames;
    MemoryFile::Options file;
    FrameWalkEnd want_end;
    int64_t want_offset;
    const char* want_error;
  } cases[] = {
      {"no frames", "", {}, FrameWalkEnd::kEndOfFile, 3, ""},
      {"whole file", two, {}, FrameWalkEnd::kEndOfFile, 20, ""},
      {"three stray bytes",
       two + std::string("~\0\0", 3),
       {},
       FrameWalkEnd::kDamagedFrame,
       20,
       "unexpected EOF"},
      {"bad marker",
       two + "x" + FramePrefix(5).substr(1) + "hello",
       {},
       FrameWalkEnd::kDamagedFrame,
       20,
       "unexpected EOF"},
      {"payload missing", two + FramePrefix(100), {}, FrameWalkEnd::kDamagedFrame, 20, "EOF"},
      {"payload cut",
       two + FramePrefix(100) + std::string(40, 'a'),
       {},
       FrameWalkEnd::kDamagedFrame,
       20,
       "unexpected EOF"},
      {"oversize",
       two + FramePrefix(10485761) + Frame("after"),
       {},
       FrameWalkEnd::kOversizeFrame,
       20,
       "size 10485761 exceeds the limit 10485760: invalid message size"},
      {"read error",
       two,
       {.end = Error::New("read mem: input/output error")},
       FrameWalkEnd::kReadError,
       20,
       "read mem: input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file("xyz" + c.frames, c.file);
    // The 8-byte capacity is smaller than the 11-byte first frame, so that frame does not fit in
    // the buffer whole.
    FrameWalker walker(file, 3, 8);
    EXPECT_EQ(walker.end(), FrameWalkEnd::kNone);
    // The frame "hello" takes 6 + 5 = 11 bytes from offset 3 and the empty one 6 bytes from 14, so
    // whatever follows them begins at 20.
    const std::vector<Seen> want =
        c.frames.empty() ? std::vector<Seen>{} : std::vector<Seen>{{3, 11, "hello"}, {14, 6, ""}};
    EXPECT_EQ(WalkAll(walker), want);
    EXPECT_EQ(walker.end(), c.want_end);
    EXPECT_EQ(walker.offset(), c.want_offset);
    EXPECT_EQ(walker.error().text(), c.want_error);
    EXPECT_EQ(walker.frames(), static_cast<int64_t>(want.size()));
    if (c.want_end == FrameWalkEnd::kOversizeFrame) {
      EXPECT_TRUE(walker.error().Is(errInvalidMessageSize()));
    }
    // Ended for good: no more reads.
    const int reads = file.reads();
    FrameView frame;
    EXPECT_FALSE(walker.Next(&frame));
    EXPECT_EQ(file.reads(), reads);
    EXPECT_EQ(file.reads_after_end(), 0);
  }
}

TEST(FrameWalkerTest, StartIsTheWalkersOwn) {
  // Where the file is before the walk does not matter with a start.
  MemoryFile file("xyz" + Frame("a") + Frame("bc"));
  int64_t at = 0;
  ASSERT_TRUE(file.Seek(1, SEEK_SET, &at).ok());
  FrameWalker walker(file, 10);
  // Moving the file after construction shows that the walker's own seek waits for the first read;
  // done in the constructor, it would be undone here and the walk would find no frames.
  ASSERT_TRUE(file.Seek(0, SEEK_END, &at).ok());
  // The first frame is a 6-byte prefix and one payload byte, so the second starts at 3 + 7 = 10.
  EXPECT_EQ(WalkAll(walker), (std::vector<Seen>{{10, 8, "bc"}}));
  EXPECT_EQ(walker.end(), FrameWalkEnd::kEndOfFile);

  // Without one, the walk starts where the file is at its first read.
  MemoryFile here("xyz" + Frame("a") + Frame("bc"));
  FrameWalker from_here(here);
  ASSERT_TRUE(here.Seek(3, SEEK_SET, &at).ok());
  EXPECT_EQ(WalkAll(from_here), (std::vector<Seen>{{3, 7, "a"}, {10, 8, "bc"}}));
}

TEST(FrameWalkerTest, FilesWithoutPositions) {
  // A pipe walks from where it is, every offset 0.
  MemoryFile pipe(Frame("a") + Frame("bc"), {.seekable = false, .name = "pipe"});
  FrameWalker walker(pipe);
  // The lengths still differ; the offset stays 0 because Next advances it just when the reader
  // could give a position.
  EXPECT_EQ(WalkAll(walker), (std::vector<Seen>{{0, 7, "a"}, {0, 8, "bc"}}));
  EXPECT_EQ(walker.end(), FrameWalkEnd::kEndOfFile);
  EXPECT_EQ(walker.offset(), 0);

  // A start it can't be moved to ends the walk before any frame.
  MemoryFile unmoved(Frame("a"), {.seekable = false, .name = "pipe"});
  // Offset 0 is where the pipe already stands, but a given start still asks for a seek, which a
  // pipe refuses.
  FrameWalker at_start(unmoved, 0);
  EXPECT_EQ(WalkAll(at_start), std::vector<Seen>{});
  EXPECT_EQ(at_start.end(), FrameWalkEnd::kReadError);
  EXPECT_EQ(at_start.error().text(), "seek pipe: illegal seek");
  EXPECT_EQ(unmoved.reads(), 0);
}

TEST(ForEachFrameTest, VisitsUntilTold) {
  const std::string data = "xyz" + Frame("a") + Frame("bc") + Frame("def");
  MemoryFile all(data);
  std::vector<std::string> seen;
  FrameWalkResult r = ForEachFrame(all, 3, [&](const FrameView& f) {
    seen.emplace_back(f.payload);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bc", "def"}));
  EXPECT_EQ(r.end, FrameWalkEnd::kEndOfFile);
  EXPECT_TRUE(r.error.ok());
  EXPECT_EQ(r.offset, static_cast<int64_t>(data.size()));
  EXPECT_EQ(r.frames, 3);

  // Stopped after the second frame: the offset is where the third starts.
  MemoryFile some(data);
  // The visitor returns false on "bc" itself, so that frame counts as visited and the walk stands
  // after it, at 3 + 7 + 8 = 18.
  r = ForEachFrame(some, 3, [](const FrameView& f) { return f.payload != "bc"; });
  EXPECT_EQ(r.end, FrameWalkEnd::kNone);
  EXPECT_EQ(r.offset, 18);
  EXPECT_EQ(r.frames, 2);
}

}  // namespace
}  // namespace vesk
