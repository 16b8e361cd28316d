/*
 * Serves reads from a private buffer and keeps file_pos_ at the offset just past the buffered
 * bytes, so that Position can subtract what is still unread.
 */
#include "vesk/io/buffered_reader.h"

#include <unistd.h>

#include <cstring>

namespace vesk {

BufferedReader::BufferedReader(File& file, std::optional<int64_t> start, size_t capacity)
    : file_(file), start_(start), capacity_(capacity), buf_(new char[capacity]) {}

void BufferedReader::Begin() {
  begun_ = true;
  if (start_) {
    start_err_ = file_.Seek(*start_, SEEK_SET, &file_pos_);
    pos_err_ = start_err_;
  } else {
    pos_err_ = file_.Seek(0, SEEK_CUR, &file_pos_);
  }
}

Error BufferedReader::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (!begun_) Begin();
  if (start_err_) return start_err_;
  if (n == 0) return Error();
  if (begin_ == end_) {
    if (before_read_) before_read_();
    // The buffer is empty here, so reading straight into the caller's memory overtakes no older
    // bytes.
    if (n >= capacity_) {
      Error err = file_.Read(buf, n, got);
      file_pos_ += static_cast<int64_t>(*got);
      return err;
    }
    size_t k = 0;
    Error err = file_.Read(buf_.get(), capacity_, &k);
    file_pos_ += static_cast<int64_t>(k);
    begin_ = 0;
    end_ = k;
    if (k == 0) return err;
  }
  size_t k = std::min(n, end_ - begin_);
  std::memcpy(buf, buf_.get() + begin_, k);
  begin_ += k;
  *got = k;
  return Error();
}

// Starting at 3 with a 64-byte refill, file_pos_ is 67; after 37 bytes are read 27 remain, so the
// offset is 40.
Error BufferedReader::Position(int64_t* offset) {
  if (!begun_) Begin();
  if (pos_err_) return pos_err_;
  *offset = file_pos_ - static_cast<int64_t>(end_ - begin_);
  return Error();
}

}  // namespace vesk
