#include "vesk/io/posfile.h"

#include <memory>

#include "vesk/coding.h"

namespace vesk {

namespace {

Error Read(File& f, Position* pos) {
  FileInfo info;
  if (Error err = f.Stat(&info)) return Error::Wrap("failed to stat pos file", err);
  // Only a regular file's size says how much it holds; a pipe or a device
  // reports 0 however much it has to give, and is read instead.
  if (info.regular && info.size == 0) {
    *pos = Position();
    return Error();
  }
  char buf[8];
  size_t got = 0;
  if (Error err = ReadFull(f, buf, 8, &got)) {
    // A stream that ends before its first byte is an empty position file.
    if (!info.regular && err == ErrEOF()) {
      *pos = Position();
      return Error();
    }
    return Error::Wrap("failed to read current offset", err);
  }
  const auto offset = static_cast<int64_t>(DecodeBigEndian64(buf));
  if (Error err = ReadFull(f, buf, 4, &got)) {
    return Error::Wrap("failed to read processed events count", err);
  }
  pos->offset = offset;
  pos->processed_events = DecodeBigEndian32(buf);
  return Error();
}

}  // namespace

Error ReadPosFile(FileSystem& fs, const std::string& path, Position* pos) {
  std::unique_ptr<File> f;
  if (Error err = fs.Open(path, &f)) return err;
  Error err = Read(*f, pos);
  (void)f->Close();
  return err;
}

}  // namespace vesk
