#include "vesk/cmd/vesk-dump/terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "vesk/cmd/vesk-dump/ascii.h"
#include "vesk/cmd/vesk-dump/utf8.h"

// Every allocation of this program is counted, so that a test can show
// that a stretch of code makes none.
namespace {
std::atomic<size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vesk::dump {
namespace {

// Capacities for which every case must come out the same: the command's,
// and pieces small enough to cut characters and escapes anywhere.
constexpr size_t kCapacities[] = {Output::kDefaultCapacity, 1, 2, 3, 5};

// Runs `chunks` through a TerminalSink of `capacity`, one Write each, and
// settles it at the end.
std::string Filtered(const std::vector<std::string>& chunks, size_t* writes = nullptr,
                     size_t capacity = Output::kDefaultCapacity) {
  StringSink inner;
  {
    TerminalSink term(inner, capacity);
    for (const std::string& c : chunks) EXPECT_TRUE(term.Write(c).ok());
    EXPECT_TRUE(term.Settle().ok());
  }
  if (writes) *writes = inner.writes();
  return inner.data();
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += std::string("\\x") + kHexDigits[b >> 4] + kHexDigits[b & 15];
  }
  return hex;
}

// The filter's rule over a whole text at once, from the decoder: what any
// split into writes and pieces must print.
std::string Reference(std::string_view s) {
  std::string out;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const auto b = static_cast<unsigned char>(*p);
    if (b == '\n' || b == '\t' || (b >= 0x20 && b < 0x7f)) {
      out += *p++;
      continue;
    }
    const size_t len = b < 0x80 ? 0 : Utf8Length(p, end);
    const bool c1 = len == 2 && b == 0xc2 && static_cast<unsigned char>(p[1]) <= 0x9f;
    if (len == 0 || c1) {
      out += Hex(std::string_view(p, len == 0 ? 1 : len));
      p += len == 0 ? 1 : len;
    } else {
      out.append(p, len);
      p += len;
    }
  }
  return out;
}

TEST(TerminalSinkTest, ShowsControlsC1AndBrokenUtf8AsHex) {
  const struct {
    const char* name;
    std::string in, want;
  } classes[] = {
      {"ESC", "\x1b", "\\x1b"},
      {"NUL", std::string(1, '\0'), "\\x00"},
      {"BEL", "\x07", "\\x07"},
      {"BS", "\x08", "\\x08"},
      {"VT", "\x0b", "\\x0b"},
      {"CR", "\r", "\\x0d"},
      {"unit separator", "\x1f", "\\x1f"},
      {"DEL", "\x7f", "\\x7f"},
      {"C1 first", "\xc2\x80", "\\xc2\\x80"},
      {"C1 CSI", "\xc2\x9b", "\\xc2\\x9b"},
      {"C1 last", "\xc2\x9f", "\\xc2\\x9f"},
      {"stray continuation", "\x80", "\\x80"},
      {"overlong two bytes", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"F5", "\xf5", "\\xf5"},
      {"FF", "\xff", "\\xff"},
      {"lead then ASCII", "\xe2\x82z", "\\xe2\\x82z"},
      {"lead then lead", "\xc3\xc3\xa9", "\\xc3\xc3\xa9"},
      {"three of four, then ASCII", "\xf0\x9f\x98z", "\\xf0\\x9f\\x98z"},
  };
  for (const size_t capacity : kCapacities) {
    for (const auto& c : classes) {
      SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(capacity));
      EXPECT_EQ(Filtered({c.in}, nullptr, capacity), c.want);
      EXPECT_EQ(Filtered({c.in + "ab"}, nullptr, capacity), c.want + "ab");
      EXPECT_EQ(Filtered({"ab" + c.in + "cd"}, nullptr, capacity), "ab" + c.want + "cd");
      EXPECT_EQ(Filtered({"ab" + c.in}, nullptr, capacity), "ab" + c.want);
    }
  }
}

TEST(TerminalSinkTest, PassesTextUnchanged) {
  // Line feed, tab, printable ASCII and well-formed UTF-8 of every length,
  // the edges of each range included.
  const std::string text =
      "a\tb\n ~\xc2\xa0\xc3\xa9\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80"
      "\xef\xbf\xbf\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\\x1b";
  size_t writes = 0;
  EXPECT_EQ(Filtered({text}, &writes), text);
  EXPECT_EQ(writes, 1u);
  for (const size_t capacity : kCapacities) {
    EXPECT_EQ(Filtered({text}, nullptr, capacity), text) << capacity;
  }
  EXPECT_EQ(Filtered({""}, &writes), "");
}

TEST(TerminalSinkTest, CharactersSplitAcrossWrites) {
  const std::string chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\x9b"};
  for (const std::string& ch : chars) {
    for (size_t cut = 1; cut < ch.size(); ++cut) {
      SCOPED_TRACE(testing::PrintToString(ch) + " cut at " + std::to_string(cut));
      const std::string want = ch == "\xc2\x9b" ? "\\xc2\\x9b" : ch;
      EXPECT_EQ(Filtered({"x" + ch.substr(0, cut), ch.substr(cut) + "y"}), "x" + want + "y");
      // Three writes for the four-byte character cut twice.
      if (ch.size() == 4 && cut < 3) {
        EXPECT_EQ(Filtered({ch.substr(0, cut), ch.substr(cut, 1), ch.substr(cut + 1)}), want);
      }
      // Cut short by the next write, or by the end of the output.
      const std::string hex = Hex(ch.substr(0, cut));
      EXPECT_EQ(Filtered({ch.substr(0, cut), "\n"}), hex + "\n");
      EXPECT_EQ(Filtered({ch.substr(0, cut)}), hex);
    }
  }
}

// Held bytes come out when the owner settles the sink, in a write of their
// own, and never later: the destructor writes nothing.
TEST(TerminalSinkTest, HeldBytesWaitForSettle) {
  StringSink inner;
  {
    TerminalSink term(inner);
    ASSERT_TRUE(term.Settle().ok());
    EXPECT_EQ(inner.writes(), 0u);
    ASSERT_TRUE(term.Write("block\n\xe2\x82").ok());
    EXPECT_EQ(inner.data(), "block\n");
    ASSERT_TRUE(term.Settle().ok());
    EXPECT_EQ(inner.data(), "block\n\\xe2\\x82");
    EXPECT_EQ(inner.writes(), 2u);
    ASSERT_TRUE(term.Settle().ok());
    EXPECT_EQ(inner.writes(), 2u);
    // Settled, the sink starts afresh: a continuation byte is stray.
    ASSERT_TRUE(term.Write("\xac.").ok());
    EXPECT_EQ(inner.data(), "block\n\\xe2\\x82\\xac.");
    ASSERT_TRUE(term.Write("\xc2").ok());
  }
  EXPECT_EQ(inner.data(), "block\n\\xe2\\x82\\xac.");
  EXPECT_EQ(inner.writes(), 3u);
}

// A Write up to the capacity is one write to the inner sink; a longer one
// that needs escapes goes in pieces of the capacity, a write each, and one
// that needs none goes whole.
TEST(TerminalSinkTest, LongWritesGoInPiecesOfTheCapacity) {
  const struct {
    size_t size;
    const char* unit;
    size_t writes;
  } cases[] = {
      {16, "\x1b", 1}, {17, "\x1b", 2}, {64, "\x1b", 4}, {65, "\xc3\xa9\x1b", 5}, {160, "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes of " + testing::PrintToString(c.unit));
    std::string text;
    while (text.size() < c.size) text += c.unit;
    text.resize(c.size);
    size_t writes = 0;
    EXPECT_EQ(Filtered({text}, &writes, 16), Reference(text));
    EXPECT_EQ(writes, c.writes);
  }
}

// Any split of any bytes into writes, and any capacity, print what the rule
// says for the whole text at once.
TEST(TerminalSinkTest, SplitsAndPiecesChangeNothing) {
  std::mt19937 rng(20240601);
  // Bytes that make every case likely: plain, controls, lead bytes of each
  // length and their edges, continuation bytes of each range.
  const unsigned char alphabet[] = {'a',  '\n', '\t', 0x1b, 0x7f, 0x80, 0x8f, 0x90, 0x9b,
                                    0x9f, 0xa0, 0xa9, 0xbf, 0xc0, 0xc2, 0xc3, 0xdf, 0xe0,
                                    0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 24, '\0');
    for (char& c : text) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    std::vector<std::string> chunks;
    for (size_t at = 0; at < text.size();) {
      const size_t n = std::min<size_t>(text.size() - at, rng() % 6);
      chunks.push_back(text.substr(at, n));
      at += n;
    }
    const size_t capacity = kCapacities[rng() % std::size(kCapacities)];
    ASSERT_EQ(Filtered(chunks, nullptr, capacity), Reference(text))
        << testing::PrintToString(chunks) << " capacity " << capacity;
  }
}

// The escapes are made in the buffer made with the sink: writing, however
// much and however escaped, allocates nothing.
TEST(TerminalSinkTest, WritesNeverAllocate) {
  std::string text;
  while (text.size() < 3 * Output::kDefaultCapacity) text += "\x1b\xc2\x9b\xff caf\xc3\xa9\n";
  class ReservedSink final : public Sink {
   public:
    explicit ReservedSink(size_t capacity) { data_.reserve(capacity); }
    Error Write(std::string_view data) override {
      data_.append(data);
      return Error();
    }
    std::string data_;
  } inner(4 * text.size() + 64);
  TerminalSink term(inner);
  const size_t before = g_allocations.load();
  ASSERT_TRUE(term.Write(text).ok());
  ASSERT_TRUE(term.Write("\xf0\x9f").ok());
  ASSERT_TRUE(term.Write("\x98").ok());
  ASSERT_TRUE(term.Settle().ok());
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_EQ(inner.data_, Reference(text) + "\\xf0\\x9f\\x98");
}

}  // namespace
}  // namespace vesk::dump
