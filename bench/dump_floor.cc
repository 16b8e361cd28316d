// The least work that listing a queue file takes: the file read through a
// buffer of the reader's size, one read(2) per buffer, and the bytes
// `vesk-dump -header=false -pretty=false` prints written in as few write(2)
// calls as the output rule allows: a 1 MiB output buffer written out before
// every read of the file, when it is full and at the end. No checks beyond
// the frame markers and the size limit. Its time is the cost of the I/O
// that the rule demands.
// Usage: dump_floor FILE
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "vesk/io/buffered_reader.h"
#include "vesk/io/frame.h"

namespace {

constexpr size_t kCapacity = vesk::BufferedReader::kDefaultCapacity;

bool WriteAll(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(1, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The report's buffer, the size of the command's.
class Output {
 public:
  static constexpr size_t kCapacity = 1 << 20;

  Output() : buf_(new char[kCapacity]) {}

  // Room for n <= kCapacity bytes at the returned pointer; Commit what was
  // written there.
  char* Reserve(size_t n) {
    if (kCapacity - used_ < n) Flush();
    return buf_.get() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  void Append(const char* p, size_t n) {
    while (n > 0) {
      if (used_ == kCapacity) Flush();
      const size_t k = std::min(n, kCapacity - used_);
      std::memcpy(buf_.get() + used_, p, k);
      used_ += k;
      p += k;
      n -= k;
    }
  }
  void Flush() {
    if (used_ > 0 && !WriteAll(buf_.get(), used_)) ok_ = false;
    used_ = 0;
  }
  bool ok() const { return ok_; }

 private:
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  bool ok_ = true;
};

class Input {
 public:
  Input(int fd, Output& out) : fd_(fd), out_(out), buf_(new char[kCapacity]) {}

  // Copies up to n bytes to dst as the command's reader would; returns how
  // many there were before the end of the file.
  size_t Take(char* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (begin_ == end_) {
        out_.Flush();  // a read may wait; what is listed goes out first
        if (n - got >= kCapacity) {
          const ssize_t r = read(fd_, dst + got, n - got);
          if (r <= 0) break;
          got += static_cast<size_t>(r);
          continue;
        }
        const ssize_t r = read(fd_, buf_.get(), kCapacity);
        if (r <= 0) break;
        begin_ = 0;
        end_ = static_cast<size_t>(r);
      }
      const size_t k = std::min(n - got, end_ - begin_);
      std::memcpy(dst + got, buf_.get() + begin_, k);
      begin_ += k;
      got += k;
    }
    return got;
  }

 private:
  int fd_;
  Output& out_;
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // The header block read as the command reads it, straight from the file,
  // so that the buffered reads start where the command's do.
  unsigned char size[4];
  if (read(fd, size, 4) != 4) return 1;
  const size_t header = size[0] << 24 | size[1] << 16 | size[2] << 8 | size[3];
  char skip[64];
  if (header > sizeof skip || read(fd, skip, header) != static_cast<ssize_t>(header)) return 1;

  Output out;
  Input in(fd, out);
  std::string payload;  // grown as the command's is
  int64_t offset = 4 + static_cast<int64_t>(header);
  int64_t count = 0;
  for (;;) {
    char prefix[vesk::FqueuePrefixSize];
    if (in.Take(prefix, sizeof prefix) != sizeof prefix) break;
    uint32_t len = 0;
    if (!vesk::ParseFramePrefix(prefix, &len).ok()) break;
    payload.resize(len);
    if (in.Take(payload.data(), len) != len) break;
    char* const line = out.Reserve(96);
    char* o = line;
    *o++ = '#';
    o = std::to_chars(o, o + 24, ++count).ptr;
    std::memcpy(o, " offset=", 8);
    o = std::to_chars(o + 8, o + 32, offset).ptr;
    std::memcpy(o, " length=", 8);
    o = std::to_chars(o + 8, o + 32, vesk::FqueuePrefixSize + len).ptr;
    *o++ = '\n';
    out.Commit(static_cast<size_t>(o - line));
    out.Append(payload.data(), len);
    out.Append("\n", 1);
    offset += static_cast<int64_t>(vesk::FqueuePrefixSize + len);
  }
  const std::string total = "Total messages: " + std::to_string(count) + "\n";
  out.Append(total.data(), total.size());
  out.Flush();
  return out.ok() ? 0 : 1;
}
