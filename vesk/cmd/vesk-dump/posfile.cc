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
  int64_t size = 0;
  if (Error err = f.Size(&size)) return Error::Wrap("failed to stat pos file", err);
  if (size == 0) {
    *pos = Position();
    return Error();
  }
  unsigned char buf[8];
  size_t got = 0;
  if (Error err = ReadFull(f, reinterpret_cast<char*>(buf), 8, &got)) {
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
