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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/json_model.h"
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

// Renders on the path for large payloads, on this thread alone, in ranges
// of at least `range` bytes.
bool RenderInRanges(std::string_view payload, size_t range, std::string* text) {
  JsonRenderer r;
  r.SetParallel(nullptr, {.from = 0, .range = range, .chunk = 64});
  StringSink sink;
  bool ok;
  {
    Output out(sink, 256);
    ok = r.Render(payload, out);
    out.Flush();
  }
  *text = sink.data();
  return ok;
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk::fuzz;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  std::string text;
  const bool ok = vesk::dump::prettyJSON(payload, &text);

  static JsonModel model;
  std::string want;
  FUZZ_CHECK(model.Render(payload, &want) == ok);
  FUZZ_CHECK_EQ(text, want);

  std::string variant;
  FUZZ_CHECK(Render(payload, 64, &variant) == ok);
  FUZZ_CHECK_EQ(variant, text);
  FUZZ_CHECK(RenderInRanges(payload, 1 + size % 7, &variant) == ok);
  FUZZ_CHECK_EQ(variant, text);

  const size_t gate = AfterLeadingTrim(payload);
  if (gate == payload.size() || (payload[gate] != '{' && payload[gate] != '[')) FUZZ_CHECK(!ok);

  FUZZ_CHECK(Render(std::string(payload) + " \t\r\n", 4096, &variant) == ok);
  FUZZ_CHECK_EQ(variant, text);
  FUZZ_CHECK(Render("\xEF\xBB\xBF\n" + std::string(payload), 4096, &variant) == ok);
  FUZZ_CHECK_EQ(variant, text);

  if (!ok) {
    FUZZ_CHECK(text.empty());
    return 0;
  }
  CheckRendering(text);
  FUZZ_CHECK(Render(text, 4096, &variant));
  FUZZ_CHECK_EQ(variant, text);
  return 0;
}
