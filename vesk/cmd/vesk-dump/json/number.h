#ifndef VESK_CMD_VESK_DUMP_JSON_NUMBER_H_
#define VESK_CMD_VESK_DUMP_JSON_NUMBER_H_

// JSON numbers to doubles and back. The conversions themselves are the
// standard library's (std::from_chars: the nearest double; std::to_chars:
// the shortest digits that read back); the functions here check the JSON
// grammar around them and lay the digits out as JSON writes them.

#include <cstddef>
#include <string_view>

namespace vesk::dump {

enum class JsonNumberStatus {
  kOk,
  kSyntax,    // the text does not start with a JSON number
  kInfinite,  // the number's nearest double would be infinite
};

struct JsonNumber {
  JsonNumberStatus status = JsonNumberStatus::kSyntax;
  size_t length = 0;  // bytes of text taken by the number (when kOk or kInfinite)
  double value = 0;   // the nearest double, ties to even (when kOk)
};

// Reads the JSON number at the start of `text` (optional minus, integer part
// without leading zeros, optional fraction and exponent, any number of
// digits) and converts it exactly. Stops at the first byte that cannot
// continue the number; the caller decides whether that byte may follow.
// Numbers that round to zero keep their sign.
JsonNumber ReadJsonNumber(std::string_view text);
// ReadJsonNumber's status and length without its value: the conversion runs
// only for numbers whose leading digit stands at 10^308, where only it can
// tell a finite number from one that is not.
JsonNumber CheckJsonNumber(std::string_view text);

// Room that WriteJsonNumber needs at `out`.
inline constexpr size_t kMaxJsonNumberText = 32;

// Writes the finite `x` at `out` in shortest round-trip form: plain notation
// for 1e-6 <= |x| < 1e21, otherwise d[.ddd]e+P / d[.ddd]e-P; 0 and -0 as
// "0" and "-0". Returns the number of bytes written.
size_t WriteJsonNumber(double x, char* out);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_JSON_NUMBER_H_
