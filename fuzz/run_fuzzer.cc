// Whole runs of the command on any queue file. The input is written as a
// queue file and a position file, and the command's run function goes over
// it with four option sets: the defaults; raw payloads with a limit of 3;
// no header report, starting at the recorded offset; and raw payloads read
// through a file system that fails a read at a chosen byte and delivers
// short reads. Every run ends with status 0 or 1, and prints exactly what
// the frame model says: every block line's offset and length, every
// payload, the read error line and the total. A fifth run, of a file that
// opens, is hermetic: the queue file, the zone file that TZ names and the
// working directory live in a file system in memory, with PWD set to bytes
// of the input, and the run prints the defaults' listing under the path and
// in the zone that TZ and PWD call for. A sixth run repeats the defaults
// through the rendering pipeline, forced on from the first frame, with
// every payload rendered on the workers together (the path for large ones).
//
// Input: byte 0 is the offset recorded in the position file and, plus 23,
// the fault offset; byte 1 picks the read size (bits 0-2), TZ (bits 3-6)
// and whether PWD names the working directory (bit 7); the rest is the
// queue file, whose last 16 bytes are also PWD.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/frame_model.h"
#include "fuzz/json_model.h"
#include "testing/fault_fs.h"
#include "testing/files.h"
#include "testing/run_capture.h"
#include "testing/tzif_writer.h"
#include "vesk/cmd/vesk-dump/listing.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/run.h"
#include "vesk/cmd/vesk-dump/tz/timefmt.h"
#include "vesk/path.h"
#include "vesk/vesk.pb.h"

namespace vesk::fuzz {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunWith(FileSystem& fs, std::vector<std::string> args,
                const dump::Env& env = {.tz = "UTC", .now_unix_nanos = test::kRunNowUnixNanos},
                const dump::ListingTuning& tuning = dump::ListingTuning()) {
  args.insert(args.begin(), "vesk-dump");
  dump::StringSink out, err;
  Outcome o;
  o.status = dump::Run(args, env, out, err, fs, tuning);
  o.out = out.data();
  o.err = err.data();
  return o;
}

// The listing and the total that the model predicts, and the diagnostic.
void Expect(const ModelListing& m, bool pretty, const std::string& path, std::string* out,
            std::string* err) {
  out->clear();
  int n = 0;
  for (const ModelFrame& f : m.frames) {
    *out += "#" + std::to_string(++n) + " offset=" + std::to_string(f.offset) +
            " length=" + std::to_string(f.payload.size() + 6) + "\n";
    // The plain model of the JSON target: the renderer itself is held to it
    // there, so the run's rendering is predicted independently of it.
    static JsonModel model;
    std::string text;
    const bool rendered = pretty && model.Render(f.payload, &text);
    *out += rendered ? text : std::string(f.payload);
    *out += "\n";
  }
  *out += "Total messages: " + std::to_string(n) + "\n";
  const std::string at = "read error at offset " + std::to_string(m.end_offset) + ": ";
  if (m.end == ModelEnd::kTooBig) {
    *err = at + "size " + std::to_string(m.end_length) +
           " exceeds the limit 10485760: invalid message size\n";
  } else if (m.end == ModelEnd::kReadError) {
    *err = at + "read " + path + ": input/output error\n";
  } else {
    err->clear();
  }
}

class FixedZone final : public dump::TimeZone {
 public:
  explicit FixedZone(int64_t offset) : offset_(offset) {}
  int64_t OffsetAt(int64_t) const override { return offset_; }

 private:
  int64_t offset_;
};

std::string HeaderReport(const std::string& path, const FQueueHeader& h, int64_t zone_offset = 0) {
  const FixedZone zone(zone_offset);
  return "File: " + path + "\nDest: d\nMethod: m\nHeader.MaxCount: " + std::to_string(h.MaxCount) +
         "\nHeader.CreatedTime: " + dump::FormatTime(h.CreatedTime, zone) + " (" +
         std::to_string(h.CreatedTime) +
         ")\nHeader.OutdateTime: " + dump::FormatTime(h.OutdateTime, zone) + " (" +
         std::to_string(h.OutdateTime) + ")\n";
}

// The fifth run: `file` as s.d.m.x.log, named relative to a working
// directory, in a file system that holds nothing else but zone files.
// It must print the defaults' listing `listing` and diagnostics `diag`,
// under the header report for the path and zone that `pick` and `tail`
// choose.
void CheckHermeticRun(std::string_view file, uint8_t pick, std::string_view tail,
                      const FQueueHeader& h, const std::string& listing, const std::string& diag) {
  test::FaultFileSystem fs;
  fs.AddFile("/etc/localtime", test::BuildTzif(test::FixedTzif(3600)));
  fs.SetId(".", FileId{1, 1});
  fs.SetCurrentDir("/wd");
  dump::Env env;
  env.now_unix_nanos = test::kRunNowUnixNanos;
  // TZ: unset, UTC, a zone found nowhere, or a zone file that holds an
  // offset between -9 and +9 hours, named by its path or by a zone name
  // looked up in the second of the zone directories.
  const int zone = (pick >> 3) & 15;
  int64_t offset = 0;
  if (zone == 0) {
    offset = 3600;
  } else if (zone == 1) {
    env.tz = "UTC";
  } else if (zone == 2) {
    env.tz = "Fuzz/Nowhere";
  } else {
    offset = (zone - 9) * 5400;
    const std::string tzif = test::BuildTzif(test::FixedTzif(static_cast<int32_t>(offset)));
    if (zone % 2 == 1) {
      env.tz = "/zones/fuzz";
      fs.AddFile("/zones/fuzz", tzif);
    } else {
      env.tz = ":Fuzz/Zone";
      fs.AddFile("/usr/share/lib/zoneinfo/Fuzz/Zone", tzif);
    }
  }
  // PWD: the input's bytes, absolute or not; an absolute one names "." only
  // when bit 7 says so.
  const bool names_dot = (pick & 0x80) != 0;
  env.pwd = (names_dot ? "/" : "") + std::string(tail);
  if (!env.pwd->empty() && env.pwd->front() == '/') {
    fs.SetId(*env.pwd, FileId{1, names_dot ? 1u : 2u});
  }
  const std::string path = CleanPath((names_dot ? *env.pwd : "/wd") + "/s.d.m.x.log");
  fs.AddFile(path, std::string(file));

  const Outcome o = RunWith(fs, {"-file", "s.d.m.x.log"}, env);
  FUZZ_CHECK(o.status == 0);
  FUZZ_CHECK_EQ(o.out, HeaderReport(path, h, offset) + listing);
  FUZZ_CHECK_EQ(o.err, diag);
  FUZZ_CHECK(fs.stats().open_files == 0);
}

// The defaults' run again through the reader's small rooms that `size`
// picks, with workers from the first frame and without, must print the
// same bytes.
void CheckParallelRuns(const std::string& q, const std::string& out, const std::string& err,
                       size_t size) {
  for (const int workers : {2, 0}) {
    dump::ListingTuning tuning;
    tuning.parallel_after = 0;
    tuning.workers = workers;  // 0: none, on one CPU
    tuning.pipeline.input_room = 256 + 16 * size;
    tuning.pipeline.slot_frames = 1 + size % 5;
    tuning.pipeline.text_room = 256 + size % 3 * 1000;
    const Outcome o = RunWith(OSFileSystem(), {"-file", q},
                              {.tz = "UTC", .now_unix_nanos = test::kRunNowUnixNanos}, tuning);
    FUZZ_CHECK(o.status == 0);
    FUZZ_CHECK_EQ(o.out, out);
    FUZZ_CHECK_EQ(o.err, err);
  }
}

void CheckFailure(const Outcome& o) {
  FUZZ_CHECK(o.status == 1);
  FUZZ_CHECK_EQ(o.out, "");
  FUZZ_CHECK(o.err.starts_with("failed to open file: "));
  FUZZ_CHECK(o.err.find('\n') == o.err.size() - 1);
}

std::string* g_dir = nullptr;

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vesk-run-fuzz-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  vesk::fuzz::g_dir = new std::string(vesk::CleanPath(templ));
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(*vesk::fuzz::g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  using namespace vesk::fuzz;
  if (size < 2) return 0;
  const int64_t recorded = data[0];
  const int64_t fault = 23 + data[0];
  const size_t max_read = data[1] % 8;
  const std::string_view file(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string q = *g_dir + "/s.d.m.x.log";
  const std::string pos = *g_dir + "/c.pos";
  test::WriteFile(q, file);
  std::string pos_bytes(8, '\0');
  pos_bytes[7] = static_cast<char>(recorded);
  pos_bytes += std::string("\0\0\0\x05", 4);
  test::WriteFile(pos, pos_bytes);

  // The defaults: whether the file opens at all, and the header report.
  Outcome o = RunWith(OSFileSystem(), {"-file", q});
  FUZZ_CHECK(o.status == 0 || o.status == 1);
  if (o.status == 1) {
    CheckFailure(o);
    // The other runs fail the same way.
    CheckFailure(RunWith(OSFileSystem(), {"-header=false", "-pos", pos, "-file", q}));
    return 0;
  }
  const int64_t first = 4 + static_cast<int64_t>(BigEndian32(file.data()));
  FQueueHeader h;
  FUZZ_CHECK(h.ParseFromBytes(file.substr(4, static_cast<size_t>(first - 4))).ok());
  std::string out, err;
  Expect(WalkFrames(file, first), true, q, &out, &err);
  FUZZ_CHECK_EQ(o.out, HeaderReport(q, h) + out);
  FUZZ_CHECK_EQ(o.err, err);
  CheckHermeticRun(file, data[1], file.substr(file.size() - std::min<size_t>(file.size(), 16)), h,
                   out, err);
  CheckParallelRuns(q, HeaderReport(q, h) + out, err, 1 + data[1] % 64);

  o = RunWith(OSFileSystem(), {"-pretty=false", "-limit", "3", "-file", q});
  Expect(WalkFrames(file, first, -1, 3), false, q, &out, &err);
  FUZZ_CHECK(o.status == 0);
  FUZZ_CHECK_EQ(o.out, HeaderReport(q, h) + out);
  FUZZ_CHECK_EQ(o.err, err);

  o = RunWith(OSFileSystem(), {"-header=false", "-pos", pos, "-file", q});
  Expect(WalkFrames(file, recorded), true, q, &out, &err);
  FUZZ_CHECK(o.status == 0);
  FUZZ_CHECK_EQ(o.out, "Using pos file " + pos + ": offset=" + std::to_string(recorded) +
                           ", processed_events=5\n" + out);
  FUZZ_CHECK_EQ(o.err, err);

  test::FaultFileSystem faulty(&OSFileSystem());
  test::FaultPlan& plan = faulty.Plan(q);
  plan.read_fail_at = fault;
  plan.max_read = max_read;
  o = RunWith(faulty, {"-header=false", "-pretty=false", "-file", q});
  FUZZ_CHECK(faulty.stats().open_files == 0);
  if (fault < first) {
    CheckFailure(o);
    FUZZ_CHECK(o.err.starts_with("failed to open file: failed to read header"));
    return 0;
  }
  Expect(WalkFrames(file, first, fault), false, q, &out, &err);
  FUZZ_CHECK(o.status == 0);
  FUZZ_CHECK_EQ(o.out, out);
  FUZZ_CHECK_EQ(o.err, err);
  return 0;
}
