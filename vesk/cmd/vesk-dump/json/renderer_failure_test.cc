// A renderer that runs out of memory in the middle of a payload renders the
// next payloads as a fresh one does. Its own program, since it replaces the
// global operator new: every allocation can be made to fail, one at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vesk/cmd/vesk-dump/json/renderer.h"

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_allocations_left{-1};
std::atomic<long> g_failures{0};

void* Allocate(std::size_t n) {
  if (g_allocations_left.load(std::memory_order_relaxed) >= 0 &&
      g_allocations_left.fetch_sub(1, std::memory_order_relaxed) == 0) {
    g_failures.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form but the aligned ones, and the matching deletes, so that the
// pairs stay malloc and free (a sanitizer checks they match).
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vesk::dump {
namespace {

// Payloads that take each path on which the renderer's scratch grows: the
// outline and the reader's stack, sorting, a large object's key table, the
// writer's frames, and scratch given back after a large payload.
std::vector<std::string> Payloads() {
  std::vector<std::string> p;
  p.push_back(R"({"b":[1,2.50,true,null],"a":"x"})");  // read from the small copy
  std::string sorted = "{";
  for (int i = 40; i > 0; --i) {
    sorted += (i < 40 ? "," : "") + std::string("\"key") + std::to_string(i * 7919 % 101) +
              "\":\"caf\\u00e9 \\n" + std::to_string(i) + "\"";
  }
  p.push_back(sorted + "}");
  std::string hashed = "{";
  for (int i = 0; i < 3000; ++i) {
    hashed += (i > 0 ? "," : "") + std::string("\"k") + std::to_string(i % 1700) + "\":[" +
              std::to_string(i) + ",{\"e\\t\":1.0e2}]";
  }
  p.push_back(hashed + "}");
  p.push_back(std::string(600, '[') + std::string(600, ']'));
  std::string escaped = "[\"";
  for (int i = 0; i < 20000; ++i) escaped += "\\u00e9<\\ud83d\\ude00\\\"";
  p.push_back(escaped + "\",\"\xff\"]");
  std::string large = "[";
  for (int i = 0; i < 40000; ++i) large += std::to_string(i) + ".25,";
  p.push_back(large + "{}]");
  return p;
}

// The rendering through a small buffer, so that the sink grows during the
// rendering too.
std::string Render(JsonRenderer& renderer, const std::string& payload) {
  StringSink sink;
  Output out(sink, 4096);
  EXPECT_TRUE(renderer.Render(payload, out));
  out.Flush();
  return sink.data();
}

TEST(RendererFailureTest, AFailedAllocationLeavesTheRendererWhole) {
  const std::vector<std::string> payloads = Payloads();
  std::vector<std::string> want;
  for (const std::string& p : payloads) {
    JsonRenderer fresh;
    want.push_back(Render(fresh, p));
  }
  // For each payload, each of the allocations its rendering makes fails in
  // turn, in a renderer that has rendered a small payload before (so its
  // scratch is not empty); that renderer then renders every payload.
  for (size_t target = 0; target < payloads.size(); ++target) {
    long failed_at = 0;
    for (long n = 0;; ++n) {
      JsonRenderer renderer;
      ASSERT_EQ(Render(renderer, payloads[0]), want[0]);
      StringSink sink;
      Output out(sink, 4096);
      const long failures = g_failures.load();
      g_allocations_left = n;
      try {
        renderer.Render(payloads[target], out);
        out.Flush();
      } catch (const std::bad_alloc&) {
      }
      g_allocations_left = -1;
      if (g_failures.load() == failures) break;  // every allocation has failed once
      failed_at = n + 1;
      for (size_t k = 0; k < payloads.size(); ++k) {
        ASSERT_EQ(Render(renderer, payloads[k]), want[k])
            << "payload " << k << " after allocation " << n + 1 << " failed in payload " << target;
      }
    }
    EXPECT_GT(failed_at, 0) << "payload " << target << " allocates";
  }
}

// Counts what it is given, allocating nothing.
class CountingSink final : public Sink {
 public:
  Error Write(std::string_view data) override {
    bytes += data.size();
    return Error();
  }
  size_t bytes = 0;
};

// A rendering that fails to allocate fails before its first byte: what
// comes after that allocates nothing but in the sink, so a block is never
// cut short by the renderer.
TEST(RendererFailureTest, AFailedAllocationComesBeforeTheFirstByte) {
  for (const std::string& payload : Payloads()) {
    for (long n = 0;; ++n) {
      JsonRenderer renderer;
      CountingSink sink;
      Output out(sink, 64);  // the smallest: the rendering drains often
      const long failures = g_failures.load();
      g_allocations_left = n;
      try {
        renderer.Render(payload, out);
      } catch (const std::bad_alloc&) {
        EXPECT_EQ(sink.bytes + out.buffered(), 0u)
            << "allocation " << n + 1 << " of " << payload.substr(0, 40);
      }
      g_allocations_left = -1;
      if (g_failures.load() == failures) break;
    }
  }
}

}  // namespace
}  // namespace vesk::dump
