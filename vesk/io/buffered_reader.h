#ifndef VESK_IO_BUFFERED_READER_H_
#define VESK_IO_BUFFERED_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "vesk/error.h"
#include "vesk/file.h"

namespace vesk {

// Reads a File through a buffer of its own while keeping track of the file
// offset of the next unread byte. Refills take one read of up to the
// buffer's capacity; a read at least that large goes straight to the file.
// Once it is in use (its first Read or Position), the file must not be
// read or moved by anyone else.
class BufferedReader final : public Reader {
 public:
  static constexpr size_t kDefaultCapacity = 256 * 1024;

  // Reads `file` from the file offset `start` (a position file's offset,
  // say, or the end of the header block): the reader moves the file there
  // itself when it is first used, so where the file is until then does not
  // matter. A failure to move it is what every Read and Position return.
  //
  // Without a start (std::nullopt) it reads from wherever the file is when
  // it is first used, and asks the file for that position then. A file
  // without positions (a pipe, a FIFO) reads this way, but Position fails.
  //
  // Making the reader touches nothing; `file` must outlive it.
  BufferedReader(File& file, std::optional<int64_t> start, size_t capacity = kDefaultCapacity);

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
  // moving the file to the start or from asking it for its position (a pipe
  // has none).
  [[nodiscard]] Error Position(int64_t* offset);

 private:
  // At the first use: moves the file to start_, or asks where it is.
  void Begin();

  File& file_;
  std::optional<int64_t> start_;
  size_t capacity_;
  bool begun_ = false;
  Error start_err_;  // the file could not be moved to start_
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0;      // next unread byte in buf_
  size_t end_ = 0;        // end of the buffered bytes
  int64_t file_pos_ = 0;  // file offset just past the buffered bytes
  Error pos_err_;
  std::function<void()> before_read_;
};

}  // namespace vesk

#endif  // VESK_IO_BUFFERED_READER_H_
