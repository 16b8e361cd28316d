/*
 * Turns a path into an FQueue and opens the file it names, handing the file over only once its
 * header has been accepted. OpenFQueue works on the text alone; OpenRead then reads the length and
 * the header bytes, parses them and calls CheckHeader. A failure after the open closes the file
 * before it is returned.
 */
#include "vesk/fqueue/fqueue.h"

#include <chrono>
#include <cstdio>

#include "vesk/coding.h"
#include "vesk/path.h"

namespace vesk {

namespace {

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

int64_t NowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string FQueue::String() const { return JoinPath(basedir_, name_); }

Error OpenFQueue(std::string_view path, FQueue* queue) {
  // The suffix is log without a dot, so a last segment such as catalog passes too.
  if (path.empty() || path.front() != '/' || !path.ends_with("log")) return errInvalidFQueue();
  std::string_view name = BasePath(path);
  // Positions of the separating dots; a dot at position 0 is part of the
  // first segment.
  size_t dots[4];
  int found = 0;
  // In "s.d.m.x.log" the dots are at 1, 3, 5 and 7, so dest is the one character at 2 and method
  // the one at 4. A fifth dot is refused before it could overrun the array.
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] != '.') continue;
    if (found == 4) return errInvalidFQueue();
    dots[found++] = i;
  }
  if (found != 4) return errInvalidFQueue();
  FQueue q;
  q.dest_ = name.substr(dots[0] + 1, dots[1] - dots[0] - 1);
  q.method_ = name.substr(dots[1] + 1, dots[2] - dots[1] - 1);
  q.basedir_ = DirPath(path);
  q.name_ = name;
  *queue = std::move(q);
  return Error();
}

Error CheckHeader(const FQueueHeader& header, int64_t now_unix_nanos) {
  // outdateTime covers the whole int64 range of seconds, so compare in
  // 128-bit nanoseconds.
  const __int128 outdate = static_cast<__int128>(header.OutdateTime) * 1'000'000'000;
  const __int128 limit =
      static_cast<__int128>(now_unix_nanos) + __int128{kMaxTtlAhead} * 1'000'000'000;
  if (outdate > limit) return errInvalidTtl();
  if (header.MaxCount > kMaxMaxCount) return errInvalidMaxCount();
  return Error();
}

Error FQueue::OpenRead(FileSystem& fs, std::unique_ptr<File>* file, FQueueHeader* header) const {
  return OpenRead(fs, NowUnixNanos(), file, header);
}

Error FQueue::OpenRead(FileSystem& fs, int64_t now_unix_nanos, std::unique_ptr<File>* file,
                       FQueueHeader* header) const {
  file->reset();
  std::unique_ptr<File> f;
  if (Error err = fs.Open(String(), &f)) return err;

  auto fail = [&f](Error err) {
    (void)f->Close();
    return err;
  };

  char size_buf[kHeaderLengthSize];
  size_t got = 0;
  if (Error err = ReadFull(*f, size_buf, sizeof size_buf, &got)) {
    return fail(Error::Wrap("failed to read header size from file " + Quoted(f->Name()), err));
  }
  // Read as signed, so FF FF FF FF is -1 and falls below the minimum. The range check must come
  // before the next read, which puts n bytes into the 32-byte data array.
  const auto n = static_cast<int32_t>(DecodeBigEndian32(size_buf));
  if (n < kMinHeaderSize || n > kMaxHeaderSize) {
    return fail(Error::New("invalid header size " + std::to_string(n)));
  }

  char data[kMaxHeaderSize];
  if (Error err = ReadFull(*f, data, static_cast<size_t>(n), &got)) {
    char context[64];
    std::snprintf(context, sizeof context, "failed to read header (%zu/%d) from file ", got, n);
    return fail(Error::Wrap(context + Quoted(f->Name()), err));
  }

  FQueueHeader h;
  if (Error err = h.ParseFromBytes(std::string_view(data, static_cast<size_t>(n)))) {
    return fail(Error::Wrap("failed to unmarshal header from file " + Quoted(f->Name()), err));
  }
  if (Error err = CheckHeader(h, now_unix_nanos)) return fail(err);

  *header = h;
  *file = std::move(f);
  // Exactly 4 + n bytes have been consumed, so the file stands at the first frame.
  return Error();
}

}  // namespace vesk
