// The outline reader's bounds: the kids of a range at a depth its stack of
// open containers can't hold are refused, and the densest payloads, whose
// members own the fewest bytes, fit the buffer OutlineBytes gives them.

#include "vesk/cmd/vesk-dump/json/outline_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::dump::json {
namespace {

std::string Repeat(std::string_view s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

TEST(OutlineReaderTest, KidsOnlyWithinTheStack) {
  const std::string payload = "[1,2]";
  const char* const kids = payload.data() + 1;
  const char* const end = payload.data() + 4;
  const struct {
    size_t depth;
    bool want;
  } cases[] = {
      {0, false}, {1, true}, {kMaxDepth - 1, true}, {kMaxDepth, false}, {kMaxDepth + 100, false}};
  OutlineReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    Outline outline;
    EXPECT_EQ(reader.ReadKids(payload, kids, end, c.depth, false, &outline), c.want);
  }
}

TEST(OutlineReaderTest, DensestPayloadsFitTheirBuffer) {
  // Members of five bytes, pending in many open objects at once; one-member
  // objects opened and closed; objects whose lists are sorted in place.
  const std::string many = Repeat("{\"\":0,\"\":0,\"\":0,\"\":", 2000) + "0" + Repeat("}", 2000);
  const std::string nested = Repeat("{\"\":", kMaxDepth - 1) + "{}" + Repeat("}", kMaxDepth - 1);
  const std::string unsorted = "[" + Repeat("{\"b\":0,\"a\":0},", 20000) + "{}]";
  const std::string large = "{" + Repeat("\"\":0,", 100000) + "\"\":0}";
  for (const std::string* payload : {&many, &nested, &unsorted, &large}) {
    SCOPED_TRACE(payload->substr(0, 20));
    OutlineReader reader;
    Outline outline;
    ASSERT_TRUE(
        reader.Read(*payload, payload->data(), payload->data() + payload->size(), &outline));
    EXPECT_LE(outline.word_count * 4, OutlineBytes(payload->size()));
  }
}

}  // namespace
}  // namespace vesk::dump::json
