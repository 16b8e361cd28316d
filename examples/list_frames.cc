// list_frames: prints the offset and length of every frame of a vesk queue
// file, from the start or from where a consumer's position file says, using
// only the installed vesk library.
//
//   list_frames QUEUE_FILE [POS_FILE]
//
// One line per frame, "OFFSET LENGTH" (LENGTH counts the 6-byte frame
// prefix, so the next frame starts at OFFSET + LENGTH), then "end at
// OFFSET" with the offset where reading stopped. Exit status 0 when the
// whole file was read; 1 when it could not be opened or moved to the
// position, or reading stopped early at a damaged or truncated frame or a
// read error.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "vesk/error.h"
#include "vesk/file.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/io/buffered_reader.h"
#include "vesk/io/frame.h"
#include "vesk/io/posfile.h"
#include "vesk/path.h"

namespace {

int Fail(const std::string& what, const vesk::Error& err) {
  std::fprintf(stderr, "list_frames: %s: %s\n", what.c_str(), err.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s QUEUE_FILE [POS_FILE]\n", argv[0]);
    return 2;
  }

  // Queue files are named by absolute paths.
  std::string path = argv[1];
  if (path.empty() || path[0] != '/') {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      std::fprintf(stderr, "list_frames: getcwd: %s\n", ec.message().c_str());
      return 1;
    }
    path = vesk::JoinPath(cwd.string(), path);
  }

  vesk::FQueue queue;
  if (vesk::Error err = vesk::OpenFQueue(path, &queue)) return Fail(path, err);
  std::unique_ptr<vesk::File> file;
  vesk::FQueueHeader header;
  if (vesk::Error err = queue.OpenRead(vesk::OSFileSystem(), &file, &header)) {
    return Fail(path, err);
  }

  // Move first, then make the reader: it takes the file's position once.
  if (argc == 3) {
    vesk::Position pos;
    if (vesk::Error err = vesk::ReadPosFile(vesk::OSFileSystem(), argv[2], &pos)) {
      return Fail(argv[2], err);
    }
    int64_t at = 0;
    if (vesk::Error err = file->Seek(pos.offset, SEEK_SET, &at)) return Fail(path, err);
  }
  vesk::BufferedReader reader(*file);

  std::array<char, vesk::FqueuePrefixSize> prefix;
  std::string payload;
  int status = 0;
  int64_t offset = 0;
  for (;;) {
    if (vesk::Error err = reader.Position(&offset)) return Fail(path, err);
    size_t consumed = 0;
    vesk::Error err = vesk::ReadFqueueData(reader, prefix, &payload, &consumed);
    if (err) {
      // The clean end of the file is end-of-file before a frame's first
      // byte; anything else is a damaged or truncated frame or a read error.
      if (!(err.Is(vesk::ErrEOF()) && consumed == 0)) {
        std::fprintf(stderr, "list_frames: frame at offset %lld: %s\n",
                     static_cast<long long>(offset), err.text().c_str());
        status = 1;
      }
      break;
    }
    std::printf("%lld %zu\n", static_cast<long long>(offset), consumed);
  }
  std::printf("end at %lld\n", static_cast<long long>(offset));
  if (vesk::Error err = file->Close()) return Fail(path, err);
  return status;
}
