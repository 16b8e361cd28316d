// The rendering streams: its output may be far larger than the memory the
// renderer uses. Kept apart from the other renderer tests so that the peak
// memory this process reaches comes from this test alone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "vesk/cmd/vesk-dump/json/renderer.h"

namespace vesk::dump {
namespace {

// 64-bit FNV-1a.
class Fnv {
 public:
  void Add(std::string_view s) {
    for (unsigned char c : s) h_ = (h_ ^ c) * 1099511628211ull;
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 14695981039346656037ull;
};

// Keeps only the length, the hash and the write sizes of what it is given.
class HashSink final : public Sink {
 public:
  Error Write(std::string_view data) override {
    hash_.Add(data);
    bytes_ += data.size();
    ++writes_;
    largest_write_ = std::max(largest_write_, data.size());
    return Error();
  }
  Fnv hash_;
  uint64_t bytes_ = 0;
  size_t writes_ = 0;
  size_t largest_write_ = 0;
};

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Hashes, piece by piece, the expected rendering of an array holding `copies`
// values that are each `levels` nested arrays.
Fnv ExpectedHash(size_t copies, size_t levels, uint64_t* length) {
  const std::string spaces(2 * (levels + 1), ' ');
  Fnv hash;
  std::string chunk;
  *length = 0;
  auto put = [&](std::string_view s) {
    chunk.append(s);
    if (chunk.size() >= 1 << 16) {
      hash.Add(chunk);
      *length += chunk.size();
      chunk.clear();
    }
  };
  auto indent = [&](size_t depth) { put(std::string_view(spaces).substr(0, 2 * depth)); };
  put("[");
  for (size_t c = 0; c < copies; ++c) {
    put(c == 0 ? "\n" : ",\n");
    indent(1);
    for (size_t d = 1; d < levels; ++d) {
      put("[\n");
      indent(d + 1);
    }
    put("[]");
    for (size_t d = levels - 1; d >= 1; --d) {
      put("\n");
      indent(d);
      put("]");
    }
  }
  put("\n]");
  hash.Add(chunk);
  *length += chunk.size();
  return hash;
}

TEST(PrettyJsonStreamTest, OutputFarLargerThanMemoryStreams) {
  // Two values of 9999 nested arrays in one array: 10000 levels, 40 KB of
  // payload, 400 MB of rendering.
  constexpr size_t kCopies = 2;
  constexpr size_t kLevels = 9999;
  const std::string nested = std::string(kLevels, '[') + std::string(kLevels, ']');
  std::string payload = "[" + nested;
  for (size_t c = 1; c < kCopies; ++c) payload += "," + nested;
  payload += "]";

  const long before_kib = PeakRssKiB();
  HashSink sink;
  {
    Output out(sink);
    JsonRenderer renderer;
    ASSERT_TRUE(renderer.Render(payload, out));
    out.Flush();
  }
  const long growth_kib = PeakRssKiB() - before_kib;

  // Each value at depth 1 with m levels: "[]" plus, for each of its m-1
  // non-empty levels at depth b+d, "[", "\n", 2(b+d+1) spaces, "\n", 2(b+d)
  // spaces and "]".
  const uint64_t m = kLevels, b = 1;
  const uint64_t value_length = 2 + (m - 1) * (6 + 4 * b) + 2 * (m - 1) * (m - 2);
  // Around the values: "[", a line feed and two spaces before each, commas
  // between them, a line feed and "]".
  const uint64_t length = 1 + kCopies * (3 + value_length) + (kCopies - 1) + 2;
  EXPECT_EQ(sink.bytes_, length);
  uint64_t generated_length;
  const Fnv expected = ExpectedHash(kCopies, kLevels, &generated_length);
  EXPECT_EQ(generated_length, length);
  EXPECT_EQ(sink.hash_.value(), expected.value());

  EXPECT_GT(sink.writes_, 100u);
  EXPECT_LE(sink.largest_write_, Output::kDefaultCapacity);
  EXPECT_LT(growth_kib, 32 * 1024) << "peak memory grew by " << growth_kib << " KiB";
}

}  // namespace
}  // namespace vesk::dump
