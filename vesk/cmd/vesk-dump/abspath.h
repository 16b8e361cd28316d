#ifndef VESK_CMD_VESK_DUMP_ABSPATH_H_
#define VESK_CMD_VESK_DUMP_ABSPATH_H_

#include <optional>
#include <string>
#include <string_view>

#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk::dump {

// The working directory: `pwd` (the PWD environment variable's value) when
// it is absolute and names the same directory as "." (same device and
// inode), else the system's answer; all three are asked of `fs`. A failure
// reads "getwd: <reason>".
[[nodiscard]] Error Getwd(FileSystem& fs, const std::optional<std::string>& pwd, std::string* dir);

// `path` made absolute against the working directory (see Getwd) and
// cleaned lexically. An absolute path is only cleaned.
[[nodiscard]] Error AbsPath(std::string_view path, FileSystem& fs,
                            const std::optional<std::string>& pwd, std::string* abs);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_ABSPATH_H_
