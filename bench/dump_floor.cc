// The least work that listing a queue file takes: the file read through a
// buffer of the reader's size, one read(2) per buffer, and one write(2) per
// frame of the bytes `vesk-dump -header=false -pretty=false` prints, payload
// copied once. No checks beyond the frame markers and the size limit. Its
// time is the cost of the I/O that the one-write-per-message rule demands.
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

class Input {
 public:
  explicit Input(int fd) : fd_(fd), buf_(new char[kCapacity]) {}

  // Copies up to n bytes to dst as the command's reader would; returns how
  // many there were before the end of the file.
  size_t Take(char* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (begin_ == end_) {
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
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

bool WriteAll(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(1, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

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
  Input in(fd);
  unsigned char size[4];
  if (in.Take(reinterpret_cast<char*>(size), 4) != 4) return 1;
  const size_t header = size[0] << 24 | size[1] << 16 | size[2] << 8 | size[3];
  char skip[64];
  if (header > sizeof skip || in.Take(skip, header) != header) return 1;

  const std::unique_ptr<char[]> out(new char[vesk::kMaxMessageSize + 128]);
  int64_t offset = 4 + static_cast<int64_t>(header);
  int64_t count = 0;
  for (;;) {
    unsigned char prefix[vesk::FqueuePrefixSize];
    if (in.Take(reinterpret_cast<char*>(prefix), sizeof prefix) != sizeof prefix) break;
    const uint32_t len = uint32_t{prefix[1]} << 24 | uint32_t{prefix[2]} << 16 |
                         uint32_t{prefix[3]} << 8 | uint32_t{prefix[4]};
    if (prefix[0] != '~' || prefix[5] != '~' || len > vesk::kMaxMessageSize) break;
    char* o = out.get();
    std::memcpy(o, "#", 1);
    o = std::to_chars(o + 1, o + 24, ++count).ptr;
    std::memcpy(o, " offset=", 8);
    o = std::to_chars(o + 8, o + 32, offset).ptr;
    std::memcpy(o, " length=", 8);
    o = std::to_chars(o + 8, o + 32, vesk::FqueuePrefixSize + len).ptr;
    *o++ = '\n';
    if (in.Take(o, len) != len) {
      --count;
      break;
    }
    o += len;
    *o++ = '\n';
    if (!WriteAll(out.get(), static_cast<size_t>(o - out.get()))) return 1;
    offset += static_cast<int64_t>(vesk::FqueuePrefixSize + len);
  }
  const std::string total = "Total messages: " + std::to_string(count) + "\n";
  return WriteAll(total.data(), total.size()) ? 0 : 1;
}
