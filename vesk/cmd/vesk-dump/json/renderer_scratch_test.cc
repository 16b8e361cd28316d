// The renderer's scratch: within its formula after payloads built to make it
// hold the most, and kept from payload to payload without changing what
// any of them renders.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vesk/cmd/vesk-dump/json/renderer.h"

namespace vesk::dump {
namespace {

constexpr size_t kSize = 2 << 20;

// `open`, as many `unit`s as fit in kSize bytes with `last` and `close`.
std::string Fill(std::string_view open, std::string_view unit, std::string_view last,
                 std::string_view close) {
  std::string s(open);
  while (s.size() + unit.size() + last.size() + close.size() <= kSize) s += unit;
  return s + std::string(last) + std::string(close);
}

struct Shape {
  const char* name;
  std::string payload;
};

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes = {
      {"zeros", Fill("[", "0,", "0", "]")},
      {"empty arrays", Fill("[", "[],", "[]", "]")},
      {"empty objects", Fill("[", "{},", "{}", "]")},
      {"one-byte strings", Fill("[", "\"a\",", "\"a\"", "]")},
      {"one-member objects", Fill("[", "{\"\":0},", "{}", "]")},
      {"two members out of order", Fill("[", "{\"b\":0,\"a\":0},", "{}", "]")},
      {"one key repeated", Fill("{", "\"\":0,", "\"\":0", "}")},
      {"two keys alternating", Fill("{", "\"\":0,\"a\":0,", "\"\":0", "}")},
      {"escapes", Fill("[\"", "\\u00e9\\n<\\ud83d\\ude00\xff", "", "\"]")},
      {"nested objects", Fill("[", "{\"a\":{\"b\":{\"c\":{}}}},", "{}", "]")},
  };
  std::mt19937 rng(5);
  std::string distinct = "{";
  while (distinct.size() < kSize) distinct += "\"" + std::to_string(rng() % 10000000) + "\":0,";
  shapes.push_back({"distinct keys", distinct + "\"\":0}"});
  std::string repeated = "{";
  for (int i = 0; repeated.size() < kSize; ++i)
    repeated += "\"k" + std::to_string(i % 5000) + "\":[1],";
  shapes.push_back({"repeated keys", repeated + "\"\":0}"});
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "{\"a\":[";
  deep += "\"x\\u0041\"";
  for (int i = 0; i < 5000; ++i) deep += "]}";
  shapes.push_back({"10000 deep", deep});
  return shapes;
}

std::string Render(JsonRenderer& renderer, std::string_view payload) {
  StringSink sink;
  Output out(sink);
  EXPECT_TRUE(renderer.Render(payload, out));
  out.Flush();
  return sink.data();
}

// Within the formula of the payload's size, and of its own bytes, which the
// reader reserves (a debug build also checks every member against it as it
// is read).
TEST(RendererScratchTest, WithinTheFormulaAfterEachShape) {
  for (const Shape& s : Shapes()) {
    SCOPED_TRACE(s.name);
    JsonRenderer renderer;
    const std::string text = Render(renderer, s.payload);
    EXPECT_LE(renderer.scratch_bytes(), JsonScratchBytesFor(s.payload));
    EXPECT_LE(JsonScratchBytesFor(s.payload), JsonScratchBytes(s.payload.size()));
    // Measured first, the rendering takes the measure: the same text, within it.
    JsonRenderer measured;
    const size_t need = measured.ScratchFor(s.payload);
    EXPECT_EQ(need, kRendererOwnBytes + JsonScratchBytesFor(s.payload));
    EXPECT_TRUE(Render(measured, s.payload) == text);
    EXPECT_LE(kRendererOwnBytes + measured.scratch_bytes(), need);
  }
  EXPECT_EQ(JsonRenderer().ScratchFor("not JSON"), 0u);
  // Few members: the outline is a small part of the payload's formula.
  const std::string zeros = Fill("[", "0,", "0", "]");
  EXPECT_LT(JsonScratchBytesFor(zeros) - JsonScratchBytesFor(""), kSize / 100);
  // A payload cut short after a key: read up to there, and refused.
  JsonRenderer renderer;
  StringSink sink;
  Output out(sink);
  EXPECT_FALSE(renderer.Render(Fill("{", "\"\":0,", "\"\"", ""), out));
  EXPECT_FALSE(renderer.Render(Fill("[", "{\"a\":0},", "{\"a\"", ""), out));
}

TEST(RendererScratchTest, KeptFromPayloadToPayloadWithTheSameOutput) {
  const std::vector<Shape> shapes = Shapes();
  std::vector<std::string> want;
  size_t largest = 0;
  for (const Shape& s : shapes) {
    JsonRenderer fresh;
    want.push_back(Render(fresh, s.payload));
    largest = std::max(largest, s.payload.size());
  }
  JsonRenderer renderer;
  size_t kept = 0;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < shapes.size(); ++i) {
      // Forward, then backward: each shape after every other.
      const size_t k = round == 0 ? i : shapes.size() - 1 - i;
      SCOPED_TRACE(shapes[k].name);
      EXPECT_EQ(Render(renderer, shapes[k].payload), want[k]);
      EXPECT_LE(renderer.scratch_bytes(), JsonScratchBytes(largest));
    }
    // What the first round made is what the second uses.
    if (round == 0) kept = renderer.scratch_bytes();
  }
  EXPECT_EQ(renderer.scratch_bytes(), kept);
}

}  // namespace
}  // namespace vesk::dump
