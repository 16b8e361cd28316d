#ifndef VESK_CMD_VESK_DUMP_OPTIONS_H_
#define VESK_CMD_VESK_DUMP_OPTIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::dump {

struct Options {
  std::string file;
  std::string pos;
  int64_t limit = 0;
  bool header = true;
  bool pretty = true;

  bool operator==(const Options&) const = default;
};

enum class ParseOutcome {
  kOk,     // options parsed; arguments after them are ignored
  kHelp,   // help asked for: print Usage() to standard error, exit 0
  kError,  // print `message`, a newline and Usage() to standard error, exit 2
};

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kOk;
  std::string message;  // for kError: the one line naming the problem, no newline
};

// Parses the arguments that follow the program name into `opts`, which
// holds the defaults on entry. Parsing stops at the first error or request
// for help; options set before that point stay set in `opts`.
ParseResult ParseOptions(std::span<const std::string> args, Options* opts);

// The usage listing, "Usage of <argv0>:" and one entry per option, each line
// ending in a newline.
std::string Usage(std::string_view argv0);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_OPTIONS_H_
