// The outline reader's bounds: the densest payloads, whose members own the
// fewest bytes, fit the buffer their own bytes give them (OutlineBytesFor,
// at most OutlineBytes of their size).

#include "vesk/cmd/vesk-dump/json/outline_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/cmd/vesk-dump/json/outline_size.h"

namespace vesk::dump::json {
namespace {

std::string Repeat(std::string_view s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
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
    EXPECT_LE(outline.word_count * 4, OutlineBytesFor(*payload));
    EXPECT_LE(OutlineBytesFor(*payload), OutlineBytes(payload->size()));
  }
}

}  // namespace
}  // namespace vesk::dump::json
