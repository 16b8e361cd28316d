/*
 * Cleans, joins and splits paths as text, and makes a path absolute against the working directory.
 * JoinPath and DirPath pass what they build through CleanPath, so its rules shape their results.
 * AbsPath turns to the file system just for a relative path: Getwd finds the directory and
 * JoinPath puts the path under it.
 */
#include "vesk/path.h"

#include <cstdlib>

namespace vesk {

// Builds the result left to right, with `out` as a stack of elements that ".." pops. For
// "a/../../b" the first ".." empties `out`, the second has nothing to pop and is kept with `floor`
// raised to 2, and "b" then gives "../b".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Length of the prefix of `out` that ".." may not remove: the root, or the
  // leading ".." elements of a relative path.
  size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) cut = floor;
        // Keep the root's "/" but drop the separator before the element.
        out.resize(cut == 0 && rooted ? 1 : cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(elem);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined.push_back('/');
  joined.append(name);
  return CleanPath(joined);
}

// Keeping the slash in the part cut off makes "/s.log" give "/"; without it the empty path would
// clean to ".".
std::string DirPath(std::string_view path) {
  size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, cut + 1));
}

// The result points into the caller's path and lasts no longer than it.
std::string_view BasePath(std::string_view path) {
  size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

Error Getwd(FileSystem& fs, const std::optional<std::string>& pwd, std::string* dir) {
  FileId dot;
  if (Error err = fs.Identify(".", &dot)) {
    // The file system's "stat .: <reason>" wraps the bare reason.
    return Error::New("getwd: " + (err.cause() ? err.cause() : err).text());
  }
  if (pwd && !pwd->empty() && pwd->front() == '/') {
    FileId id;
    // PWD is returned as it stands, not cleaned, so a route through symbolic links is kept; a
    // stale value fails the comparison and falls through to the system's answer.
    if (fs.Identify(*pwd, &id).ok() && id == dot) {
      *dir = *pwd;
      return Error();
    }
  }
  return fs.CurrentDir(dir);
}

Error AbsPath(std::string_view path, FileSystem& fs, const std::optional<std::string>& pwd,
              std::string* abs) {
  if (!path.empty() && path.front() == '/') {
    *abs = CleanPath(path);
    return Error();
  }
  std::string wd;
  if (Error err = Getwd(fs, pwd, &wd)) return err;
  *abs = JoinPath(wd, path);
  return Error();
}

Error AbsPath(std::string_view path, std::string* abs) {
  std::optional<std::string> pwd;
  if (const char* env = std::getenv("PWD")) pwd = env;
  return AbsPath(path, OSFileSystem(), pwd, abs);
}

}  // namespace vesk
