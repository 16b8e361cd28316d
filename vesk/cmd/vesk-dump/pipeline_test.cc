// The pipeline's memory, counted by a global allocator that this test
// program replaces: whatever the speed of the file and of the reader of the
// output, the live heap stays within the run's formula (bounds.h).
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
  std::vector<std::string> mixed = events;
  for (size_t i = 0; i < mixed.size(); i += 400) {
    mixed[i] = "[" + std::string(300000, '1') + "]";  // larger than a slot's input
  }
  // Large frames one after another, more than the budget lets in at once:
  // the budget, not the workers, bounds the frames in flight.
  std::vector<std::string> many_large = events;
  for (size_t i = 100; i < many_large.size(); i += 50) {
    many_large[i] = "[\"" + std::string(299996, 'a') + "\"]";
  }
  const struct {
    const char* name;
    std::vector<std::string> payloads;
    size_t max_read;
    int delay_us;
    size_t large_budget;
    int workers = 4;
  } cases[] = {
      {"one-byte reads, slow output", events, 1, 200, kLargeBudget},
      {"64 KiB reads, slow output", events, 64 << 10, 2000, kLargeBudget},
      {"large and small payloads", mixed, 0, 500, kLargeBudget},
      {"many large payloads, the budget binds", many_large, 0, 500, 2 * bounds::LargeCost(300000)},
      {"large and small payloads on one thread", mixed, 0, 100, kLargeBudget, 0},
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
      opts.tuning.pipeline.input_room = 16 << 10;
      opts.tuning.pipeline.slot_frames = 64;
      opts.tuning.pipeline.text_room = 16 << 10;
      opts.tuning.pipeline.large_text_room = 64 << 10;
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
      const int64_t peak = g_peak.load() - before;
      EXPECT_LE(static_cast<size_t>(peak), bound) << "peak " << peak << " of " << bound;
    }
    EXPECT_EQ(r.count, static_cast<int64_t>(c.payloads.size()));
  }
}

}  // namespace
}  // namespace vesk::dump
