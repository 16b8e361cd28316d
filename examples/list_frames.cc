// list_frames: prints the offset and length of every frame of a vesk queue
// file, from the start or from where a consumer's position file says, using
// only the installed vesk library.
//
//   list_frames QUEUE_FILE [POS_FILE]
//
// One line per frame, "OFFSET LENGTH" (LENGTH counts the 6-byte frame
// prefix, so the next frame starts at OFFSET + LENGTH), then "end at
// OFFSET" with the offset where reading stopped. A start outside the frames
// (inside the header block, or past the end of the file: a stale position)
// lists nothing and ends with no "end at" line. Whatever ended the walk
// other than the end of the file is told on standard error, after the lines
// above. Exit status 0 when the whole file was read; 1 when it could not be
// opened or its position file read, or the walk ended otherwise (a frame
// cut short, which a later run may get past on a file still being written,
// a damaged or oversize frame, a read error, a start outside the frames).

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

// What ended the walk, for the diagnostic; nullptr for the end of the file.
// No default: a new ending is a warning here.
const char* Ending(vesk::FrameWalkEnd end) {
  switch (end) {
    case vesk::FrameWalkEnd::kNone:  // only while walking
    case vesk::FrameWalkEnd::kEndOfFile:
      return nullptr;
    case vesk::FrameWalkEnd::kCutShort:
      return "frame cut short";
    case vesk::FrameWalkEnd::kDamagedFrame:
      return "damaged frame";
    case vesk::FrameWalkEnd::kOversizeFrame:
      return "oversize frame";
    case vesk::FrameWalkEnd::kReadError:
      return "read error";
    case vesk::FrameWalkEnd::kStartInHeader:
      return "start in the header block";
    case vesk::FrameWalkEnd::kStartPastEnd:
      return "stale start";
  }
  return "unknown ending";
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
  const bool bad_start = walker.end() == vesk::FrameWalkEnd::kStartInHeader ||
                         walker.end() == vesk::FrameWalkEnd::kStartPastEnd;
  if (!bad_start) std::printf("end at %lld\n", static_cast<long long>(walker.offset()));
  // Standard output first, so that the two streams sent to one place keep
  // the order of the run.
  std::fflush(stdout);
  int status = 0;
  if (const char* ending = Ending(walker.end())) {
    if (bad_start) {
      std::fprintf(stderr, "list_frames: %s: %s\n", ending, walker.error().text().c_str());
    } else {
      std::fprintf(stderr, "list_frames: %s at offset %lld: %s\n", ending,
                   static_cast<long long>(walker.offset()), walker.error().text().c_str());
    }
    status = 1;
  }
  if (vesk::Error err = file->Close()) return Fail(path, err);
  return status;
}
