#include "bench/payloads.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <string_view>

namespace vesk::bench {

namespace {

class Gen {
 public:
  explicit Gen(Rng& rng) : rng_(rng) {}

  uint64_t Pick(uint64_t n) { return rng_() % n; }
  bool Chance(int percent) { return Pick(100) < static_cast<uint64_t>(percent); }
  template <size_t N>
  const char* OneOf(const char* const (&options)[N]) {
    return options[Pick(N)];
  }

  // A decimal with a few digits, as services usually log them.
  std::string Decimal(double scale, int places) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", places,
                  static_cast<double>(rng_()) / static_cast<double>(UINT64_MAX) * scale);
    return buf;
  }
  std::string Hex(int digits) {
    std::string s;
    for (int i = 0; i < digits; ++i) s += "0123456789abcdef"[Pick(16)];
    return s;
  }
  // Words of text, already in JSON string syntax (without the quotes).
  std::string Text(size_t words) {
    static const char* const kWords[] = {"request",
                                         "timeout",
                                         "user",
                                         "session",
                                         "payment",
                                         "retry",
                                         "cache",
                                         "the",
                                         "a",
                                         "of",
                                         "order",
                                         "failed",
                                         "queued",
                                         "server",
                                         "latency",
                                         "spike",
                                         "Zoë",
                                         "café",
                                         "naïve",
                                         "Größe",
                                         "北京",
                                         "東京",
                                         "Ñandú",
                                         "€42",
                                         "\\\"ok\\\"",
                                         "a\\/b",
                                         "x\\ny",
                                         "tab\\there",
                                         "\\u00e9t\\u00e9",
                                         "<b>",
                                         "R&D",
                                         "ok!"};
    std::string s;
    for (size_t i = 0; i < words; ++i) {
      if (i > 0) s += ' ';
      // Mostly plain words; the rarer ones carry non-ASCII text and escapes.
      s += Chance(80) ? kWords[Pick(16)] : OneOf(kWords);
    }
    return s;
  }

 private:
  Rng& rng_;
};

class Json {
 public:
  void Open(char c) {
    Sep();
    s_ += c;
    first_ = true;
  }
  void Close(char c) {
    s_ += c;
    first_ = false;
  }
  void Key(std::string_view k) {
    Sep();
    s_ += '"';
    s_ += k;
    s_ += "\":";
    first_ = true;
  }
  void Raw(std::string_view v) {
    Sep();
    s_ += v;
  }
  void Str(std::string_view v) {
    Sep();
    s_ += '"';
    s_ += v;
    s_ += '"';
  }
  size_t Size() const { return s_.size(); }
  std::string Take() { return std::move(s_); }

 private:
  void Sep() {
    if (!first_) s_ += ',';
    first_ = false;
  }
  std::string s_;
  bool first_ = true;
};

std::string Event(Gen& g) {
  static const char* const kTypes[] = {"page_view", "click", "purchase", "signup", "error"};
  static const char* const kNames[] = {"José Álvarez", "Zoë Müller", "Li Wei 李伟", "Anna Smith",
                                       "Ólafur",       "Bob",        "Мария",       "O'Brien"};
  static const char* const kCities[] = {"Berlin", "São Paulo", "Zürich", "Paris",
                                        "Kraków", "New York",  "Tokyo"};
  Json j;
  j.Open('{');
  j.Key("id");
  j.Str("evt_" + g.Hex(16));
  j.Key("type");
  j.Str(g.OneOf(kTypes));
  j.Key("ts");
  j.Raw(std::to_string(1700000000000 + g.Pick(100000000000)));
  j.Key("version");
  j.Raw(std::to_string(1 + g.Pick(5)));
  const uint64_t richness = g.Pick(100);  // small events are common, big ones rare
  if (richness >= 10) {
    j.Key("user");
    j.Open('{');
    j.Key("id");
    j.Raw(std::to_string(g.Pick(10000000)));
    j.Key("name");
    j.Str(g.OneOf(kNames));
    j.Key("email");
    j.Str("user" + std::to_string(g.Pick(100000)) + "@example.com");
    j.Key("premium");
    j.Raw(g.Chance(30) ? "true" : "false");
    j.Key("tags");
    j.Open('[');
    for (uint64_t i = g.Pick(5); i > 0; --i) j.Str(g.Text(1));
    j.Close(']');
    j.Close('}');
  }
  if (richness >= 30) {
    j.Key("geo");
    j.Open('{');
    j.Key("lat");
    j.Raw(g.Decimal(90, 6));
    j.Key("lon");
    j.Raw(g.Decimal(-180, 6));
    j.Key("city");
    j.Str(g.OneOf(kCities));
    j.Key("country");
    j.Str(g.Chance(50) ? "DE" : "BR");
    j.Close('}');
    j.Key("device");
    j.Open('{');
    j.Key("os");
    j.Str(g.Chance(50) ? "iOS" : "Android");
    j.Key("ua");
    j.Str("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0");
    j.Key("screen");
    j.Open('[');
    j.Raw(std::to_string(320 + g.Pick(3000)));
    j.Raw(std::to_string(240 + g.Pick(2000)));
    j.Close(']');
    j.Close('}');
  }
  if (richness >= 50) {
    j.Key("items");
    j.Open('[');
    for (uint64_t i = 1 + g.Pick(richness >= 90 ? 25 : 6); i > 0; --i) {
      j.Open('{');
      j.Key("sku");
      j.Str("SKU-" + g.Hex(8));
      j.Key("name");
      j.Str(g.Text(1 + g.Pick(4)));
      j.Key("qty");
      j.Raw(std::to_string(1 + g.Pick(9)));
      j.Key("price");
      j.Raw(g.Decimal(500, 2));
      j.Key("discount");
      j.Raw(g.Chance(70) ? "null" : g.Decimal(1, 2));
      j.Close('}');
    }
    j.Close(']');
  }
  j.Key("message");
  j.Str(g.Text(3 + g.Pick(richness >= 70 ? 60 : 10)));
  j.Key("metrics");
  j.Open('{');
  j.Key("latency_ms");
  j.Raw(g.Decimal(2000, 3));
  j.Key("cpu");
  j.Raw(g.Decimal(1, 4));
  j.Key("retries");
  j.Raw(std::to_string(g.Pick(4)));
  j.Close('}');
  j.Close('}');
  return j.Take();
}

std::string Numbers(Gen& g) {
  Json j;
  j.Open('{');
  j.Key("sensor");
  j.Str("s-" + g.Hex(6));
  for (const char* key : {"counts", "readings", "ratios"}) {
    j.Key(key);
    j.Open('[');
    for (int i = 0; i < 100; ++i) {
      if (key[0] == 'c') {
        j.Raw(std::to_string(g.Pick(1000000000)));
      } else if (key[0] == 'r' && key[1] == 'e') {
        const bool negative = g.Chance(30);
        std::string v = g.Decimal(1000, 1 + static_cast<int>(g.Pick(4)));
        if (negative) v.insert(v.begin(), '-');
        j.Raw(v);
      } else {
        // Full-precision doubles, as a program printing shortest forms writes them.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", std::stod(g.Decimal(1, 17)) * 1e-3);
        j.Raw(buf);
      }
    }
    j.Close(']');
  }
  j.Close('}');
  return j.Take();
}

std::string Strings(Gen& g) {
  Json j;
  j.Open('{');
  for (int i = 0; i < 8; ++i) {
    j.Key("field_" + std::to_string(i));
    j.Str(g.Text(20 + g.Pick(100)));
  }
  j.Close('}');
  return j.Take();
}

template <typename F>
std::vector<std::string> Make(size_t count, uint32_t seed, F make) {
  Rng rng(seed);
  Gen g(rng);
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(make(g));
  return out;
}

// A log line of exactly `length` bytes that no reader takes for JSON.
std::string Text(Gen& g, size_t length) {
  static const char* const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const kServices[] = {"checkout", "billing", "search", "auth", "gateway"};
  char head[160];
  std::snprintf(head, sizeof head,
                "2024-%02d-%02dT%02d:%02d:%02d.%03dZ %s svc=%s req=%s user=%" PRIu64 " msg=",
                static_cast<int>(1 + g.Pick(12)), static_cast<int>(1 + g.Pick(28)),
                static_cast<int>(g.Pick(24)), static_cast<int>(g.Pick(60)),
                static_cast<int>(g.Pick(60)), static_cast<int>(g.Pick(1000)), g.OneOf(kLevels),
                g.OneOf(kServices), g.Hex(12).c_str(), g.Pick(10000000));
  std::string s = head;
  while (s.size() < length) {
    s += ' ';
    s += g.Text(8);
  }
  s.resize(length);
  // Don't end in a cut UTF-8 sequence: the texts stay valid UTF-8.
  size_t i = s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  if (i > 0 && static_cast<unsigned char>(s[i - 1]) >= 0xC0) {
    const unsigned lead = static_cast<unsigned char>(s[i - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (s.size() - (i - 1) < need)
      std::fill(s.begin() + static_cast<std::ptrdiff_t>(i - 1), s.end(), '.');
  }
  return s;
}

std::string Tiny(Gen& g) {
  static const char* const kWords[] = {"ok", "ack", "ping", "pong", "done", "queued", "Zoë"};
  for (;;) {
    Json j;
    switch (g.Pick(8)) {
      case 0:
        j.Open('{');
        j.Key("seq");
        j.Raw(std::to_string(g.Pick(100000000)));
        j.Close('}');
        break;
      case 1:
        j.Open('{');
        j.Key("id");
        j.Str(g.Hex(4 + static_cast<int>(g.Pick(12))));
        j.Key("ok");
        j.Raw(g.Chance(80) ? "true" : "false");
        j.Close('}');
        break;
      case 2:
        j.Open('[');
        for (uint64_t i = 1 + g.Pick(5); i > 0; --i) j.Raw(std::to_string(g.Pick(1000)));
        j.Close(']');
        break;
      case 3:
        j.Open('{');
        j.Key("t");
        j.Raw(g.Decimal(100, 2));
        j.Key("v");
        j.Str(g.OneOf(kWords));
        j.Close('}');
        break;
      case 4:
        j.Open('{');
        j.Key("user");
        j.Open('{');
        j.Key("id");
        j.Raw(std::to_string(g.Pick(1000000)));
        j.Close('}');
        j.Key("tags");
        j.Open('[');
        j.Str(g.OneOf(kWords));
        j.Close(']');
        j.Close('}');
        break;
      case 5:
        j.Open('{');
        j.Key("msg");
        j.Str(g.Text(1 + g.Pick(4)));
        j.Close('}');
        break;
      case 6:
        j.Raw("heartbeat " + std::to_string(g.Pick(1000000)));
        break;
      default:
        j.Raw(std::string(g.OneOf(kWords)) + " " + g.Hex(4 + static_cast<int>(g.Pick(20))));
        break;
    }
    std::string s = j.Take();
    if (s.size() >= 10 && s.size() <= 50) return s;
  }
}

}  // namespace

std::string RealisticPayload(Rng& rng) {
  Gen g(rng);
  return Event(g);
}
std::string TextPayload(Rng& rng, size_t length) {
  Gen g(rng);
  return Text(g, length);
}
std::string TinyPayload(Rng& rng) {
  Gen g(rng);
  return Tiny(g);
}

std::vector<std::string> RealisticPayloads(size_t count, uint32_t seed) {
  return Make(count, seed, Event);
}
std::vector<std::string> NumberPayloads(size_t count, uint32_t seed) {
  return Make(count, seed, Numbers);
}
std::vector<std::string> StringPayloads(size_t count, uint32_t seed) {
  return Make(count, seed, Strings);
}

namespace {

// One record of ExportDocument.
void ExportRecord(Gen& g, uint64_t id, Json& j) {
  static const char* const kNames[] = {"José Álvarez", "Zoë Müller", "Li Wei 李伟", "Anna Smith",
                                       "Ólafur",       "Bob",        "Мария",       "O'Brien"};
  static const char* const kStatus[] = {"active", "suspended", "pending", "closed"};
  static const char* const kCities[] = {"Berlin", "São Paulo", "Zürich", "Paris",
                                        "Kraków", "New York",  "東京"};
  j.Open('{');
  j.Key("id");
  j.Raw(std::to_string(id));
  j.Key("uuid");
  j.Str(g.Hex(8) + "-" + g.Hex(4) + "-" + g.Hex(4) + "-" + g.Hex(4) + "-" + g.Hex(12));
  j.Key("name");
  j.Str(g.OneOf(kNames));
  j.Key("status");
  j.Str(g.OneOf(kStatus));
  j.Key("verified");
  j.Raw(g.Chance(60) ? "true" : "false");
  j.Key("score");
  char score[32];
  std::snprintf(score, sizeof score, "%.17g", std::stod(g.Decimal(100, 12)));
  j.Raw(score);
  j.Key("address");
  j.Open('{');
  j.Key("street");
  j.Str(std::to_string(1 + g.Pick(300)) + " " + g.Text(2));
  j.Key("city");
  j.Str(g.OneOf(kCities));
  j.Key("zip");
  j.Str(std::to_string(10000 + g.Pick(90000)));
  j.Key("location");
  j.Open('[');
  j.Raw(g.Decimal(90, 6));
  j.Raw(g.Decimal(180, 6));
  j.Close(']');
  j.Close('}');
  j.Key("tags");
  j.Open('[');
  for (uint64_t i = g.Pick(6); i > 0; --i) j.Str(g.Text(1));
  j.Close(']');
  j.Key("orders");
  j.Open('[');
  for (uint64_t i = g.Pick(5); i > 0; --i) {
    j.Open('{');
    j.Key("order_id");
    j.Str("ORD-" + g.Hex(10));
    j.Key("created");
    j.Str("2024-" + std::to_string(10 + g.Pick(3)) + "-" + std::to_string(10 + g.Pick(19)) + "T" +
          std::to_string(10 + g.Pick(14)) + ":00:00Z");
    j.Key("total");
    j.Raw(g.Decimal(2000, 2));
    j.Key("currency");
    j.Str(g.Chance(50) ? "EUR" : "BRL");
    j.Key("items");
    j.Open('[');
    for (uint64_t k = 1 + g.Pick(4); k > 0; --k) {
      j.Open('{');
      j.Key("sku");
      j.Str("SKU-" + g.Hex(8));
      j.Key("title");
      j.Str(g.Text(2 + g.Pick(5)));
      j.Key("qty");
      j.Raw(std::to_string(1 + g.Pick(9)));
      j.Key("unit_price");
      j.Raw(g.Decimal(300, 2));
      j.Key("discount");
      j.Raw(g.Chance(70) ? "null" : g.Decimal(1, 2));
      j.Close('}');
    }
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.Key("notes");
  j.Str(g.Text(5 + g.Pick(40)));
  j.Key("settings");
  j.Open('{');
  j.Key("locale");
  j.Str(g.Chance(50) ? "de-DE" : "pt-BR");
  j.Key("newsletter");
  j.Raw(g.Chance(50) ? "true" : "false");
  j.Key("limits");
  j.Open('{');
  j.Key("daily");
  j.Raw(std::to_string(g.Pick(100000)));
  j.Key("ratio");
  j.Raw(g.Decimal(1, 4));
  j.Close('}');
  j.Close('}');
  j.Close('}');
}

}  // namespace

std::string ExportDocument(Rng& rng, size_t size) {
  Gen g(rng);
  Json j;
  j.Open('{');
  j.Key("meta");
  j.Open('{');
  j.Key("generated");
  j.Str("2024-11-05T12:00:00Z");
  j.Key("source");
  j.Str("https:\\/\\/api.example.com\\/v2\\/accounts?page=1&per_page=1000");
  j.Key("version");
  j.Raw("2");
  j.Close('}');
  j.Key("data");
  j.Open('[');
  // The records' bytes so far, less the 1 KiB or so that one record adds.
  for (uint64_t id = 1; j.Size() + 1024 < size; ++id) ExportRecord(g, id, j);
  j.Close(']');
  j.Key("next");
  j.Raw("null");
  j.Close('}');
  return j.Take();
}

namespace {

// `open`, as many `unit`s as fit, `last`, spaces up to `size` bytes, `close`.
std::string Fill(std::string_view open, std::string_view unit, std::string_view last,
                 std::string_view close, size_t size) {
  std::string s(open);
  s.reserve(size);
  while (s.size() + unit.size() + last.size() + close.size() <= size) s += unit;
  s += last;
  s.append(size - std::min(size, s.size() + close.size()), ' ');
  s += close;
  return s;
}

}  // namespace

const std::vector<std::string_view>& WorstPayloadNames() {
  static const std::vector<std::string_view> names = {
      "zeros",         "empty-arrays",  "empty-objects",   "empty-strings", "one-byte-strings",
      "same-key",      "shuffled-keys", "invalid-utf8",    "doubles",       "nested",
      "repeated-keys", "deep",          "escaped-strings", "nested-100",    "nested-1000"};
  return names;
}

std::string WorstPayload(std::string_view name, size_t size) {
  if (name == "zeros") return Fill("[", "0,", "0", "]", size);
  if (name == "empty-arrays") return Fill("[", "[],", "[]", "]", size);
  if (name == "empty-objects") return Fill("[", "{},", "{}", "]", size);
  if (name == "empty-strings") return Fill("[", "\"\",", "\"\"", "]", size);
  if (name == "one-byte-strings") return Fill("[", "\"a\",", "\"a\"", "]", size);
  if (name == "same-key") return Fill("{", "\"\":0,", "\"\":0", "}", size);
  if (name == "invalid-utf8") return Fill("[\"", "\xFF", "", "\"]", size);
  if (name == "escaped-strings") {
    // Strings of 64 KiB, every character of them escaped.
    const std::string piece = "\\u00e9\\n\\ud83d\\ude00\\\"\\u003c";
    std::string str = "\"";
    while (str.size() + piece.size() + 2 <= 64 << 10) str += piece;
    str += "\",";
    return Fill("[", str, "0", "]", size);
  }
  if (name == "deep") {
    // One value 10000 levels deep, objects and arrays by turns, then
    // zeros beside it (deeper zeros would make the text quadratic).
    std::string open = "[", close;
    for (int i = 1; i < 5000; ++i) {
      open += "{\"a\":[";
      close += "]}";
    }
    return Fill(open + "{\"a\":0}" + close + ",", "0,", "0", "]", size);
  }
  if (name == "repeated-keys") {
    // 100,000 keys, each repeated about ten times, in turn.
    std::string s = "{";
    s.reserve(size);
    char member[32];
    for (uint64_t i = 0;; ++i) {
      const int n = std::snprintf(member, sizeof member, "\"k%05" PRIu64 "\":%" PRIu64 ",",
                                  (i * 7919) % 100000, i % 10);
      if (s.size() + static_cast<size_t>(n) + 5 > size) break;
      s.append(member, static_cast<size_t>(n));
    }
    s += "\"\":0";
    s.append(size - std::min(size, s.size() + 1), ' ');
    s += '}';
    return s;
  }
  if (name == "nested") {
    return Fill("[", R"({"a":{"b":[{"c":[1,{"d":[true,null,"e"]}]}]}},)",
                R"({"a":{"b":[{"c":[1,{"d":[true,null,"e"]}]}]}})", "]", size);
  }
  if (name == "nested-100" || name == "nested-1000") {
    // Empty arrays nested 100 or 1000 deep, one after another: a rendering
    // 100 or 1000 times the payload, nearly all of it indentation.
    const size_t depth = name == "nested-100" ? 100 : 1000;
    const std::string kid = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    return Fill("[", kid + ",", kid, "]", size);
  }
  if (name == "doubles") {
    // Random doubles spelled with 17 significant digits, as a producer that
    // prints every double exactly writes them.
    std::string s = "[";
    s.reserve(size);
    Rng rng(11);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    char number[40];
    for (;;) {
      const double v = (rng() & 1 ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng));
      const int n = std::snprintf(number, sizeof number, "%.16e,", v);
      if (s.size() + static_cast<size_t>(n) + 4 > size) break;
      s.append(number, static_cast<size_t>(n));
    }
    s += "0";
    s.append(size - std::min(size, s.size() + 1), ' ');
    s += ']';
    return s;
  }
  if (name == "shuffled-keys") {
    // Distinct keys in an order that the members' sort must undo.
    std::string s = "{";
    s.reserve(size);
    Rng rng(7);
    char member[32];
    for (;;) {
      const int n = std::snprintf(member, sizeof member, "\"%" PRIx64 "\":0,", rng() % 1000000000);
      if (s.size() + static_cast<size_t>(n) + 5 > size) break;
      s.append(member, static_cast<size_t>(n));
    }
    s += "\"\":0";
    s.append(size - std::min(size, s.size() + 1), ' ');
    s += '}';
    return s;
  }
  return std::string();
}

}  // namespace vesk::bench
