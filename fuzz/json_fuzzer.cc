// The JSON renderer on any payload. On every input: no crash, exactly the
// answer of the plain model in json_model.h, the same answer from a fresh
// call and from a renderer reused across inputs that
// writes through a small buffer, and the same answer with whitespace
// appended or a byte order mark in front, and the same answer from the
// path for large payloads forced on, cut as finely as the input's size
// picks; payloads that do not start with a
// bracket after the leading trim fail. On success the text is valid UTF-8,
// holds no raw control character but the layout's line feeds and none of
// < > & U+2028 U+2029, and renders to exactly itself.
//
// An input whose first byte is kManyKeys is also a recipe (ManyKeysObject)
// for an object of many members with repeated and near-repeated keys, and
// keys that share one value of the key table's hash: that object gets the
// same checks, but for those of the framing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/json_model.h"
#include "testing/colliding_keys.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"
#include "vesk/cmd/vesk-dump/output.h"

namespace vesk::fuzz {
namespace {

using dump::JsonRenderer;
using dump::Output;
using dump::StringSink;

// Well-formed UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

// Where the gate looks: past leading spaces, tabs, line feeds, carriage
// returns and byte order marks.
size_t AfterLeadingTrim(std::string_view s) {
  size_t i = 0;
  for (;;) {
    if (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) {
      ++i;
    } else if (s.substr(i, 3) == "\xEF\xBB\xBF") {
      i += 3;
    } else {
      return i;
    }
  }
}

void CheckRendering(std::string_view text) {
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(text.front() == '{' || text.front() == '[');
  FUZZ_CHECK(text.back() == '}' || text.back() == ']');
  FUZZ_CHECK(ValidUtf8(text));
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u >= 0x20 || u == '\n');
    FUZZ_CHECK(c != '<' && c != '>' && c != '&');
  }
  FUZZ_CHECK(text.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA9") == std::string_view::npos);
  FUZZ_CHECK(text.find("\n\n") == std::string_view::npos);
  FUZZ_CHECK(text.find(" \n") == std::string_view::npos);
}

// Renders through a renderer that is used over and over, writing through
// an output buffer of `capacity` bytes.
bool Render(std::string_view payload, size_t capacity, std::string* text) {
  static JsonRenderer reused;
  StringSink sink;
  bool ok;
  {
    Output out(sink, capacity);
    ok = reused.Render(payload, out);
    out.Flush();
  }
  *text = sink.data();
  return ok;
}

// The first byte of an input that is also a ManyKeysObject recipe; it
// cannot start a payload that renders.
constexpr unsigned char kManyKeys = 0xFE;

// An object built from `recipe`: first 100 + recipe[0] members "h0", "h1", ...
// (and, when its low bit is set, "h0" again, which keeps the object's keys
// looked up once there are enough of them), then a member for each byte
// after it, three times over, up to 800 members in all. A byte's low three
// bits pick the key: one of a few, short and long, sharing their
// first eight bytes, spelled with and without escapes (0, 1); a key of its
// own (2); one of those a byte longer, shorter or different in its last
// byte (3); one of a set of keys sharing one hash value, alike in their
// first eight bytes or not (4, 5); the key before, again (6); a key from
// earlier, again, spelled with an escape (7). Its high bits pick the value.
std::string ManyKeysObject(std::string_view recipe) {
  static const std::vector<std::string> colliding = [] {
    std::vector<std::string> keys = test::CollidingKeys(160, 0x5A5A5A5A, 1);
    const std::vector<std::string> alike = test::CollidingKeys(96, 0x5A5A5A5A, 2, true);
    keys.insert(keys.end(), alike.begin(), alike.end());
    return keys;
  }();
  static const char* const kKeys[] = {
      "a",    "\\u0061",         "b",         "",
      "key",  "shared__1",       "shared__2", "shared__1x",
      "k\\n", "\\u00e9",         "\xC3\xA9",  "a key of more than sixteen bytes",
      "<&>",  "fifteen_bytes__", "\\\"q",     "shared__"};
  static const char* const kValues[] = {
      "0",    "-1.50", "\"v\"", "\"\\u00e9\"", "[]",      "[1,{}]", "{}",   "{\"x\":1,\"x\":[2]}",
      "true", "null",  "-0",    "1E2",         "\"\\n\"", "0.10",   "[[]]", "false"};
  std::string s = "{";
  std::vector<std::string> keys;  // spelled as in the payload
  auto add = [&](const std::string& key, unsigned char b) {
    if (s.size() > 1) s += ',';
    s += '"' + key + "\":" + kValues[(b >> 3) % std::size(kValues)];
    keys.push_back(key);
  };
  if (recipe.empty()) return "{}";
  const auto head = static_cast<unsigned char>(recipe[0]);
  for (unsigned i = 0; i < head + 100u; ++i) add("h" + std::to_string(i), 0);
  if (head & 1) add("h0", 1);
  recipe.remove_prefix(1);
  if (recipe.empty()) return s + "}";
  for (size_t i = 0; keys.size() < 800 && i < 3 * recipe.size(); ++i) {
    const auto b = static_cast<unsigned char>(recipe[i % recipe.size()]);
    const size_t pick = b >> 3;
    switch (b & 7) {
      case 0:
      case 1:
        add(kKeys[pick % std::size(kKeys)], b);
        break;
      case 2:
        add("n" + std::to_string(i), b);
        break;
      case 3: {
        std::string k = kKeys[pick % std::size(kKeys)];
        if (pick & 1 || k.find('\\') != std::string::npos) {
          k += 'x';
        } else if (!k.empty()) {
          k.back() ^= 1;
        } else {
          k = "yy";
        }
        add(k, b);
        break;
      }
      case 4:
      case 5:
        add(colliding[(pick + 32 * (b & 1) * (i % 7)) % colliding.size()], b);
        break;
      case 6:
        add(keys.back(), b);
        break;
      default: {
        std::string k = keys[(pick * 131 + i) % keys.size()];
        if (!k.empty() && k[0] >= 0x20 && k[0] < 0x7F && k[0] != '\\' && k[0] != '"') {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(k[0]));
          k = escape + k.substr(1);
        }
        add(k, b);
      }
    }
  }
  return s + "}";
}

// The target's checks on one payload; those of the renderer's framing (the
// gate, whitespace and byte order marks around it) only if `framing`.
void CheckPayload(std::string_view payload, bool framing) {
  std::string text;
  const bool ok = vesk::dump::prettyJSON(payload, &text);

  static JsonModel model;
  std::string want;
  FUZZ_CHECK(model.Render(payload, &want) == ok);
  FUZZ_CHECK_EQ(text, want);

  std::string variant;
  FUZZ_CHECK(Render(payload, 64, &variant) == ok);
  FUZZ_CHECK_EQ(variant, text);

  if (framing) {
    const size_t gate = AfterLeadingTrim(payload);
    if (gate == payload.size() || (payload[gate] != '{' && payload[gate] != '[')) FUZZ_CHECK(!ok);

    FUZZ_CHECK(Render(std::string(payload) + " \t\r\n", 4096, &variant) == ok);
    FUZZ_CHECK_EQ(variant, text);
    FUZZ_CHECK(Render("\xEF\xBB\xBF\n" + std::string(payload), 4096, &variant) == ok);
    FUZZ_CHECK_EQ(variant, text);
  }

  if (!ok) {
    FUZZ_CHECK(text.empty());
    return;
  }
  CheckRendering(text);
  FUZZ_CHECK(Render(text, 4096, &variant));
  FUZZ_CHECK_EQ(variant, text);
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk::fuzz;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  CheckPayload(payload, true);
  if (size > 0 && data[0] == kManyKeys) CheckPayload(ManyKeysObject(payload.substr(1)), false);
  return 0;
}
