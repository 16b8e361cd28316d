#ifndef VESK_IO_BUFFERED_READER_H_
#define VESK_IO_BUFFERED_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk {

// Reads a File through a buffer of its own while keeping track of the file
// offset of the next unread byte. Refills take one read of up to the
// buffer's capacity; a read at least that large goes straight to the file.
// The file must not be read or moved by anyone else while this is in use.
//
// The reader asks the file for its position once, when it is made: move the
// file (to a recorded offset, say) before making the reader, never after.
class BufferedReader final : public Reader {
 public:
  static constexpr size_t kDefaultCapacity = 256 * 1024;

  // Asks `file` for its position once; `file` must outlive this.
  explicit BufferedReader(File& file, size_t capacity = kDefaultCapacity);

  Error Read(char* buf, size_t n, size_t* got) override;

  // Calls `hook` before every read of the file, that is before each read
  // that may have to wait for data (on a pipe or a FIFO fed slowly). A
  // caller that holds output back uses it to let that output go first.
  void SetBeforeFileRead(std::function<void()> hook) { before_read_ = std::move(hook); }

  // The bytes read from the file and not yet returned by Read, for a caller
  // that takes over reading the file itself: they come first. Valid until
  // the next call of Read.
  std::string_view Buffered() const { return std::string_view(buf_.get() + begin_, end_ - begin_); }

  // The file offset of the next byte Read would return, or the error from
  // asking the file for its position (a pipe has none).
  [[nodiscard]] Error Position(int64_t* offset) const;

 private:
  File& file_;
  size_t capacity_;
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0;      // next unread byte in buf_
  size_t end_ = 0;        // end of the buffered bytes
  int64_t file_pos_ = 0;  // file offset just past the buffered bytes
  Error pos_err_;
  std::function<void()> before_read_;
};

}  // namespace vesk

#endif  // VESK_IO_BUFFERED_READER_H_
