/*
 * Checks the JSON number reader and writer by sending text through ReadJsonNumber to a double and
 * back out through WriteJsonNumber, then holding the result against fixed tables, std::to_chars,
 * strtod and a JavaScript engine. Write and Render wrap those two calls for the tables, the copied
 * spellings and the generated case file. CanonicalNumberSpelling, which keeps a number's own bytes
 * instead of converting, is compared both with its bytewise form and with Render. The random tests
 * seed their generators with constants, so a failing case comes up again on the next run. The last
 * test hands its cases to node through a temporary file.
 */
#include "vesk/cmd/vesk-dump/json/number.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "vesk/cmd/vesk-dump/json/scan.h"

namespace vesk::dump {
namespace {

std::string Write(double x) {
  char buf[kMaxJsonNumberText];
  // The call that fills buf is an argument of the constructor, so it has finished before the
  // constructor copies from buf. The returned length bounds the copy, and no terminator is needed.
  return std::string(buf, WriteJsonNumber(x, buf));
}

// The rendering of a number's text, or "FAIL" when it is infinite.
std::string Render(std::string_view text) {
  JsonNumber n = ReadJsonNumber(text);
  // EXPECT and not ASSERT, here and below: ASSERT returns without a value, which a function
  // returning a string can't do.
  EXPECT_NE(n.status, JsonNumberStatus::kSyntax) << text;
  // The text must be one number to its last byte; a reader that stopped early would otherwise pass
  // with the value of a prefix.
  EXPECT_EQ(n.length, text.size()) << text;
  if (n.status != JsonNumberStatus::kOk) return "FAIL";
  return Write(n.value);
}

TEST(JsonNumberTest, RendersTheTable) {
  struct Case {
    // A std::string, because some rows are built at run time from thousands of repeated zeros.
    std::string text;
    const char* printed;
  };
  // Expected texts are the shortest digits that read back as the same double, in plain notation
  // from 1e-6 to below 1e21 and with an exponent outside that. 1125899906842624.25 is 2^50 + 0.25,
  // where doubles lie 0.25 apart: both .2 and .3 read back as it and are equally near, and the
  // even digit is the one expected. 9007199254740993 is 2^53 + 1, halfway between two doubles, and
  // goes to the even one, 9007199254740992.
  const Case cases[] = {
      {"0", "0"},
      {"0.0", "0"},
      {"0e5", "0"},
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"-0e-7", "-0"},
      {"1.0", "1"},
      {"1.50", "1.5"},
      {"1E+2", "100"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"9.99e-7", "9.99e-7"},
      {"1e-10", "1e-10"},
      {"5e-324", "5e-324"},
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"123e18", "123000000000000000000"},
      {"999999999999999868928", "999999999999999900000"},
      {"1e21", "1e+21"},
      {"999999999999999999999", "1e+21"},
      {"1e100", "1e+100"},
      {"9007199254740993", "9007199254740992"},
      {"12345678901234567890", "12345678901234567000"},
      {"1.7976931348623158e308", "1.7976931348623157e+308"},
      {"1125899906842624.25", "1125899906842624.2"},
      {"1e309", "FAIL"},
      {"-1e400", "FAIL"},
      {"-123.456e-2", "-1.23456"},
      {"0.1", "0.1"},
      {"123456.789", "123456.789"},
      {"1e-6", "0.000001"},
      {"1.5e-6", "0.0000015"},
      {"1e20", "100000000000000000000"},
      {"-2.5e+21", "-2.5e+21"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"4.9406564584124654e-324", "5e-324"},
      // Half the smallest subnormal is a tie that goes to zero; anything above it does not.
      {"2."
       "4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818"
       "0817996189898282347722858865463328355177969898199387398005390939063150356595155702263922908"
       "5839244910518443593180284993653615250031937045767824921936562366986365848075700158576926990"
       "3706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485"
       "4999770965994704540208281662262378573934507363390079677619305775067401763246736009689513405"
       "3553745851666113422376667860416215968046191446729184030053005753084904876539171138659164623"
       "9524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455"
       "5072551893136908362547791869486679949683240497058210285131854513962138377228261454376934125"
       "32098591327667236328125e-324",
       "0"},
      {"2."
       "4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818"
       "0817996189898282347722858865463328355177969898199387398005390939063150356595155702263922908"
       "5839244910518443593180284993653615250031937045767824921936562366986365848075700158576926990"
       "3706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485"
       "4999770965994704540208281662262378573934507363390079677619305775067401763246736009689513405"
       "3553745851666113422376667860416215968046191446729184030053005753084904876539171138659164623"
       "9524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455"
       "5072551893136908362547791869486679949683240497058210285131854513962138377228261454376934125"
       "3209859132766723632812500000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000001e-324",
       "5e-324"},
      // 2^1024 - 2^970 is a tie that rounds to infinity; one below it is the largest double.
      {"1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179"
       "7758720709633028641669288791094655554785194040263065748867150582068190890200070838367627385"
       "4845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342"
       "711559699508093042880177904174497792",
       "FAIL"},
      {"1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179"
       "7758720709633028641669288791094655554785194040263065748867150582068190890200070838367627385"
       "4845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342"
       "711559699508093042880177904174497791",
       "1.7976931348623157e+308"},
      // Huge exponents and digit counts.
      {"1e99999999999999999999", "FAIL"},
      {"-1e99999999999999999999", "FAIL"},
      {"1e-99999999999999999999", "0"},
      {"0e999999999999999999", "0"},
      {"-0e999999999999999999", "-0"},
      {"0." + std::string(5000, '0') + "1e400", "0"},
      {"0." + std::string(5000, '0') + "1e5001", "1"},
      {"0." + std::string(5000, '0') + "1e5310", "FAIL"},
      {"1" + std::string(400, '0') + "e-400", "1"},
      {"1" + std::string(400, '0'), "FAIL"},
      {"1" + std::string(308, '0'), "1e+308"},
      // Digits far beyond the first 800 still decide a tie: 2^53 + 1 and a bit is 2^53 + 2.
      {"9007199254740993." + std::string(2000, '0'), "9007199254740992"},
      {"9007199254740993." + std::string(2000, '0') + "1", "9007199254740994"},
      {"0.4e006699999999999999999999999999999999999999999999969999999006", "FAIL"},
      {"123.456e-789", "0"},
      {"-237462374673276894279832749832423479823246327846", "-2.374623746732769e+47"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters, since some texts run to thousands of digits.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(Render(c.text), c.printed);
  }
}

TEST(JsonNumberTest, SubnormalsAndSignsSurvive) {
  // DBL_MIN / 3 is subnormal, so it has fewer significant bits than a normal double. 1e22 is the
  // largest power of ten that a double holds exactly, and 1e23 is the first that it doesn't.
  // 4503599627370495.5 is the last double below 2^52, and so the largest with a fraction.
  for (double x : {DBL_MIN, DBL_MIN / 3, std::numeric_limits<double>::denorm_min(), DBL_MAX, 0.1,
                   1e22, 1e23, 9007199254740992.0, 9007199254740994.0, 4503599627370495.5}) {
    for (double v : {x, -x}) {
      std::string text = Write(v);
      SCOPED_TRACE(text);
      JsonNumber n = ReadJsonNumber(text);
      // Stops the test here on failure, since the value means nothing to compare unless the status
      // is kOk.
      ASSERT_EQ(n.status, JsonNumberStatus::kOk);
      EXPECT_EQ(n.value, v);
      EXPECT_EQ(std::signbit(n.value), std::signbit(v));
    }
  }
}

// The reader takes a number from the front of its input and reports how far it got; whatever
// follows is for the caller to judge.
TEST(JsonNumberTest, StopsWhereTheNumberEnds) {
  struct Case {
    const char* text;
    JsonNumberStatus status;
    size_t length;
  };
  // "01" gives length 1 because a leading zero ends the whole part. "1e400}" is too large but
  // still gives its length, 5. A point or an exponent mark without a digit after it makes the
  // whole text a syntax error, so "1." isn't read as 1 with a point left over.
  const Case cases[] = {
      {"01", JsonNumberStatus::kOk, 1},           {"-0.5]", JsonNumberStatus::kOk, 4},
      {"1e5,", JsonNumberStatus::kOk, 3},         {"2x", JsonNumberStatus::kOk, 1},
      {"1e400}", JsonNumberStatus::kInfinite, 5}, {"", JsonNumberStatus::kSyntax, 0},
      {"-", JsonNumberStatus::kSyntax, 0},        {"+1", JsonNumberStatus::kSyntax, 0},
      {".5", JsonNumberStatus::kSyntax, 0},       {"1.", JsonNumberStatus::kSyntax, 0},
      {"1.e5", JsonNumberStatus::kSyntax, 0},     {"1e", JsonNumberStatus::kSyntax, 0},
      {"1e+", JsonNumberStatus::kSyntax, 0},      {"-x", JsonNumberStatus::kSyntax, 0},
      {"NaN", JsonNumberStatus::kSyntax, 0},      {"Infinity", JsonNumberStatus::kSyntax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonNumber n = ReadJsonNumber(c.text);
    EXPECT_EQ(n.status, c.status);
    // The 0 in the table's syntax rows is not compared: length is checked just where a number was
    // found.
    if (n.status != JsonNumberStatus::kSyntax) {
      EXPECT_EQ(n.length, c.length);
    }
  }
}

// The spellings the reader and the writer take without converting: where
// CanonicalNumberSpelling takes a number, the bytes it keeps are the
// conversion's rendering, and it takes the whole number; the table holds
// the edges of what it takes, and random spellings of few digits, zeros
// among them and some as long as a load or longer, the rest.
TEST(JsonNumberTest, SpellingsCopiedAreTheConversions) {
  struct Case {
    const char* text;
    // Whether the spelling is taken without converting; false also covers valid numbers that are
    // left to the conversion, such as 1.5e3.
    bool taken;
  };
  // The digit limit shows in pairs: 123456789012345 has 15 digits and is taken, one digit more is
  // not, and digits on both sides of the point count together (12345678901234.5 is taken,
  // 1234567890123.456 is not). Trailing zeros of a fraction don't count against it. 0.0000001 is
  // refused because its rendering is 1e-7, which is no prefix of the spelling.
  const Case cases[] = {
      {"0", true},
      {"-0", true},
      {"0.0", true},
      {"-0.000", true},
      {"12.50", true},
      {"12.000", true},
      {"100", true},
      {"0.000001", true},
      {"0.0000010", true},
      {"0.0000001", false},
      {"0.00000010", false},
      {"123456789012345", true},
      {"1234567890123456", false},
      {"12345678901234.5", true},
      {"12345678901234.50000", true},
      {"1234567890123.456", false},
      {"9007199254740993", false},
      {"1.5e3", false},
      {"1.0E2", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"0.10000000000000000000000000000000000000000", true},
      {"-1234567.1234567", true},
      {"-1234567.12345670", true},
      {"12345678.12345678", false},
      {"1.5.", false},
      {"-0.0000012", true},
      {"-0.00000012", false},
  };
  // Bytewise; sixteen at a time where a comma and more bytes follow, and
  // where only zeros do (a payload's padded copy): the same answers.
  auto check = [](const std::string& text) {
    SCOPED_TRACE(text);
    // The end passed with this string lies past the number, so the comma has to stop the scan.
    const std::string tail = text + ",\"xxxxxxxxxxxxxxxxxxxxx\"]";
    // Here end is the end of the text and limit lies sixteen bytes further: a full load from the
    // start stays inside the string, but the zeros past end are not part of the number.
    const std::string padded = text + std::string(16, '\0');
    const char* const end = tail.data() + tail.size();
    const json::NumberSpelling s = json::CanonicalNumberSpellingBytes(tail.data(), end);
    const json::NumberSpelling wide = json::CanonicalNumberSpelling(tail.data(), end, end);
    const json::NumberSpelling zeros = json::CanonicalNumberSpelling(
        padded.data(), padded.data() + text.size(), padded.data() + padded.size());
    // Compared before the early return below, so the variants must also agree on what they refuse.
    EXPECT_EQ(wide.spelled, s.spelled);
    EXPECT_EQ(wide.written, s.written);
    EXPECT_EQ(zeros.spelled, s.spelled);
    EXPECT_EQ(zeros.written, s.written);
    // Zero bytes spelled means that the number was not taken.
    if (s.spelled == 0) return false;
    EXPECT_EQ(s.spelled, text.size());
    // The bytes kept are a prefix of the text: for "12.50", spelled is 5 and written is 4, which
    // leaves "12.5".
    EXPECT_EQ(std::string(text, 0, s.written), Render(text));
    return true;
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.text), c.taken) << c.text;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    // The fraction has up to 11 digits, or up to 19 about one time in four. With a sign, nine
    // whole digits and the point, the longest spelling has 30 bytes, well past one sixteen-byte
    // load.
    const size_t whole = 1 + rng() % 9, fraction = rng() % (rng() % 4 == 0 ? 20 : 12);
    // A whole part of several digits starts with 1 to 9, since "01" would end after its zero; a
    // single digit may be 0.
    for (size_t k = 0; k < whole; ++k)
      t += "0123456789"[k == 0 && whole > 1 ? 1 + rng() % 9 : rng() % 10];
    if (fraction > 0) {
      t += '.';
      // A third of the digits are forced to zero, which makes trailing zeros and small values such
      // as 0.00012 common.
      for (size_t k = 0; k < fraction; ++k) t += rng() % 3 == 0 ? '0' : "0123456789"[rng() % 10];
    }
    // The result is dropped: whether a random spelling is taken isn't known beforehand, and the
    // expectations inside check do the work.
    check(t);
  }
}

// The layout rule applied to std::to_chars's shortest scientific digits,
// for the writer's plain notation: doubles with a fraction, about every
// power of two from 2^-20 to past 2^53, where the writer's paths meet.
TEST(JsonNumberTest, PlainNotationIsTheShortestDigitsLaidOut) {
  // Expects a positive x, as it handles no sign; the caller puts the minus in front itself.
  auto laid_out = [](double x) {
    char sci[32];
    // std::to_chars writes no terminator, so the end pointer marks where the exponent stops.
    const char* const e =
        std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
    std::string digits;
    const char* q = sci;
    for (; *q != 'e'; ++q)
      if (*q != '.') digits += *q;
    // p is the decimal exponent of the first digit. For 123.45 the text is 1.2345e+02, which gives
    // digits "12345", n = 5 and p = 2; std::stoi accepts the plus sign and the leading zero.
    const int p = std::stoi(std::string(q + 1, e));
    const int n = static_cast<int>(digits.size());
    // 1.5e-06 has p = -6, so five zeros go between the point and "15": 0.0000015.
    if (p < 0) return "0." + std::string(static_cast<size_t>(-p - 1), '0') + digits;
    // No fraction is left: 1.5e+03 has n = 2 and p = 3, so two zeros follow and give 1500.
    if (n <= p + 1) return digits + std::string(static_cast<size_t>(p + 1 - n), '0');
    // The point goes after p + 1 digits: "12345" with p = 2 becomes 123.45.
    return digits.substr(0, static_cast<size_t>(p + 1)) + "." +
           digits.substr(static_cast<size_t>(p + 1));
  };
  std::mt19937_64 rng(23);
  for (int i = 0; i < 300000; ++i) {
    const int exponent = -20 + static_cast<int>(rng() % 76);
    // The shift leaves 52 random bits, and dividing by 2^52 gives a fraction in [0, 1). The sum is
    // a full 53-bit significand in [1, 2), and ldexp scales it without rounding.
    const double x =
        std::ldexp(1 + static_cast<double>(rng() >> 12) / 4503599627370496.0, exponent);
    // 2^-20 is about 9.5e-7, so the lowest exponent yields some values below the plain range. The
    // upper bound isn't reached, as x stays below 2^56.
    if (x < 1e-6 || x >= 1e21) continue;
    ASSERT_EQ(Write(x), laid_out(x)) << exponent;
    ASSERT_EQ(Write(-x), "-" + laid_out(x)) << exponent;
  }
}

// Numbers of up to 19 digits in every notation, many of them 16 to 19
// digits long, and decimals exactly halfway between two doubles, read as
// glibc's strtod (exact) reads them; what the writer makes of them, and of
// random bit patterns, reads back as the same double.
TEST(JsonNumberTest, ReadsAsStrtodAndWritesWhatReadsBack) {
  std::mt19937_64 rng(41);
  auto reads_back = [](double x) {
    // One byte more than the writer may need, for the terminator that strtod requires and that is
    // added below.
    char text[kMaxJsonNumberText + 1];
    const size_t n = WriteJsonNumber(x, text);
    text[n] = '\0';
    // A failed ASSERT leaves just this lambda; the loop that called it goes on.
    ASSERT_EQ(std::strtod(text, nullptr), x) << text;
  };
  auto digits = [&](size_t n) {
    // The first digit is not zero, so a string of n digits has n significant ones.
    std::string s(1, static_cast<char>('1' + rng() % 9));
    while (s.size() < n) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  for (int i = 0; i < 200000; ++i) {
    const size_t n = 1 + rng() % 19;
    std::string d = digits(n);
    // 0 puts all the digits behind "0." and up to three zeros, n leaves the point out, and
    // anything between splits the digits.
    const size_t point = rng() % (n + 1);
    std::string text =
        (rng() % 2 ? "-" : "") + (point == 0   ? "0." + std::string(rng() % 4, '0') + d
                                  : point == n ? d
                                               : d.substr(0, point) + "." + d.substr(point));
    // Half the texts get an exponent from -300 to 299.
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 600) - 300);
    SCOPED_TRACE(text);
    const JsonNumber got = ReadJsonNumber(text);
    const double want = std::strtod(text.c_str(), nullptr);
    // Overflow does occur: 19 whole digits with e299 come to at least 1e317, beyond DBL_MAX. There
    // is no finite value to compare then, just the status.
    if (std::isinf(want)) {
      EXPECT_EQ(got.status, JsonNumberStatus::kInfinite);
      continue;
    }
    ASSERT_EQ(got.status, JsonNumberStatus::kOk);
    ASSERT_EQ(got.length, text.size());
    ASSERT_EQ(got.value, want);
    ASSERT_EQ(std::signbit(got.value), std::signbit(want));
    reads_back(got.value);
  }
  // Halfway between two doubles: (2m + 1) * 2^e, m of 53 bits, for e from
  // -4 (written (2m + 1) * 5^4 * 10^-4) to 9; ties go to the even neighbour.
  for (int i = 0; i < 20000; ++i) {
    // The shift binds tighter than the |, so bit 52 is set in a 53-bit random number: m lies in
    // [2^52, 2^53). 2m + 1 then has 54 bits with the last one set, one more than a double can
    // hold.
    const uint64_t odd = 2 * ((rng() >> 11) | uint64_t{1} << 52) + 1;
    uint64_t five = 1;
    for (int e = -4; e <= 9; ++e) {
      if (e < 0) five *= 5;
      // The left shift can't overflow: odd has 54 bits and e is at most 9, which makes 63.
      const std::string text =
          e >= 0 ? std::to_string(odd << e) : std::to_string(odd * five) + "e" + std::to_string(e);
      const JsonNumber got = ReadJsonNumber(text);
      ASSERT_EQ(got.status, JsonNumberStatus::kOk) << text;
      ASSERT_EQ(got.value, std::strtod(text.c_str(), nullptr)) << text;
    }
  }
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Infinities and NaNs, about one pattern in 2048, have no JSON number. As many patterns are
    // subnormal or zero, so those are covered too.
    if (std::isfinite(x)) reads_back(x);
  }
}

// Writes `count` cases, one a line, for tools/check_json_numbers.js to check
// against the JavaScript engine's number formatting and parsing:
//   b <16 hex digits of a double> <our text>
//   d <decimal text> <our rendering of it, or FAIL>
void WriteCases(std::FILE* f, size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // Counts the lines written by both lambdas, the fixed cases included. The fixed cases are
  // written whatever count says; the random ones fill up to it.
  size_t written = 0;
  auto bits = [&](double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    // The bit pattern lets the script rebuild the exact double without relying on a decimal
    // parser.
    std::fprintf(f, "b %016" PRIx64 " %s\n", u, Write(x).c_str());
    ++written;
  };
  auto decimal = [&](const std::string& text) {
    // Render's own expectations run here too, so each generated text must be a valid number to its
    // end.
    std::fprintf(f, "d %s %s\n", text.c_str(), Render(text).c_str());
    ++written;
  };
  // Walks up from x and down towards zero, writing the upper neighbours as they are and the lower
  // ones negated; x itself comes out with both signs.
  auto around = [&](double x, int steps) {
    double up = x, down = x;
    for (int i = 0; i <= steps; ++i) {
      // Above DBL_MAX the next value is infinity, which is not written.
      if (std::isfinite(up)) bits(up);
      bits(-down);
      up = std::nextafter(up, INFINITY);
      // Stops at zero: from the smallest subnormal, one step down reaches 0 and the remaining
      // steps repeat -0.
      down = std::nextafter(down, 0.0);
    }
  };

  // Thresholds of the notation, powers of ten and two, the ends of the range.
  for (double x : {1e-6, 1e21, 9007199254740992.0, DBL_MAX, DBL_MIN,
                   std::numeric_limits<double>::denorm_min()}) {
    around(x, 60);
  }
  // 10^-325 is less than half the smallest subnormal and comes out as 0, so this also covers zero
  // and its first neighbours. 10^308 is the last finite power.
  for (int e = -325; e <= 308; ++e) around(std::pow(10.0, e), 2);
  for (int e = -1074; e <= 1023; e += 7) around(std::ldexp(1.0, e), 1);
  for (int e = -8; e <= 23; ++e) {
    // The exponents straddle both notation thresholds, and these digits sit just beside a power of
    // ten. 9.99999999999999999e20 is 1000 short of 1e21, where doubles lie 131072 apart, so it
    // rounds to 1e21 and is written 1e+21; 9.999999999999999e20 stays below and keeps plain
    // notation.
    for (const char* digits :
         {"1", "9.99999999999999999", "9.999999999999999", "1.0000000000000001"}) {
      decimal(std::string(digits) + "e" + std::to_string(e));
    }
  }

  // How the distribution maps the generator's output is left to the standard library, so a seed
  // yields the same cases just with the same library.
  std::uniform_int_distribution<int> digit(0, 9);
  // nonzero_first is for whole parts, where JSON allows no leading zero; the digits of a fraction
  // may start with one.
  auto digits = [&](int n, bool nonzero_first) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += static_cast<char>('0' + (i == 0 && nonzero_first ? 1 + digit(rng) % 9 : digit(rng)));
    return s;
  };
  // Runs on lines written and not on rounds, because a round that draws an infinity or a NaN
  // writes nothing.
  while (written < count) {
    uint64_t u = rng();
    // Half the rounds take random bit patterns, a quarter short decimals, and the last quarter
    // long texts with optional exponents.
    if (u % 2 == 0) {
      uint64_t b = rng();
      double x;
      std::memcpy(&x, &b, sizeof x);
      if (std::isfinite(x)) bits(x);
      continue;
    }
    if (u % 4 == 1) {
      // Short decimals, as payloads mostly hold them: up to 16 digits with
      // the point anywhere.
      std::string d = digits(1 + static_cast<int>(rng() % 16), true);
      // A point at d.size() means none is written, which leaves a whole number.
      const size_t point = rng() % (d.size() + 1);
      std::string text = point == 0
                             ? "0." + std::string(rng() % 8, '0') + d
                             : d.substr(0, point) + (point < d.size() ? "." + d.substr(point) : "");
      decimal((rng() % 2 ? "-" : "") + text);
      continue;
    }
    std::string text = (rng() % 2) ? "-" : "";
    int int_digits = static_cast<int>(rng() % 25);
    // With no whole digits drawn, a single 0 stands before the point, as JSON requires one.
    text += int_digits == 0 ? "0" : digits(int_digits, true);
    if (rng() % 2) text += "." + digits(1 + static_cast<int>(rng() % 25), false);
    if (rng() % 3) {
      text += (rng() % 2) ? "e" : "E";
      uint64_t sign = rng() % 3;
      text += sign == 0 ? "" : sign == 1 ? "+" : "-";
      // Most exponents stay below 30; about one in eight ranges up to 399, far enough to overflow
      // to FAIL or underflow to zero.
      text += std::to_string(rng() % (rng() % 8 == 0 ? 400 : 30));
    }
    decimal(text);
  }
}

TEST(JsonNumberTest, MatchesNode) {
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    // CI installs node, so there a missing node is a lost check, not a skip.
    if (std::getenv("CI") != nullptr) FAIL() << "node is not installed, and CI is set";
    GTEST_SKIP() << "node is not installed";
  }
  size_t count = 20000;
  // A value that isn't a number parses as 0, which leaves just the fixed cases.
  if (const char* env = std::getenv("VESK_NUMBER_CHECK_COUNT"))
    count = std::strtoull(env, nullptr, 10);
  // The process id keeps test runs that share a temporary directory from overwriting each other's
  // cases.
  const std::string path =
      testing::TempDir() + "json_number_cases." + std::to_string(getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  WriteCases(f, count, 20240601);
  // Closing flushes the last buffered lines, so it must come before node reads the file, and its
  // result shows a write that failed late, as on a full disk.
  ASSERT_EQ(std::fclose(f), 0);
  // VESK_SOURCE_DIR must be a string literal, as it is joined to its neighbours at compile time.
  // The single quotes keep paths with spaces whole in the shell.
  const std::string command =
      "node '" VESK_SOURCE_DIR "/tools/check_json_numbers.js' '" + path + "'";
  // EXPECT, so that a failed check still goes on to remove the file.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vesk::dump
