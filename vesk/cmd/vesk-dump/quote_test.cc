#include "vesk/cmd/vesk-dump/quote.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "vesk/cmd/vesk-dump/unicode_printable.h"

namespace vesk::dump {
namespace {

TEST(QuoteTest, EscapesByClass) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text ~!", R"("plain text ~!")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Printable non-ASCII stays as its bytes: e-acute, a CJK ideograph, a
      // combining mark, U+FFFD and a four-byte emoji.
      {"\xc3\xa9\xe4\xb8\xad\xcc\x81\xef\xbf\xbd\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe4\xb8\xad\xcc\x81\xef\xbf\xbd\xf0\x9f\x98\x80\""},
      // Spaces other than U+0020, controls, format and private-use characters.
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      // Unassigned and supplementary non-printable characters.
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Bytes that begin no well-formed sequence, each escaped on its own.
      {"\x80", R"("\x80")"},
      {"a\xffz", R"("a\xffz")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xe2\x82Z", R"("\xe2\x82Z")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xc1\xbf", R"("\xc1\xbf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xf0\x8f\xbf\xbf", R"("\xf0\x8f\xbf\xbf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      // A bad byte does not swallow the well-formed character after it.
      {"\xc3\xc3\xa9", "\"\\xc3\xc3\xa9\""},
      // The code point just below the surrogates decodes as a character.
      {"\xed\x9f\xbf", R"("\ud7ff")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(QuoteTest, PrintableTableBoundaries) {
  struct Case {
    char32_t c;
    bool want;
  };
  const Case cases[] = {
      {0x1f, false},    {0x20, true},      {0x7e, true},     {0x7f, false},   {0xa0, false},
      {0xa1, true},     {0xad, false},     {0x3400, true},   {0x4dbf, true},  {0xac00, true},
      {0xd7a3, true},   {0xd7a4, false},   {0xd800, false},  {0xe000, false}, {0xfffd, true},
      {0x20000, true},  {0x2a6df, true},   {0x2a6e0, false}, {0xe0100, true}, {0xe01ef, true},
      {0xe01f0, false}, {0x10ffff, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(IsPrintable(c.c), c.want);
  }
}

// The lookup's binary search relies on this order.
TEST(QuoteTest, PrintableRangesSortedAndApart) {
  for (auto it = std::begin(kPrintableRanges); it != std::end(kPrintableRanges); ++it) {
    SCOPED_TRACE(static_cast<uint32_t>(it->first));
    EXPECT_LE(it->first, it->last);
    if (it != std::begin(kPrintableRanges)) {
      EXPECT_GT(it->first, std::prev(it)->last + 1);
    }
  }
}

}  // namespace
}  // namespace vesk::dump
