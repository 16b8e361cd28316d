#include "vesk/cmd/vesk-dump/options.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/cmd/vesk-dump/ascii.h"
#include "vesk/cmd/vesk-dump/quote.h"

namespace vesk::dump {
namespace {

// One option; exactly one of the member pointers is set, and it says the kind.
struct OptionInfo {
  std::string_view name;
  std::string_view help;
  std::string Options::*text = nullptr;
  int64_t Options::*integer = nullptr;
  bool Options::*boolean = nullptr;
};

// In byte order of the names, the order of the usage listing.
const OptionInfo kOptionTable[] = {
    {.name = "file", .help = "Absolute path to .log file (required)", .text = &Options::file},
    {.name = "header", .help = "Print header and file metadata", .boolean = &Options::header},
    {.name = "limit",
     .help = "Max number of messages to print (0=all)",
     .integer = &Options::limit},
    {.name = "pos", .help = "Optional path to .pos file for offset", .text = &Options::pos},
    {.name = "pretty",
     .help = "Pretty-print JSON payloads when possible",
     .boolean = &Options::pretty},
};

const OptionInfo* FindOption(std::string_view name) {
  for (const OptionInfo& info : kOptionTable) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::nullopt;
}

enum class IntStatus { kOk, kSyntax, kRange };

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBasePrefix(std::string_view u) {
  if (u.size() < 2 || u[0] != '0') return false;
  const char p = Lower(u[1]);
  return p == 'b' || p == 'o' || p == 'x';
}

// Underscores must each stand between two digits, where a base prefix counts
// as a digit; `u` is the unsigned text with its prefix.
bool UnderscoresOk(std::string_view u) {
  char last = '^';  // '^' start, '0' a digit, '_' an underscore, '!' anything else
  size_t i = 0;
  bool hex = false;
  if (IsBasePrefix(u)) {
    hex = Lower(u[1]) == 'x';
    last = '0';
    i = 2;
  }
  for (; i < u.size(); ++i) {
    const char c = u[i];
    const char l = Lower(c);
    if (IsDigit(c) || (hex && l >= 'a' && l <= 'f')) {
      last = '0';
    } else if (c == '_') {
      if (last != '0') return false;
      last = '_';
    } else {
      if (last == '_') return false;
      last = '!';
    }
  }
  return last != '_';
}

// Parses an optionally signed integer literal in base 10, or base 2, 8 or 16
// by its prefix (a bare leading 0 means base 8), with '_' digit separators.
IntStatus ParseInt64(std::string_view s, int64_t* out) {
  if (s.empty()) return IntStatus::kSyntax;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::string_view u = s;
  if (u.empty()) return IntStatus::kSyntax;

  unsigned base = 10;
  std::string_view digits = u;
  if (u[0] == '0') {
    base = 8;
    digits = u.substr(1);
    if (u.size() >= 3 && IsBasePrefix(u)) {
      const char p = Lower(u[1]);
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      digits = u.substr(2);
    }
  }

  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  bool underscores = false;
  for (const char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const char l = Lower(c);
    unsigned d;
    if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (l >= 'a' && l <= 'z') {
      d = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return IntStatus::kSyntax;
    }
    if (d >= base) return IntStatus::kSyntax;
    // Overflow is reported as soon as it happens, before the rest is looked at.
    if (n > (kMax - d) / base) return IntStatus::kRange;
    n = n * base + d;
  }
  if (underscores && !UnderscoresOk(u)) return IntStatus::kSyntax;

  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (negative) {
    if (n > kMaxPositive + 1) return IntStatus::kRange;
    *out = static_cast<int64_t>(0 - n);
  } else {
    if (n > kMaxPositive) return IntStatus::kRange;
    *out = static_cast<int64_t>(n);
  }
  return IntStatus::kOk;
}

ParseResult Fail(std::string message) { return {ParseOutcome::kError, std::move(message)}; }

// Stores `value` into the option; returns an error result on a bad value.
std::optional<ParseResult> SetValue(const OptionInfo& info, std::string_view value, Options* opts) {
  const std::string name(info.name);
  if (info.text != nullptr) {
    opts->*info.text = std::string(value);
  } else if (info.integer != nullptr) {
    int64_t n = 0;
    switch (ParseInt64(value, &n)) {
      case IntStatus::kOk:
        opts->*info.integer = n;
        break;
      case IntStatus::kSyntax:
        return Fail("invalid value " + Quote(value) + " for flag -" + name + ": parse error");
      case IntStatus::kRange:
        return Fail("invalid value " + Quote(value) + " for flag -" + name +
                    ": value out of range");
    }
  } else {
    const std::optional<bool> b = ParseBool(value);
    if (!b)
      return Fail("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
    opts->*info.boolean = *b;
  }
  return std::nullopt;
}

}  // namespace

ParseResult ParseOptions(std::span<const std::string> args, Options* opts) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string_view rest = arg.substr(1);
    if (rest[0] == '-') {
      if (rest.size() == 1) break;  // "--" ends the options and is itself consumed
      rest.remove_prefix(1);
    }
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return Fail("bad flag syntax: " + std::string(arg));
    }

    const size_t eq = rest.find('=');
    const std::string_view name = rest.substr(0, eq);
    const bool has_value = eq != std::string_view::npos;
    const std::string_view inline_value = has_value ? rest.substr(eq + 1) : std::string_view();

    const OptionInfo* info = FindOption(name);
    if (info == nullptr) {
      if (name == "help" || name == "h") return {ParseOutcome::kHelp, ""};
      return Fail("flag provided but not defined: -" + std::string(name));
    }

    std::string_view value = inline_value;
    if (!has_value) {
      if (info->boolean != nullptr) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Fail("flag needs an argument: -" + std::string(name));
      }
    }
    if (std::optional<ParseResult> failure = SetValue(*info, value, opts)) return *failure;
  }
  return {};
}

std::string Usage(std::string_view argv0) {
  const Options defaults;
  std::string out = "Usage of " + std::string(argv0) + ":\n";
  for (const OptionInfo& info : kOptionTable) {
    out += "  -";
    out += info.name;
    if (info.text != nullptr) out += " string";
    if (info.integer != nullptr) out += " int";
    out += "\n    \t";
    out += info.help;
    // Only a default other than the kind's zero value is shown, and the only
    // such defaults are the boolean options' true.
    if (info.boolean != nullptr && defaults.*info.boolean) out += " (default true)";
    out += "\n";
  }
  return out;
}

}  // namespace vesk::dump
