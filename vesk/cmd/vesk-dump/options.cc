#include "vesk/cmd/vesk-dump/options.h"

namespace vesk::dump {

ParseResult ParseOptions(std::span<const std::string> args, Options* opts) {
  (void)args;
  (void)opts;
  return {};
}

std::string Usage(std::string_view argv0) { return "Usage of " + std::string(argv0) + ":\n"; }

}  // namespace vesk::dump
