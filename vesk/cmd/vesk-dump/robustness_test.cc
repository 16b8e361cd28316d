// Whole runs over files that fail while they are read: read and seek
// errors at chosen bytes, interrupted and short reads, failed opens and
// size queries; and whole runs whose zone file and working directory come
// from a file system in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/deliveries.h"
#include "testing/fault_fs.h"
#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/run_capture.h"
#include "testing/temp_dir.h"
#include "testing/tzif_writer.h"

namespace vesk::dump {
namespace {

using test::Delivery;
using test::FaultFileSystem;
using test::FaultPlan;
using test::kDeliveries;
using test::PosFile;
using test::QueueFile;
using test::RunCapture;
using test::RunResult;
using test::SampleHeader;

// These paths exist only inside a FaultFileSystem, which each test fills for itself.
constexpr char kQueue[] = "/q/s.d.m.x.log";
constexpr char kPos[] = "/q/c.pos";

// The three frames of kSmall start at 23, 30 and 38; the file ends at 47.
const std::string kSmall = QueueFile(SampleHeader(), {"a", "bb", "ccc"});

// The blocks printed for frames first..last-1 of kSmall, numbered from 1.
std::string Blocks(int first, int last) {
  // Each entry is the block's text after its number. The payloads are not JSON, so they print as
  // stored bytes with or without -pretty=false, and the same strings serve both kinds of run.
  static const char* const kFrames[] = {" offset=23 length=7\na\n", " offset=30 length=8\nbb\n",
                                        " offset=38 length=9\nccc\n"};
  std::string s;
  // Numbering restarts at the first frame shown, while offsets stay those of the file: Blocks(1,
  // 3) begins "#1 offset=30" and goes on with "#2 offset=38".
  for (int i = first; i < last; ++i) s += "#" + std::to_string(i - first + 1) + kFrames[i];
  return s;
}
std::string Blocks(int n) { return Blocks(0, n); }

// The expected line carries the start of the frame being read, not the byte at which the fault was
// planted; the reason is the system's text for the planted errno.
std::string ReadError(int64_t offset, const std::string& reason = "input/output error") {
  return "read error at offset " + std::to_string(offset) + ": read " + kQueue + ": " + reason +
         "\n";
}

class FaultTest : public ::testing::Test {};

// A fault in the middle of the file ends the listing but not the run: frames before it are
// printed, the total counts just those, and the status stays 0. Every case is repeated with each
// way of delivering the bytes, since short or interrupted reads must change neither the output nor
// the offset named.
TEST_F(FaultTest, ReadErrorNamesTheStartOfTheFrameItHit) {
  // Large frames put the fault beyond the first buffer refill.
  std::vector<std::string> big(5, std::string(100000, 'x'));
  const std::string large = QueueFile(SampleHeader(), big);
  auto large_blocks = [&big](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      // A frame is 6 bytes longer than its payload, so 100000 bytes of payload give frames of
      // 100006, the first at 23 and the second at 100029.
      s += "#" + std::to_string(i + 1) + " offset=" + std::to_string(23 + 100006 * i) +
           " length=100006\n" + big[i] + "\n";
    }
    return s;
  };
  // The frame at 23 covers bytes 23 to 29, so faults at 23, 26 and 29 are all reported at 23. Byte
  // 47 is the end of the file: the read that would find the end fails there and is reported after
  // all three blocks. With the fault at 48 that read finds the end first, so nothing is reported.
  const struct {
    const char* name;
    const std::string& contents;
    int64_t fail_at;
    int errnum;
    std::string listing;  // standard output after the header report
    std::string err;
  } cases[] = {
      {"first frame's first byte", kSmall, 23, EIO, "", ReadError(23)},
      {"inside the prefix", kSmall, 26, EIO, "", ReadError(23)},
      {"last payload byte", kSmall, 29, EIO, "", ReadError(23)},
      {"second frame's first byte", kSmall, 30, EIO, Blocks(1), ReadError(30)},
      {"second frame's payload", kSmall, 37, EIO, Blocks(1), ReadError(30)},
      {"other reason", kSmall, 40, EINVAL, Blocks(2), ReadError(38, "invalid argument")},
      {"at the end of the file", kSmall, 47, EIO, Blocks(3), ReadError(47)},
      {"beyond the end of the file", kSmall, 48, EIO, Blocks(3), ""},
      {"past the first refill", large, 23 + 100006 * 3 + 500, EIO, large_blocks(3),
       ReadError(23 + 100006 * 3)},
  };
  for (const auto& c : cases) {
    for (const Delivery& d : kDeliveries) {
      SCOPED_TRACE(std::string(c.name) + ", " + d.name);
      FaultFileSystem fs;
      fs.AddFile(kQueue, c.contents);
      FaultPlan& plan = fs.Plan(kQueue);
      plan.read_fail_at = c.fail_at;
      plan.read_errno = c.errnum;
      plan.max_read = d.max_read;
      plan.eintr_per_read = d.eintr_per_read;
      RunResult r = RunCapture({"-header=false", "-pretty=false", "-file", kQueue}, fs);
      EXPECT_EQ(r.status, 0);
      // No payload contains '#', so counting that character counts the blocks listed.
      const int total = std::count(c.listing.begin(), c.listing.end(), '#');
      EXPECT_EQ(r.out, c.listing + "Total messages: " + std::to_string(total) + "\n");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(fs.stats().open_files, 0);
      // Proves that the plan took effect: without this check a delivery that never interrupted a
      // read would pass unnoticed.
      if (d.eintr_per_read > 0) {
        EXPECT_GT(fs.stats().interrupted, 0);
      }
    }
  }
}

// Unlike a fault among the frames, one in the first 23 bytes fails the run with status 1 and
// leaves standard output empty. The file starts with a 4-byte size and a 19-byte header. A fault
// at byte 10 therefore leaves 10 - 4 = 6 header bytes read, hence "(6/19)"; faults at 0 and 3 fall
// within the size, whose message gives no count.
TEST_F(FaultTest, ReadErrorInTheHeaderFailsTheOpen) {
  const std::string name = std::string("'") + kQueue + "'";
  const std::string eio = std::string(": read ") + kQueue + ": input/output error\n";
  const struct {
    int64_t fail_at;
    std::string err;
  } cases[] = {
      {0, "failed to open file: failed to read header size from file " + name + eio},
      {3, "failed to open file: failed to read header size from file " + name + eio},
      {4, "failed to open file: failed to read header (0/19) from file " + name + eio},
      {10, "failed to open file: failed to read header (6/19) from file " + name + eio},
      {22, "failed to open file: failed to read header (18/19) from file " + name + eio},
  };
  for (const auto& c : cases) {
    for (const Delivery& d : kDeliveries) {
      SCOPED_TRACE("fault at " + std::to_string(c.fail_at) + ", " + d.name);
      FaultFileSystem fs;
      fs.AddFile(kQueue, kSmall);
      FaultPlan& plan = fs.Plan(kQueue);
      plan.read_fail_at = c.fail_at;
      plan.max_read = d.max_read;
      plan.eintr_per_read = d.eintr_per_read;
      RunResult r = RunCapture({"-file", kQueue}, fs);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      // The queue file is the only one opened: the run stops before it needs a zone file.
      EXPECT_EQ(fs.stats().opens, 1);
      EXPECT_EQ(fs.stats().open_files, 0);
    }
  }
}

// The open itself is refused, so the message names the "open" call and its reason, with nothing
// about the header.
TEST_F(FaultTest, FailedOpen) {
  FaultFileSystem fs;
  fs.AddFile(kQueue, kSmall);
  fs.Plan(kQueue).open_errno = EACCES;
  RunResult r = RunCapture({"-file", kQueue}, fs);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("failed to open file: open ") + kQueue + ": permission denied\n");
}

// A seek that fails matters only when the run has to move. Without a position file the frames are
// still read in order and the status is 0. With one, failing to reach offset 30 ends the run with
// status 1, and not even the "Using pos file" line is printed.
TEST_F(FaultTest, SeekFailures) {
  const std::string seek_30 = std::string("failed to seek to offset 30: seek ") + kQueue + ": ";
  const struct {
    const char* name;
    // The offset whose seek fails, or kAnySeek for all of them. The last case plants the fault at
    // 31, which the run never seeks to, so it shows that the move to 30 is the one that counts.
    int64_t seek_fail_at;
    int errnum;
    bool with_pos;  // the position file says offset 30
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      // Without positions every frame is reported at offset 0, as for a pipe.
      {"no position", FaultPlan::kAnySeek, ESPIPE, false, 0,
       "#1 offset=0 length=7\na\n#2 offset=0 length=8\nbb\n#3 offset=0 length=9\nccc\n"
       "Total messages: 3\n",
       ""},
      {"move to the recorded offset", 30, EIO, true, 1, "", seek_30 + "input/output error\n"},
      {"pipe with a position file", FaultPlan::kAnySeek, ESPIPE, true, 1, "",
       seek_30 + "illegal seek\n"},
      {"another offset", 31, EIO, true, 0,
       std::string("Using pos file ") + kPos + ": offset=30, processed_events=1\n" + Blocks(1, 3) +
           "Total messages: 2\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultFileSystem fs;
    fs.AddFile(kQueue, kSmall);
    // Present in every case, but used only when -pos names it.
    fs.AddFile(kPos, PosFile(30, 1));
    fs.Plan(kQueue).seek_fail_at = c.seek_fail_at;
    fs.Plan(kQueue).seek_errno = c.errnum;
    std::vector<std::string> args = {"-header=false", "-file", kQueue};
    if (c.with_pos) args.insert(args.end(), {"-pos", kPos});
    RunResult r = RunCapture(args, fs);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs.stats().open_files, 0);
  }
}

// A position file that can't be read costs a warning and nothing else: the listing starts from the
// first frame and the status is 0. The record is an 8-byte offset followed by a 4-byte count, and
// both must be read. With the fault at byte 8 the offset 30 is already known, yet the run still
// starts from the beginning.
TEST_F(FaultTest, PositionFileFaultsOnlyWarn) {
  const std::string from_start = Blocks(3) + "Total messages: 3\n";
  const std::string from_30 = std::string("Using pos file ") + kPos +
                              ": offset=30, processed_events=1\n" + Blocks(1, 3) +
                              "Total messages: 2\n";
  const std::string warn = "warning: failed to read pos file: ";
  const std::string eio = std::string("read ") + kPos + ": input/output error\n";
  const std::string no_offset = warn + "failed to read current offset: " + eio;
  const std::string no_count = warn + "failed to read processed events count: " + eio;
  const std::string no_size =
      warn + "failed to stat pos file: stat " + kPos + ": input/output error\n";
  const std::string refused = warn + "open " + kPos + ": permission denied\n";
  const struct {
    const char* name;
    FaultPlan plan;
    // These view the strings built above, which must outlive the table.
    std::string_view out;
    std::string_view err;
  } cases[] = {
      {"offset unreadable", {.read_fail_at = 0}, from_start, no_offset},
      {"offset cut by the fault", {.read_fail_at = 5}, from_start, no_offset},
      {"count unreadable", {.read_fail_at = 8}, from_start, no_count},
      {"fault after the record", {.read_fail_at = 12}, from_30, ""},
      {"size unknown", {.stat_errno = EIO}, from_start, no_size},
      {"open refused", {.open_errno = EACCES}, from_start, refused},
      {"1-byte interrupted reads", {.max_read = 1, .eintr_per_read = 1}, from_30, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultFileSystem fs;
    fs.AddFile(kQueue, kSmall);
    fs.AddFile(kPos, PosFile(30, 1));
    fs.Plan(kPos) = c.plan;
    RunResult r = RunCapture({"-header=false", "-file", kQueue, "-pos", kPos}, fs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs.stats().open_files, 0);
  }
}

// The in-memory files behave like the operating system's where the run
// relies on it: reads, the end of the file, seeks and their errors.
TEST_F(FaultTest, MemoryFilesActLikeRealOnes) {
  // The same path names the file on disk and the one in memory, because error texts contain the
  // path and the transcripts are compared whole.
  test::TempDir dir;
  const std::string path = dir.Join("s.d.m.x.log");
  test::WriteFile(path, "0123456789");
  FaultFileSystem mem;
  mem.AddFile(path, "0123456789");
  FaultFileSystem wrapped(&OSFileSystem());
  FileSystem* systems[] = {&OSFileSystem(), &mem, &wrapped};
  std::vector<std::string> transcripts;
  for (FileSystem* fs : systems) {
    std::string t;
    std::unique_ptr<File> f;
    ASSERT_TRUE(fs->Open(path, &f).ok());
    char buf[16];
    size_t got = 0;
    int64_t pos = 0;
    // Adds the outcome of a call to the transcript, "ok" or the error's text, so that one string
    // comparison covers results, data and messages in order.
    auto note = [&t](const Error& err) { t += (err ? err.text() : std::string("ok")) + ";"; };
    note(f->Read(buf, 4, &got));
    t += std::string(buf, got) + ";";
    note(f->Seek(-2, SEEK_END, &pos));
    t += std::to_string(pos) + ";";
    // Asks for 16 bytes with 2 left: the read succeeds with "89", and only the next one reports
    // EOF.
    note(f->Read(buf, 16, &got));
    t += std::string(buf, got) + ";";
    note(f->Read(buf, 16, &got));
    // A seek to a negative offset must fail and leave the position alone; the seek by 0 after it
    // shows that it is still 10.
    note(f->Seek(-1, SEEK_SET, &pos));
    note(f->Seek(0, SEEK_CUR, &pos));
    t += std::to_string(pos) + ";";
    // Seeking beyond the end is allowed and doesn't change the size; the read there gives EOF.
    note(f->Seek(int64_t{5} << 32, SEEK_SET, &pos));
    note(f->Read(buf, 16, &got));
    FileInfo info;
    note(f->Stat(&info));
    t += std::to_string(info.size) + (info.regular ? "" : " stream") + ";";
    note(f->Close());
    // After the first Close, both a second Close and a Read must fail with a bad file descriptor.
    note(f->Close());
    note(f->Read(buf, 1, &got));
    transcripts.push_back(t);
  }
  // The operating system's own transcript is pinned to a literal first, so the three can't agree
  // on something wrong.
  EXPECT_EQ(transcripts[0], "ok;0123;ok;8;ok;89;EOF;seek " + path +
                                ": invalid argument;ok;10;ok;EOF;ok;10;ok;close " + path +
                                ": bad file descriptor;read " + path + ": bad file descriptor;");
  EXPECT_EQ(transcripts[1], transcripts[0]);
  EXPECT_EQ(transcripts[2], transcripts[0]);
}

// The error text names the call and the path, while its cause holds the bare reason. The getwd
// messages expected further down show a reason without a path.
TEST_F(FaultTest, IdentifyFailsLikeTheOperatingSystem) {
  test::TempDir dir;
  const std::string missing = dir.Join("missing");
  FaultFileSystem mem;
  FaultFileSystem wrapped(&OSFileSystem());
  FileSystem* systems[] = {&OSFileSystem(), &mem, &wrapped};
  for (FileSystem* fs : systems) {
    FileId id;
    Error err = fs->Identify(missing, &id);
    EXPECT_EQ(err.text(), "stat " + missing + ": no such file or directory");
    EXPECT_EQ(err.cause().text(), "no such file or directory");
  }
  FileId real, through;
  ASSERT_TRUE(OSFileSystem().Identify(dir.path(), &real).ok());
  // Another spelling of the same directory must give the same id, since it is the id and not the
  // path text that tells whether two names mean one directory.
  ASSERT_TRUE(wrapped.Identify(dir.path() + "/.", &through).ok());
  EXPECT_EQ(through, real);
}

// Whole runs in which everything from outside comes through the seam: the
// queue file, the zone file that TZ names and the working directory live in
// a file system in memory that holds nothing else, so a run that looked
// anywhere else would fail. "." is /home/q, also reached as /link/q.
TEST(HermeticRunTest, TzAndPwdComeThroughTheFileSystem) {
  const std::string queue = QueueFile(SampleHeader(), {"{\"b\":1,\"a\":true}"});
  // Builds the whole expected output around the path and the two times, which are what the cases
  // vary. The payload is 16 bytes, so the frame's length is 16 + 6 = 22, and the rendered object
  // lists its keys sorted.
  auto report = [](const std::string& path, const std::string& created,
                   const std::string& outdate) {
    return "File: " + path +
           "\nDest: d\nMethod: m\nHeader.MaxCount: 1000\nHeader.CreatedTime: " + created +
           " (1704067200)\nHeader.OutdateTime: " + outdate +
           " (1704153600)\n#1 offset=23 length=22\n{\n  \"a\": true,\n  \"b\": 1\n}\n"
           "Total messages: 1\n";
  };
  const std::string kIndia =
      report("/link/q/s.d.m.x.log", "2024-01-01T05:30:00+05:30", "2024-01-02T05:30:00+05:30");
  const struct {
    const char* name;
    Env env;
    // Applied after the common setup, so it can override any of it; nullptr leaves the setup as it
    // is.
    std::function<void(FaultFileSystem&)> change;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"PWD names the working directory; TZ a zone name",
       {.tz = "Test/India", .pwd = "/link/q"},
       nullptr,
       0,
       kIndia,
       ""},
      {"the zone file read a byte at a time, interrupted",
       {.tz = "Test/India", .pwd = "/link/q"},
       [](FaultFileSystem& fs) {
         fs.Plan("/usr/share/zoneinfo/Test/India").max_read = 1;
         fs.Plan("/usr/share/zoneinfo/Test/India").eintr_per_read = 1;
       },
       0,
       kIndia,
       ""},
      {"a zone file that fails to read: UTC",
       {.tz = "Test/India", .pwd = "/link/q"},
       [](FaultFileSystem& fs) { fs.Plan("/usr/share/zoneinfo/Test/India").read_fail_at = 50; },
       0,
       report("/link/q/s.d.m.x.log", "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z"),
       ""},
      {"TZ unset: the local zone file",
       {.tz = std::nullopt, .pwd = "/link/q"},
       nullptr,
       0,
       report("/link/q/s.d.m.x.log", "2023-12-31T22:00:00-02:00", "2024-01-01T22:00:00-02:00"),
       ""},
      {"PWD names another directory: the system's answer",
       {.tz = "UTC", .pwd = "/elsewhere"},
       nullptr,
       0,
       report("/home/q/s.d.m.x.log", "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z"),
       ""},
      {"PWD unset and the system can't tell",
       {.tz = "UTC", .pwd = std::nullopt},
       [](FaultFileSystem& fs) { fs.SetCurrentDir("", EACCES); },
       1,
       "",
       "failed to resolve path: getwd: permission denied\n"},
      {"\".\" can't be looked at",
       {.tz = "UTC", .pwd = "/link/q"},
       [](FaultFileSystem& fs) { fs.Plan(".").stat_errno = EIO; },
       1,
       "",
       "failed to resolve path: getwd: input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultFileSystem fs;
    // The file is added under both names because the ids set below only make the directories
    // compare equal; they don't make a file in one appear in the other.
    fs.AddFile("/home/q/s.d.m.x.log", queue);
    fs.AddFile("/link/q/s.d.m.x.log", queue);
    // The offsets are in seconds east of UTC: 19800 is +05:30 and -7200 is -02:00, which moves
    // midnight on 1 January back to 22:00 on 31 December.
    fs.AddFile("/usr/share/zoneinfo/Test/India", test::BuildTzif(test::FixedTzif(19800)));
    fs.AddFile("/etc/localtime", test::BuildTzif(test::FixedTzif(-7200)));
    // Equal ids make PWD=/link/q acceptable as a name for ".", so the report shows /link/q
    // although the system's own answer is /home/q.
    for (const char* same : {".", "/home/q", "/link/q"}) fs.SetId(same, FileId{3, 100});
    fs.SetId("/elsewhere", FileId{3, 101});
    fs.SetCurrentDir("/home/q");
    if (c.change) c.change(fs);
    Env env = c.env;
    env.now_unix_nanos = test::kRunNowUnixNanos;
    RunResult r = RunCapture({"-file", "s.d.m.x.log"}, fs, env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs.stats().open_files, 0);
  }
}

}  // namespace
}  // namespace vesk::dump
