#ifndef VESK_CMD_VESK_DUMP_QUOTE_H_
#define VESK_CMD_VESK_DUMP_QUOTE_H_

#include <string>
#include <string_view>

namespace vesk::dump {

// `s` between double quotes, with escapes for what is not printable.
std::string Quote(std::string_view s);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_QUOTE_H_
