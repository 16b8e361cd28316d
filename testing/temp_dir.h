#ifndef VESK_TESTING_TEMP_DIR_H_
#define VESK_TESTING_TEMP_DIR_H_

// Temporary directories for tests.

#include <string>
#include <string_view>

namespace vesk::test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace vesk::test

#endif  // VESK_TESTING_TEMP_DIR_H_
