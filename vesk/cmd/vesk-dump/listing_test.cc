#include "vesk/cmd/vesk-dump/listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/fault_fs.h"
#include "testing/queue_writer.h"
#include "testing/run_capture.h"
#include "vesk/cmd/vesk-dump/run.h"

namespace vesk::dump {
namespace {

using test::FaultFileSystem;
using test::FramePrefix;
using test::HeaderBlock;
using test::QueueFile;
using test::SampleHeader;

constexpr char kPath[] = "/q/s.d.m.x.log";

class ListingTest : public ::testing::Test {
 protected:
  // The listing on one thread, with the command's rooms: what every other
  // path is held to.
  static ListingOptions Single(ListingOptions opts = {}) {
    opts.tuning.parallel_after = -1;
    return opts;
  }

  // The one reader with `workers` workers from the first frame (0: none,
  // as on one CPU: the reader renders every frame itself), with rooms so
  // small that a few frames fill a slot and most frames are large ones.
  static ListingOptions Workers(int workers, ListingOptions opts = {}, size_t input_room = 300,
                                size_t text_room = 256) {
    ListingTuning& t = opts.tuning;
    t.parallel_after = 0;
    t.workers = workers;
    if (workers == 0) opts.cpus = 1;
    t.pipeline.input_room = input_room;
    t.pipeline.slot_frames = 5;
    t.pipeline.text_room = text_room;
    t.on_parallel = [](int) { ++parallel_runs_; };
    return opts;
  }

  struct Listed {
    std::string out;
    std::string error;  // "offset: text" of a read error
    int64_t count = 0;
    bool out_of_memory = false;
    std::string failure;  // the text of any other exception
  };

  // Lists `contents` after its header block, with the file failing as
  // `plan` says.
  static Listed List(const std::string& contents, const ListingOptions& opts,
                     const test::FaultPlan& plan = {}) {
    FaultFileSystem fs;
    fs.AddFile(kPath, contents);
    fs.Plan(kPath) = plan;
    return ListIn(fs, opts);
  }

  // Lists the file at kPath of `fs` after its header block.
  static Listed ListIn(FaultFileSystem& fs, const ListingOptions& opts) {
    std::unique_ptr<File> f;
    EXPECT_TRUE(fs.Open(kPath, &f).ok());
    int64_t pos = 0;
    EXPECT_TRUE(
        f->Seek(static_cast<int64_t>(HeaderBlock(SampleHeader()).size()), SEEK_SET, &pos).ok());
    StringSink sink;
    Output out(sink);
    Listed r;
    try {
      ListingResult res = ListFrames(*f, opts, out);
      r.count = res.count;
      if (res.read_error) r.error = std::to_string(res.error_offset) + ": " + res.read_error.text();
      out.Flush();
    } catch (const std::bad_alloc&) {
      r.out_of_memory = true;
      out.FlushMarked();
    } catch (const std::exception& e) {
      r.failure = e.what();
      out.FlushMarked();
    }
    r.out = sink.data();
    return r;
  }

  // The same listing on one thread and through the one reader with
  // `workers`.
  static void ExpectSame(const std::string& contents, const ListingOptions& opts, int workers,
                         const test::FaultPlan& plan = {}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    const Listed single = List(contents, Single(opts), plan);
    const int before = parallel_runs_;
    const Listed listed = List(contents, Workers(workers, opts), plan);
    EXPECT_TRUE(listed.out == single.out) << "outputs differ";
    EXPECT_EQ(listed.error, single.error);
    EXPECT_EQ(listed.count, single.count);
    // Workers start at the first frame, unless nothing renders.
    if (opts.pretty && single.count > 0) {
      EXPECT_EQ(parallel_runs_, before + (workers > 0 ? 1 : 0));
    }
  }
  static void ExpectSameOnEveryPath(const std::string& contents, const ListingOptions& opts,
                                    const test::FaultPlan& plan = {}) {
    for (int workers : {0, 1, 2, 8}) ExpectSame(contents, opts, workers, plan);
  }

  static inline int parallel_runs_ = 0;
};

// Payloads of every kind: JSON that renders, JSON that does not, raw text,
// empty, and sizes on both sides of the batch size.
std::vector<std::string> MixedPayloads(int n) {
  std::vector<std::string> p;
  for (int i = 0; i < n; ++i) {
    switch (i % 6) {
      case 0:
        p.push_back(R"({"n":)" + std::to_string(i) + R"(,"b":[1,2.50,"x"],"a":null})");
        break;
      case 1:
        p.push_back("plain text " + std::to_string(i));
        break;
      case 2:
        p.push_back("");
        break;
      case 3:
        p.push_back(R"([1,2,)");  // not JSON: printed raw
        break;
      case 4:
        p.push_back(std::string(static_cast<size_t>(100 + i % 300), 'x'));
        break;
      default:
        p.push_back(R"({"k":")" + std::string(static_cast<size_t>(i % 200), 'y') + R"("})");
    }
  }
  return p;
}

TEST_F(ListingTest, WorkersFinishingOutOfOrderChangeNothing) {
  const std::string contents = QueueFile(SampleHeader(), MixedPayloads(600));
  const Listed single = List(contents, Single());
  ASSERT_EQ(single.count, 600);
  for (int workers : {1, 2, 8}) {
    SCOPED_TRACE(workers);
    ListingOptions opts = Workers(workers);
    // Later slots are often done first.
    opts.tuning.pipeline.before_render = [](uint64_t seq, int64_t, int64_t) {
      std::this_thread::sleep_for(std::chrono::microseconds((seq * 7919) % 5 * 300));
    };
    const Listed listed = List(contents, opts);
    EXPECT_TRUE(listed.out == single.out);
    EXPECT_EQ(listed.count, 600);
  }
}

TEST_F(ListingTest, LimitsAndEndings) {
  const std::vector<std::string> payloads = MixedPayloads(60);
  const std::string contents = QueueFile(SampleHeader(), payloads);
  for (int64_t limit : {0, -1, 1, 2, 7, 59, 60, 61}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ExpectSameOnEveryPath(contents, {limit, true});
  }
  ExpectSameOnEveryPath(contents, {0, false});
  // A damaged frame, a frame cut short, a frame over the size limit, and
  // each of them where a large frame would begin; a file of no frame.
  ExpectSameOnEveryPath(contents + "!", {});
  ExpectSameOnEveryPath(contents + FramePrefix(100) + "short", {});
  ExpectSameOnEveryPath(contents + FramePrefix(1000) + "short", {});
  ExpectSameOnEveryPath(contents + FramePrefix(10 * 1024 * 1024 + 1), {});
  ExpectSameOnEveryPath(QueueFile(SampleHeader(), {}) + "~~", {});
}

TEST_F(ListingTest, ReadErrorAtEveryOffset) {
  std::vector<std::string> payloads = MixedPayloads(24);
  payloads.insert(payloads.begin() + 5, "[\"" + std::string(700, 'L') + "\"]");  // a large frame
  const std::string contents = QueueFile(SampleHeader(), payloads);
  const int64_t start = static_cast<int64_t>(HeaderBlock(SampleHeader()).size());
  const int workers[] = {0, 1, 2, 8};
  for (int64_t at = start; at <= static_cast<int64_t>(contents.size()); ++at) {
    SCOPED_TRACE("read fails at " + std::to_string(at));
    test::FaultPlan plan;
    plan.read_fail_at = at;
    plan.max_read = 50;  // many reads, so that reads fall inside frames
    ExpectSame(contents, {}, workers[at % 4], plan);
  }
}

TEST_F(ListingTest, LargeRenderingsAndPayloadsAmongSmallOnes) {
  std::vector<std::string> payloads = MixedPayloads(40);
  // Renders to about 9 MB, streamed through a worker's text room.
  payloads.insert(payloads.begin() + 10, std::string(3000, '[') + std::string(3000, ']'));
  // Larger than a slot's input room, and than any room of the default sizes.
  std::string big = "[";
  while (big.size() < (1 << 20) + 10) big += "123456789,";
  big += "0]";
  payloads.insert(payloads.begin() + 20, big);
  payloads.insert(payloads.begin() + 21, std::string(2 << 20, 'r'));
  payloads.insert(payloads.begin() + 22, "");
  const std::string contents = QueueFile(SampleHeader(), payloads);
  const Listed single = List(contents, Single());
  // Small rooms: the large renderings stream in many pieces.
  for (int workers : {0, 3}) {
    EXPECT_TRUE(List(contents, Workers(workers, {}, 300, 8192)).out == single.out) << workers;
  }
  // With the command's own sizes, and in reads of every size.
  for (size_t max_read : {0, 1000, 65536}) {
    SCOPED_TRACE(max_read);
    ListingOptions opts;
    opts.tuning.parallel_after = 0;
    opts.tuning.workers = 4;
    test::FaultPlan plan;
    plan.max_read = max_read;
    EXPECT_TRUE(List(contents, opts, plan).out == single.out);
  }
}

TEST_F(ListingTest, FailuresEndTheListingAfterCompleteBlocks) {
  const std::string contents = QueueFile(SampleHeader(), MixedPayloads(300));
  const Listed single = List(contents, Single());
  // A failure while slot 9 renders: an allocation, or anything else.
  for (bool oom : {true, false}) {
    SCOPED_TRACE(oom);
    ListingOptions opts = Workers(4);
    opts.tuning.pipeline.before_render = [oom](uint64_t seq, int64_t, int64_t) {
      if (seq != 9) return;
      if (oom) throw std::bad_alloc();
      throw std::runtime_error("broken");
    };
    const Listed listed = List(contents, opts);
    EXPECT_EQ(listed.out_of_memory, oom);
    EXPECT_EQ(listed.failure, oom ? "" : "broken");
    // Everything before the failing slot, ending with a whole block.
    ASSERT_LT(listed.out.size(), single.out.size());
    EXPECT_GT(listed.out.size(), 0u);
    EXPECT_EQ(single.out.compare(0, listed.out.size(), listed.out), 0);
    EXPECT_EQ(single.out.compare(listed.out.size(), 1, "#"), 0);
  }
}

// Rooms asked for below their least sizes, or a slot of no frame, are
// raised to them: nothing is written out of a room, and the listing is the
// same.
TEST_F(ListingTest, SizesBelowTheirLeastAreRaised) {
  const std::string contents = QueueFile(SampleHeader(), MixedPayloads(80));
  const Listed single = List(contents, Single());
  for (int workers : {0, 2}) {
    ListingOptions opts = Workers(workers, {}, 0, 0);
    opts.tuning.pipeline.slot_frames = 0;
    opts.tuning.pipeline.large_text_room = 1;
    EXPECT_TRUE(List(contents, opts).out == single.out) << workers;
  }
  PipelineTuning small;
  small.input_room = small.slot_frames = small.large_text_room = 0;
  small.text_room = 3;
  const PipelineTuning raised = Bounded(small);
  EXPECT_EQ(raised.input_room, kMinRoom);
  EXPECT_EQ(raised.slot_frames, 1u);
  EXPECT_EQ(raised.text_room, kMinRoom);
  EXPECT_EQ(raised.large_text_room, kMinRoom);
}

// Under a limit on the run's memory that not even one thread can render a
// large payload within, the listing ends with "out of memory" after the
// blocks before it, whole, rather than go past the limit (a cgroup's kills
// a process that does); under a larger one it lists the payload.
TEST_F(ListingTest, APayloadTooLargeForTheLimitEndsTheListing) {
  std::string dense = "{\"\":0";
  while (dense.size() < (2 << 20)) dense += ",\"\":0";
  dense += "}";
  std::vector<std::string> payloads = MixedPayloads(20);
  payloads.insert(payloads.begin() + 10, dense);
  const std::string contents = QueueFile(SampleHeader(), payloads);
  const Listed whole = List(contents, Single());
  for (int workers : {0, 4}) {
    SCOPED_TRACE(workers);
    ListingOptions opts{.cpus = 8};
    opts.tuning.workers = workers;
    opts.memory_limit = opts.cgroup_limit = 12 << 20;  // the workers do not fit it either
    const Listed cut = List(contents, opts);
    EXPECT_TRUE(cut.out_of_memory);
    const size_t block = whole.out.find("#11 offset=");
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(cut.out, whole.out.substr(0, block));
    opts.memory_limit = opts.cgroup_limit = 64 << 20;
    EXPECT_TRUE(List(contents, opts).out == whole.out);
  }
}

TEST_F(ListingTest, APipelineStopsFromAnyState) {
  StringSink sink;
  Output out(sink);
  PipelineTuning t;
  t.input_room = 300;
  t.text_room = 256;
  threads::Pool pool(4);
  {
    Pipeline p(out, t, pool, true);  // never started
  }
  {
    Pipeline p(out, t, pool, true);
    ASSERT_TRUE(p.Start(3));  // started, never run
  }
  {
    Pipeline p(out, t, pool, true);
    ASSERT_TRUE(p.Start(3));
    ASSERT_NE(p.OpenLarge(1000), nullptr);  // a large frame not read whole
  }
  {
    threads::Pool none(0);
    Pipeline p(out, t, none, true);
    EXPECT_FALSE(p.Start(3));  // no thread for it
  }
  EXPECT_EQ(sink.data(), "");
}

// A worker reads the rest of a large frame that the file held when the
// reader passed it; a file cut short since then ends the listing before
// that frame, as the reader's own read would have, with the frames after it
// (cut already) not listed.
TEST_F(ListingTest, AFrameCutShortUnderItsWorkerEndsTheListingThere) {
  std::vector<std::string> payloads = MixedPayloads(30);
  payloads.insert(payloads.begin() + 12, "[\"" + std::string(2000, 'L') + "\"]");
  const std::string contents = QueueFile(SampleHeader(), payloads);
  const size_t large_at = contents.find("[\"LLL") - 6;
  const std::string cut = contents.substr(0, large_at + 100);
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    FaultFileSystem fs;
    fs.AddFile(kPath, contents);
    // Only a worker reads from inside the frame, past its first bytes.
    const std::thread::id reader = std::this_thread::get_id();
    std::atomic<bool> by_worker{false};
    fs.Plan(kPath).before_read = [&](int64_t offset) {
      if (offset > static_cast<int64_t>(large_at + 6) &&
          offset < static_cast<int64_t>(large_at + 2000)) {
        by_worker = std::this_thread::get_id() != reader;
        fs.AddFile(kPath, cut);
      }
    };
    const Listed r = ListIn(fs, Workers(workers, {}, 300));
    const Listed single = List(cut, Single());
    EXPECT_EQ(single.count, 12);
    EXPECT_EQ(r.count, single.count);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.out == single.out);
    EXPECT_TRUE(by_worker.load());
  }
}

TEST_F(ListingTest, AFailedWriteStopsTheListing) {
  const std::string contents = QueueFile(SampleHeader(), MixedPayloads(2000));
  struct Failing final : Sink {
    std::string data;
    Error Write(std::string_view d) override {
      if (data.size() > 100000) return Error::New("no space left on device");
      data.append(d);
      return Error();
    }
  } sink;
  FaultFileSystem fs;
  fs.AddFile(kPath, contents);
  fs.Plan(kPath).max_read = 4096;
  std::unique_ptr<File> f;
  ASSERT_TRUE(fs.Open(kPath, &f).ok());
  int64_t pos = 0;
  ASSERT_TRUE(f->Seek(23, SEEK_SET, &pos).ok());
  Output out(sink);
  ListFrames(*f, Workers(3, {}, 1024), out);
  EXPECT_EQ(out.error().text(), "no space left on device");
  const Listed single = List(contents, Single());
  EXPECT_EQ(single.out.compare(0, sink.data.size(), sink.data), 0);
}

// Whole runs through the one reader print what they print on one thread,
// with any workers: every stream, in order, and the status.
TEST_F(ListingTest, WholeRunsAreTheSameOnBothPaths) {
  const std::string head = HeaderBlock(SampleHeader());
  const std::string queue = QueueFile(SampleHeader(), MixedPayloads(50));
  const struct {
    const char* name;
    std::string contents;
    std::vector<std::string> args;
  } cases[] = {
      {"all", queue, {}},
      {"no header", queue, {"-header=false"}},
      {"limit", queue, {"-limit", "9"}},
      {"raw", queue, {"-pretty=false"}},
      {"damaged", queue + "~~~~~~", {}},
      {"over the size limit", queue + FramePrefix(10 * 1024 * 1024 + 1), {}},
      {"position", queue, {"-pos", "/q/c.pos"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](const ListingOptions& opts) {
      FaultFileSystem fs;
      fs.AddFile(kPath, c.contents);
      fs.AddFile("/q/c.pos", test::PosFile(static_cast<int64_t>(head.size()) + 40, 3));
      std::vector<std::string> args = {"vesk-dump", "-file", kPath};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // The two streams interleaved as written; where one write ends and
      // the next begins on the same stream is no part of the output.
      struct Both final : Sink {
        std::string* log;
        const char** last;
        const char* tag;
        Error Write(std::string_view d) override {
          if (*last != tag) log->append(tag);
          *last = tag;
          log->append(d);
          return Error();
        }
      };
      std::string log;
      Both out, err;
      const char* last = nullptr;
      out.log = err.log = &log;
      out.last = err.last = &last;
      out.tag = "[out]";
      err.tag = "[err]";
      const int status = dump::Run(args, Env{.tz = "UTC", .now_unix_nanos = test::kRunNowUnixNanos},
                                   out, err, fs, opts.tuning);
      return std::to_string(status) + log;
    };
    const std::string single = run(Single());
    for (int workers : {0, 1, 2, 8}) EXPECT_EQ(run(Workers(workers)), single) << workers;
  }
}

// Large payloads wherever the reader meets them: the first frame, the
// middle, the last, several in a row. The listing is the one-thread
// listing's, byte for byte; and a failure in one of them, while small
// slots are in flight around it, ends the listing after the complete
// blocks before it, without a hang.
TEST_F(ListingTest, LargePayloadsAmongSmallOnes) {
  std::string big = "{\"b\":[";
  for (int i = 0; i < 3000; ++i) big += std::to_string(i) + ".25,";
  big += "0],\"a\":[\"x\"],\"c\":{\"z\":1}}";
  const std::vector<std::string> small = MixedPayloads(60);
  const struct {
    const char* name;
    std::vector<size_t> at;  // where the large payloads go, ascending
  } cases[] = {
      {"first", {0}},
      {"middle", {30}},
      {"last", {60}},
      {"several in a row", {20, 21, 22, 23}},
      {"first, middle and last", {0, 31, 62}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> payloads = small;
    for (size_t at : c.at) payloads.insert(payloads.begin() + static_cast<ptrdiff_t>(at), big);
    const std::string contents = QueueFile(SampleHeader(), payloads);
    const Listed single = List(contents, Single());
    for (int workers : {0, 1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << workers << " workers");
      ListingOptions o = Workers(workers, {}, 4096);
      EXPECT_TRUE(List(contents, o).out == single.out);
      if (workers == 0) continue;
      // The last large payload fails as its worker takes it.
      const int64_t failing = static_cast<int64_t>(c.at.back()) + 1;
      o.tuning.pipeline.before_render = [&](uint64_t, int64_t first, int64_t end) {
        if (first <= failing && failing < end) throw std::runtime_error("large failed");
      };
      const Listed l = List(contents, o);
      EXPECT_EQ(l.failure, "large failed");
      // Every block before it, whole, and nothing after.
      const std::string line = "#" + std::to_string(failing) + " offset=";
      const size_t begin = failing == 1 ? 0 : single.out.find("\n" + line) + 1;
      EXPECT_EQ(l.out, single.out.substr(0, begin));
    }
  }
}

TEST_F(ListingTest, SmallListingsStartNoThread) {
  int started = 0;
  auto opts = [&](int64_t limit, bool pretty, int cpus) {
    ListingOptions o{limit, pretty, cpus};
    o.tuning.on_parallel = [&](int) { ++started; };
    return o;
  };
  // The default threshold: a few MiB of payloads.
  const Listed small = List(QueueFile(SampleHeader(), MixedPayloads(2000)), opts(0, true, 8));
  EXPECT_EQ(small.count, 2000);
  EXPECT_EQ(started, 0);
  const std::vector<std::string> big(5000, "[\"" + std::string(1000, 'z') + "\"]");
  List(QueueFile(SampleHeader(), big), opts(5, true, 8));
  EXPECT_EQ(started, 0);
  List(QueueFile(SampleHeader(), big), opts(0, false, 8));
  EXPECT_EQ(started, 0);  // nothing to render
  // Payloads that print raw cost no more than copying: no workers for them.
  List(QueueFile(SampleHeader(), std::vector<std::string>(5000, std::string(1000, 'z'))),
       opts(0, true, 8));
  EXPECT_EQ(started, 0);
  // One CPU: no workers; several: workers, however many CPUs the test has.
  List(QueueFile(SampleHeader(), big), opts(0, true, 1));
  EXPECT_EQ(started, 0);
  List(QueueFile(SampleHeader(), big), opts(0, true, 8));
  EXPECT_EQ(started, 1);
}

// In a file large enough for them, the workers start after the first
// payload rendered, not a few MiB of them later.
TEST_F(ListingTest, ALargeFileStartsThePipelineAfterItsFirstPayload) {
  std::vector<std::string> payloads(300, std::string(1000, 'z'));  // printed raw
  payloads[0] = "[1]";
  const std::string file = QueueFile(SampleHeader(), payloads);
  for (const int64_t limit : {0, 10}) {
    int started = 0;
    ListingOptions o{limit, true, 8};
    o.tuning.pipeline_file_from = 100000;  // the file holds 300 KB
    o.tuning.on_parallel = [&](int) { ++started; };
    const Listed l = List(file, o);
    EXPECT_EQ(l.count, limit > 0 ? limit : 300);
    EXPECT_EQ(started, limit > 0 ? 0 : 1) << "limit " << limit;
  }
}

}  // namespace
}  // namespace vesk::dump
