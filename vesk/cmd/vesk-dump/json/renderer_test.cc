#include "vesk/cmd/vesk-dump/json/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/colliding_keys.h"
#include "vesk/cmd/vesk-dump/json/number.h"

namespace vesk::dump {
namespace {

#define FFFD "\xEF\xBF\xBD"

std::optional<std::string> Pretty(std::string_view payload) {
  std::string text;
  if (!prettyJSON(payload, &text)) {
    EXPECT_EQ(text, "");
    return std::nullopt;
  }
  return text;
}

// "[\n  <x>\n]": the rendering of an array holding one value written as x.
std::string One(std::string_view x) { return "[\n  " + std::string(x) + "\n]"; }

struct Case {
  std::string payload;
  std::optional<std::string> text;  // nullopt: the call fails
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload.substr(0, 80)));
    EXPECT_EQ(Pretty(c.payload), c.text);
  }
}

TEST(PrettyJsonTest, RendersTheExample) {
  EXPECT_EQ(
      Pretty(
          R"({"tags":[],"name":"a<b & c","n":[1,2.50,-0,1e21],"nested":{"z":true,"A":null},"":{}})"),
      R"({
  "": {},
  "n": [
    1,
    2.5,
    -0,
    1e+21
  ],
  "name": "a\u003cb \u0026 c",
  "nested": {
    "A": null,
    "z": true
  },
  "tags": []
})");
}

TEST(PrettyJsonTest, TrimAndGate) {
  Check({
      {"\xEF\xBB\xBF\n  {\"a\":1}", "{\n  \"a\": 1\n}"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF \r\n\t\xEF\xBB\xBF[]", "[]"},
      {"", std::nullopt},
      {"  \n \n", std::nullopt},
      {"\xEF\xBB\xBF", std::nullopt},
      {"\f{}", std::nullopt},
      {"\v{}", std::nullopt},
      {std::string("\0{}", 3), std::nullopt},
      {"\xC2\xA0{}", std::nullopt},
      {"\xEF\xBB{}", std::nullopt},
      {"\"a\"", std::nullopt},
      {"1", std::nullopt},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"null", std::nullopt},
      {"{}", "{}"},
      {"[]", "[]"},
      {"[{}]", "[\n  {}\n]"},
      {"{} \t\r\n", "{}"},
      {"{}{}", std::nullopt},
      {"[] []", std::nullopt},
      {"{}]", std::nullopt},
      {std::string("{}\0", 3), std::nullopt},
      {"{}\xEF\xBB\xBF", std::nullopt},
      {"{} \f", std::nullopt},
  });
}

TEST(PrettyJsonTest, Grammar) {
  Check({
      {"[1,]", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"[,1]", std::nullopt},
      {"[1 2]", std::nullopt},
      {"{\"a\" 1}", std::nullopt},
      {"{\"a\":}", std::nullopt},
      {"{1:1}", std::nullopt},
      {"{'a':1}", std::nullopt},
      {"[1]/*c*/", std::nullopt},
      {"[1]//c", std::nullopt},
      {"[01]", std::nullopt},
      {"[+1]", std::nullopt},
      {"[.5]", std::nullopt},
      {"[1.]", std::nullopt},
      {"[NaN]", std::nullopt},
      {"[-Infinity]", std::nullopt},
      {"[0x10]", std::nullopt},
      {"[True]", std::nullopt},
      {"[nul]", std::nullopt},
      {"[truex]", std::nullopt},
      {"[", std::nullopt},
      {"[\"abc", std::nullopt},
      {"{\"a\":[}", std::nullopt},
      {"[\xC3\xA9]", std::nullopt},
      {"[1]\xC3\xA9", std::nullopt},
      {" [ 1 , { \"a\" : null } ] ", "[\n  1,\n  {\n    \"a\": null\n  }\n]"},
      {"[true,false,null]", "[\n  true,\n  false,\n  null\n]"},
      {"{\"a\":[[],{}],\"b\":{\"c\":[1]}}",
       "{\n  \"a\": [\n    [],\n    {}\n  ],\n  \"b\": {\n    \"c\": [\n      1\n    ]\n  }\n}"},
  });
}

TEST(PrettyJsonTest, Strings) {
  Check({
      {"[\"a\tb\"]", std::nullopt},
      {"[\"a\nb\"]", std::nullopt},
      {std::string("[\"a\0b\"]", 7), std::nullopt},
      {"[\"\\t\"]", One(R"("\t")")},
      {"[\"\\'\"]", std::nullopt},
      {"[\"\\a\"]", std::nullopt},
      {"[\"\\x41\"]", std::nullopt},
      {"[\"\\U0041\"]", std::nullopt},
      {"[\"\\0\"]", std::nullopt},
      {"[\"\\u12\"]", std::nullopt},
      {"[\"\\u12G4\"]", std::nullopt},
      {"[\"\\/\"]", One(R"("/")")},
      {R"(["\"\\\b\f\n\r\t"])", One(R"("\"\\\b\f\n\r\t")")},
      {R"(["\u0000\u0001\u001B\u001f\u0020"])", One(R"("\u0000\u0001\u001b\u001f ")")},
      {"[\"\\ud83d\\ude00\"]", One("\"\xF0\x9F\x98\x80\"")},
      {"[\"\\uD83D\\uDE00\"]", One("\"\xF0\x9F\x98\x80\"")},
      {"[\"\\ud83d\"]", One("\"" FFFD "\"")},
      {"[\"\\ud83d\\u0041\"]", One("\"" FFFD "A\"")},
      {"[\"\\ud83d\\ud83d\\ude00\"]", One("\"" FFFD "\xF0\x9F\x98\x80\"")},
      {"[\"\\ude00\\ud83d\"]", One("\"" FFFD FFFD "\"")},
      {"[\"\\ud83dx\\ude00\"]", One("\"" FFFD "x" FFFD "\"")},
      {"[\"\\ud83d\\u00\"]", std::nullopt},
      {"[\"\xFF\"]", One("\"" FFFD "\"")},
      {"[\"\xE2\x82\x41\"]", One("\"" FFFD FFFD "A\"")},
      {"[\"\xED\xA0\x80\"]", One("\"" FFFD FFFD FFFD "\"")},
      {"[\"\xC0\x80\"]", One("\"" FFFD FFFD "\"")},
      {"[\"\xF4\x90\x80\x80\"]", One("\"" FFFD FFFD FFFD FFFD "\"")},
      {"[\"\xE0\x9F\xBF\"]", One("\"" FFFD FFFD FFFD "\"")},
      {"[\"\xF0\x9F\x98\"]", One("\"" FFFD FFFD FFFD "\"")},
      {"[\"a\xC3\"]", One("\"a" FFFD "\"")},
      {"[\"\xF4\x8F\xBF\xBF\xEE\x80\x80\xED\x9F\xBF\"]",
       One("\"\xF4\x8F\xBF\xBF\xEE\x80\x80\xED\x9F\xBF\"")},
      {"[\"<>&\"]", One(R"("\u003c\u003e\u0026")")},
      {"[\"\\u003C\\u003e\\u0026\"]", One(R"("\u003c\u003e\u0026")")},
      {"[\"\xE2\x80\xA8\xE2\x80\xA9\\u2028\"]", One(R"("\u2028\u2029\u2028")")},
      {"[\"\xE2\x80\xA7\xE2\x80\xAA\xE2\x82\xAC\"]",
       One("\"\xE2\x80\xA7\xE2\x80\xAA\xE2\x82\xAC\"")},
      {"[\"\xC3\xA9\\u00e9\x7F\\u007f'\"]", One("\"\xC3\xA9\xC3\xA9\x7F\x7F'\"")},
      {"[\"\\uFFFD\\uffff\"]", One("\"" FFFD "\xEF\xBF\xBF\"")},
  });
}

TEST(PrettyJsonTest, EscapesAtEveryPosition) {
  // Strings are scanned eight bytes at a time and then byte by byte; a byte
  // to escape must be found wherever it stands, in keys and in values.
  const std::pair<std::string, std::string> specials[] = {
      {"<", "\\u003c"}, {">", "\\u003e"},       {"&", "\\u0026"}, {"\xE2\x80\xA8", "\\u2028"},
      {"\\n", "\\n"},   {"\\u0001", "\\u0001"},
  };
  for (const auto& [raw, escaped] : specials) {
    for (size_t length : {1, 7, 8, 9, 16, 23}) {
      for (size_t pos = 0; pos < length; ++pos) {
        const std::string before(pos, 'a'), after(length - pos - 1, 'b');
        SCOPED_TRACE(testing::Message() << raw << " at " << pos << " of " << length);
        const std::string in = before + raw + after, out = before + escaped + after;
        EXPECT_EQ(Pretty("{\"" + in + "\":\"" + in + "\"}"),
                  "{\n  \"" + out + "\": \"" + out + "\"\n}");
      }
    }
  }
}

TEST(PrettyJsonTest, EscapesAtEveryPositionOfReorderedKeys) {
  // The keys of an object whose members are reordered are written from its
  // member list, which marks the short keys written as they are spelled:
  // a byte to escape must unmark one wherever it stands, on both sides of
  // sixteen bytes.
  const std::pair<std::string, std::string> specials[] = {
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\\n", "\\n"},
      {"\\u0001", "\\u0001"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", FFFD},
      {"c", "c"},
  };
  for (const auto& [raw, escaped] : specials) {
    for (size_t length = 1; length <= 18; ++length) {
      for (size_t pos = 0; pos < length; ++pos) {
        const std::string before(pos, 'a'), after(length - pos - 1, 'b');
        SCOPED_TRACE(testing::Message() << raw << " at " << pos << " of " << length);
        const std::string in = before + raw + after, out = before + escaped + after;
        EXPECT_EQ(Pretty("{\"" + in + "\":1,\"" + in + "x\":[2],\"\":0}"),
                  "{\n  \"\": 0,\n  \"" + out + "\": 1,\n  \"" + out + "x\": [\n    2\n  ]\n}");
      }
    }
  }
}

TEST(PrettyJsonTest, Members) {
  Check({
      {R"({"a":1,"a":2})", "{\n  \"a\": 2\n}"},
      {R"({"b":1,"B":2,"a":3,"_":4,"":5})",
       "{\n  \"\": 5,\n  \"B\": 2,\n  \"_\": 4,\n  \"a\": 3,\n  \"b\": 1\n}"},
      {R"({"9":1,"10":2,"ab":3,"a":4,"é":5,"z":6})",
       "{\n  \"10\": 2,\n  \"9\": 1,\n  \"a\": 4,\n  \"ab\": 3,\n  \"z\": 6,\n  \"é\": 5\n}"},
      // Keys are compared decoded: \u0061 is a, and broken bytes are U+FFFD.
      {R"({"a":1,"\u0061":2})", "{\n  \"a\": 2\n}"},
      {"{\"\xFF\":1,\"\\ufffd\":2,\"\xC0\":3}", "{\n  \"" FFFD "\": 3\n}"},
      {R"({"a":1,"b":2,"a":3,"b":4,"a":5})", "{\n  \"a\": 5,\n  \"b\": 4\n}"},
      {R"({"a":{"x":1},"a":[]})", "{\n  \"a\": []\n}"},
      {R"({"k\u0000":1,"k":2})", "{\n  \"k\": 2,\n  \"k\\u0000\": 1\n}"},
      // A failure under an overwritten key still fails the call.
      {R"({"a":1e309,"a":1})", std::nullopt},
      {R"({"a":"\x","a":1})", std::nullopt},
      {R"({"a":[1,],"a":1})", std::nullopt},
  });
}

// The converter's own table is in number_test.cc. Here only what the
// renderer adds: numbers spelled canonically are kept as spelled (up to 15
// digits, no exponent, no zero ending a fraction, at least 1e-6), all others
// take the converter's text, and an infinite number fails the whole payload.
TEST(PrettyJsonTest, Numbers) {
  const std::pair<const char*, const char*> table[] = {
      // Kept as spelled.
      {"0", "0"},
      {"-0", "-0"},
      {"-12.5", "-12.5"},
      {"0.000001", "0.000001"},
      {"123456789012345", "123456789012345"},
      {"0.12345678901234", "0.12345678901234"},
      // Converted.
      {"0.0", "0"},
      {"-0.0", "-0"},
      {"1.50", "1.5"},
      {"1E+2", "100"},
      {"0.0000001", "1e-7"},
      {"1234567890123456", "1234567890123456"},
      {"9007199254740993", "9007199254740992"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1e21", "1e+21"},
      {"1e-400", "0"},
      // Failing the payload.
      {"1e309", nullptr},
      {"-1e400", nullptr},
  };
  for (const auto& [number, printed] : table) {
    SCOPED_TRACE(number);
    std::optional<std::string> in_array, in_object;
    if (printed) {
      in_array = One(printed);
      in_object = "{\n  \"n\": " + std::string(printed) + "\n}";
    }
    EXPECT_EQ(Pretty("[" + std::string(number) + "]"), in_array);
    EXPECT_EQ(Pretty("{\"n\":" + std::string(number) + "}"), in_object);
  }
}

// Members of random objects, small and large, against an ordered map: keys
// sharing long prefixes, shorter than eight bytes, holding U+0000, spelled
// with escapes, repeated.
TEST(PrettyJsonTest, MembersSortLikeAnOrderedMap) {
  std::mt19937_64 rng(17);
  const std::pair<const char*, std::string> pieces[] = {{"a", "a"},
                                                        {"b", "b"},
                                                        {"B", "B"},
                                                        {"_", "_"},
                                                        {"\\u0061", "a"},
                                                        {"\\u0000", std::string(1, '\0')},
                                                        {"abcdefgh", "abcdefgh"}};
  for (int i = 0; i < 3000; ++i) {
    const size_t members = 1 + rng() % (i % 2 ? 40 : 16);
    std::string payload = "{";
    std::map<std::string, size_t> model;
    for (size_t m = 0; m < members; ++m) {
      std::string key_text, key;
      for (size_t n = rng() % 4; n > 0; --n) {
        const auto& [text, bytes] = pieces[rng() % std::size(pieces)];
        key_text += text;
        key += bytes;
      }
      payload += (m ? ",\"" : "\"") + key_text + "\":" + std::to_string(m);
      model[key] = m;
    }
    payload += "}";
    std::string expected = "{";
    for (const auto& [key, value] : model) {
      std::string written;
      for (char c : key) written += c == '\0' ? "\\u0000" : std::string(1, c);
      expected +=
          (expected.size() > 1 ? ",\n  \"" : "\n  \"") + written + "\": " + std::to_string(value);
    }
    expected += "\n}";
    SCOPED_TRACE(payload);
    ASSERT_EQ(Pretty(payload), expected);
  }
}

// The same keys come in many orders, and the same orders again: orders that
// the renderer remembers from earlier objects must not leak into others.
TEST(PrettyJsonTest, MemberOrderDoesNotCarryOver) {
  std::mt19937_64 rng(23);
  StringSink sink;
  Output out(sink);
  JsonRenderer renderer;
  std::vector<std::string> keys;
  // A few share their first eight bytes with another, which takes another way.
  for (int i = 0; i < 20; ++i)
    keys.push_back(std::string(i % 9 == 0 ? "shared__" : "") + std::string(1 + i % 3, 'a' + i));
  for (int i = 0; i < 2000; ++i) {
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<std::string> chosen(keys.begin(), keys.begin() + 2 + rng() % 15);
    std::string expected = "{";
    std::map<std::string, int> model;
    for (const std::string& k : chosen) model[k] = static_cast<int>(k.size());
    for (const auto& [k, v] : model)
      expected += (expected.size() > 1 ? ",\n  \"" : "\n  \"") + k + "\": " + std::to_string(v);
    expected += "\n}";
    for (int order = 0; order < 3; ++order) {
      if (order != 1) std::shuffle(chosen.begin(), chosen.end(), rng);
      std::string payload = "{";
      for (const std::string& k : chosen)
        payload += (payload.size() > 1 ? ",\"" : "\"") + k + "\":" + std::to_string(k.size());
      payload += "}";
      SCOPED_TRACE(payload);
      const size_t before = sink.data().size();
      ASSERT_TRUE(renderer.Render(payload, out));
      out.Flush();
      ASSERT_EQ(sink.data().substr(before), expected);
    }
  }
}

// A large object with repeated keys: repeats of one key, of a few, of keys
// seen early, after a thousand distinct ones; keys shorter and longer than
// eight bytes, sharing their first eight, spelled in different ways; values
// of every kind, objects with repeats among them; spaces around some. Each
// renders as the object of its keys' last occurrences does.
class RepeatedKeys {
 public:
  explicit RepeatedKeys(uint32_t seed) : rng_(seed) {}

  // An object of about `members` members in one of five shapes, and the
  // same object with only the last occurrence of each key.
  void Object(int shape, size_t members, int depth, std::string* with, std::string* without) {
    std::vector<std::pair<std::string, std::string>> order;  // spelling, key
    std::map<std::string, std::pair<std::string, std::string>> last;
    std::vector<size_t> pool;
    switch (shape) {
      case 0:  // one key, in its spellings
        pool = {Pick(std::size(kKeys))};
        break;
      case 1:  // a few
        for (int i = 0; i < 3; ++i) pool.push_back(Pick(std::size(kKeys)));
        break;
      default:
        for (size_t i = 0; i < std::size(kKeys); ++i) pool.push_back(i);
    }
    *with = "{";
    auto add = [&](const std::string& spelling, const std::string& key) {
      std::string value = Value(depth);
      if (with->size() > 1) *with += ',';
      *with += Space() + "\"" + spelling + "\"" + Space() + ":" + Space() + value;
      last[key] = {spelling, value};
    };
    if (shape == 3) {
      // Distinct keys past the point where lookups stop, then repeats.
      for (int i = 0; i < 1100; ++i) add("d" + std::to_string(i), "d" + std::to_string(i));
      for (int i = 0; i < 50; ++i) {
        const std::string k = "d" + std::to_string(Pick(1100));
        add(k, k);
      }
    }
    for (size_t m = 0; m < members; ++m) {
      // Shape 2 sees every key before its repeats; 4 mixes in new keys.
      if (shape == 4 && Pick(3) == 0) {
        const std::string k = "n" + std::to_string(m);
        add(k, k);
        continue;
      }
      const auto& [spelling, key] = kKeys[pool[shape == 2 ? m % pool.size() : Pick(pool.size())]];
      add(spelling, key);
    }
    *with += "}";
    *without = "{";
    for (const auto& [key, sv] : last)
      *without += (without->size() > 1 ? ",\"" : "\"") + sv.first + "\":" + sv.second;
    *without += "}";
  }

 private:
  size_t Pick(size_t n) { return rng_() % n; }
  std::string Space() { return Pick(8) == 0 ? " " : ""; }
  std::string Value(int depth) {
    static const char* const values[] = {"0",
                                         "-12",
                                         "1.50",
                                         "\"v\"",
                                         "\"\\n\\u00e9\"",
                                         "\"\xFF\"",
                                         "[]",
                                         "[1,[2,\"\\t\"]]",
                                         "{}",
                                         "{\"x\":1,\"x\":[2]}",
                                         "true",
                                         "null"};
    if (depth < 2 && Pick(40) == 0) {
      std::string with, without;
      Object(static_cast<int>(Pick(3)), Pick(2) ? 40 : 300, depth + 1, &with, &without);
      return with;
    }
    return values[Pick(std::size(values))];
  }

  static inline const std::pair<std::string, std::string> kKeys[] = {
      {"a", "a"},
      {"\\u0061", "a"},
      {"b", "b"},
      {"", ""},
      {"key", "key"},
      {"shared__1", "shared__1"},
      {"shared__2", "shared__2"},
      {"fifteen_bytes__", "fifteen_bytes__"},
      {"a key of more than sixteen bytes", "a key of more than sixteen bytes"},
      {"k\\n", "k\n"},
      {"<&>", "<&>"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\\u00e9", "\xC3\xA9"},
      // Broken bytes: one key in two spellings of one length, and another
      // key of that length whose decoded bytes share their first eight.
      {"\xFF\xFF\xFF\x61", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x61"},
      {"\xFE\xFF\xFF\x61", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x61"},
      {"\xFF\xFF\xFF\x62", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x62"},
  };
  std::mt19937 rng_;
};

TEST(PrettyJsonTest, RepeatedKeysRenderAsTheirLastOccurrence) {
  RepeatedKeys gen(29);
  JsonRenderer renderer;
  StringSink sink;
  Output out(sink);
  for (int round = 0; round < 150; ++round) {
    std::string with, without;
    // Both sides of the size from which keys are looked up as they are read.
    const size_t members = round % 2 ? 20 + round % 60 : 260 + round % 300;
    gen.Object(round % 5, members, 0, &with, &without);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << with.substr(0, 200));
    const std::optional<std::string> want = Pretty(without);
    ASSERT_TRUE(want.has_value());
    // The renderer's scratch from earlier objects must not matter either.
    const size_t before = sink.data().size();
    ASSERT_TRUE(renderer.Render(with, out));
    out.Flush();
    ASSERT_EQ(sink.data().substr(before), *want);
  }
}

// Numbers that print as they are spelled take a shortcut past the double;
// near its edges (15 and 16 digits, 1e-6, zeros ending a fraction, leading
// zeros, exponents) the result must be the general path's.
TEST(PrettyJsonTest, NumbersSpelledCanonicallyPrintAsTheGeneralPathDoes) {
  std::mt19937_64 rng(11);
  auto digits = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string number = rng() % 4 == 0 ? "-" : "";
    const size_t int_digits = rng() % 17;
    number += int_digits == 0 ? "0" : std::to_string(1 + rng() % 9) + digits(int_digits - 1);
    if (rng() % 3 != 0) {
      number += "." + std::string(rng() % 8, '0') + digits(1 + rng() % 10);
      if (rng() % 8 == 0) number += '0';
    }
    if (rng() % 8 == 0) number += "e" + std::to_string(rng() % 25);
    SCOPED_TRACE(number);
    const JsonNumber n = ReadJsonNumber(number);
    ASSERT_EQ(n.status, JsonNumberStatus::kOk);
    ASSERT_EQ(n.length, number.size());
    char text[kMaxJsonNumberText];
    const std::string expected(text, WriteJsonNumber(n.value, text));
    EXPECT_EQ(Pretty("[" + number + "]"), One(expected));
    EXPECT_EQ(Pretty("{\"n\":" + number + "}"), "{\n  \"n\": " + expected + "\n}");
  }
}

// A sink that keeps only the number of bytes written.
class CountingSink final : public Sink {
 public:
  Error Write(std::string_view data) override {
    bytes_ += data.size();
    return Error();
  }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

std::string Repeat(std::string_view s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r.append(s);
  return r;
}

TEST(PrettyJsonTest, TenThousandNestedArrays) {
  constexpr size_t kDepth = 10000;
  std::optional<std::string> text = Pretty(Repeat("[", kDepth) + Repeat("]", kDepth));
  ASSERT_TRUE(text.has_value());
  // Levels 0 to kDepth-2 open on a line of their own and close on another;
  // the innermost is [] on one line.
  const size_t n = kDepth;
  ASSERT_EQ(text->size(), 2 + 2 * (n - 1) * (n - 2) + 6 * (n - 1));
  size_t pos = 0;
  for (size_t line = 0; line < 2 * kDepth - 1; ++line) {
    size_t eol = text->find('\n', pos);
    if (eol == std::string::npos) eol = text->size();
    const std::string_view got(text->data() + pos, eol - pos);
    const size_t level = line < kDepth ? line : 2 * kDepth - 2 - line;
    const std::string want = std::string(2 * level, ' ') + (line + 1 < kDepth    ? "["
                                                            : line + 1 == kDepth ? "[]"
                                                                                 : "]");
    if (got != want) FAIL() << "line " << line << " is not " << want.size() << " bytes of layout";
    pos = eol + 1;
  }
  EXPECT_EQ(pos, text->size() + 1);
  EXPECT_NE(text->find("\n" + std::string(19998, ' ') + "[]\n"), std::string::npos);
}

TEST(PrettyJsonTest, DepthLimit) {
  // Each level is a container holding the next one; the innermost is empty.
  struct Level {
    const char* open;
    const char* close;
    const char* empty;
  };
  const Level array = {"[", "]", "[]"}, object = {"{\"a\":", "}", "{}"},
              array_after = {"[1,", "]", "[]"}, array_before = {"[", ",{}]", "[]"},
              object_among = {"{\"z\":0,\"\":", ",\"b\":[]}", "{}"};
  const std::vector<std::vector<Level>> patterns = {
      {array}, {object}, {array, object}, {object_among, array_after, array_before}};
  for (size_t pi = 0; pi < patterns.size(); ++pi) {
    for (size_t depth : {9999, 10000, 10001}) {
      SCOPED_TRACE(testing::Message() << "pattern " << pi << ", depth " << depth);
      std::string open, close;
      for (size_t i = 0; i + 1 < depth; ++i) {
        const Level& l = patterns[pi][i % patterns[pi].size()];
        open += l.open;
        close.insert(0, l.close);
      }
      const std::string payload =
          open + patterns[pi][(depth - 1) % patterns[pi].size()].empty + close;
      CountingSink sink;
      Output out(sink);
      JsonRenderer renderer;
      const bool ok = renderer.Render(payload, out);
      out.Flush();
      EXPECT_EQ(ok, depth <= 10000);
      EXPECT_EQ(sink.bytes() > 0, ok);
    }
  }
}

// Found by the JSON fuzz target: the renderer sized its node table for
// complete documents, and payloads that open containers and then stop wrote
// past its end.
TEST(HostilePayloadTest, UnfinishedNestingIsRefused) {
  const std::string payloads[] = {"[[M",     "[[[[",        "[[1",
                                  "[1,[2,[", "{\"a\":[[[[", std::string(999, '[')};
  for (const std::string& p : payloads) {
    SCOPED_TRACE(p.substr(0, 12));
    std::string text = "unchanged";
    EXPECT_FALSE(prettyJSON(p, &text));
    EXPECT_EQ(text, "");
  }
}

// Keys that all share one value of the key table's hash, behind one repeat
// that keeps the table in use, with repeats of them and of earlier keys
// before and after the point where the table gives up: the last
// occurrence of each key wins, in key order, as with any other keys.
TEST(HostilePayloadTest, CollidingKeysRenderAsTheirLastOccurrence) {
  std::mt19937 rng(17);
  for (const bool same_prefix : {false, true}) {
    SCOPED_TRACE(testing::Message() << "same prefix " << same_prefix);
    const std::vector<std::string> colliding = test::CollidingKeys(6000, 0xBADC0DE, 9, same_prefix);
    std::vector<std::string> keys;
    for (int i = 0; i < 299; ++i) keys.push_back("k" + std::to_string(i));
    keys.push_back("k0");
    for (const std::string& k : colliding) {
      keys.push_back(k);
      if (rng() % 5 == 0) keys.push_back(keys[rng() % keys.size()]);
      if (rng() % 9 == 0) keys.push_back(keys[keys.size() - 1]);
    }
    std::string payload = "{";
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < keys.size(); ++i) {
      payload += (i > 0 ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
      last[keys[i]] = i;
    }
    payload += "}";
    std::string want = "{";
    for (const auto& [key, value] : last) {
      want += want.size() > 1 ? ",\n  \"" : "\n  \"";
      for (char c : key) {
        if (c == '<')
          want += "\\u003c";
        else if (c == '>')
          want += "\\u003e";
        else if (c == '&')
          want += "\\u0026";
        else
          want += c;
      }
      want += "\": " + std::to_string(value);
    }
    want += "\n}";
    EXPECT_EQ(Pretty(payload), want);
  }
}

TEST(PrettyJsonTest, FailureAppendsNothingAndLeavesNoState) {
  StringSink sink;
  Output out(sink);
  JsonRenderer renderer;
  out.Append("before|");
  const std::string good = R"({"b":"\u00e9\ud83d","a":[1,{"y":2,"x":3}],"c":"\u0000"})";
  std::string fresh;
  ASSERT_TRUE(prettyJSON(good, &fresh));
  for (const std::string_view bad : {"{\"a\":1,\"b\":\"", "[1,2,3,", "{\"z\":[1e999]}", "x"}) {
    EXPECT_FALSE(renderer.Render(bad, out));
    ASSERT_TRUE(renderer.Render(good, out));
    out.Append('|');
  }
  out.Flush();
  EXPECT_EQ(sink.data(), "before|" + Repeat(fresh + "|", 4));
}

// Short keys and values go out by fixed-size copies when the buffer has room
// for a whole line; a 64-byte buffer never has, so its text is the reference.
// Lengths and depths straddle the limits of those copies, and the last
// values end right at the end of the payload.
TEST(PrettyJsonTest, ShortLinesMatchTheGeneralPath) {
  std::vector<std::string> values = {"true",  "false",   "null", "-0", "1.5", "\"\"",
                                     "\"<\"", "\"\\n\"", "[]",   "{}", "[1]", "{\"k\":[2]}"};
  for (size_t n = 26; n <= 36; ++n) {
    values.push_back("\"" + std::string(n - 2, 'v') + "\"");
    values.push_back(std::string(std::min<size_t>(n, 15), '7'));
  }
  // Depths on both sides of a line start in one copy (7 levels) and of each
  // run of indentation (32 levels); buffers too small for any short line,
  // and for the short lines from some depth on.
  for (size_t depth : {1, 2, 7, 8, 9, 31, 32, 33, 34, 64, 65, 100}) {
    for (bool object : {true, false}) {
      for (size_t capacity : {64, 200}) {
        SCOPED_TRACE(testing::Message()
                     << depth << (object ? " object" : " array") << ", buffer " << capacity);
        std::string payload = Repeat("[", depth - 1) + (object ? "{" : "[");
        for (size_t i = 0; i < values.size(); ++i) {
          if (i > 0) payload += ',';
          if (object) payload += "\"" + std::string(26 + i % 8, 'a' + i % 26) + "\":";
          payload += values[i];
        }
        payload += (object ? "}" : "]") + Repeat("]", depth - 1);
        StringSink small_sink;
        Output small(small_sink, capacity);
        JsonRenderer renderer;
        ASSERT_TRUE(renderer.Render(payload, small));
        small.Flush();
        std::optional<std::string> text = Pretty(payload);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, small_sink.data());
      }
    }
  }
}

// Small payloads are read from a copy with zeros after it: strings that run
// to the end of the payload still fail, and those that end there still
// render, on both sides of the size up to which payloads are copied.
TEST(PrettyJsonTest, StringsAtTheEndOfSmallPayloads) {
  for (size_t n = 0; n < 80; ++n) {
    SCOPED_TRACE(n);
    const std::string x(n, 'x');
    EXPECT_EQ(Pretty("[\"" + x), std::nullopt);
    EXPECT_EQ(Pretty("{\"" + x), std::nullopt);
    EXPECT_EQ(Pretty("{\"" + x + "\":\"" + x), std::nullopt);
    EXPECT_EQ(Pretty("[\"" + x + "\"]"), One("\"" + x + "\""));
    EXPECT_EQ(Pretty("{\"" + x + "\":\"" + x + "\"}"), "{\n  \"" + x + "\": \"" + x + "\"\n}");
    EXPECT_EQ(Pretty("[" + std::string(n, ' ') + "\"<\"]"), One("\"\\u003c\""));
  }
}

// After a payload large enough that the renderer gives its scratch memory
// back, and after one that fails half-way, the next renders as on a fresh
// renderer.
TEST(PrettyJsonTest, RendersAfterHugePayloads) {
  const std::string huge = "[" + Repeat("0,", 300000) + "{\"a\\u0000\":[\"\\n\"]}]";
  const std::string small = R"({"b":[1,"x\u0001"],"a":{"\u00e9":true}})";
  std::string expected;
  ASSERT_TRUE(prettyJSON(small, &expected));
  StringSink sink;
  Output out(sink);
  JsonRenderer renderer;
  for (const std::string& first : {huge, huge.substr(0, huge.size() - 1)}) {
    SCOPED_TRACE(first.size());
    renderer.Render(first, out);
    out.Flush();
    const size_t before = sink.data().size();
    ASSERT_TRUE(renderer.Render(small, out));
    out.Flush();
    EXPECT_EQ(sink.data().substr(before), expected);
  }
}

TEST(PrettyJsonTest, TinyBuffersGiveTheSameText) {
  // Long strings full of escapes and U+2028 cross every chunk boundary of a
  // small buffer.
  std::mt19937 rng(7);
  const char* pieces[] = {"a",
                          "\\n",
                          "\\u0001",
                          "<",
                          "\xE2\x80\xA8",
                          "\xE2\x80\xA9",
                          "\xC3\xA9",
                          "\xFF",
                          "\\\"",
                          "\xF0\x9F\x98\x80",
                          "\\ud83d",
                          "&",
                          "\xE2\x82\xAC"};
  std::string payload = "{\"";
  for (int i = 0; i < 3000; ++i) payload += pieces[rng() % std::size(pieces)];
  payload += "\":[\"";
  for (int i = 0; i < 3000; ++i) payload += pieces[rng() % std::size(pieces)];
  payload += "\"," + Repeat("[", 100) + Repeat("]", 100) + "]}";
  std::string expected;
  ASSERT_TRUE(prettyJSON(payload, &expected));
  // Below the writer's least, 64 bytes, the buffer grows to that.
  for (size_t capacity : {1, 7, 63, 64, 65, 100, 257, 4096}) {
    SCOPED_TRACE(capacity);
    StringSink sink;
    Output out(sink, capacity);
    JsonRenderer renderer;
    ASSERT_TRUE(renderer.Render(payload, out));
    out.Flush();
    EXPECT_EQ(sink.data(), expected);
  }
}

// Whether `s` is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80                ? 1
               : c >= 0xC2 && c < 0xE0 ? 2
               : c >= 0xE0 && c < 0xF0 ? 3
               : c >= 0xF0 && c < 0xF5 ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Checks what holds for every rendering: it re-renders to itself, is
// well-formed UTF-8, and holds no raw control character but the layout's
// line feeds, no < > &, and no U+2028 or U+2029.
void CheckRendering(const std::string& text) {
  std::optional<std::string> again = Pretty(text);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, text);
  EXPECT_TRUE(IsUtf8(text));
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    ASSERT_FALSE((u < 0x20 && c != '\n') || c == '<' || c == '>' || c == '&') << int{u};
  }
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(text.find("\xE2\x80\xA9"), std::string::npos);
}

// Random JSON with every kind of value, escapes, broken UTF-8, duplicate
// keys and random whitespace.
class RandomJson {
 public:
  explicit RandomJson(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string s;
    Container(s, 0, Pick(2) == 0);
    return s;
  }

 private:
  size_t Pick(size_t n) { return rng_() % n; }
  void Space(std::string& s) {
    static const char* spaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    s += spaces[Pick(std::size(spaces))];
  }
  void String(std::string& s) {
    static const char* pieces[] = {"a",
                                   "Z",
                                   "0",
                                   " ",
                                   "/",
                                   "'",
                                   "<",
                                   ">",
                                   "&",
                                   "\\\"",
                                   "\\\\",
                                   "\\/",
                                   "\\b",
                                   "\\f",
                                   "\\n",
                                   "\\r",
                                   "\\t",
                                   "\\u0000",
                                   "\\u001f",
                                   "\\u007F",
                                   "\\u00e9",
                                   "\\u2028",
                                   "\\u2029",
                                   "\\ud83d\\ude00",
                                   "\\ud83d",
                                   "\\ude00",
                                   "\x7F",
                                   "\xC3\xA9",
                                   "\xE2\x80\xA8",
                                   "\xE2\x80\xA9",
                                   "\xF0\x9F\x98\x80",
                                   "\xFF",
                                   "\xC0\x80",
                                   "\xED\xA0\x80",
                                   "\xE2\x82",
                                   "\x80"};
    s += '"';
    for (size_t n = Pick(8); n > 0; --n) s += pieces[Pick(std::size(pieces))];
    s += '"';
  }
  void Number(std::string& s) {
    static const char* numbers[] = {"0",
                                    "-0",
                                    "1",
                                    "-12",
                                    "3.25",
                                    "1e5",
                                    "2E-3",
                                    "1e-7",
                                    "1e21",
                                    "5e-324",
                                    "-1e-400",
                                    "0.1",
                                    "123456789012345678901234567890",
                                    "1.7976931348623157e308",
                                    "4.35",
                                    "-0.0e+9",
                                    "100"};
    s += numbers[Pick(std::size(numbers))];
  }
  void Value(std::string& s, int depth) {
    const size_t kind = depth >= 5 ? 2 + Pick(5) : Pick(7);
    switch (kind) {
      case 0:
      case 1:
        Container(s, depth + 1, kind == 0);
        break;
      case 2:
      case 3:
        String(s);
        break;
      case 4:
        Number(s);
        break;
      case 5:
        s += Pick(2) ? "true" : "false";
        break;
      default:
        s += "null";
    }
  }
  void Container(std::string& s, int depth, bool object) {
    s += object ? '{' : '[';
    const size_t n = Pick(6);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) s += ',';
      Space(s);
      if (object) {
        if (Pick(4) == 0) {
          s += "\"dup\"";
        } else {
          String(s);
        }
        Space(s);
        s += ':';
        Space(s);
      }
      Value(s, depth);
      Space(s);
    }
    s += object ? '}' : ']';
  }

  std::mt19937 rng_;
};

TEST(PrettyJsonTest, RenderingsAreStable) {
  RandomJson gen(12345);
  for (int i = 0; i < 3000; ++i) {
    const std::string doc = gen.Document();
    SCOPED_TRACE(testing::PrintToString(doc));
    std::optional<std::string> text = Pretty(doc);
    ASSERT_TRUE(text.has_value());
    CheckRendering(*text);
    if (HasFatalFailure()) return;
  }
}

const std::filesystem::path kCorpus = VESK_SOURCE_DIR "/testdata/jsontestsuite/test_parsing";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PrettyJsonTest, ConformanceCorpus) {
  ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << "no corpus at " << kCorpus;
  // What this renderer does with each file the corpus leaves open: the
  // rendering, or nullopt for a failure.
  const std::map<std::string, std::optional<std::string>> implementation_defined = {
      {"i_number_double_huge_neg_exp.json", One("0")},
      {"i_number_huge_exp.json", std::nullopt},
      {"i_number_neg_int_huge_exp.json", std::nullopt},
      {"i_number_pos_double_huge_exp.json", std::nullopt},
      {"i_number_real_neg_overflow.json", std::nullopt},
      {"i_number_real_pos_overflow.json", std::nullopt},
      {"i_number_real_underflow.json", One("0")},
      {"i_number_too_big_neg_int.json", One("-1.2312312312312312e+29")},
      {"i_number_too_big_pos_int.json", One("100000000000000000000")},
      {"i_number_very_big_negative_int.json", One("-2.374623746732769e+47")},
      {"i_object_key_lone_2nd_surrogate.json", "{\n  \"" FFFD "\": 0\n}"},
      {"i_string_1st_surrogate_but_2nd_missing.json", One("\"" FFFD "\"")},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", One("\"" FFFD "\xE1\x88\xB4\"")},
      {"i_string_UTF-16LE_with_BOM.json", std::nullopt},
      {"i_string_UTF-8_invalid_sequence.json", One("\"\xE6\x97\xA5\xD1\x88" FFFD "\"")},
      {"i_string_UTF8_surrogate_U+D800.json", One("\"" FFFD FFFD FFFD "\"")},
      {"i_string_incomplete_surrogate_and_escape_valid.json", One("\"" FFFD "\\n\"")},
      {"i_string_incomplete_surrogate_pair.json", One("\"" FFFD "a\"")},
      {"i_string_incomplete_surrogates_escape_valid.json", One("\"" FFFD FFFD "\\n\"")},
      {"i_string_invalid_lonely_surrogate.json", One("\"" FFFD "\"")},
      {"i_string_invalid_surrogate.json", One("\"" FFFD "abc\"")},
      {"i_string_invalid_utf-8.json", One("\"" FFFD "\"")},
      {"i_string_inverted_surrogates_U+1D11E.json", One("\"" FFFD FFFD "\"")},
      {"i_string_iso_latin_1.json", One("\"" FFFD "\"")},
      {"i_string_lone_second_surrogate.json", One("\"" FFFD "\"")},
      {"i_string_lone_utf8_continuation_byte.json", One("\"" FFFD "\"")},
      {"i_string_not_in_unicode_range.json", One("\"" FFFD FFFD FFFD FFFD "\"")},
      {"i_string_overlong_sequence_2_bytes.json", One("\"" FFFD FFFD "\"")},
      {"i_string_overlong_sequence_6_bytes.json", One("\"" FFFD FFFD FFFD FFFD FFFD FFFD "\"")},
      {"i_string_overlong_sequence_6_bytes_null.json",
       One("\"" FFFD FFFD FFFD FFFD FFFD FFFD "\"")},
      {"i_string_truncated-utf-8.json", One("\"" FFFD FFFD "\"")},
      {"i_string_utf16BE_no_BOM.json", std::nullopt},
      {"i_string_utf16LE_no_BOM.json", std::nullopt},
      {"i_structure_500_nested_arrays.json", std::nullopt},  // checked below
      {"i_structure_UTF-8_BOM_empty_object.json", "{}"},
  };
  size_t seen_i = 0, seen_y = 0, seen_n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    const std::string payload = ReadFile(entry.path());
    SCOPED_TRACE(name);
    std::optional<std::string> text = Pretty(payload);
    switch (name[0]) {
      case 'y': {
        ++seen_y;
        const size_t first = payload.find_first_not_of(" \t\r\n");
        const bool container =
            first != std::string::npos && (payload[first] == '{' || payload[first] == '[');
        EXPECT_EQ(text.has_value(), container);
        if (text) CheckRendering(*text);
        break;
      }
      case 'n':
        ++seen_n;
        EXPECT_FALSE(text.has_value());
        break;
      case 'i': {
        ++seen_i;
        auto it = implementation_defined.find(name);
        ASSERT_NE(it, implementation_defined.end()) << "no expectation for " << name;
        if (name == "i_structure_500_nested_arrays.json") {
          ASSERT_TRUE(text.has_value());
          EXPECT_NE(text->find("\n" + std::string(998, ' ') + "[]\n"), std::string::npos);
        } else {
          EXPECT_EQ(text, it->second);
        }
        break;
      }
    }
  }
  // The vendored corpus, whole: a lost file is a lost check.
  EXPECT_EQ(seen_i, implementation_defined.size());
  EXPECT_EQ(seen_y, 95u);
  EXPECT_EQ(seen_n, 188u);
}

}  // namespace
}  // namespace vesk::dump
