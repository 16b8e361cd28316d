#ifndef VESK_CMD_VESK_DUMP_ASCII_H_
#define VESK_CMD_VESK_DUMP_ASCII_H_

// The ASCII character tests and hex digits that the command's text
// handling shares.

namespace vesk::dump {

// The hex digits, lower case, by value: kHexDigits[10] is 'a'.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Whether c is one of the ASCII digits 0-9.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_ASCII_H_
