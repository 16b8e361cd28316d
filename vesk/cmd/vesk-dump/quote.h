#ifndef VESK_CMD_VESK_DUMP_QUOTE_H_
#define VESK_CMD_VESK_DUMP_QUOTE_H_

#include <string>
#include <string_view>

namespace vesk::dump {

// `s` between double quotes, read as UTF-8: printable characters stay as they
// are, the rest become \a-style, \xhh, \uhhhh or \Uhhhhhhhh escapes, and each
// byte that does not begin a well-formed sequence becomes \xhh.
std::string Quote(std::string_view s);

// True for the code points that Quote leaves unescaped: general categories L,
// M, N, P and S, and the ASCII space.
bool IsPrintable(char32_t c);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_QUOTE_H_
