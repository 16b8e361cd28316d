#ifndef VESK_PATH_H_
#define VESK_PATH_H_

#include <optional>
#include <string>
#include <string_view>

#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk {

// Lexical path operations on "/"-separated paths; no file is touched and
// symbolic links are not followed.

// The shortest equivalent path: runs of "/" become one, "." elements go,
// each ".." removes the element before it (".." right after the root is
// dropped; leading ".." of a relative path stay), no trailing "/". The empty
// path cleans to ".".
std::string CleanPath(std::string_view path);

// `dir` and `name` joined with one "/" and cleaned; an empty operand is
// left out.
std::string JoinPath(std::string_view dir, std::string_view name);

// Everything before the last "/", cleaned ("/" for an element of the root,
// "." when there is no "/").
std::string DirPath(std::string_view path);

// The text after the last "/".
std::string_view BasePath(std::string_view path);

// Making a path absolute, as vesk-dump does with its -file argument before
// OpenFQueue sees it. These ask the file system about the working directory
// but open nothing.

// The working directory: `pwd` (the PWD environment variable's value) when
// it is absolute and names the same directory as "." (same device and
// inode), else the system's answer; all three are asked of `fs`. A failure
// reads "getwd: <reason>".
[[nodiscard]] Error Getwd(FileSystem& fs, const std::optional<std::string>& pwd, std::string* dir);

// `path` made absolute against the working directory (see Getwd) and
// cleaned lexically. An absolute path is only cleaned and asks nothing of
// `fs`.
[[nodiscard]] Error AbsPath(std::string_view path, FileSystem& fs,
                            const std::optional<std::string>& pwd, std::string* abs);

// The same for the calling process: OSFileSystem() and its PWD environment
// variable. `vesk::AbsPath(argv[1], &path)` turns a program's argument into
// what OpenFQueue takes, exactly as vesk-dump's -file.
[[nodiscard]] Error AbsPath(std::string_view path, std::string* abs);

}  // namespace vesk

#endif  // VESK_PATH_H_
