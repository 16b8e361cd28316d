/*
 * Builds benchmark payloads in memory: JSON documents of several shapes, log lines, and inputs
 * meant to be as costly as possible for their size. Gen turns the draws of an Rng into numbers,
 * choices and words, Json appends them to one string and places the commas, and the builder
 * functions between them lay out the members. The public functions bind both to the caller's
 * generator and, for the large documents, repeat a record until a target size is near. Gen refers
 * to the caller's generator, so successive calls continue one stream, and adding, removing or
 * moving a draw changes what is generated after it. WorstPayload stands apart: it takes no
 * generator, and its bytes follow from the name and size.
 */
#include "bench/payloads.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <string_view>

namespace vesk::bench {

namespace {

// Draws values from an Rng that it refers to but does not own, so the generator must outlive it.
// It keeps no state of its own: two Gens made one after the other over the same Rng carry on the
// same stream.
class Gen {
 public:
  explicit Gen(Rng& rng) : rng_(rng) {}

  // The remainder of one draw, so the result lies in 0 to n - 1 and `1 + Pick(5)` is 1 to 5. n
  // must not be 0, since that would divide by zero.
  uint64_t Pick(uint64_t n) { return rng_() % n; }
  // Uniform in [0, 1].
  double Unit() { return static_cast<double>(rng_()) / static_cast<double>(UINT64_MAX); }
  // Pick(100) gives 0 to 99, so Chance(30) holds for the thirty values 0 to 29, Chance(0) never
  // holds and Chance(100) always does. It costs one draw whatever the answer.
  bool Chance(int percent) { return Pick(100) < static_cast<uint64_t>(percent); }
  // N is deduced from the array, so a list can grow without a count to update. A longer list also
  // changes which entry a given draw selects, and so the generated bytes.
  template <size_t N>
  const char* OneOf(const char* const (&options)[N]) {
    return options[Pick(N)];
  }

  // A decimal with a few digits, as services usually log them.
  std::string Decimal(double scale, int places) {
    char buf[64];
    // The draw is scaled before it is rounded, so the end of the range can appear: Decimal(1, 2)
    // may print 1.00. A negative scale gives values from `scale` up to zero, which may print as
    // -0.000000, still a valid JSON number.
    std::snprintf(buf, sizeof buf, "%.*f", places,
                  static_cast<double>(rng_()) / static_cast<double>(UINT64_MAX) * scale);
    return buf;
  }
  // Takes one draw per digit, so Hex(16) moves the generator sixteen steps.
  std::string Hex(int digits) {
    std::string s;
    for (int i = 0; i < digits; ++i) s += "0123456789abcdef"[Pick(16)];
    return s;
  }
  // Words of text, already in JSON string syntax (without the quotes).
  std::string Text(size_t words) {
    // The order matters: Text takes its common words from the first sixteen entries, request to
    // spike, so an entry with escapes or non-ASCII text belongs after them. The escapes are
    // spelled for JSON, not for C++: the entry written x\\ny here puts a backslash and an n into
    // the payload, which a JSON reader turns into a line feed.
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
    // Words are joined by single spaces, and 0 words give an empty string. The fallback to the
    // whole list hits the plain half as often as the other, so about one word in ten is a rare
    // one: 20% of the words, times 16 of 32.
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

// Appends compact JSON to a string, with one flag to decide on commas. Open('{'), Key("a"),
// Raw("1"), Key("b"), Raw("2"), Close('}') gives {"a":1,"b":2}. It keeps no stack and checks
// nothing: the caller must match the brackets, give each key one value and pass strings that are
// already escaped.
class Json {
 public:
  void Open(char c) {
    Sep();
    s_ += c;
    // The first item inside the bracket takes no comma, although the bracket itself may have
    // needed one before it.
    first_ = true;
  }
  void Close(char c) {
    s_ += c;
    // The closed container is now an item of its parent, so what follows needs a comma. Without
    // this an empty array would leave the flag set by Open, and the next key would be glued to the
    // bracket.
    first_ = false;
  }
  void Key(std::string_view k) {
    Sep();
    s_ += '"';
    s_ += k;
    s_ += "\":";
    // The value belongs to the key, so the Sep that the value runs must not put a comma after the
    // colon.
    first_ = true;
  }
  // Writes the text without quotes: numbers, true, false, null, or a value that brings its own
  // quotes. Tiny also uses it for text that isn't JSON at all.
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
  // Moves the text out, so this is the last call on a Json; the string left behind has no
  // specified content.
  std::string Take() { return std::move(s_); }

 private:
  // Runs before each opening bracket, key and value, but not before a closing bracket, so no comma
  // trails the last item.
  void Sep() {
    if (!first_) s_ += ',';
    first_ = false;
  }
  std::string s_;
  // True when the next item follows an opening bracket, a colon or the start of the text, where a
  // comma would be wrong.
  bool first_ = true;
};

// Writes one event object. The id, type, ts, version, message and metrics are in each event; the
// user, geo, device and items parts depend on a single draw, so large parts come together instead
// of independently.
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
  // Gives 1700000000000 to 1799999999999, thirteen digits throughout.
  j.Raw(std::to_string(1700000000000 + g.Pick(100000000000)));
  j.Key("version");
  j.Raw(std::to_string(1 + g.Pick(5)));
  const uint64_t richness = g.Pick(100);  // small events are common, big ones rare
  // The thresholds build on each other: a richness of 5 skips all the optional parts, 35 adds
  // user, geo and device, and 95 adds the items as well, with the longer list and the longer
  // message.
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
    // The count is drawn once, in the initializer, giving 0 to 4 tags. Counting down to zero
    // avoids a draw in the condition, which would be repeated on each pass. The loops over random
    // counts below work the same way.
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
    // The negative scale yields longitudes from -180 to 0, so this member carries a minus sign.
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
    // 1 to 25 items for the richest tenth of the events, otherwise 1 to 6. The list is never empty
    // when the key is present.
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
      // The decimal is drawn only when the value isn't null, so the number of draws that an item
      // takes varies.
      j.Raw(g.Chance(70) ? "null" : g.Decimal(1, 2));
      j.Close('}');
    }
    j.Close(']');
  }
  j.Key("message");
  // 3 to 62 words from a richness of 70 up, otherwise 3 to 12.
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

// Writes a sensor object with three arrays of 100 numbers, each array in its own spelling:
// integers, short signed decimals and full-precision fractions. That lets a benchmark exercise the
// number paths with few strings in the way.
std::string Numbers(Gen& g) {
  Json j;
  j.Open('{');
  j.Key("sensor");
  j.Str("s-" + g.Hex(6));
  for (const char* key : {"counts", "readings", "ratios"}) {
    j.Key(key);
    j.Open('[');
    for (int i = 0; i < 100; ++i) {
      // The key's first letters choose the spelling: c for counts, re for readings, and the rest,
      // here ratios, falls to the last branch. A renamed or added key changes its numbers unless
      // these tests change with it.
      if (key[0] == 'c') {
        j.Raw(std::to_string(g.Pick(1000000000)));
      } else if (key[0] == 'r' && key[1] == 'e') {
        const bool negative = g.Chance(30);
        std::string v = g.Decimal(1000, 1 + static_cast<int>(g.Pick(4)));
        // The sign is put before the finished text, so a zero can become -0.0, which JSON allows.
        if (negative) v.insert(v.begin(), '-');
        j.Raw(v);
      } else {
        // Full-precision doubles, as a program printing shortest forms writes them.
        char buf[32];
        // Multiplying by 1e-3 keeps the values at or below 0.001. %.17g switches to an exponent
        // below 0.0001, so about a tenth of these numbers come out like 5.1e-05 and the array
        // holds both forms.
        std::snprintf(buf, sizeof buf, "%.17g", std::stod(g.Decimal(1, 17)) * 1e-3);
        j.Raw(buf);
      }
    }
    j.Close(']');
  }
  j.Close('}');
  return j.Take();
}

// Writes eight long strings of 20 to 119 words each, so nearly all of the payload is string
// content with a mix of plain words, UTF-8 and escapes.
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

// Draws all the payloads from one generator, so each depends on those before it. The same seed
// gives the same list, and a smaller count gives the beginning of the longer list.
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
  // The day stops at 28 so that it exists in each month. The longest head is well under 160 bytes,
  // so snprintf doesn't cut it.
  std::snprintf(head, sizeof head,
                "2024-%02d-%02dT%02d:%02d:%02d.%03dZ %s svc=%s req=%s user=%" PRIu64 " msg=",
                static_cast<int>(1 + g.Pick(12)), static_cast<int>(1 + g.Pick(28)),
                static_cast<int>(g.Pick(24)), static_cast<int>(g.Pick(60)),
                static_cast<int>(g.Pick(60)), static_cast<int>(g.Pick(1000)), g.OneOf(kLevels),
                g.OneOf(kServices), g.Hex(12).c_str(), g.Pick(10000000));
  std::string s = head;
  // Each pass adds a space and eight words and may run past `length`; the resize below cuts the
  // excess. When `length` is shorter than the head, no words are added and the head itself is cut.
  while (s.size() < length) {
    s += ' ';
    s += g.Text(8);
  }
  s.resize(length);
  // Don't end in a cut UTF-8 sequence: the texts stay valid UTF-8.
  size_t i = s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  // i is now just past the last byte that isn't a UTF-8 continuation byte, so s[i - 1] starts the
  // last character. A value of 0xC0 or more there means a multi-byte character, which may be
  // incomplete; an ASCII byte needs no check.
  if (i > 0 && static_cast<unsigned char>(s[i - 1]) >= 0xC0) {
    const unsigned lead = static_cast<unsigned char>(s[i - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Compares the bytes present with the bytes that the lead byte announces. If é was cut after
    // its first byte, 0xC3, one byte is there and two are needed, so it becomes a dot. Overwriting
    // instead of erasing keeps the length exact.
    if (s.size() - (i - 1) < need)
      std::fill(s.begin() + static_cast<std::ptrdiff_t>(i - 1), s.end(), '.');
  }
  return s;
}

std::string Tiny(Gen& g) {
  static const char* const kWords[] = {"ok", "ack", "ping", "pong", "done", "queued", "Zoë"};
  // Tries shapes until one has the wanted length. A rejected try has still used up its draws, so
  // the generator moves a varying distance per payload.
  for (;;) {
    Json j;
    // The eight shapes are equally likely to be tried, but not to be returned, since short ones
    // are often rejected. Case 6 and the default are plain text, so a reader also meets payloads
    // that don't parse as JSON.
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
    // The limits are in bytes: {"seq":5} has 9 and is dropped, {"seq":12} has 10 and is kept. At
    // the other end, a msg of four long escaped words can exceed 50.
    if (s.size() >= 10 && s.size() <= 50) return s;
  }
}

}  // namespace

// The Gen lives for this call alone while the position in the stream stays in `rng`, so calling
// again with the same Rng gives the next event, not the same one.
std::string RealisticPayload(Rng& rng) {
  Gen g(rng);
  return Event(g);
}
// `length` counts bytes, not characters, and the result has exactly that many.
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
  // Parsing the twelve-place decimal and printing it with 17 significant digits brings out the
  // digits of the nearest double, as 0.1 becomes 0.10000000000000001. A reader thus gets long
  // numbers that it must round correctly.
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
    // Months 10 to 12, days 10 to 28 and hours 10 to 23 all have two digits, so std::to_string
    // needs no zero padding. A lower start for one of them would break the date format.
    j.Str("2024-" + std::to_string(10 + g.Pick(3)) + "-" + std::to_string(10 + g.Pick(19)) + "T" +
          std::to_string(10 + g.Pick(14)) + ":00:00Z");
    j.Key("total");
    j.Raw(g.Decimal(2000, 2));
    j.Key("currency");
    j.Str(g.Chance(50) ? "EUR" : "BRL");
    j.Key("items");
    j.Open('[');
    // Orders may be absent, but each order has 1 to 4 items; k keeps this count apart from the
    // outer loop's i.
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

// `size` is a target, not a limit. Records vary in length, so the document can end a little under
// or over it, and a size near 1024 or below gives an empty data array. The loop adds its allowance
// to the current length instead of subtracting it from `size`, because the subtraction would wrap
// around for a small unsigned size.
std::string ExportDocument(Rng& rng, size_t size) {
  Gen g(rng);
  Json j;
  j.Open('{');
  j.Key("meta");
  j.Open('{');
  j.Key("generated");
  j.Str("2024-11-05T12:00:00Z");
  j.Key("source");
  // \/ is a legal JSON escape for a plain slash, so a reader has escapes to undo even in this
  // short member.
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

// Unlike Decimal, this formats a value given by the caller and draws nothing.
std::string Fixed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// A date and time in 2024 or 2025, as services print them.
std::string Timestamp(Gen& g) {
  char buf[48];
  // The day stays at 28 or below, valid in any month. The fields are padded to a fixed layout of
  // 20 characters, and CatalogueEvent relies on it to find the hour at offset 11.
  std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02dZ", 2024 + static_cast<int>(g.Pick(2)),
                static_cast<int>(1 + g.Pick(12)), static_cast<int>(1 + g.Pick(28)),
                static_cast<int>(g.Pick(24)), static_cast<int>(g.Pick(60)),
                static_cast<int>(g.Pick(60)));
  return buf;
}

const char* const kPeople[] = {"José Álvarez", "Zoë Müller", "Li Wei 李伟", "Anna Smith",
                               "Ólafur",       "Bob",        "Мария",       "O'Brien"};
const char* const kTowns[] = {"Berlin", "São Paulo", "Zürich", "Paris",
                              "Kraków", "New York",  "東京"};

// A coordinate of a feature: six decimals, or with `precise` the 17
// significant digits that a program printing doubles exactly writes.
std::string Coordinate(double v, bool precise) {
  // Neither branch draws from the generator, so a feature made from the same stream has the same
  // points in both modes, only spelled differently. With 17 significant digits the text reads back
  // as exactly the same double.
  if (!precise) return Fixed(v, 6);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// One feature of FeatureCollection: a polygon's ring or a line of 20 to 500
// points, a random walk from a point anywhere.
void Feature(Gen& g, uint64_t id, bool precise, Json& j) {
  static const char* const kKinds[] = {"parcel", "road", "river", "district", "park"};
  static const char* const kPlaces[] = {"Kreuzberg", "Vila Madalena", "Altstadt",    "Kazimierz",
                                        "Le Marais", "Shibuya 渋谷",  "Ñuñoa",       "Södermalm",
                                        "Praga",     "Ōtemachi",      "Saint-Michel"};
  const char* kind = g.OneOf(kKinds);
  // Among these kinds, road and river begin with r and become lines; the other three become
  // polygons. A new kind is sorted by its first letter too.
  const bool line = kind[0] == 'r';
  j.Open('{');
  j.Key("type");
  j.Str("Feature");
  j.Key("id");
  j.Raw(std::to_string(id));
  j.Key("properties");
  j.Open('{');
  j.Key("name");
  j.Str(std::string(g.OneOf(kPlaces)) + " " + std::to_string(id));
  j.Key("kind");
  j.Str(kind);
  j.Key("population");
  j.Raw(g.Chance(30) ? "null" : std::to_string(g.Pick(500000)));
  j.Key("area_km2");
  j.Raw(g.Decimal(80, 3));
  j.Key("updated");
  j.Str(Timestamp(g));
  j.Key("tags");
  j.Open('[');
  for (uint64_t i = g.Pick(4); i > 0; --i) j.Str(g.Text(1));
  j.Close(']');
  j.Key("surveyed");
  j.Raw(g.Chance(50) ? "true" : "false");
  j.Close('}');
  j.Key("geometry");
  j.Open('{');
  j.Key("type");
  j.Str(line ? "LineString" : "Polygon");
  j.Key("coordinates");
  j.Open('[');
  // A polygon's coordinates are a list of rings, one level deeper than a line's list of points.
  // The matching bracket is closed after the ring's last point, under the same condition.
  if (!line) j.Open('[');
  // The start is kept apart from the moving lon and lat, because a ring has to return to it after
  // the walk.
  const double lon0 = -180 + 360 * g.Unit(), lat0 = -70 + 140 * g.Unit();
  double lon = lon0, lat = lat0;
  for (uint64_t i = 20 + g.Pick(481); i > 0; --i) {
    j.Open('[');
    j.Raw(Coordinate(lon, precise));
    j.Raw(Coordinate(lat, precise));
    j.Close(']');
    // Each step is at most 0.001 degrees either way, so even 500 points stay within half a degree
    // of the start. Neighbouring coordinates therefore share their leading digits, as in real
    // outlines.
    lon += (g.Unit() - 0.5) * 0.002;
    lat += (g.Unit() - 0.5) * 0.002;
  }
  if (!line) {
    // A ring ends where it begins.
    j.Open('[');
    // Formats the same doubles as the first point, so the two positions are identical to the last
    // digit.
    j.Raw(Coordinate(lon0, precise));
    j.Raw(Coordinate(lat0, precise));
    j.Close(']');
    j.Close(']');
  }
  j.Close(']');
  j.Close('}');
  j.Close('}');
}

// One event of EventCatalogue.
void CatalogueEvent(Gen& g, Json& j) {
  static const char* const kTitles[] = {"Jazz Night",    "Symphonie Nr. 9", "Stand-up Comedy",
                                        "Festa Junina",  "Tech Meetup",     "Opéra : Carmen",
                                        "Kabuki 歌舞伎", "Open Air",        "Noc Muzeów"};
  static const char* const kVenues[] = {"Philharmonie", "Teatro Municipal", "Tonhalle", "Le Zénith",
                                        "Klub Żaczek",  "Madison Hall",     "武道館"};
  static const char* const kStatus[] = {"scheduled", "cancelled", "postponed", "sold out"};
  static const char* const kTiers[] = {"standard", "reduced", "vip", "early bird", "family"};
  static const char* const kRoles[] = {"headliner", "support", "conductor", "host"};
  j.Open('{');
  j.Key("id");
  j.Str("ev-" + g.Hex(12));
  j.Key("name");
  j.Str(std::string(g.OneOf(kTitles)) + " " + std::to_string(2024 + g.Pick(2)));
  // Ends one to four hours after it starts, the same day.
  const std::string starts = Timestamp(g);
  // Folding the hour into 0 to 19 leaves room for the duration: the latest start, 19, plus four
  // hours is 23. A drawn 22 becomes 02, and the event then ends at 03 to 06.
  const int hour = std::stoi(starts.substr(11, 2)) % 20;
  char ends[8];
  std::snprintf(ends, sizeof ends, "%02d", hour + 1 + static_cast<int>(g.Pick(4)));
  j.Key("starts");
  // Puts the new hour between the date with its T, characters 0 to 10, and the minutes with the
  // rest, from character 13. std::to_string doesn't pad, so a one-digit hour gets its zero here.
  j.Str(starts.substr(0, 11) + (hour < 10 ? "0" : "") + std::to_string(hour) + starts.substr(13));
  j.Key("ends");
  j.Str(starts.substr(0, 11) + ends + starts.substr(13));
  j.Key("status");
  j.Str(g.OneOf(kStatus));
  j.Key("prices");
  j.Open('[');
  for (uint64_t i = 1 + g.Pick(4); i > 0; --i) {
    j.Open('{');
    j.Key("tier");
    j.Str(g.OneOf(kTiers));
    j.Key("amount");
    j.Raw(g.Decimal(250, 2));
    j.Key("currency");
    j.Str(g.Chance(50) ? "EUR" : "BRL");
    j.Key("fees");
    j.Raw(g.Chance(20) ? "null" : g.Decimal(12, 2));
    j.Close('}');
  }
  j.Close(']');
  j.Key("tags");
  j.Open('[');
  for (uint64_t i = g.Pick(7); i > 0; --i) j.Str(g.Text(1));
  j.Close(']');
  j.Key("venue");
  j.Open('{');
  j.Key("name");
  j.Str(g.OneOf(kVenues));
  j.Key("capacity");
  j.Raw(std::to_string(50 + g.Pick(20000)));
  j.Key("address");
  j.Open('{');
  j.Key("street");
  j.Str(g.Text(2) + " " + std::to_string(1 + g.Pick(200)));
  j.Key("city");
  j.Str(g.OneOf(kTowns));
  j.Key("postcode");
  j.Str(std::to_string(10000 + g.Pick(90000)));
  j.Key("country");
  j.Str(g.Chance(50) ? "DE" : "BR");
  j.Close('}');
  j.Key("geo");
  j.Open('{');
  j.Key("lat");
  j.Raw(Fixed(-60 + 120 * g.Unit(), 6));
  j.Key("lon");
  j.Raw(Fixed(-180 + 360 * g.Unit(), 6));
  j.Close('}');
  j.Close('}');
  j.Key("performers");
  j.Open('[');
  for (uint64_t i = g.Pick(4); i > 0; --i) {
    j.Open('{');
    j.Key("name");
    j.Str(g.OneOf(kPeople));
    j.Key("role");
    j.Str(g.OneOf(kRoles));
    j.Close('}');
  }
  j.Close(']');
  j.Key("description");
  j.Str(g.Text(10 + g.Pick(60)));
  j.Key("age_limit");
  j.Raw(g.Chance(60) ? "null" : std::to_string(6 + g.Pick(13)));
  j.Key("online");
  j.Raw(g.Chance(10) ? "true" : "false");
  j.Close('}');
}

// A post's text in JSON string syntax: words among line feeds, quotes,
// backslashes, \u escapes (some of them surrogate pairs) and non-ASCII text.
std::string PostText(Gen& g, size_t words) {
  static const char* const kPieces[] = {"\\n",
                                        "\\n\\n",
                                        "\\\"quoted\\\"",
                                        "\\\\",
                                        "C:\\\\Users\\\\zoe",
                                        "\\u00e9",
                                        "\\u2014",
                                        "\\ud83d\\ude00",
                                        "\\u4e2d\\u6587",
                                        "😀",
                                        "→",
                                        "«ça va?»",
                                        "日本語",
                                        "\\t",
                                        "https:\\/\\/example.com\\/p",
                                        "Привет",
                                        "#café",
                                        "\\u00a0",
                                        "\\r\\n",
                                        "½"};
  std::string s;
  for (size_t i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    // The common branch goes through Text, which has its own share of escapes and UTF-8, so the
    // text holds more of them than the 20% taken from kPieces.
    s += g.Chance(80) ? g.Text(1) : g.OneOf(kPieces);
  }
  return s;
}

// Writes a whole object as a value, so the caller must have written the key just before. Post uses
// it for its own author and for each comment's.
void Author(Gen& g, Json& j) {
  j.Open('{');
  j.Key("id");
  j.Raw(std::to_string(g.Pick(100000000)));
  j.Key("handle");
  j.Str("@user" + std::to_string(g.Pick(1000000)));
  j.Key("name");
  j.Str(g.OneOf(kPeople));
  j.Key("verified");
  j.Raw(g.Chance(10) ? "true" : "false");
  j.Key("followers");
  j.Raw(std::to_string(g.Pick(2000000)));
  j.Close('}');
}

// One post of PostFeed.
void Post(Gen& g, Json& j) {
  static const char* const kLangs[] = {"en", "de", "pt", "ja", "fr", "ru"};
  j.Open('{');
  j.Key("id");
  j.Str("post-" + g.Hex(16));
  j.Key("author");
  Author(g, j);
  j.Key("created");
  j.Str(Timestamp(g));
  j.Key("text");
  j.Str(PostText(g, 20 + g.Pick(100)));
  j.Key("lang");
  j.Str(g.OneOf(kLangs));
  j.Key("likes");
  j.Raw(std::to_string(g.Pick(50000)));
  j.Key("reposts");
  j.Raw(std::to_string(g.Pick(5000)));
  j.Key("media");
  j.Open('[');
  for (uint64_t i = g.Pick(3); i > 0; --i) {
    j.Open('{');
    j.Key("url");
    j.Str("https://cdn.example.com/img/" + g.Hex(20) + ".jpg");
    j.Key("width");
    j.Raw(std::to_string(320 + g.Pick(3000)));
    j.Key("height");
    j.Raw(std::to_string(240 + g.Pick(2000)));
    j.Key("alt");
    j.Str(PostText(g, 3 + g.Pick(8)));
    j.Close('}');
  }
  j.Close(']');
  j.Key("comments");
  j.Open('[');
  // With 0 to 8 comments, each with its own author object and text, this list accounts for much of
  // the difference in size between posts.
  for (uint64_t i = g.Pick(9); i > 0; --i) {
    j.Open('{');
    j.Key("id");
    j.Str("c-" + g.Hex(12));
    j.Key("author");
    Author(g, j);
    j.Key("text");
    j.Str(PostText(g, 3 + g.Pick(40)));
    j.Key("created");
    j.Str(Timestamp(g));
    j.Key("likes");
    j.Raw(std::to_string(g.Pick(1000)));
    j.Close('}');
  }
  j.Close(']');
  j.Key("pinned");
  j.Raw(g.Chance(5) ? "true" : "false");
  j.Close('}');
}

// One part of MeshDocument, of `vertices` vertices and twice as many triangles.
void MeshPart(Gen& g, uint64_t part, size_t vertices, Json& j) {
  static const char* const kMaterials[] = {"steel", "abs", "glass", "oak", "rubber"};
  j.Open('{');
  j.Key("part");
  j.Raw(std::to_string(part));
  j.Key("material");
  j.Str(g.OneOf(kMaterials));
  j.Key("vertices");
  j.Open('[');
  // Three coordinates per vertex, each from -500 to 500 with four decimals, in one flat array.
  for (size_t i = 0; i < 3 * vertices; ++i) j.Raw(Fixed(1000 * g.Unit() - 500, 4));
  j.Close(']');
  j.Key("normals");
  j.Open('[');
  for (size_t i = 0; i < vertices; ++i) {
    const double x = 2 * g.Unit() - 1, y = 2 * g.Unit() - 1, z = 2 * g.Unit() - 1;
    // The lower bound keeps the divisions below defined when all three components are zero.
    // Otherwise n is the vector's length and the result has length 1: (0.3, 0, 0.4) has length 0.5
    // and becomes (0.6, 0, 0.8).
    const double n = std::max(std::sqrt(x * x + y * y + z * z), 1e-9);
    j.Raw(Fixed(x / n, 6));
    j.Raw(Fixed(y / n, 6));
    j.Raw(Fixed(z / n, 6));
  }
  j.Close(']');
  j.Key("indices");
  j.Open('[');
  // Six indices per vertex make two triangles for each. An index is below `vertices`, so it names
  // an existing vertex, and `vertices` must be at least 1 for Pick; MeshDocument passes 3 or more.
  for (size_t i = 0; i < 6 * vertices; ++i) j.Raw(std::to_string(g.Pick(vertices)));
  j.Close(']');
  j.Key("smooth");
  j.Raw(g.Chance(50) ? "true" : "false");
  j.Close('}');
}

// FeatureCollection, with precise coordinates or not.
std::string Features(Rng& rng, size_t size, bool precise) {
  // The allowance per feature is the same in both modes, but a feature may have 500 points and
  // precise coordinates are longer. The last feature can therefore carry the document several KiB
  // past `size`.
  Gen g(rng);
  Json j;
  j.Open('{');
  j.Key("type");
  j.Str("FeatureCollection");
  j.Key("name");
  j.Str("city-features-" + g.Hex(6));
  j.Key("features");
  j.Open('[');
  // A feature is about 6 KiB on average.
  for (uint64_t id = 1; j.Size() + 6144 < size; ++id) Feature(g, id, precise, j);
  j.Close(']');
  j.Key("generated");
  j.Str(Timestamp(g));
  j.Close('}');
  return j.Take();
}

// One project of ProjectIndex, about 2.6 KB: its repository's counts, owner,
// license, release and maintainers, members not in key order.
void Project(Gen& g, const std::string& slug, Json& j) {
  static const char* const kLanguages[] = {"C++", "Go", "Rust", "Python", "TypeScript", "Java"};
  static const char* const kLicenses[] = {"mit", "apache-2.0", "bsd-3-clause", "mpl-2.0",
                                          "gpl-3.0"};
  static const char* const kTopics[] = {"cli",     "queue",   "json",     "parser", "http",
                                        "logging", "metrics", "database", "async",  "wasm"};
  j.Open('{');
  j.Key("name");
  j.Str(slug);
  j.Key("id");
  j.Raw(std::to_string(100000 + g.Pick(900000000)));
  j.Key("full_name");
  j.Str("org-" + g.Hex(4) + "/" + slug);
  j.Key("description");
  j.Str(g.Text(30 + g.Pick(60)));
  j.Key("readme");
  j.Str(g.Text(20 + g.Pick(60)));
  j.Key("owner");
  j.Open('{');
  j.Key("login");
  j.Str("org-" + g.Hex(4));
  j.Key("id");
  j.Raw(std::to_string(g.Pick(90000000)));
  j.Key("type");
  j.Str(g.Chance(70) ? "Organization" : "User");
  j.Key("site_admin");
  j.Raw("false");
  j.Key("display_name");
  j.Str(g.OneOf(kPeople));
  j.Close('}');
  j.Key("created");
  j.Str(Timestamp(g));
  j.Key("updated");
  j.Str(Timestamp(g));
  j.Key("pushed");
  j.Str(Timestamp(g));
  j.Key("homepage");
  // Raw is used because the value is either null or a string, so the string branch has to bring
  // its own quotes.
  j.Raw(g.Chance(40) ? "null" : "\"https:\\/\\/" + slug + ".example.org\\/\"");
  j.Key("stars");
  j.Raw(std::to_string(g.Pick(80000)));
  j.Key("watchers");
  j.Raw(std::to_string(g.Pick(3000)));
  j.Key("forks");
  j.Raw(std::to_string(g.Pick(9000)));
  j.Key("open_issues");
  j.Raw(std::to_string(g.Pick(700)));
  j.Key("size_kb");
  j.Raw(std::to_string(g.Pick(2000000)));
  j.Key("language");
  j.Str(g.OneOf(kLanguages));
  j.Key("languages");
  j.Open('{');
  for (uint64_t i = 1 + g.Pick(5); i > 0; --i) {
    // The names are drawn independently, so one may occur twice in this object. Readers of these
    // documents meet duplicate keys here, not just in the worst-case payloads.
    j.Key(g.OneOf(kLanguages));
    j.Raw(std::to_string(g.Pick(5000000)));
  }
  j.Close('}');
  j.Key("links");
  j.Open('{');
  for (const char* key : {"issues", "pulls", "wiki", "ci"}) {
    j.Key(key);
    j.Str("https:\\/\\/code.example.org\\/" + slug + "\\/" + key);
  }
  j.Close('}');
  j.Key("license");
  // The member is always present but changes type: null in about 15% of projects, otherwise an
  // object.
  if (g.Chance(15)) {
    j.Raw("null");
  } else {
    const char* key = g.OneOf(kLicenses);
    j.Open('{');
    j.Key("key");
    j.Str(key);
    j.Key("spdx_id");
    j.Str(key);
    j.Key("url");
    j.Str(std::string("https://licenses.example.org/") + key);
    j.Close('}');
  }
  j.Key("topics");
  j.Open('[');
  for (uint64_t i = g.Pick(6); i > 0; --i) j.Str(g.OneOf(kTopics));
  j.Close(']');
  j.Key("archived");
  j.Raw(g.Chance(8) ? "true" : "false");
  j.Key("visibility");
  j.Str("public");
  j.Key("default_branch");
  j.Str(g.Chance(80) ? "main" : "master");
  j.Key("latest_release");
  j.Open('{');
  j.Key("tag");
  j.Str("v" + std::to_string(g.Pick(5)) + "." + std::to_string(g.Pick(30)) + "." +
        std::to_string(g.Pick(12)));
  j.Key("published");
  j.Str(Timestamp(g));
  j.Key("notes");
  j.Str(g.Text(10 + g.Pick(50)));
  j.Key("assets");
  j.Open('[');
  for (uint64_t i = 1 + g.Pick(4); i > 0; --i) {
    j.Open('{');
    j.Key("name");
    j.Str(slug + "-" + g.Hex(6) + ".tar.gz");
    j.Key("size");
    j.Raw(std::to_string(g.Pick(50000000)));
    j.Key("downloads");
    j.Raw(std::to_string(g.Pick(200000)));
    j.Key("sha256");
    j.Str(g.Hex(64));
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  j.Key("maintainers");
  j.Open('[');
  for (uint64_t i = 1 + g.Pick(4); i > 0; --i) {
    j.Open('{');
    j.Key("login");
    j.Str("user" + std::to_string(g.Pick(1000000)));
    j.Key("name");
    j.Str(g.OneOf(kPeople));
    j.Key("commits");
    j.Raw(std::to_string(g.Pick(20000)));
    j.Close('}');
  }
  j.Close(']');
  j.Key("scores");
  j.Open('{');
  for (const char* key : {"activity", "health", "security", "docs"}) {
    j.Key(key);
    char buf[32];
    // Values from 0 to 10 with up to 17 significant digits, the long form of number that is
    // slowest to read as a rule.
    std::snprintf(buf, sizeof buf, "%.17g", g.Unit() * 10);
    j.Raw(buf);
  }
  j.Close('}');
  j.Close('}');
}

}  // namespace

std::string FeatureCollection(Rng& rng, size_t size) { return Features(rng, size, false); }
std::string PreciseFeatureCollection(Rng& rng, size_t size) { return Features(rng, size, true); }

// Fills the events array until about one event's room is left, then adds the total. A size near
// 1024 or below gives an empty array and a total of 0.
std::string EventCatalogue(Rng& rng, size_t size) {
  Gen g(rng);
  Json j;
  j.Open('{');
  j.Key("catalogue");
  j.Open('{');
  j.Key("id");
  j.Str("cat-" + g.Hex(8));
  j.Key("title");
  j.Str("Veranstaltungen & Eventos");
  j.Key("locale");
  j.Str(g.Chance(50) ? "de-DE" : "pt-BR");
  j.Key("updated");
  j.Str(Timestamp(g));
  j.Close('}');
  j.Key("events");
  j.Open('[');
  uint64_t count = 0;
  // An event is about 1 KiB.
  for (; j.Size() + 1024 < size; ++count) CatalogueEvent(g, j);
  j.Close(']');
  j.Key("total");
  // The total comes after the array because the number of events is known only once the size has
  // stopped the loop.
  j.Raw(std::to_string(count));
  j.Close('}');
  return j.Take();
}

// A post varies widely around the 3072 bytes allowed for it, mostly with its comments, so the feed
// can end on either side of `size`.
std::string PostFeed(Rng& rng, size_t size) {
  Gen g(rng);
  Json j;
  j.Open('{');
  j.Key("feed");
  j.Str("home");
  j.Key("cursor");
  j.Str(g.Hex(24));
  j.Key("posts");
  j.Open('[');
  // A post is about 3 KiB on average.
  while (j.Size() + 3072 < size) Post(g, j);
  j.Close(']');
  j.Key("has_more");
  j.Raw("true");
  j.Close('}');
  return j.Take();
}

namespace {

void Product(Gen& g, uint64_t id, Json& j) {
  static const char* const kColours[] = {"red", "black", "white", "blue", "green", "grey"};
  static const char* const kUnits[] = {"cm", "mm", "in"};
  j.Open('{');
  j.Key("sku");
  j.Str("P-" + g.Hex(6));
  j.Key("id");
  j.Raw(std::to_string(id));
  j.Key("name");
  j.Str(g.Text(2 + g.Pick(3)));
  j.Key("category");
  j.Open('{');
  j.Key("name");
  j.Str(g.Text(1));
  j.Key("id");
  j.Raw(std::to_string(1 + g.Pick(500)));
  j.Close('}');
  j.Key("price");
  j.Open('{');
  j.Key("value");
  j.Raw(g.Decimal(500, 2));
  j.Key("currency");
  j.Str(g.Chance(50) ? "EUR" : "USD");
  j.Close('}');
  j.Key("size");
  j.Open('{');
  j.Key("w");
  j.Raw(std::to_string(1 + g.Pick(200)));
  j.Key("h");
  j.Raw(std::to_string(1 + g.Pick(200)));
  j.Key("d");
  j.Raw(std::to_string(1 + g.Pick(200)));
  j.Key("unit");
  j.Str(g.OneOf(kUnits));
  j.Close('}');
  j.Key("variants");
  j.Open('[');
  for (uint64_t i = 1 + g.Pick(4); i > 0; --i) {
    j.Open('{');
    j.Key("sku");
    j.Str("V-" + g.Hex(6));
    j.Key("colour");
    j.Str(g.OneOf(kColours));
    j.Key("id");
    // i counts down from at most 4, so ten ids per product are enough to keep variants of
    // different products apart: product 7 with three variants gets 73, 72 and 71, and product 8
    // starts at 81.
    j.Raw(std::to_string(id * 10 + i));
    j.Close('}');
  }
  j.Close(']');
  j.Key("stock");
  j.Open('[');
  for (uint64_t i = 1 + g.Pick(5); i > 0; --i) {
    j.Open('{');
    j.Key("store");
    j.Raw(std::to_string(1 + g.Pick(90)));
    j.Key("count");
    j.Raw(std::to_string(g.Pick(1000)));
    j.Key("bin");
    j.Str(g.Hex(4));
    j.Close('}');
  }
  j.Close(']');
  j.Key("active");
  j.Raw(g.Chance(90) ? "true" : "false");
  j.Close('}');
}

}  // namespace

// Product ids run from 1, so the count written at the end equals the last id. The loop keeps 1024
// bytes free, about two products, so a large document ends short of `size` as a rule.
std::string ProductCatalogue(Rng& rng, size_t size) {
  Gen g(rng);
  Json j;
  j.Open('{');
  j.Key("shop");
  j.Str("shop-" + g.Hex(8));
  j.Key("products");
  j.Open('[');
  // A product is about 500 bytes.
  uint64_t count = 0;
  while (j.Size() + 1024 < size) Product(g, ++count, j);
  j.Close(']');
  j.Key("count");
  j.Raw(std::to_string(count));
  j.Close('}');
  return j.Take();
}

// Sizes each part by the bytes still to fill, within 3 to 4096 vertices. For 2,000,000 bytes the
// first part would get 19,999 vertices and is held to 4096, so several parts follow; with 600
// bytes left a part gets 6. The loop's condition ensures that more than 512 bytes remain, so the
// subtraction can't wrap around.
std::string MeshDocument(Rng& rng, size_t size) {
  Gen g(rng);
  Json j;
  j.Open('{');
  j.Key("name");
  j.Str("scan-" + g.Hex(8));
  j.Key("units");
  j.Str("mm");
  j.Key("parts");
  j.Open('[');
  // A vertex costs about 100 bytes: three positions, three normals' parts,
  // six indices.
  for (uint64_t part = 1; j.Size() + 512 < size; ++part)
    MeshPart(g, part, std::clamp<size_t>((size - j.Size()) / 100, 3, 4096), j);
  j.Close(']');
  j.Close('}');
  return j.Take();
}

std::string ProjectIndex(Rng& rng, size_t size) {
  Gen g(rng);
  Json j;
  j.Open('{');
  static const char* const kStems[] = {"atlas", "borealis", "cinder", "delta", "ember",
                                       "fjord", "granite",  "harbor", "iris",  "juniper"};
  // A project is about 2.6 KB; its key a name and a number, in no order.
  while (j.Size() + 2600 < size) {
    const std::string slug = std::string(g.OneOf(kStems)) + "-" + g.Hex(6);
    // The slug is both the member's key and the project's name, and it recurs in the links and
    // asset names. Stem and hex digits are random, so the keys arrive unsorted and a sorting
    // reader has work to do.
    j.Key(slug);
    Project(g, slug, j);
  }
  j.Close('}');
  return j.Take();
}

// Returns one JSON string of exactly `size` bytes, quotes included, for any size of 2 or more.
// Below that the two quotes remain and the result is longer than asked.
std::string LongString(Rng& rng, size_t size) {
  Gen g(rng);
  std::string s = "\"";
  s.reserve(size);
  // Words of text never end in a cut escape: whole ones only, then spaces.
  for (std::string words = g.Text(64); s.size() + words.size() + 2 <= size; words = g.Text(64)) {
    s += words;
    s += ' ';
  }
  // Pads up to one byte before the end, leaving room for the closing quote. With a size of 10 no
  // group of 64 words fits, so 8 spaces go between the quotes. std::min keeps the unsigned
  // difference at zero when the text is already long enough.
  s.append(size - std::min(size, s.size() + 1), ' ');
  s += '"';
  return s;
}

namespace {

// `open`, as many `unit`s as fit, `last`, spaces up to `size` bytes, `close`.
std::string Fill(std::string_view open, std::string_view unit, std::string_view last,
                 std::string_view close, size_t size) {
  // Fill("[", "0,", "0", "]", 8) adds the unit twice, then the last element, one space and the
  // bracket: [0,0,0 ] is 8 bytes. `last` exists because units end in a comma, which may not stand
  // before the bracket. `unit` must not be empty, or the loop below would not end, and a size too
  // small for open, last and close is exceeded.
  std::string s(open);
  s.reserve(size);
  while (s.size() + unit.size() + last.size() + close.size() <= size) s += unit;
  s += last;
  // The padding stands before the closing bracket, where JSON ignores it. The subtraction is
  // capped at zero for text that already fills the size.
  s.append(size - std::min(size, s.size() + close.size()), ' ');
  s += close;
  return s;
}

}  // namespace

// The names that WorstPayload knows, each with a branch there. A name added here without a branch
// would yield an empty payload. The list is built on the first call and the same one is returned
// each time, so views into it stay usable.
const std::vector<std::string_view>& WorstPayloadNames() {
  static const std::vector<std::string_view> names = {
      "zeros",         "empty-arrays",  "empty-objects",   "empty-strings", "one-byte-strings",
      "same-key",      "shuffled-keys", "invalid-utf8",    "doubles",       "nested",
      "repeated-keys", "deep",          "escaped-strings", "nested-100",    "nested-1000"};
  return names;
}

// Each branch repeats one costly construct until `size` is filled. The two that need random values
// use generators with fixed seeds, so a name and size give the same payload on each call.
std::string WorstPayload(std::string_view name, size_t size) {
  if (name == "zeros") return Fill("[", "0,", "0", "]", size);
  if (name == "empty-arrays") return Fill("[", "[],", "[]", "]", size);
  if (name == "empty-objects") return Fill("[", "{},", "{}", "]", size);
  if (name == "empty-strings") return Fill("[", "\"\",", "\"\"", "]", size);
  if (name == "one-byte-strings") return Fill("[", "\"a\",", "\"a\"", "]", size);
  // The same empty key over and over, the shortest member there is: a reader that keeps one value
  // per key has a long run of duplicates to resolve.
  if (name == "same-key") return Fill("{", "\"\":0,", "\"\":0", "}", size);
  // 0xFF can't occur in valid UTF-8, so each byte of this string is an error of its own. The unit
  // is one byte long, so it fills the size exactly and no padding gets into the string.
  if (name == "invalid-utf8") return Fill("[\"", "\xFF", "", "\"]", size);
  if (name == "escaped-strings") {
    // Strings of 64 KiB, every character of them escaped.
    const std::string piece = "\\u00e9\\n\\ud83d\\ude00\\\"\\u003c";
    std::string str = "\"";
    while (str.size() + piece.size() + 2 <= 64 << 10) str += piece;
    // The quote and comma make the whole string one unit for Fill, which adds only complete units.
    // With a size under about 64 KiB none fits, and the payload is a single 0 and spaces.
    str += "\",";
    return Fill("[", str, "0", "]", size);
  }
  if (name == "deep") {
    // One value 10000 levels deep, objects and arrays by turns, then
    // zeros beside it (deeper zeros would make the text quadratic).
    std::string open = "[", close;
    // The outer array is one level, the 4999 passes add an object and an array each, and the
    // innermost object is the last: 1 + 9998 + 1 = 10000.
    for (int i = 1; i < 5000; ++i) {
      open += "{\"a\":[";
      close += "]}";
    }
    // The outer array stays open behind the nest so that the zeros become its elements. The nest
    // can't be shortened: with a smaller size the result is still 40,003 bytes.
    return Fill(open + "{\"a\":0}" + close + ",", "0,", "0", "]", size);
  }
  if (name == "repeated-keys") {
    // 100,000 keys, each repeated about ten times, in turn.
    std::string s = "{";
    s.reserve(size);
    char member[32];
    // 7919 shares no factor with 100000, so 100,000 successive values of i visit each key once
    // before one comes back: 00000, 07919, 15838 and so on. Members are 11 bytes, so a payload
    // under about 1.1 MB repeats nothing. The value i % 10 is the same each time a key returns, as
    // 100000 is a multiple of 10.
    for (uint64_t i = 0;; ++i) {
      const int n = std::snprintf(member, sizeof member, "\"k%05" PRIu64 "\":%" PRIu64 ",",
                                  (i * 7919) % 100000, i % 10);
      // The 5 bytes are the final member "":0 and the closing brace, which must still fit after
      // this one.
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
    // One level less than the depth, because the array that Fill opens around the kids is the
    // first level.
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
      // Magnitudes run from about 1e-30 to 1e31 with either sign, so a reader can't settle the
      // numbers with a small table of exact powers of ten alone.
      const double v = (rng() & 1 ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng));
      const int n = std::snprintf(number, sizeof number, "%.16e,", v);
      if (s.size() + static_cast<size_t>(n) + 4 > size) break;
      s.append(number, static_cast<size_t>(n));
    }
    s += "0";
    // The loop keeps 4 bytes free where the final 0 and the bracket take 2, so at least two spaces
    // usually end up here.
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
      // The number is printed in hex without padding, so the keys differ in length as well, from
      // one to eight digits: 255 gives "ff". Their text order has nothing to do with the order in
      // which they were drawn.
      const int n = std::snprintf(member, sizeof member, "\"%" PRIx64 "\":0,", rng() % 1000000000);
      if (s.size() + static_cast<size_t>(n) + 5 > size) break;
      s.append(member, static_cast<size_t>(n));
    }
    s += "\"\":0";
    s.append(size - std::min(size, s.size() + 1), ' ');
    s += '}';
    return s;
  }
  // An unknown name isn't reported: the caller gets an empty string, whatever size it asked for.
  return std::string();
}

}  // namespace vesk::bench
