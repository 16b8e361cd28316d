/*
 * Moves whole files through binary streams, so that no line ending is translated on the way.
 */
#include "testing/files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vesk::test {

void WriteFile(const std::string& path, std::string_view contents) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // Closing flushes what is still buffered, so the check below also sees a failure of that last
  // write.
  f.close();
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace vesk::test
