#include "vesk/io/frame_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/files.h"
#include "testing/memory_file.h"
#include "testing/queue_writer.h"
#include "testing/temp_dir.h"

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

// The header block of the walks below: its length, 2, then 2 bytes.
const std::string kHeader = test::HeaderBlock(std::string("\x08\x00", 2));
constexpr int64_t kFirst = 6;

// Each way a walk of the frames ends, from the first frame, with where it
// stopped and why.
TEST(FrameWalkerTest, EndsTellWhatHappened) {
  const std::string two = Frame("hello") + Frame("");  // 11 + 6 bytes
  std::string last_marker = FramePrefix(5) + "hello";
  last_marker[5] = '#';
  const struct {
    const char* name;
    std::string frames;
    MemoryFile::Options file;
    FrameWalkEnd want_end;
    const char* want_error;
  } cases[] = {
      {"no frames", "", {}, FrameWalkEnd::kEndOfFile, ""},
      {"whole file", two, {}, FrameWalkEnd::kEndOfFile, ""},
      // Cut short: what is there fits a frame, which a writer may finish.
      {"prefix cut", two + std::string("~\0\0", 3), {}, FrameWalkEnd::kCutShort, "unexpected EOF"},
      {"payload missing", two + FramePrefix(100), {}, FrameWalkEnd::kCutShort, "EOF"},
      {"payload cut",
       two + FramePrefix(100) + std::string(40, 'a'),
       {},
       FrameWalkEnd::kCutShort,
       "unexpected EOF"},
      // Damaged: no writer makes a frame of it, however much follows.
      {"bad first marker, frame whole",
       two + "#" + FramePrefix(5).substr(1) + "hello",
       {},
       FrameWalkEnd::kDamagedFrame,
       "unexpected EOF"},
      {"bad last marker, frame whole",
       two + last_marker,
       {},
       FrameWalkEnd::kDamagedFrame,
       "unexpected EOF"},
      {"bad first marker, prefix cut",
       two + std::string("x\0\0", 3),
       {},
       FrameWalkEnd::kDamagedFrame,
       "unexpected EOF"},
      {"oversize",
       two + FramePrefix(10485761) + Frame("after"),
       {},
       FrameWalkEnd::kOversizeFrame,
       "size 10485761 exceeds the limit 10485760: invalid message size"},
      {"read error",
       two,
       {.end = Error::New("read mem: input/output error")},
       FrameWalkEnd::kReadError,
       "read mem: input/output error"},
  };
  for (const auto& c : cases) {
    for (const bool with_start : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (with_start ? ", from a start" : ""));
      MemoryFile file(kHeader + c.frames, c.file);
      int64_t at = 0;
      ASSERT_TRUE(file.Seek(kFirst, SEEK_SET, &at).ok());
      FrameWalker walker(file, with_start ? std::optional<int64_t>(kFirst) : std::nullopt, 8);
      EXPECT_EQ(walker.end(), FrameWalkEnd::kNone);
      const std::vector<Seen> want =
          c.frames.empty() ? std::vector<Seen>{} : std::vector<Seen>{{6, 11, "hello"}, {17, 6, ""}};
      EXPECT_EQ(WalkAll(walker), want);
      EXPECT_EQ(walker.end(), c.want_end);
      EXPECT_EQ(walker.offset(), c.frames.empty() ? 6 : 23);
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
}

// A start is checked against the file before any frame is read.
TEST(FrameWalkerTest, StartOutsideTheFramesEndsTheWalk) {
  const std::string file_bytes = kHeader + Frame("hello");  // 17 bytes
  const struct {
    const char* name;
    std::string bytes;
    int64_t start;
    FrameWalkEnd want_end;
    int64_t want_frames;
    const char* want_error;
  } cases[] = {
      {"at the header's length", file_bytes, 0, FrameWalkEnd::kStartInHeader, 0,
       "start 0 lies in the header block, before the first frame at 6"},
      {"at the header's last byte", file_bytes, 5, FrameWalkEnd::kStartInHeader, 0,
       "start 5 lies in the header block, before the first frame at 6"},
      {"in a file shorter than a header", "abc", 3, FrameWalkEnd::kStartInHeader, 0,
       "start 3 lies in the header block"},
      {"at the first frame", file_bytes, 6, FrameWalkEnd::kEndOfFile, 1, ""},
      {"at the end", file_bytes, 17, FrameWalkEnd::kEndOfFile, 0, ""},
      {"past the end", file_bytes, 18, FrameWalkEnd::kStartPastEnd, 0,
       "start 18 lies past the end of the file at 17"},
      // Beyond any header block that opens, a start is read as a frame.
      {"inside a frame", kHeader + Frame(std::string(40, 'a')), 40, FrameWalkEnd::kDamagedFrame, 0,
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(c.bytes);
    FrameWalker walker(file, c.start);
    WalkAll(walker);
    EXPECT_EQ(walker.end(), c.want_end);
    EXPECT_EQ(walker.error().text(), c.want_error);
    EXPECT_EQ(walker.frames(), c.want_frames);
    if (c.want_frames == 0) {
      EXPECT_EQ(walker.offset(), c.start);
    }
    FrameView frame;
    EXPECT_FALSE(walker.Next(&frame));
  }
}

// A start that the file can't be moved to: past the largest offset that
// the file system allows it still lies past the end, as a stale position
// does; a negative one is a failed move.
TEST(FrameWalkerTest, StartTheFileCantBeMovedTo) {
  const std::string bytes = kHeader + Frame("hello");  // 17 bytes
  constexpr int64_t kLargest = int64_t{1} << 40;       // the memory file's largest offset
  const auto past = [](int64_t start) {
    return "start " + std::to_string(start) + " lies past the end of the file at 17";
  };
  const struct {
    const char* name;
    int64_t start;
    FrameWalkEnd want_end;
    int64_t want_offset;
    std::string want_error;
  } cases[] = {
      {"at the largest offset", kLargest, FrameWalkEnd::kStartPastEnd, kLargest, past(kLargest)},
      {"past it", kLargest + 1, FrameWalkEnd::kStartPastEnd, kLargest + 1, past(kLargest + 1)},
      {"a position file of random bytes", 8680820740569200760, FrameWalkEnd::kStartPastEnd,
       8680820740569200760, past(8680820740569200760)},
      {"the largest start", std::numeric_limits<int64_t>::max(), FrameWalkEnd::kStartPastEnd,
       std::numeric_limits<int64_t>::max(), past(std::numeric_limits<int64_t>::max())},
      {"negative", -1, FrameWalkEnd::kReadError, 0, "seek mem: invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(bytes, {.max_offset = kLargest});
    FrameWalker walker(file, c.start);
    EXPECT_EQ(WalkAll(walker), std::vector<Seen>{});
    EXPECT_EQ(walker.end(), c.want_end);
    EXPECT_EQ(walker.offset(), c.want_offset);
    EXPECT_EQ(walker.error().text(), c.want_error);
    EXPECT_EQ(file.reads(), 0);
  }

  // A file of the system's: whether its file system lets it be moved that
  // far or not, the start lies past its end.
  test::TempDir dir;
  test::WriteFile(dir.Join("q"), bytes);
  std::unique_ptr<File> file;
  ASSERT_TRUE(OSFileSystem().Open(dir.Join("q"), &file).ok());
  FrameWalker walker(*file, 8680820740569200760);
  EXPECT_EQ(WalkAll(walker), std::vector<Seen>{});
  EXPECT_EQ(walker.end(), FrameWalkEnd::kStartPastEnd);
  EXPECT_EQ(walker.offset(), 8680820740569200760);
  EXPECT_EQ(walker.error().text(), past(8680820740569200760));
  EXPECT_TRUE(file->Close().ok());
}

TEST(FrameWalkerTest, StartIsTheWalkersOwn) {
  // Where the file is before the walk does not matter with a start.
  MemoryFile file(kHeader + Frame("a") + Frame("bc"));
  int64_t at = 0;
  ASSERT_TRUE(file.Seek(1, SEEK_SET, &at).ok());
  FrameWalker walker(file, 13);
  ASSERT_TRUE(file.Seek(0, SEEK_END, &at).ok());
  EXPECT_EQ(WalkAll(walker), (std::vector<Seen>{{13, 8, "bc"}}));
  EXPECT_EQ(walker.end(), FrameWalkEnd::kEndOfFile);

  // Without one, the walk starts where the file is at its first read.
  MemoryFile here(kHeader + Frame("a") + Frame("bc"));
  FrameWalker from_here(here);
  ASSERT_TRUE(here.Seek(kFirst, SEEK_SET, &at).ok());
  EXPECT_EQ(WalkAll(from_here), (std::vector<Seen>{{6, 7, "a"}, {13, 8, "bc"}}));
}

// What a caller that reads the file after the walk, or that keeps its own
// buffers, gets from it.
TEST(FrameWalkerTest, CallersHooksAndTakingOver) {
  const std::string frames =
      Frame(std::string(100, 'a')) + Frame("bc") + Frame(std::string(200, 'd')) + Frame("e");
  // The payload buffer grows through the caller's hook, for a payload it
  // can't hold; each read of the file is announced before it is made.
  static std::vector<size_t> asked;
  asked.clear();
  MemoryFile file(kHeader + frames);
  int64_t at = 0;
  ASSERT_TRUE(file.Seek(kFirst, SEEK_SET, &at).ok());
  FrameWalker walker(file, std::nullopt, 64);
  walker.SetGrowPayload([](std::string* payload, size_t len) {
    asked.push_back(len);
    payload->reserve(len);
  });
  int hooks = 0;
  walker.SetBeforeFileRead([&] { EXPECT_EQ(++hooks, file.reads() + 1); });
  EXPECT_EQ(WalkAll(walker).size(), 4u);
  EXPECT_EQ(asked, (std::vector<size_t>{100, 200}));
  EXPECT_EQ(hooks, file.reads());
  EXPECT_TRUE(walker.HasPositions());

  // After a frame, the bytes buffered and then the file hold the rest.
  MemoryFile again(kHeader + frames);
  FrameWalker first(again, kFirst, 64);
  FrameView frame;
  ASSERT_TRUE(first.Next(&frame));
  std::string rest(first.Buffered());
  EXPECT_FALSE(rest.empty());
  char buf[512];
  size_t got = 0;
  while (again.Read(buf, sizeof buf, &got).ok()) rest.append(buf, got);
  EXPECT_EQ(rest, frames.substr(frame.length));
}

TEST(FrameWalkerTest, FilesWithoutPositions) {
  // A pipe walks from where it is, every offset 0.
  MemoryFile pipe(Frame("a") + Frame("bc"), {.seekable = false, .name = "pipe"});
  FrameWalker walker(pipe);
  EXPECT_EQ(WalkAll(walker), (std::vector<Seen>{{0, 7, "a"}, {0, 8, "bc"}}));
  EXPECT_EQ(walker.end(), FrameWalkEnd::kEndOfFile);
  EXPECT_EQ(walker.offset(), 0);
  EXPECT_FALSE(walker.HasPositions());

  // A start it can't be moved to ends the walk before any frame.
  MemoryFile unmoved(Frame("a"), {.seekable = false, .name = "pipe"});
  FrameWalker at_start(unmoved, 0);
  EXPECT_EQ(WalkAll(at_start), std::vector<Seen>{});
  EXPECT_EQ(at_start.end(), FrameWalkEnd::kReadError);
  EXPECT_EQ(at_start.error().text(), "seek pipe: illegal seek");
  EXPECT_EQ(unmoved.reads(), 0);
}

TEST(ForEachFrameTest, VisitsUntilTold) {
  const std::string data = kHeader + Frame("a") + Frame("bc") + Frame("def");
  MemoryFile all(data);
  std::vector<std::string> seen;
  FrameWalkResult r = ForEachFrame(all, kFirst, [&](const FrameView& f) {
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
  r = ForEachFrame(some, kFirst, [](const FrameView& f) { return f.payload != "bc"; });
  EXPECT_EQ(r.end, FrameWalkEnd::kNone);
  EXPECT_EQ(r.offset, 21);
  EXPECT_EQ(r.frames, 2);
}

}  // namespace
}  // namespace vesk
