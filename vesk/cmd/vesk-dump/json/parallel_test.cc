// The parallel path against the one-thread path, which is the reference:
// the same text, the same refusals, on payloads cut into many small ranges
// and index chunks, with and without helper threads.
#include "vesk/cmd/vesk-dump/json/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vesk/cmd/vesk-dump/json/decode.h"
#include "vesk/cmd/vesk-dump/json/merge.h"
#include "vesk/cmd/vesk-dump/json/outline_writer.h"
#include "vesk/cmd/vesk-dump/json/range_reader.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/threads/pool.h"

namespace vesk::dump {
namespace {

struct Rendered {
  bool ok;
  std::string text;
  bool operator==(const Rendered&) const = default;
};

Rendered RenderWith(std::string_view payload, threads::Helpers* helpers,
                    std::optional<json::ParallelTuning> tuning, size_t capacity = 1 << 16) {
  StringSink sink;
  Output out(sink, capacity);
  JsonRenderer r;
  if (tuning) r.SetParallel(helpers, *tuning);
  Rendered res;
  res.ok = r.Render(payload, out);
  out.Flush();
  res.text = sink.data();
  return res;
}

const json::ParallelTuning kFine{.from = 0, .range = 1, .chunk = 64};

// Renders on both paths and compares; returns the parallel path's result.
json::ParallelResult Compare(std::string_view payload, threads::Helpers* helpers,
                             const json::ParallelTuning& t = kFine, size_t capacity = 1 << 16) {
  const Rendered serial = RenderWith(payload, nullptr, std::nullopt, capacity);
  const Rendered parallel = RenderWith(payload, helpers, t, capacity);
  EXPECT_EQ(serial.ok, parallel.ok) << payload.substr(0, 200);
  EXPECT_TRUE(serial.text == parallel.text) << payload.substr(0, 200);
  StringSink sink;
  Output out(sink);
  const char* p = payload.data();
  while (p < payload.data() + payload.size() && *p != '[' && *p != '{') ++p;
  if (p == payload.data() + payload.size()) return json::ParallelResult::kSerial;
  return json::RenderParallel(payload, p, out, helpers, t);
}

std::string Repeat(std::string_view s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

struct Case {
  std::string payload;
  json::ParallelResult path;
};

std::vector<Case> Cases() {
  using R = json::ParallelResult;
  return {
      {"[1,2,3]", R::kRendered},
      {"\xEF\xBB\xBF \n[1, 2.50, 3e2, -0, 1e400]\n ", R::kNotJson},
      {"[1.5, 2.25, 12345678901234567, 0.1]", R::kRendered},
      {"{\"b\":1,\"a\":2,\"b\":3,\"c\":{\"x\":1,\"x\":2},\"a\":[4]}", R::kRendered},
      {"{\"\":0," + Repeat("\"\":1,", 50) + "\"\":2}", R::kRendered},
      {"{\"k\\u0061\":1,\"ka\":2,\"k\\\"\":3}", R::kRendered},
      // Keys equal only decoded, across ranges, and keys that share their
      // first eight bytes.
      {"{\"\xff\":1,\"\\ufffd\":2,\"\xef\xbf\xbd\":3,\"a\":0,\"\xff\":4,\"\\u00e9\":5,\"\xc3\xa9\":"
       "6}",
       R::kRendered},
      {"{\"abcdefgh\\u0069\":1,\"abcdefghi\":2,\"abcdefgh\":3,\"abcdefghij\":4,\"abcdefgh\\\\\":5}",
       R::kRendered},
      // Strings that hold what the index looks for, escaped quotes and
      // backslashes, across many 64-byte chunks.
      {"[\"" + Repeat("a,[]{}\\\"", 40) + "\", \"" + Repeat("\\\\", 70) + "\", \"\\\\\\\"x\", 1]",
       R::kRendered},
      {"[" + Repeat("\"" + Repeat("\\\\", 33) + "\",", 20) + "0]", R::kRendered},
      // Children split into ranges of their own: an object root with a
      // repeated split key, an array root.
      {"{\"meta\":{\"a\":1},\"data\":[" + Repeat("{\"id\":1,\"v\":[1,2]},", 30) + "3],\"data\":[" +
           Repeat("4,", 30) + "5],\"next\":null}",
       R::kRendered},
      {"[{" + Repeat("\"k\":1,\"j\":[2],", 30) + "\"z\":0}, [" + Repeat("[1,{}],", 30) + "[]]]",
       R::kRendered},
      {"{ \"a\" : [ 1 , 2 , 3 ] , \"b\" : { \"y\" : 1 , \"x\" : 2 , \"y\" : 3 } }", R::kRendered},
      // Not JSON, in one range or between them.
      {"[1, ,2]", R::kNotJson},
      {"[1,2,]", R::kNotJson},
      {"[,1,2]", R::kNotJson},
      {"[1,2,3}", R::kSerial},
      {"[1,2,3] x", R::kSerial},
      {"[1,2,[3,4,5] x]", R::kNotJson},
      {"{\"a\":1,\"b\" 2}", R::kNotJson},
      {"{\"a\":1,\"b\":2,3}", R::kNotJson},
      {"{\"a\":1,\"b\",\"c\":[1,2,3,4,5,6,7,8,9,10]}", R::kNotJson},
      {"{\"a\":[1,2,3,4,5,6,7,8,9,10],\"b\"}", R::kNotJson},
      {"{\"a\" x:[1,2,3,4,5,6,7,8,9,10],\"b\":1}", R::kNotJson},
      // A key range that reads as a member only with the 0 put after it.
      {"{\"a\":1{\"t\":[],\"n\":\"x\",\"k\":[1,2.50,-0,1e21],\"z\":true,\"\":1}}", R::kNotJson},
      {"{\"a\":-{\"t\":[],\"n\":\"x\",\"k\":[1,2.50,-0,1e21],\"z\":true,\"\":1}}", R::kNotJson},
      {"{\"a\": {\"t\":[],\"n\":\"x\",\"k\":[1,2.50,-0,1e21],\"z\":true,\"\":1}}", R::kRendered},
      {"[\"a\xff\", \"b\\ud800\", \"\\u0000\"]", R::kRendered},
      {"[\"a\x01\", 1]", R::kNotJson},
      {"[1,2,\"unterminated]", R::kSerial},
      {"[1,\\\"2\", 3]", R::kSerial},
      {"[[1,2],[3,4]]", R::kRendered},
      {"[ ]", R::kSerial},
      {"{\"only\":[1,2,3]}", R::kRendered},
  };
}

TEST(ParallelRender, SameAsOneThreadAlone) {
  for (const Case& c : Cases())
    EXPECT_EQ(Compare(c.payload, nullptr), c.path) << c.payload.substr(0, 80);
}

TEST(ParallelRender, SameAsOneThreadWithHelpers) {
  threads::Pool helpers(3);
  helpers.Start(3);
  for (const Case& c : Cases())
    EXPECT_EQ(Compare(c.payload, &helpers), c.path) << c.payload.substr(0, 80);
}

// The depth limit counts the same levels in a range: the root and 9999
// levels in it render, one more does not.
TEST(ParallelRender, DepthLimit) {
  threads::Pool helpers(2);
  helpers.Start(2);
  const std::string limit = Repeat("[", 9999) + "1" + Repeat("]", 9999);
  const std::string over = "[" + limit + "]";
  using R = json::ParallelResult;
  EXPECT_EQ(Compare("[" + limit + ",0]", &helpers), R::kRendered);
  EXPECT_EQ(Compare("[" + over + ",0]", &helpers), R::kNotJson);
  EXPECT_EQ(Compare("{\"b\":" + over + ",\"a\":0}", &helpers), R::kNotJson);
  EXPECT_EQ(Compare("{\"b\":[" + over + ",0],\"a\":0}", &helpers), R::kNotJson);
}

// Writing streams through a buffer much smaller than the rendering, the
// helpers' parts through their rooms.
TEST(ParallelRender, StreamsThroughSmallBuffers) {
  threads::Pool helpers(4);
  helpers.Start(4);
  std::string big = "{\"z\":[";
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007) + ".5,";
  big += "0],\"a\":{";
  for (int i = 0; i < 5000; ++i) big += "\"k" + std::to_string(i % 3000) + "\":[\"v\\n\"],";
  big += "\"end\":" + Repeat("[", 300) + Repeat("]", 300) + "}}";
  const json::ParallelTuning t{.from = 0, .range = 4096, .chunk = 1024};
  EXPECT_EQ(Compare(big, &helpers, t, 64), json::ParallelResult::kRendered);
  EXPECT_EQ(Compare(big, &helpers, t), json::ParallelResult::kRendered);
}

// A part's writing that throws, on the owner or on a helper, ends the
// rendering with that failure on the owner: no wait for a part that nobody
// writes. The renderer stays whole for the next payload.
TEST(ParallelRender, AFailureWhileWritingAPartReachesTheOwner) {
  threads::Pool helpers(3);
  helpers.Start(3);
  const std::string payload = "[" + Repeat("1.5,", 40000) + "0]";
  const std::thread::id owner = std::this_thread::get_id();
  for (const bool on_helper : {false, true}) {
    SCOPED_TRACE(on_helper ? "on a helper" : "on the owner");
    std::atomic<bool> helper_came{false};
    json::ParallelTuning t{.from = 0, .range = 4096, .chunk = 1024};
    t.before_part = [&](size_t p) {
      if (std::this_thread::get_id() != owner) {
        helper_came = true;
        if (on_helper) throw std::runtime_error("part failed");
        return;
      }
      if (!on_helper && p == 0) throw std::runtime_error("part failed");
      // The owner leaves the parts after its first (after which it offers
      // them) to the helpers until one comes.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (on_helper && p > 0 && !helper_came && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    };
    JsonRenderer r;
    r.SetParallel(&helpers, t);
    StringSink sink;
    Output out(sink, 1 << 12);
    EXPECT_THROW(r.Render(payload, out), std::runtime_error);
    EXPECT_EQ(helper_came.load(), on_helper);
    t.before_part = nullptr;
    r.SetParallel(&helpers, t);
    EXPECT_EQ(RenderWith("[2,1]", &helpers, t), RenderWith("[2,1]", nullptr, std::nullopt));
  }
}

// Text many times its payload (deep nesting's indentation) stays on the
// owner, which writes it as fast as it could take it from helpers; other
// text goes from the helpers in rooms of 512 KiB, a hand-over a full room.
TEST(ParallelRender, HandOversPerMiBOfText) {
  threads::Pool helpers(3);
  helpers.Start(3);
  struct Counting final : Sink {
    Error Write(std::string_view data) override {
      bytes += data.size();
      return Error();
    }
    size_t bytes = 0;
  };
  for (const size_t depth : {10, 100, 1000}) {
    SCOPED_TRACE(depth);
    const std::string kid = Repeat("[", depth - 1) + Repeat("]", depth - 1);
    const std::string payload = "[" + Repeat(kid + ",", (256 << 10) / kid.size()) + "0]";
    json::ParallelTuning::Counts counts;
    json::ParallelTuning t{.from = 0, .range = 4096, .chunk = 1024};
    t.counts = &counts;
    Counting sink;
    Output out(sink);
    const char* root = payload.data();
    ASSERT_EQ(json::RenderParallel(payload, root, out, &helpers, t),
              json::ParallelResult::kRendered);
    out.Flush();
    const size_t mib = sink.bytes >> 20;
    EXPECT_GE(sink.bytes, depth * payload.size() / 2);
    if (depth >= 100) {
      EXPECT_EQ(counts.helper_parts, 0u);
      EXPECT_EQ(counts.handovers, 0u);
    } else {
      EXPECT_LE(counts.handovers, 2 * mib + 1);
    }
  }
}

// Random documents and single-byte changes of them.
TEST(ParallelRender, RandomDocumentsAndDamage) {
  threads::Pool helpers(2);
  helpers.Start(2);
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* const atoms[] = {"0",          "-1.5e3",   "true",    "null",
                               "\"a\\\"b\"", "\"\\\\\"", "\"é,]\"", "12345678901234567890",
                               "\"k\""};
  std::function<void(std::string&, int)> value = [&](std::string& s, int depth) {
    const int k = depth > 3 ? 2 : pick(3);
    if (k == 2) {
      s += atoms[pick(9)];
      return;
    }
    const bool obj = k == 1;
    s += obj ? '{' : '[';
    for (int i = 0, n = pick(6); i < n; ++i) {
      if (i) s += pick(4) ? "," : " , ";
      if (obj) s += "\"" + std::string(1, static_cast<char>('a' + pick(4))) + "\":";
      value(s, depth + 1);
    }
    s += obj ? '}' : ']';
  };
  for (int round = 0; round < 400; ++round) {
    std::string doc;
    doc += pick(2) ? '{' : '[';
    const bool obj = doc[0] == '{';
    for (int i = 0, n = 2 + pick(8); i < n; ++i) {
      if (i) doc += ',';
      if (obj) doc += "\"" + std::string(1, static_cast<char>('a' + pick(5))) + "\" :";
      value(doc, 1);
    }
    doc += obj ? '}' : ']';
    Compare(doc, &helpers);
    const char damage[] = {',', ']', '}', '"', '\\', ' ', '[', ':', 'x', '\x01'};
    for (int d = 0; d < 3; ++d) {
      std::string bad = doc;
      bad[static_cast<size_t>(pick(static_cast<int>(bad.size())))] = damage[pick(10)];
      Compare(bad, &helpers);
    }
  }
}

// The kids of range `r`, read into `t`, as the parallel path writes them.
std::string WrittenKids(const char* payload, const json::Range& r, const json::RangeOutline& t) {
  StringSink sink;
  Output out(sink);
  json::OutlineWriter w;
  if (!r.object) {
    w.WriteArrayKids(t.outline, payload + r.begin, payload + r.end, r.depth, true, out);
  } else {
    const uint32_t* const list = t.list();
    for (uint32_t i = 0; i < list[0]; ++i) {
      const uint32_t* const m = list + json::kListHeadWords + i * json::kListMemberWords;
      w.WriteMember(t.outline, payload + m[0], m[1], r.depth, i > 0, out);
    }
  }
  out.Flush();
  return sink.data();
}

// A range is read where it lies, and nothing at or past its end counts:
// whatever marks cut it, it holds whole kids of its container and no more.
// Its kids are written as they are inside the whole, an object's from its
// member list (in key order, the last of equal keys kept, nested objects
// reached through their cursors).
TEST(RangeReader, ReadsKidsWhereTheyLieAndNothingPastTheirEnd) {
  struct {
    const char* payload;
    size_t begin, end, depth;
    bool object, ok;
    const char* text;
  } cases[] = {
      {"[1,2.50,\"x\"]", 1, 11, 1, false, true, "\n  1,\n  2.5,\n  \"x\""},
      {"{\"b\":1,\"a\":[2],\"b\":3}", 1, 20, 1, true, true,
       "\n  \"a\": [\n    2\n  ],\n  \"b\": 3"},
      {"{\"a\":{\"d\":1,\"c\":{\"f\":0,\"e\":1}},\"b\":{\"h\":1,\"g\":2}}", 1, 48, 1, true, true,
       "\n  \"a\": {\n    \"c\": {\n      \"e\": 1,\n      \"f\": 0\n    },\n    \"d\": 1\n  },"
       "\n  \"b\": {\n    \"g\": 2,\n    \"h\": 1\n  }"},
      {"{\"a\":1,\"b\":2}", 1, 12, 1, true, true, "\n  \"a\": 1,\n  \"b\": 2"},  // in order: listed
      {"[[1,2],[3]]", 2, 5, 2, false, true, "\n    1,\n    2"},
      {"[\"a,b\"]", 1, 4, 1, false, false, ""},  // its string ends past its end
      {"[\"a,bcdefghijklmnopq\"]", 1, 4, 1, false, false, ""},
      {"[\"a,b\", 1, 2, 3, 4, 5, 6, 7]", 1, 4, 1, false, false, ""},  // its quote within a load
      {"[1,2]", 1, 5, 1, false, false, ""},                           // 1,2]: closes its container
      {"[1,  ]", 1, 5, 1, false, false, ""},                          // an empty kid
      {"[   ]", 1, 4, 1, false, false, ""},                           // no kid at all
      {"{\"a\":1,\"b\"}", 1, 10, 1, true, false, ""},                 // a key without its value
      {"[12345]", 1, 4, 1, false, true, "\n  123"},                   // a number cut at the end
      {"[truex]", 1, 5, 1, false, true, "\n  true"},
  };
  json::OutlineReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    json::RangeOutline t;
    const json::Range r{c.begin, c.end, c.depth, c.object, false};
    ASSERT_EQ(json::ReadRange(c.payload, r, reader, &t), c.ok);
    if (c.ok) {
      EXPECT_EQ(WrittenKids(c.payload, r, t), c.text);
    }
  }
}

// A key range is a key and its colon, whitespace around them, and nothing
// more: not a value after the colon, nor half of a key.
TEST(RangeReader, KeyRangeIsAKeyAndItsColonAlone) {
  const struct {
    std::string_view bytes;
    bool ok;
  } cases[] = {
      {"\"k\":", true},      {" \"k\" :\n ", true}, {"\"a\\u0041\":", true}, {"\"k\":1", false},
      {"\"k\"", false},      {"k:", false},         {"\"k\"::", false},      {"\"k\":\"", false},
      {"\"k\x01\":", false}, {"", false},
  };
  json::OutlineReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string payload = "{" + std::string(c.bytes) + "[]}";
    json::RangeOutline t;
    const json::Range r{1, 1 + c.bytes.size(), 1, true, true};
    ASSERT_EQ(json::ReadRange(payload, r, reader, &t), c.ok);
    if (c.ok) {
      EXPECT_EQ(*t.key, '"');
    }
  }
}

// Keys spelled one after another in one buffer, each in its quotes, and
// member lists of them: what the merge is given.
class SpelledKeys {
 public:
  // Keys are their spellings between the quotes.
  explicit SpelledKeys(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      at_.push_back(static_cast<uint32_t>(buf_.size()));
      buf_ += "\"" + k + "\"";
    }
  }
  // The offset of key i's opening quote.
  uint32_t at(size_t i) const { return at_[i]; }
  std::string_view payload() const { return buf_; }
  // The order of keys i and j, decoded.
  bool Less(size_t i, size_t j) const { return Compare(i, j) < 0; }
  int Compare(size_t i, size_t j) const {
    const char* const end = buf_.data() + buf_.size();
    return json::CompareKeys({buf_.data() + at_[i] + 1, true}, {buf_.data() + at_[j] + 1, true},
                             end);
  }
  static std::string Spelling(const json::MemberRef& m) {
    return std::string(m.key + 1, std::strchr(m.key + 1, '"'));
  }

 private:
  std::string buf_;
  std::vector<uint32_t> at_;
};

// Keys compare by their decoded bytes, as the reader sorts them: an escape
// of a letter is that letter, a broken byte U+FFFD.
TEST(MergeMembers, LastListWinsAndOrderIsDecoded) {
  using json::MemberRef;
  const SpelledKeys k({"a", "b", "\xff", "", "b", "\\u0061", "c", "\\u00ff"});
  // Pairs: a key's offset, its node.
  const std::vector<uint32_t> a = {k.at(0), 1, k.at(1), 2, k.at(2), 3};
  const std::vector<uint32_t> b = {k.at(3), 1, k.at(4), 2, k.at(7), 3};
  const std::vector<uint32_t> c = {k.at(5), 1, k.at(6), 2};
  const std::vector<json::MemberList> lists = {
      {a.data(), 3, 0}, {b.data(), 3, 1}, {c.data(), 2, 2}};
  std::vector<MemberRef> out;
  json::MergeMembers(lists, k.payload(), &out);
  std::string got;
  for (const MemberRef& m : out)
    got += "[" + SpelledKeys::Spelling(m) + "]" + std::to_string(m.source) + "." +
           std::to_string(m.node) + " ";
  EXPECT_EQ(got, "[]1.1 [\\u0061]2.1 [b]1.2 [c]2.2 [\\u00ff]1.3 [\xff]0.3 ");
}

// Merged in parts by key, on helpers or not, the lists merge as they do
// whole: keys repeated within and across the intervals, and lists far
// apart in size.
TEST(MergeMembers, InPartsAsWhole) {
  using json::MemberRef;
  std::mt19937 rng(11);
  std::vector<std::string> keys;
  for (int i = 0; i < 30000; ++i) keys.push_back("k" + std::to_string(rng() % 20000));
  keys.push_back("\xff\\u0000");
  const SpelledKeys spelled(keys);
  std::vector<std::vector<size_t>> members(9);  // key indices
  for (size_t i = 0; i < keys.size(); ++i) members[i % 7 == 0 ? 8 : rng() % 8].push_back(i);
  std::vector<std::vector<uint32_t>> pairs(members.size());
  std::vector<json::MemberList> lists;
  for (size_t l = 0; l < members.size(); ++l) {
    std::vector<size_t>& m = members[l];
    std::stable_sort(m.begin(), m.end(), [&](size_t a, size_t b) { return spelled.Less(a, b); });
    m.erase(std::unique(m.begin(), m.end(),
                        [&](size_t a, size_t b) { return spelled.Compare(a, b) == 0; }),
            m.end());
    for (size_t i : m) {
      pairs[l].push_back(spelled.at(i));
      pairs[l].push_back(static_cast<uint32_t>(i));
    }
    lists.push_back({pairs[l].data(), static_cast<uint32_t>(m.size()), static_cast<uint32_t>(l)});
  }
  auto text = [](const std::vector<MemberRef>& v) {
    std::string s;
    for (const MemberRef& m : v)
      s += SpelledKeys::Spelling(m) + "/" + std::to_string(m.source) + "." +
           std::to_string(m.node) + " ";
    return s;
  };
  std::vector<MemberRef> whole;
  json::MergeMembers(lists, spelled.payload(), &whole);
  threads::Pool helpers(3);
  helpers.Start(3);
  for (size_t parts : {1, 2, 5, 64}) {
    std::vector<MemberRef> alone, helped;
    json::MergeMembers(lists, spelled.payload(), parts, nullptr, &alone);
    json::MergeMembers(lists, spelled.payload(), parts, &helpers, &helped);
    EXPECT_EQ(text(alone), text(whole)) << parts << " parts";
    EXPECT_EQ(text(helped), text(whole)) << parts << " parts";
  }
}

}  // namespace
}  // namespace vesk::dump
