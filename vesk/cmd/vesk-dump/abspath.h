#ifndef VESK_CMD_VESK_DUMP_ABSPATH_H_
#define VESK_CMD_VESK_DUMP_ABSPATH_H_

#include <string>
#include <string_view>

#include "vesk/error.h"

namespace vesk::dump {

// The working directory: $PWD when it is absolute and names the same
// directory as "." (same device and inode), else the system's answer. A
// failure reads "getwd: <reason>".
[[nodiscard]] Error Getwd(std::string* dir);

// `path` made absolute against the working directory and cleaned
// lexically. An absolute path is only cleaned.
[[nodiscard]] Error AbsPath(std::string_view path, std::string* abs);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_ABSPATH_H_
