/*
 * Checks whole runs of the command by comparing exit status, report text and diagnostics with
 * exact expected values. Most tests build a queue file from a header block and frames, then call
 * the run in this process through RunCapture, or directly with a sink or file system of their own
 * when they watch the order of writes and reads. The tests at the end start the built binary,
 * because they need a real argument zero, a failing device, a signal or a FIFO. The expected
 * offsets rest on two sizes: the sample header block takes 23 bytes, and a frame takes its payload
 * plus 6.
 */
#include "vesk/cmd/vesk-dump/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fault_fs.h"
#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/run_capture.h"
#include "testing/spawn.h"
#include "testing/temp_dir.h"
#include "vesk/cmd/vesk-dump/options.h"

namespace vesk::dump {
namespace {

using test::Frame;
using test::FramePrefix;
using test::HeaderBlock;
using test::PosFile;
using test::QueueFile;
using test::ReadFile;
using test::RunCapture;
using test::RunResult;
using test::SampleHeader;
using test::Spawn;
using test::Start;
using test::TempDir;
using test::WriteFile;

// Fixture whose temporary directory holds the queue, position and output files of a test. Tests
// that use a FaultFileSystem keep their queue file there and take only the expected header text
// from here.
class RunTest : public ::testing::Test {
 protected:
  // The default name matters: the report takes Dest and Method from the second and third
  // dot-separated parts, here "d" and "m". A test that needs two queue files at once must pass a
  // second name, or the later contents land on the same path.
  std::string Queue(const std::string& contents, const std::string& name = "s.d.m.x.log") {
    std::string path = dir_.Join(name);
    WriteFile(path, contents);
    return path;
  }

  // Holds only for a file named like the default of Queue, with the unchanged SampleHeader and the
  // zone UTC. Tests that alter the name or the header spell out their own text.
  static std::string HeaderReport(const std::string& path) {
    return "File: " + path +
           "\nDest: d\nMethod: m\nHeader.MaxCount: 1000\n"
           "Header.CreatedTime: 2024-01-01T00:00:00Z (1704067200)\n"
           "Header.OutdateTime: 2024-01-02T00:00:00Z (1704153600)\n";
  }

  TempDir dir_;
};

TEST_F(RunTest, ListsEveryMessage) {
  // The payloads cover plain text, an empty message, broken JSON, and text with a newline and a
  // control byte. Each is expected back unchanged. With 6 bytes added to each payload the lengths
  // are 11, 6, 16 and 18, so the offsets run 23, 34, 40, 56.
  const std::string path =
      Queue(QueueFile(SampleHeader(), {"hello", "", "not json {", "line1\nline2\x01"}));
  RunResult r = RunCapture({"-file", path, "-pretty=false"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, HeaderReport(path) +
                       "#1 offset=23 length=11\nhello\n"
                       "#2 offset=34 length=6\n\n"
                       "#3 offset=40 length=16\nnot json {\n"
                       "#4 offset=56 length=18\nline1\nline2\x01\n"
                       "Total messages: 4\n");
}

TEST_F(RunTest, ListingEndsAsTheFileSays) {
  const std::string five = QueueFile(SampleHeader(), {"a", "b", "c", "d", "e"});
  const std::string head = HeaderBlock(SampleHeader());
  // Expected text of the first n one-letter frames. Each takes 1 + 6 = 7 bytes, so the third one
  // (i = 2) is at 23 + 14 = 37.
  auto blocks = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      s += "#" + std::to_string(i + 1) + " offset=" + std::to_string(23 + 7 * i) + " length=7\n" +
           std::string(1, static_cast<char>('a' + i)) + "\n";
    }
    return s;
  };
  // The cases separate three kinds of ending. A limit of 0 or below lists everything. A cut frame,
  // stray bytes or a wrong first byte ends the listing silently, and the intact frame "c" behind
  // the damage is not searched for. A size of 10485761, one above the limit, is the only ending
  // here that is reported, at offset 23 + 7 = 30.
  const struct {
    const char* name;
    std::string contents;
    std::vector<std::string> args;
    std::string want_out;  // after the header report
    std::string want_err;
  } cases[] = {
      {"no frames", head, {}, "Total messages: 0\n", ""},
      {"limit 2", five, {"-limit", "2"}, blocks(2) + "Total messages: 2\n", ""},
      {"limit 0", five, {"-limit=0"}, blocks(5) + "Total messages: 5\n", ""},
      {"limit -1", five, {"-limit", "-1"}, blocks(5) + "Total messages: 5\n", ""},
      {"limit above count", five, {"-limit=9"}, blocks(5) + "Total messages: 5\n", ""},
      {"truncated last frame",
       five.substr(0, five.size() - 1),
       {},
       blocks(4) + "Total messages: 4\n",
       ""},
      {"stray bytes", five + std::string("~\0\0", 3), {}, blocks(5) + "Total messages: 5\n", ""},
      {"damaged marker",
       head + Frame("a") + "!" + Frame("b").substr(1) + Frame("c"),
       {},
       blocks(1) + "Total messages: 1\n",
       ""},
      {"oversized frame",
       head + Frame("a") + FramePrefix(10485761) + Frame("c"),
       {},
       blocks(1) + "Total messages: 1\n",
       "read error at offset 30: size 10485761 exceeds the limit 10485760: invalid message size\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Queue(c.contents);
    std::vector<std::string> args = {"-file=" + path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunCapture(args);
    // The oversized frame also expects 0: a read error in the listing is printed as a diagnostic,
    // but the total still follows and the run counts as successful.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, HeaderReport(path) + c.want_out);
    EXPECT_EQ(r.err, c.want_err);
  }
}

// The road of one message: a 19-byte header puts the first frame at 23; a
// 16-byte JSON object written without spaces makes that frame 22 bytes, so
// the next one is read at 45. The object prints with its members sorted.
TEST_F(RunTest, OneMessageFromFileToReport) {
  const std::string head = HeaderBlock(SampleHeader());
  ASSERT_EQ(head.size(), 4u + 19u);
  const std::string message = R"({"b":1,"a":true})";
  ASSERT_EQ(message.size(), 16u);
  const std::string path = Queue(head + Frame(message) + Frame("next"));
  RunResult r = RunCapture({"-pretty", "-file", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, HeaderReport(path) +
                       "#1 offset=23 length=22\n"
                       "{\n"
                       "  \"a\": true,\n"
                       "  \"b\": 1\n"
                       "}\n"
                       "#2 offset=45 length=10\n"
                       "next\n"
                       "Total messages: 2\n");
}

// A file cut at every length, as a writer that stopped there leaves it:
// before the header block is whole the open fails and says what was cut;
// from there on the frames that are whole are listed, a cut one ends the
// listing without a word, and the run succeeds.
TEST_F(RunTest, EveryCutOfAQueueFile) {
  const std::string path = "/q/s.d.m.x.log";
  const std::string file = QueueFile(SampleHeader(), {"a", R"({"b":1,"a":true})", "ccc"});
  // 23 for the header block, then 1 + 6, 16 + 6 and 3 + 6 bytes of frames. The literal offsets
  // below depend on this sum, so a change to the payloads has to change them too.
  ASSERT_EQ(file.size(), 61u);
  // The header block ends at 23, the frames at 30, 52 and 61.
  const struct {
    // Length the file must reach before this frame counts as whole.
    size_t end;
    std::string block;
  } frames[] = {
      {30, "#1 offset=23 length=7\na\n"},
      {52, "#2 offset=30 length=22\n{\n  \"a\": true,\n  \"b\": 1\n}\n"},
      {61, "#3 offset=52 length=9\nccc\n"},
  };
  const std::string open_failed = "failed to open file: failed to read header ";
  const std::string from = " from file '" + path + "': ";
  test::FaultFileSystem fs;
  // The upper bound is included, so the last pass runs on the uncut file and expects all three
  // frames.
  for (size_t len = 0; len <= file.size(); ++len) {
    SCOPED_TRACE(len);
    fs.AddFile(path, file.substr(0, len));
    int status = 0;
    std::string out, err;
    // The first 4 bytes hold the header size. A cut at 0 finds nothing and reads as a plain EOF; 1
    // to 3 bytes are a started field and read as an unexpected EOF.
    if (len < 4) {
      status = 1;
      err = open_failed + "size" + from + (len == 0 ? "EOF" : "unexpected EOF") + "\n";
    } else if (len < 23) {
      status = 1;
      // The fraction is the number of header bytes present out of 19. A cut at 10 gives (6/19) and
      // an unexpected EOF, while a cut at 4 gives (0/19) and a plain EOF, since none of the header
      // has arrived.
      err = open_failed + "(" + std::to_string(len - 4) + "/19)" + from +
            (len == 4 ? "EOF" : "unexpected EOF") + "\n";
    } else {
      out = HeaderReport(path);
      int listed = 0;
      for (const auto& f : frames) {
        // The frames are in file order, so the first one that is not whole ends the expected
        // listing. A cut at 51 stops at the frame ending at 52 and leaves a total of 1.
        if (f.end > len) break;
        out += f.block;
        ++listed;
      }
      out += "Total messages: " + std::to_string(listed) + "\n";
    }
    RunResult r = RunCapture({"-file", path}, fs);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
  }
}

TEST_F(RunTest, ErrorsKeepTheOrderOfTheRun) {
  const std::string path =
      Queue(HeaderBlock(SampleHeader()) + Frame("a") + FramePrefix(0xFFFFFFFF));
  RunResult r = RunCapture({"-header=false", "-file", path});
  // This field joins both streams in the order they were written, which separate comparisons of
  // out and err could not show. The block listed before the error has to be flushed ahead of the
  // diagnostic, and the total comes in a later write.
  EXPECT_EQ(r.both,
            "[out]#1 offset=23 length=7\na\n"
            "[err]read error at offset 30: size 4294967295 exceeds the limit 10485760: invalid "
            "message size\n"
            "[out]Total messages: 1\n");
}

// Bytes that a sink holds back (a terminal's split character) never come
// out after a diagnostic: standard output is settled before every line of
// standard error, and at the end.
TEST_F(RunTest, OutputIsSettledBeforeEachDiagnosticAndAtTheEnd) {
  const std::string path =
      Queue(HeaderBlock(SampleHeader()) + Frame("a") + FramePrefix(0xFFFFFFFF));
  // Records the kind of each call and drops the bytes, since only the order of writes and settles
  // across the two sinks is compared. Both instances append to one log for that reason.
  struct Logging final : Sink {
    Logging(std::vector<std::string>* log, std::string tag) : log(log), tag(std::move(tag)) {}
    Error Write(std::string_view) override {
      log->push_back(tag);
      return Error();
    }
    Error Settle() override {
      log->push_back(tag + " settle");
      return Error();
    }
    std::vector<std::string>* log;
    std::string tag;
  };
  // The lists give, in order, a read error in the middle of the report, a position file warning
  // followed by that read error, a run that stops at its limit before the bad frame and so has no
  // diagnostic, and a failed open with no report at all.
  const std::vector<std::string> arg_lists[] = {
      {"-file", path},
      {"-pos", dir_.Join("missing.pos"), "-file", path},
      {"-limit", "1", "-file", path},
      {"-file", dir_.Join("missing.x.y.z.log")},
  };
  // Taken by value because the program name is inserted at the front below; dump::Run expects it
  // as the first argument.
  for (std::vector<std::string> args : arg_lists) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<std::string> log;
    Logging out(&log, "out"), err(&log, "err");
    args.insert(args.begin(), "vesk-dump");
    dump::Run(args, Env{.tz = "UTC", .now_unix_nanos = test::kRunNowUnixNanos}, out, err);
    ASSERT_FALSE(log.empty());
    // Starting as settled lets a diagnostic come first, as in the failed open, where the report
    // has nothing to hold back.
    std::string last_out = "out settle";  // nothing written yet
    for (const std::string& event : log) {
      if (event == "err") {
        EXPECT_EQ(last_out, "out settle");
      }
      // Only events of the report sink move this state. An "err settle" entry matches neither test
      // in the loop and is passed over.
      if (event.starts_with("out")) last_out = event;
    }
    EXPECT_EQ(last_out, "out settle");
  }
}

// The report goes out in large writes, and before every read of the queue
// file everything listed so far has been written: when the listing reads at
// offset X, the output holds exactly the blocks of the frames that end at
// or before X.
TEST_F(RunTest, ReportIsWrittenBeforeEveryRead) {
  // Three shapes of input: 3000 small frames that fit many to a read, one 3 MiB frame that is
  // large but below the size limit, and five small JSON objects behind it that are printed in
  // pretty form.
  std::vector<std::string> payloads;
  for (int i = 0; i < 3000; ++i) payloads.push_back(std::string(200, 'a' + i % 26));
  payloads.push_back(std::string(3 << 20, 'c'));
  for (int i = 0; i < 5; ++i) payloads.push_back(R"({"b":1,"a":2})");
  const std::string path = "/q/s.d.m.x.log";
  test::FaultFileSystem fs;
  fs.AddFile(path, QueueFile(SampleHeader(), payloads));

  struct Counting final : Sink {
    std::string data;
    std::vector<size_t> sizes;
    Error Write(std::string_view d) override {
      data.append(d);
      sizes.push_back(d.size());
      return Error();
    }
  } sink;
  // Block texts and the offset each frame ends at.
  std::vector<std::pair<int64_t, std::string>> blocks;
  int64_t at = 23;
  // Works out where each frame lies without using the code under test. The first frame spans 23 to
  // 229, as 200 + 6 = 206. Index 3000 is the 3 MiB payload, so the indexes above it are the JSON
  // objects and have a reformatted body.
  for (size_t i = 0; i < payloads.size(); ++i) {
    const int64_t len = static_cast<int64_t>(payloads[i].size()) + 6;
    const std::string body = i > 3000 ? "{\n  \"a\": 2,\n  \"b\": 1\n}" : payloads[i];
    blocks.emplace_back(at + len, "#" + std::to_string(i + 1) + " offset=" + std::to_string(at) +
                                      " length=" + std::to_string(len) + "\n" + body + "\n");
    at += len;
  }
  int reads_checked = 0;
  // Has to be set before the run starts. It looks into the sink at the moment of each read, so a
  // block still sitting in the run's buffer shows up as missing.
  fs.Plan(path).before_read = [&](int64_t offset) {
    if (offset < 23) return;  // the header block
    std::string want;
    for (const auto& [end, text] : blocks) {
      // A frame that ends exactly at the read offset has been consumed in full, so its block is
      // already due.
      if (end <= offset) want += text;
    }
    // Compared inside EXPECT_TRUE so that a mismatch reports the offset and does not print
    // megabytes of text.
    EXPECT_TRUE(sink.data == want) << "at offset " << offset;
    ++reads_checked;
  };
  StringSink err;
  std::vector<std::string> args = {"vesk-dump", "-header=false", "-file", path};
  ASSERT_EQ(
      dump::Run(args, Env{.tz = "UTC", .now_unix_nanos = test::kRunNowUnixNanos}, sink, err, fs),
      0);
  EXPECT_EQ(err.data(), "");
  // Guards against a hook that never fires, in which case the checks inside it would pass without
  // having run.
  EXPECT_GE(reads_checked, 4);
  std::string all;
  for (const auto& b : blocks) all += b.second;
  EXPECT_TRUE(sink.data == all + "Total messages: 3006\n");
  // Far fewer writes than blocks: one per read of the file and per full
  // buffer, and the total.
  EXPECT_LE(sink.sizes.size(), 12u);
}

TEST_F(RunTest, HeaderTimesAndFields) {
  vesk::FQueueHeader h;
  h.MaxCount = 7;
  h.CreatedTime = 0;
  h.OutdateTime = -62135596801;  // one second before year 1
  // The empty second part of the name is accepted and gives an empty Dest, in contrast to a name
  // with too few parts, which FailuresBeforeTheListing expects to be refused.
  const std::string path = Queue(HeaderBlock(h), "src..meth.x.log");
  RunResult r = RunCapture({"-file", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "File: " + path +
                       "\nDest: \nMethod: meth\nHeader.MaxCount: 7\n"
                       "Header.CreatedTime: 1970-01-01T00:00:00Z (0)\n"
                       "Header.OutdateTime: 0000-12-31T23:59:59Z (-62135596801)\n"
                       "Total messages: 0\n");
}

TEST_F(RunTest, TheHeaderIsCheckedAgainstTheClockOfTheRun) {
  constexpr int64_t kSecond = 1'000'000'000;
  vesk::FQueueHeader h = SampleHeader();
  // One second more than the hour that is accepted: 3601 seconds ahead of the clock is refused,
  // and the second run, with the clock one second later, sees 3600 and opens the same file. The
  // header is not printed in either run, so the check does not depend on that option.
  h.OutdateTime = test::kRunNowUnixNanos / kSecond + 3601;
  const std::string path = Queue(HeaderBlock(h));
  RunResult r = RunCapture({"-header=false", "-file", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "failed to open file: invalid ttl\n");
  r = RunCapture({"-header=false", "-file", path}, OSFileSystem(),
                 {.tz = "UTC", .now_unix_nanos = test::kRunNowUnixNanos + kSecond});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Total messages: 0\n");
}

TEST_F(RunTest, PathsAreMadeAbsoluteAndClean) {
  const std::string path = Queue(HeaderBlock(SampleHeader()));
  // The directory exists so that the ".." steps back from something real. The trailing slash has
  // to be cleaned away as well, since opening a regular file with one fails.
  ASSERT_EQ(::mkdir(dir_.Join("x").c_str(), 0700), 0);
  RunResult r = RunCapture({"-file", dir_.Join("x/../s.d.m.x.log/")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "File: " + path);

  // The working directory belongs to the whole process, so it is saved here and put back before
  // the results are checked. With these arguments getcwd allocates the string, which is why it is
  // freed.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  r = RunCapture({"-file=./s.d.m.x.log"});
  EXPECT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  EXPECT_EQ(r.status, 0);
  // A relative path is completed with the working directory, which may differ from the temporary
  // directory's own spelling when a symbolic link lies on the way. The expected text is therefore
  // the resolved path.
  char* real = ::realpath(path.c_str(), nullptr);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("File: ") + real);
  std::free(real);
}

TEST_F(RunTest, FailuresBeforeTheListing) {
  const std::string good = Queue(HeaderBlock(SampleHeader()));
  const std::string usage = Usage("vesk-dump");
  vesk::FQueueHeader bad = SampleHeader();
  // One above the 1000 of the sample header, which other tests show is accepted.
  bad.MaxCount = 1001;
  const std::string bad_header = Queue(HeaderBlock(bad), "a.b.c.d.log");
  const std::string empty = Queue("", "e.e.e.e.log");
  // Help goes to the error stream with status 0. Usage follows a parse error but not a missing
  // -file. In the bool word case, "false" is not taken as the value of -header; it ends the
  // options, so the -file after it is not seen.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"help", {"-h"}, 0, usage},
      {"help with value", {"--help=no"}, 0, usage},
      {"no file", {}, 2, "-file is required\n"},
      {"empty file option", {"-file="}, 2, "-file is required\n"},
      {"file after a bool word", {"-header", "false", "-file", good}, 2, "-file is required\n"},
      {"bad integer",
       {"-limit=abc"},
       2,
       "invalid value \"abc\" for flag -limit: parse error\n" + usage},
      {"unknown option", {"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {"bad name",
       {"-file", "/q/s.d.m.log"},
       1,
       "invalid vesk file: src, dst, method should not be empty or contain '.'\n"},
      {"missing file",
       {"-file", dir_.Join("n.o.n.e.log")},
       1,
       "failed to open file: open " + dir_.Join("n.o.n.e.log") + ": no such file or directory\n"},
      {"header check", {"-file", bad_header}, 1, "failed to open file: invalid maxCount\n"},
      {"empty queue file",
       {"-file", empty},
       1,
       "failed to open file: failed to read header size from file '" + empty + "': EOF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunCapture(c.args);
    EXPECT_EQ(r.status, c.status);
    // Nothing may reach the report in these cases, because each run ends before the header is
    // printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(RunTest, StartsWhereThePositionFileSays) {
  const std::string head = HeaderBlock(SampleHeader());
  // The frames begin at 23, 30 and 38, and the file ends at 47.
  const std::string queue = Queue(head + Frame("a") + Frame("bb") + Frame("ccc"));
  const std::string pos = dir_.Join("c.pos");
  const std::string using_line = "Using pos file " + pos + ": offset=";
  // A position is used as it stands. Offset 30 starts at "bb", while 0, which an empty file also
  // means, points at the header block and 31 into a frame, so both list nothing. If the position
  // cannot be read, a warning is given and the listing starts at the first frame. An offset that
  // cannot be sought to ends the run with status 1, before the position line is added.
  const struct {
    const char* name;
    std::string contents;  // "<none>": no file
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"second frame", PosFile(30, 1), 0,
       using_line + "30, processed_events=1\n#1 offset=30 length=8\nbb\n"
                    "#2 offset=38 length=9\nccc\nTotal messages: 2\n",
       ""},
      {"empty file", "", 0, using_line + "0, processed_events=0\nTotal messages: 0\n", ""},
      {"end of file", PosFile(47, 3), 0, using_line + "47, processed_events=3\nTotal messages: 0\n",
       ""},
      {"beyond the end", PosFile(int64_t{5} << 32, 9), 0,
       using_line + "21474836480, processed_events=9\nTotal messages: 0\n", ""},
      {"mid-frame", PosFile(31, 0), 0, using_line + "31, processed_events=0\nTotal messages: 0\n",
       ""},
      {"7 bytes", PosFile(30, 1).substr(0, 7), 0,
       "#1 offset=23 length=7\na\n#2 offset=30 length=8\nbb\n#3 offset=38 length=9\nccc\n"
       "Total messages: 3\n",
       "warning: failed to read pos file: failed to read current offset: unexpected EOF\n"},
      {"8 bytes", PosFile(30, 1).substr(0, 8), 0,
       "#1 offset=23 length=7\na\n#2 offset=30 length=8\nbb\n#3 offset=38 length=9\nccc\n"
       "Total messages: 3\n",
       "warning: failed to read pos file: failed to read processed events count: EOF\n"},
      {"missing", "<none>", 0,
       "#1 offset=23 length=7\na\n#2 offset=30 length=8\nbb\n#3 offset=38 length=9\nccc\n"
       "Total messages: 3\n",
       "warning: failed to read pos file: open " + pos + ": no such file or directory\n"},
      {"negative offset", PosFile(-5, 0), 1, "",
       "failed to seek to offset -5: seek " + queue + ": invalid argument\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(pos.c_str());
    // An empty string here still creates a file of zero bytes, which is a valid position; only the
    // marker leaves the path absent. The unlink before it removes what the previous case wrote.
    if (c.contents != "<none>") WriteFile(pos, c.contents);
    RunResult r = RunCapture({"-header=false", "-pos", pos, "-file", queue});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(RunTest, PositionLineFollowsTheHeaderAndKeepsThePathAsTyped) {
  const std::string queue = Queue(HeaderBlock(SampleHeader()) + Frame("a"));
  WriteFile(dir_.Join("c.pos"), "");
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  // The position path is given relative on purpose: unlike the queue path in the header, it is
  // expected in the report without being made absolute.
  RunResult r = RunCapture({"-file", queue, "-pos", "./c.pos"});
  EXPECT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  EXPECT_EQ(r.out, HeaderReport(queue) +
                       "Using pos file ./c.pos: offset=0, processed_events=0\n"
                       "Total messages: 0\n");
}

TEST_F(RunTest, PositionsBeyondFourGibibytes) {
  // A sparse file: the header, a hole, and frames from 5 GiB + 1 on.
  const int64_t at = (int64_t{5} << 30) + 1;
  const std::string queue = Queue(HeaderBlock(SampleHeader()));
  {
    // Opened without O_TRUNC, since the header block already written has to stay at the start.
    int fd = ::open(queue.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string frames = Frame("far") + Frame("away");
    // Writing past the end leaves a hole, so the file takes little space on file systems that
    // support it. The offset 5368709121 does not fit in 32 bits, and the second frame follows at 9
    // bytes more.
    ASSERT_EQ(::pwrite(fd, frames.data(), frames.size(), at), static_cast<ssize_t>(frames.size()));
    ::close(fd);
  }
  WriteFile(dir_.Join("c.pos"), PosFile(at, 0));
  RunResult r = RunCapture({"-header=false", "-pos", dir_.Join("c.pos"), "-file", queue});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Using pos file " + dir_.Join("c.pos") +
                       ": offset=5368709121, processed_events=0\n"
                       "#1 offset=5368709121 length=9\nfar\n"
                       "#2 offset=5368709130 length=10\naway\n"
                       "Total messages: 2\n");
}

TEST_F(RunTest, BinaryUsesArgumentZeroAsInvoked) {
  const std::string err_path = dir_.Join("err");
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The path of the binary and argument zero are passed separately, so the usage text can only
  // show "./some/name" if it was taken from the arguments.
  int status = Spawn(VESK_DUMP_BINARY, {"./some/name", "-help"}, {.err_fd = err_fd});
  ::close(err_fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(err_path), Usage("./some/name"));
}

TEST_F(RunTest, BinaryFailsOnAFullDisk) {
  // Each write to this device fails as if no space were left.
  int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const std::string queue = Queue(QueueFile(SampleHeader(), {"a"}));
  const std::string err_path = dir_.Join("err");
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // With the header on and off, the failed write must be reported once and give status 1.
  for (const char* header : {"-header=true", "-header=false"}) {
    SCOPED_TRACE(header);
    ASSERT_EQ(::ftruncate(err_fd, 0), 0);
    int status = Spawn(VESK_DUMP_BINARY, {"vesk-dump", header, "-file", queue},
                       {.out_fd = full, .err_fd = err_fd});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(err_path), "failed to write output: no space left on device\n");
    // The child writes through the same open file, so its message moves the shared offset.
    // Truncating alone does not move it back, and the next message would then start behind a gap
    // of zero bytes.
    ASSERT_EQ(::lseek(err_fd, 0, SEEK_SET), 0);
  }
  ::close(err_fd);
  ::close(full);
}

TEST_F(RunTest, BinaryEndsOnABrokenPipe) {
  std::vector<std::string> payloads(2000, std::string(1000, 'x'));
  const std::string queue = Queue(QueueFile(SampleHeader(), payloads));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Ignored here; the command restores the default action.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  // An ignored signal stays ignored across exec, so the child starts out that way. As the read end
  // is already closed, its first write to the pipe raises the signal if the default action is
  // back.
  int status = Spawn(VESK_DUMP_BINARY, {"vesk-dump", "-file", queue}, {.out_fd = fds[1]});
  std::signal(SIGPIPE, old);
  ::close(fds[1]);
  // Death by the signal is required, not an exit with the status of an output failure.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

// Opens the FIFO for writing, which returns once the running command has
// opened it for reading, and feeds it one byte per write.
void FeedFifo(const std::string& fifo, const std::string& bytes) {
  int w = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  // Single bytes make the reader cope with short reads inside a size field or a payload. Closing
  // the descriptor afterwards is what gives it the end of the file.
  for (char c : bytes) ASSERT_EQ(::write(w, &c, 1), 1);
  ::close(w);
}

// FIFOs whose writer comes only after the command has started: the open
// waits for it, and every byte is read. A FIFO has no positions, so every
// offset shows as 0.
TEST_F(RunTest, BinaryWaitsForTheWriterOfAFifo) {
  const std::string contents = QueueFile(SampleHeader(), {"a", "bb"});
  const std::string queue = Queue(contents, "q.d.m.x.log");
  const std::string head = HeaderBlock(SampleHeader());
  const std::string fifo_queue = dir_.Join("f.i.f.o.log");
  const std::string fifo_pos = dir_.Join("c.pos");
  ASSERT_EQ(::mkfifo(fifo_queue.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_pos.c_str(), 0600), 0);
  // In the first case the queue itself is the FIFO. In the second only the position comes through
  // one, and its offset, 23 + 7 = 30, skips the frame "a" of an ordinary queue file.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string fifo, feed, out;
  } cases[] = {
      {"queue file",
       {"-header=false", "-file", fifo_queue},
       fifo_queue,
       contents,
       "#1 offset=0 length=7\na\n#2 offset=0 length=8\nbb\nTotal messages: 2\n"},
      {"position file",
       {"-header=false", "-file", queue, "-pos", fifo_pos},
       fifo_pos,
       PosFile(static_cast<int64_t>(head.size() + 7), 1),
       "Using pos file " + fifo_pos + ": offset=" + std::to_string(head.size() + 7) +
           ", processed_events=1\n#1 offset=" + std::to_string(head.size() + 7) +
           " length=8\nbb\nTotal messages: 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out_path = dir_.Join("out");
    int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "vesk-dump");
    // Both streams go to one file, so an unexpected diagnostic would also break the comparison of
    // the output.
    pid_t pid = Start(VESK_DUMP_BINARY, args, {.out_fd = out_fd, .err_fd = out_fd});
    ::close(out_fd);
    ASSERT_GT(pid, 0);
    // Has to come after the start and before the wait: the open for writing blocks until the child
    // reads, and the child cannot finish until it is fed.
    FeedFifo(c.fifo, c.feed);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(out_path), c.out);
  }
}

}  // namespace
}  // namespace vesk::dump
