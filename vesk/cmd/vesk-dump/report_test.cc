#include "vesk/cmd/vesk-dump/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "vesk/cmd/vesk-dump/json/renderer.h"

namespace vesk::dump {
namespace {

// The longest block line, in buffers smaller than it, the 64 bytes that
// rendering needs among them: each grows to take the line whole.
TEST(AppendBlockTest, TheLongestBlockLineInAnyBuffer) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  const std::string line =
      "#-9223372036854775808 offset=-9223372036854775808 length=18446744073709551615\n";
  ASSERT_EQ(line.size(), kMaxBlockLine);
  JsonRenderer renderer;
  for (const size_t capacity :
       {size_t{1}, size_t{64}, kMaxBlockLine - 1, kMaxBlockLine, size_t{4096}}) {
    SCOPED_TRACE(capacity);
    StringSink sink;
    Output out(sink, capacity);
    out.Append("x");
    EXPECT_TRUE(AppendBlock(out, renderer, true, kMin, kMin, kMax, "{\"a\":[1]}"));
    EXPECT_FALSE(AppendBlock(out, renderer, true, 2, 100, 11, "hello"));
    out.Flush();
    EXPECT_EQ(sink.data(),
              "x" + line + "{\n  \"a\": [\n    1\n  ]\n}\n#2 offset=100 length=11\nhello\n");
    EXPECT_GE(out.capacity(), capacity);
  }
}

}  // namespace
}  // namespace vesk::dump
