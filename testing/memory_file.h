#ifndef VESK_TESTING_MEMORY_FILE_H_
#define VESK_TESTING_MEMORY_FILE_H_

// A file held in memory, for tests of what reads files.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk::test {

// Serves `data` from its position. Each read hands out at most
// Options::max_read bytes; past the last byte a read returns Options::end,
// which is ErrEOF() or the failure to report there. A file that isn't
// seekable fails every Seek, as a pipe does. It counts its reads, and the
// reads made after it had already reported the end, which a reader that
// stops at the end never makes.
class MemoryFile final : public File {
 public:
  struct Options {
    size_t max_read = 0;  // 0: as many bytes as asked for
    Error end = ErrEOF();
    bool seekable = true;
    // The largest offset a Seek may reach, as a file system's largest file
    // size; beyond it a Seek fails with "invalid argument".
    int64_t max_offset = INT64_MAX;
    std::string name = "mem";  // as Name() and in error texts
  };

  explicit MemoryFile(std::string data) : MemoryFile(std::move(data), Options()) {}
  MemoryFile(std::string data, Options options);

  const std::string& Name() const override { return options_.name; }
  Error Read(char* buf, size_t n, size_t* got) override;
  Error Seek(int64_t offset, int whence, int64_t* pos) override;
  Error Stat(FileInfo* info) override;
  Error Close() override;

  size_t pos() const { return pos_; }
  // Read calls, of 0 bytes too.
  int reads() const { return reads_; }
  int reads_after_end() const { return reads_after_end_; }

 private:
  std::string data_;
  Options options_;
  size_t pos_ = 0;
  int reads_ = 0;
  int reads_after_end_ = 0;
  bool end_reported_ = false;
  bool closed_ = false;
};

}  // namespace vesk::test

#endif  // VESK_TESTING_MEMORY_FILE_H_
