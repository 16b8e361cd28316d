/*
 * Exercises the dump command's option parser and usage text, mostly through tables of arguments
 * and expected results. Each case passes a fresh Options through Parse, then checks the outcome
 * and, where it matters, the message or the fields. A fresh Options holds the defaults, so
 * expected values are written as defaults plus edits, and SCOPED_TRACE names the row that failed.
 * Messages are compared in full, so a change of wording in the parser needs the same change here.
 */
#include "vesk/cmd/vesk-dump/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::dump {

// GoogleTest finds this by argument-dependent lookup, so it must stay outside the unnamed
// namespace below. Without it a failed comparison of two Options would not show the fields by
// name.
void PrintTo(const Options& o, std::ostream* os) {
  *os << "{file=\"" << o.file << "\" pos=\"" << o.pos << "\" limit=" << o.limit
      << " header=" << o.header << " pretty=" << o.pretty << "}";
}

namespace {

using Args = std::vector<std::string>;

std::string Join(const Args& args) {
  // Brackets keep empty arguments and spaces visible: {"", "-x"} becomes "[][-x]".
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

ParseResult Parse(const Args& args, Options* opts) { return ParseOptions(args, opts); }

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
Options With(void (*edit)(Options&)) {
  Options o;
  edit(o);
  return o;
}

TEST(ParseOptionsTest, Accepts) {
  struct Case {
    Args args;
    // The full expected state: options the row does not edit must still hold their defaults.
    Options want;
  };
  // A value starts after the first '=', so "-file=a=b" gives "a=b". The last use of an option
  // wins: "-limit 3 -limit=7" leaves 7. Rows that expect Options{} after setting something also
  // pin a default, an empty file or a true header.
  const Case cases[] = {
      {{}, Options{}},
      {{"-file", "/q/s.d.m.x.log"}, With([](Options& o) { o.file = "/q/s.d.m.x.log"; })},
      {{"--file=x", "--pos", "p"}, With([](Options& o) {
         o.file = "x";
         o.pos = "p";
       })},
      {{"-file=a=b"}, With([](Options& o) { o.file = "a=b"; })},
      {{"-file=x", "-file="}, Options{}},
      // A text or integer option takes the next argument whatever it looks like.
      {{"-file", "-limit"}, With([](Options& o) { o.file = "-limit"; })},
      {{"-limit", "-5"}, With([](Options& o) { o.limit = -5; })},
      {{"-limit", "3", "-limit=7"}, With([](Options& o) { o.limit = 7; })},
      {{"-header=false", "--pretty=0"}, With([](Options& o) { o.header = o.pretty = false; })},
      {{"-header=false", "-header"}, Options{}},
      // A boolean option takes no separate value: "false" ends the options.
      {{"-header", "false", "-file", "x"}, Options{}},
      {{"-pretty=f", "-header", "false"}, With([](Options& o) { o.pretty = false; })},
      // Arguments that end the options; the rest is ignored, even bad options.
      {{"-file=a", "-", "-file=b"}, With([](Options& o) { o.file = "a"; })},
      {{"-file=a", "--", "-file=b"}, With([](Options& o) { o.file = "a"; })},
      {{"-file=a", "s.d.m.x.log", "-x"}, With([](Options& o) { o.file = "a"; })},
      {{"", "-x"}, Options{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    Options opts;
    const ParseResult r = Parse(c.args, &opts);
    EXPECT_EQ(r.outcome, ParseOutcome::kOk) << r.message;
    EXPECT_EQ(opts, c.want);
  }
}

TEST(ParseOptionsTest, Help) {
  // Help is recognized with one or two dashes and even with a value attached. It also ends
  // parsing, so the undefined -bogus after -h is not reported as an error.
  const Args cases[] = {
      {"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-help=foo"}, {"-h="}, {"-file=x", "-h", "-bogus"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(Join(args));
    Options opts;
    EXPECT_EQ(Parse(args, &opts).outcome, ParseOutcome::kHelp);
  }
}

TEST(ParseOptionsTest, Errors) {
  struct Case {
    Args args;
    std::string want;
  };
  // Syntax errors repeat the whole argument, while the other messages name the option with a
  // single dash and without its value: "--x=1" is reported as -x. Names are case-sensitive. Bad
  // values appear quoted and escaped, so the raw strings expect a tab as the two characters \t and
  // the byte 0xff as \xff.
  const Case cases[] = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=file"}, "bad flag syntax: --=file"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-File=a"}, "flag provided but not defined: -File"},
      {{"-Help"}, "flag provided but not defined: -Help"},
      {{"-file"}, "flag needs an argument: -file"},
      {{"--pos"}, "flag needs an argument: -pos"},
      {{"-limit"}, "flag needs an argument: -limit"},
      {{"-limit", "abc"}, R"(invalid value "abc" for flag -limit: parse error)"},
      {{"-limit="}, R"(invalid value "" for flag -limit: parse error)"},
      {{"-limit=a\tb\xff"}, R"(invalid value "a\tb\xff" for flag -limit: parse error)"},
      {{"-header=yes"}, R"(invalid boolean value "yes" for -header: parse error)"},
      {{"--pretty="}, R"(invalid boolean value "" for -pretty: parse error)"},
      {{"-pretty=\"1\""}, R"(invalid boolean value "\"1\"" for -pretty: parse error)"},
      // The first error stops parsing, before a later error or help.
      {{"-x", "-y"}, "flag provided but not defined: -x"},
      {{"-file=a", "-limit=z", "-h"}, R"(invalid value "z" for flag -limit: parse error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    Options opts;
    const ParseResult r = Parse(c.args, &opts);
    EXPECT_EQ(r.outcome, ParseOutcome::kError);
    EXPECT_EQ(r.message, c.want);
  }
}

TEST(ParseOptionsTest, BooleanWords) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(word);
    Options opts;
    // The default is true, so without this a parser that ignored the word would pass. The loop for
    // false words can start from the default.
    opts.header = false;
    ASSERT_EQ(Parse({std::string("-header=") + word}, &opts).outcome, ParseOutcome::kOk);
    EXPECT_TRUE(opts.header);
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(word);
    Options opts;
    ASSERT_EQ(Parse({std::string("-header=") + word}, &opts).outcome, ParseOutcome::kOk);
    EXPECT_FALSE(opts.header);
  }
  // Words must match exactly: no trimming, no free mixing of case, and no reading as a number, so
  // "00" is rejected although "0" is accepted.
  for (const char* word : {"yes", "no", "on", "tRUE", "fALSE", "2", "00", " true", "true "}) {
    SCOPED_TRACE(word);
    Options opts;
    EXPECT_EQ(Parse({std::string("-pretty=") + word}, &opts).outcome, ParseOutcome::kError);
  }
}

// The magnitude of kMin is one more than that of kMax, so 0x8000000000000000 is valid only with a
// minus sign.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ParseOptionsTest, IntegerValues) {
  struct Case {
    std::string in;
    int64_t want;
  };
  // The base follows from the prefix after an optional sign, so "017" is 1*8+7 = 15. An underscore
  // may also directly follow a prefix: "0x_1f" is 1*16+15 = 31. The long octal row has 21 sevens,
  // 63 one bits, which is exactly kMax.
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0b101", 5},
      {"0B101", 5},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"00", 0},
      {"0x1f", 31},
      {"0X1F", 31},
      {"0xAbC", 0xabc},
      {"-0x10", -16},
      {"1_000", 1000},
      {"0x_1f", 31},
      {"0b1_0", 2},
      {"0_7", 7},
      {"-1_2_3", -123},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
      {"0777777777777777777777", kMax},
      {"-0b1000000000000000000000000000000000000000000000000000000000000000", kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Options opts;
    const ParseResult r = Parse({"-limit=" + c.in}, &opts);
    ASSERT_EQ(r.outcome, ParseOutcome::kOk) << r.message;
    EXPECT_EQ(opts.limit, c.want);
  }
}

TEST(ParseOptionsTest, IntegerErrors) {
  struct Case {
    std::string in;
    std::string reason;
  };
  // Both out-of-range paths give the same reason: 18446744073709551615 is 2^64-1, which still fits
  // 64 unsigned bits but not the signed range, while the next value up overflows 64 bits.
  const Case cases[] = {
      {"+", "parse error"},
      {"-", "parse error"},
      {"--1", "parse error"},
      {"+-1", "parse error"},
      {" 1", "parse error"},
      {"1 ", "parse error"},
      {"1.0", "parse error"},
      {"1e3", "parse error"},
      {"12a", "parse error"},
      // Base prefixes need digits after them; a bare leading 0 means octal.
      {"0x", "parse error"},
      {"0b", "parse error"},
      {"0o", "parse error"},
      {"08", "parse error"},
      {"0b2", "parse error"},
      {"0o8", "parse error"},
      {"0xg", "parse error"},
      // Underscores only between digits.
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"1__0", "parse error"},
      {"0x_", "parse error"},
      {"-_1", "parse error"},
      {"0b_1_", "parse error"},
      // The limits, one past them, and past 64 bits.
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0x8000000000000000", "value out of range"},
      {"18446744073709551615", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"-0x1_0000_0000_0000_0000", "value out of range"},
      // Overflow is reported as soon as it happens, before a bad digit or a
      // misplaced underscore later on; a misplaced underscore in a value that
      // fits 64 bits is reported before the sign check.
      {"99999999999999999999x", "value out of range"},
      {"_99999999999999999999", "value out of range"},
      {"9223372036854775808_", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Options opts;
    // The value is a separate argument here, unlike in IntegerValues, so "-" and "--1" also show
    // that the option takes it without reading it as an option.
    const ParseResult r = Parse({"-limit", c.in}, &opts);
    EXPECT_EQ(r.outcome, ParseOutcome::kError);
    // The input is inserted unescaped, so a row with a quote, a backslash or a control character
    // would need its escaped form here.
    EXPECT_EQ(r.message, "invalid value \"" + c.in + "\" for flag -limit: " + c.reason);
  }
}

// Only the true booleans show a default; the empty strings and the zero limit show none. The
// program name is printed as given, spaces included.
TEST(UsageTest, ListsEveryOptionInNameOrder) {
  EXPECT_EQ(Usage("./bin/vesk dump"),
            "Usage of ./bin/vesk dump:\n"
            "  -file string\n"
            "    \tAbsolute path to .log file (required)\n"
            "  -header\n"
            "    \tPrint header and file metadata (default true)\n"
            "  -limit int\n"
            "    \tMax number of messages to print (0=all)\n"
            "  -pos string\n"
            "    \tOptional path to .pos file for offset\n"
            "  -pretty\n"
            "    \tPretty-print JSON payloads when possible (default true)\n");
}

}  // namespace
}  // namespace vesk::dump
