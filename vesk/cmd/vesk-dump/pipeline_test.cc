// The run's memory, counted by a global allocator that this test program
// replaces: whatever the speed of the file and of the reader of the output,
// the live heap stays within the run's formula (bounds.h), on one thread and
// with workers; and each run fills the formula's large terms so nearly that
// the formula less any one of them is below what the run held.
#include "vesk/cmd/vesk-dump/pipeline.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "testing/fault_fs.h"
#include "testing/queue_writer.h"
#include "vesk/cmd/vesk-dump/listing.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* Count(void* p) {
  if (!p) throw std::bad_alloc();
  const int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Uncount(void* p) {
  if (!p) return;
  g_live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Count(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return Count(std::malloc(n ? n : 1)); }
void operator delete(void* p) noexcept { Uncount(p); }
void operator delete[](void* p) noexcept { Uncount(p); }
void operator delete(void* p, size_t) noexcept { Uncount(p); }
void operator delete[](void* p, size_t) noexcept { Uncount(p); }

namespace vesk::dump {
namespace {

using test::FaultFileSystem;
using test::HeaderBlock;
using test::QueueFile;
using test::SampleHeader;

constexpr char kPath[] = "/q/s.d.m.x.log";

// Takes its time over every write, as a slow reader of the output does.
class SlowSink final : public Sink {
 public:
  explicit SlowSink(std::chrono::microseconds delay) : delay_(delay) {}
  Error Write(std::string_view data) override {
    std::this_thread::sleep_for(delay_);
    bytes_ += data.size();
    return Error();
  }
  size_t bytes() const { return bytes_; }

 private:
  std::chrono::microseconds delay_;
  size_t bytes_ = 0;
};

TEST(PipelineMemoryTest, ThePeakStaysWithinTheBound) {
  std::vector<std::string> events;
  for (int i = 0; i < 2000; ++i) {
    events.push_back(i % 3 == 0 ? "" : R"({"n":)" + std::to_string(i) + R"(,"t":["a","b"]})");
  }
  // Large frames one after another, more than the budget lets in at once:
  // the budget, not the workers, bounds the frames in flight. Objects of a
  // member every five bytes, whose outline is the densest there is.
  // Large enough that the parts of a renderer's scratch that their keys
  // leave unused (the key table's) are less than a slot's rooms.
  std::vector<std::string> many_large = events;
  std::string dense = "{\"\":0";
  while (dense.size() < (3 << 20)) dense += ",\"\":0";
  dense += "}";
  for (size_t i = 100; i < many_large.size(); i += 150) many_large[i] = dense;
  // Dense frames among small ones, larger than a slot's input room.
  std::vector<std::string> mixed = events;
  for (size_t i = 0; i < mixed.size(); i += 400) mixed[i] = dense;
  // The terms each run fills (bounds.h): the formula less any of them is
  // below the run's peak. A run fills some terms, and leaves others far
  // from their bound (the events' renderers need little of a large frame's
  // scratch), so each case names the terms it is there to fill; those too
  // small to tell from the allocator's rounding (the reader's room, the
  // pipeline's records, the output buffer) are sizes made as the formula
  // says them, and checked where they are made.
  using Term = size_t (*)(const bounds::Sizes&);
  struct Named {
    const char* name;
    Term term;
  };
  const Named slots{"slots", bounds::Slots};
  const Named renderers{"renderers", bounds::Renderers};
  const Named large_rooms{"large rooms", bounds::LargeRooms};
  const Named large_text{"large rooms' text", bounds::LargeTextRooms};
  const Named reader_large{"the reader's large room", bounds::ReaderLargeRoom};
  const Named one_renderer{"the one thread's renderer", bounds::OneThreadRenderer};
  const struct {
    const char* name;
    std::vector<std::string> payloads;
    size_t max_read;
    int delay_us;
    size_t large_budget;
    int workers;
    std::vector<Named> fills;
    size_t large_text_room = 64 << 10;
  } cases[] = {
      {"one-byte reads, slow output", events, 1, 200, kLargeBudget, 4, {slots, renderers}},
      {"64 KiB reads, slow output", events, 64 << 10, 2000, kLargeBudget, 4, {slots, renderers}},
      {"large and small payloads", mixed, 0, 500, kLargeBudget, 4, {large_rooms}, 4 << 20},
      {"many large payloads, the budget binds",
       many_large,
       0,
       500,
       2 * bounds::LargeCost(dense.size()),
       4,
       {large_rooms, large_text},
       4 << 20},
      {"large and small payloads on one thread",
       mixed,
       0,
       100,
       kLargeBudget,
       0,
       {reader_large, one_renderer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string contents = QueueFile(SampleHeader(), c.payloads);
    FaultFileSystem fs;
    fs.AddFile(kPath, contents);
    fs.Plan(kPath).max_read = c.max_read;
    std::unique_ptr<File> f;
    ASSERT_TRUE(fs.Open(kPath, &f).ok());
    int64_t pos = 0;
    ASSERT_TRUE(
        f->Seek(static_cast<int64_t>(HeaderBlock(SampleHeader()).size()), SEEK_SET, &pos).ok());
    SlowSink sink{std::chrono::microseconds(c.delay_us)};
    constexpr size_t kOutput = 64 << 10;
    const int64_t before = g_live.load();
    g_peak = before;
    ListingResult r;
    {
      Output out(sink, kOutput);
      ListingOptions opts;
      opts.tuning.parallel_after = c.workers > 0 ? 0 : -1;
      opts.tuning.workers = c.workers;
      opts.cpus = 8;
      opts.tuning.pipeline.input_room = 16 << 10;
      opts.tuning.pipeline.slot_frames = 64;
      opts.tuning.pipeline.text_room = 16 << 10;
      opts.tuning.pipeline.large_text_room = c.large_text_room;
      opts.tuning.pipeline.large_budget = c.large_budget;
      r = ListFrames(*f, opts, out);
      out.Flush();
      EXPECT_TRUE(out.error().ok());

      size_t largest = 0;
      for (const std::string& p : c.payloads) largest = std::max(largest, p.size());
      const size_t bound = Pipeline::MemoryBound(opts.tuning.pipeline, c.workers, largest, kOutput);
      if (c.large_budget != kLargeBudget) {
        // The budget binds: the bound is below the one of a large room for
        // each worker, each with a frame.
        PipelineTuning unbound = opts.tuning.pipeline;
        unbound.large_budget = 4 * bounds::LargeCost(largest);
        EXPECT_LT(bound, Pipeline::MemoryBound(unbound, 4, largest, kOutput));
      }
      const size_t peak = static_cast<size_t>(g_peak.load() - before);
      EXPECT_LE(peak, bound) << "peak " << peak << " of " << bound;
      const bounds::Sizes sizes{.input_room = opts.tuning.pipeline.input_room,
                                .text_room = opts.tuning.pipeline.text_room,
                                .large_text_room = opts.tuning.pipeline.large_text_room,
                                .large_budget = c.large_budget,
                                .workers = c.workers,
                                .largest_payload = largest,
                                .output = kOutput};
      ASSERT_EQ(bound, bounds::Run(sizes));
      for (const Named& t : c.fills) {
        EXPECT_GT(peak, bound - t.term(sizes))
            << "without " << t.name << " (" << t.term(sizes) << "), the bound " << bound
            << " would still hold the peak " << peak;
      }
    }
    EXPECT_EQ(r.count, static_cast<int64_t>(c.payloads.size()));
  }
}

}  // namespace
}  // namespace vesk::dump
