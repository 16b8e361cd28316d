// list_frames: prints the offset and length of every frame of a vesk queue
// file, from the start or from where a consumer's position file says, using
// only the installed vesk library.
//
//   list_frames QUEUE_FILE [POS_FILE]
//
// One line per frame, "OFFSET LENGTH" (LENGTH counts the 6-byte frame
// prefix, so the next frame starts at OFFSET + LENGTH), then "end at
// OFFSET" with the offset where reading stopped. Exit status 0 when the
// whole file was read; 1 when it could not be opened or its position file
// read, or reading stopped early at a damaged or truncated frame, an
// oversize frame or a read error (moving to the position included).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "vesk/error.h"
#include "vesk/file.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/io/frame_walk.h"
#include "vesk/io/posfile.h"
#include "vesk/path.h"

namespace {

int Fail(const std::string& what, const vesk::Error& err) {
  std::fprintf(stderr, "list_frames: %s: %s\n", what.c_str(), err.text().c_str());
  return 1;
}

const char* Ending(vesk::FrameWalkEnd end) {
  switch (end) {
    case vesk::FrameWalkEnd::kDamagedFrame:
      return "damaged frame";
    case vesk::FrameWalkEnd::kOversizeFrame:
      return "oversize frame";
    default:
      return "read error";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s QUEUE_FILE [POS_FILE]\n", argv[0]);
    return 2;
  }

  // Queue files are named by absolute paths: made so as vesk-dump's -file.
  std::string path;
  if (vesk::Error err = vesk::AbsPath(argv[1], &path)) return Fail(argv[1], err);
  vesk::FQueue queue;
  if (vesk::Error err = vesk::OpenFQueue(path, &queue)) return Fail(path, err);
  std::unique_ptr<vesk::File> file;
  vesk::FQueueHeader header;
  if (vesk::Error err = queue.OpenRead(vesk::OSFileSystem(), &file, &header)) {
    return Fail(path, err);
  }

  // From the consumer's offset, or else from where OpenRead left the file
  // (the end of the header); the walker moves the file to its start.
  std::optional<int64_t> start;
  if (argc == 3) {
    vesk::Position pos;
    if (vesk::Error err = vesk::ReadPosFile(vesk::OSFileSystem(), argv[2], &pos)) {
      return Fail(argv[2], err);
    }
    start = pos.offset;
  }
  vesk::FrameWalker walker(*file, start);
  vesk::FrameView frame;
  while (walker.Next(&frame)) {
    std::printf("%lld %zu\n", static_cast<long long>(frame.offset), frame.length);
  }
  int status = 0;
  if (walker.end() != vesk::FrameWalkEnd::kEndOfFile) {
    std::fprintf(stderr, "list_frames: %s at offset %lld: %s\n", Ending(walker.end()),
                 static_cast<long long>(walker.offset()), walker.error().text().c_str());
    status = 1;
  }
  std::printf("end at %lld\n", static_cast<long long>(walker.offset()));
  if (vesk::Error err = file->Close()) return Fail(path, err);
  return status;
}
