#ifndef VESK_PATH_H_
#define VESK_PATH_H_

#include <string>
#include <string_view>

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

}  // namespace vesk

#endif  // VESK_PATH_H_
