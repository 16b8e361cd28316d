#include "vesk/cmd/vesk-dump/posfile.h"

#include <memory>

namespace vesk::dump {

namespace {

uint64_t BigEndian(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

Error Read(File& f, Position* pos) {
  FileInfo info;
  if (Error err = f.Stat(&info)) return Error::Wrap("failed to stat pos file", err);
  // Only a regular file's size says how much it holds; a pipe or a device
  // reports 0 however much it has to give, and is read instead.
  if (info.regular && info.size == 0) {
    *pos = Position();
    return Error();
  }
  unsigned char buf[8];
  size_t got = 0;
  if (Error err = ReadFull(f, reinterpret_cast<char*>(buf), 8, &got)) {
    // A stream that ends before its first byte is an empty position file.
    if (!info.regular && err == ErrEOF()) {
      *pos = Position();
      return Error();
    }
    return Error::Wrap("failed to read current offset", err);
  }
  const auto offset = static_cast<int64_t>(BigEndian(buf, 8));
  if (Error err = ReadFull(f, reinterpret_cast<char*>(buf), 4, &got)) {
    return Error::Wrap("failed to read processed events count", err);
  }
  pos->offset = offset;
  pos->processed_events = static_cast<uint32_t>(BigEndian(buf, 4));
  return Error();
}

}  // namespace

Error readPosFile(FileSystem& fs, const std::string& path, Position* pos) {
  std::unique_ptr<File> f;
  if (Error err = fs.Open(path, &f)) return err;
  Error err = Read(*f, pos);
  (void)f->Close();
  return err;
}

}  // namespace vesk::dump
