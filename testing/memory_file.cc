/*
 * Serves a string as a file, with one position that Read advances and Seek sets. Reads are counted
 * as they arrive, and a flag remembers whether the end was already reported, which tells a first
 * read at the end from needless later ones. After Close the file's operations fail.
 */
#include "testing/memory_file.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace vesk::test {

MemoryFile::MemoryFile(std::string data, Options options)
    : data_(std::move(data)), options_(std::move(options)) {}

Error MemoryFile::Read(char* buf, size_t n, size_t* got) {
  ++reads_;
  *got = 0;
  if (closed_) return Error::New("read " + options_.name + ": bad file descriptor");
  if (n == 0) return Error();
  if (pos_ >= data_.size()) {
    // For 4 bytes read whole, the second read reports the end and the third is the first to count
    // here.
    if (end_reported_) ++reads_after_end_;
    end_reported_ = true;
    return options_.end;
  }
  size_t k = std::min(n, data_.size() - pos_);
  if (options_.max_read > 0) k = std::min(k, options_.max_read);
  data_.copy(buf, k, pos_);
  pos_ += k;
  *got = k;
  return Error();
}

Error MemoryFile::Seek(int64_t offset, int whence, int64_t* pos) {
  if (closed_) return Error::New("seek " + options_.name + ": bad file descriptor");
  if (!options_.seekable) return Error::New("seek " + options_.name + ": illegal seek");
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(pos_);
  if (whence == SEEK_END) base = static_cast<int64_t>(data_.size());
  if (base + offset < 0 || base + offset > options_.max_offset) {
    return Error::New("seek " + options_.name + ": invalid argument");
  }
  // May lie past the data, up to max_offset; the next non-empty read then returns options_.end.
  pos_ = static_cast<size_t>(base + offset);
  // After a seek, reaching the end again counts as a first time.
  end_reported_ = false;
  *pos = static_cast<int64_t>(pos_);
  return Error();
}

Error MemoryFile::Stat(FileInfo* info) {
  if (closed_) return Error::New("stat " + options_.name + ": bad file descriptor");
  *info = FileInfo{static_cast<int64_t>(data_.size()), options_.seekable};
  return Error();
}

Error MemoryFile::Close() {
  if (closed_) return Error::New("close " + options_.name + ": bad file descriptor");
  closed_ = true;
  return Error();
}

}  // namespace vesk::test
