#include "bench/payloads.h"

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string_view>

namespace vesk::bench {

namespace {

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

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
  std::mt19937_64 rng_;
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
  Gen g(seed);
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(make(g));
  return out;
}

}  // namespace

std::vector<std::string> RealisticPayloads(size_t count, uint32_t seed) {
  return Make(count, seed, Event);
}
std::vector<std::string> NumberPayloads(size_t count, uint32_t seed) {
  return Make(count, seed, Numbers);
}
std::vector<std::string> StringPayloads(size_t count, uint32_t seed) {
  return Make(count, seed, Strings);
}

}  // namespace vesk::bench
