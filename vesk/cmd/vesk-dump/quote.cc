#include "vesk/cmd/vesk-dump/quote.h"

namespace vesk::dump {

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace vesk::dump
