#include "vesk/cmd/vesk-dump/abspath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "vesk/path.h"

namespace vesk::dump {

Error Getwd(std::string* dir) {
  struct stat dot;
  if (::stat(".", &dot) != 0) return Error::New("getwd: " + ErrnoReason(errno));
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat st;
    if (::stat(pwd, &st) == 0 && st.st_dev == dot.st_dev && st.st_ino == dot.st_ino) {
      *dir = pwd;
      return Error();
    }
  }
  // With a null buffer the C library allocates as much as the path needs.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return Error::New("getwd: " + ErrnoReason(errno));
  *dir = cwd.get();
  return Error();
}

Error AbsPath(std::string_view path, std::string* abs) {
  if (!path.empty() && path.front() == '/') {
    *abs = CleanPath(path);
    return Error();
  }
  std::string wd;
  if (Error err = Getwd(&wd)) return err;
  *abs = JoinPath(wd, path);
  return Error();
}

}  // namespace vesk::dump
