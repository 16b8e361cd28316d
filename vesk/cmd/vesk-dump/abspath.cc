/*
 * Getwd compares file identities, so a PWD that goes through a symbolic link is kept as spelled.
 * AbsPath calls it only for relative paths, which leaves absolute ones independent of the working
 * directory.
 */
#include "vesk/cmd/vesk-dump/abspath.h"

#include "vesk/path.h"

namespace vesk::dump {

Error Getwd(FileSystem& fs, const std::optional<std::string>& pwd, std::string* dir) {
  FileId dot;
  if (Error err = fs.Identify(".", &dot)) {
    // The file system's "stat .: <reason>" wraps the bare reason.
    return Error::New("getwd: " + (err.cause() ? err.cause() : err).text());
  }
  if (pwd && !pwd->empty() && pwd->front() == '/') {
    FileId id;
    // A PWD that can't be identified is no error; the system's answer is used.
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

}  // namespace vesk::dump
