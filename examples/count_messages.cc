// count_messages: prints how many messages a vesk queue file holds and how
// many payload bytes they carry, using only the installed vesk library.
//
//   count_messages QUEUE_FILE
//
// Exit status 0 when the whole file was read; 1 when it could not be opened,
// or reading stopped early at a frame cut short (a file still being written
// ends so), a damaged or oversize frame or a read error (the counts so far
// are still printed).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "vesk/error.h"
#include "vesk/file.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/io/frame_walk.h"
#include "vesk/path.h"

namespace {

int Fail(const std::string& what, const vesk::Error& err) {
  std::fprintf(stderr, "count_messages: %s: %s\n", what.c_str(), err.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s QUEUE_FILE\n", argv[0]);
    return 2;
  }

  // Queue files are named by absolute paths: made so as vesk-dump's -file.
  std::string path;
  if (vesk::Error err = vesk::AbsPath(argv[1], &path)) return Fail(argv[1], err);
  vesk::FQueue queue;
  if (vesk::Error err = vesk::OpenFQueue(path, &queue)) return Fail(path, err);
  std::unique_ptr<vesk::File> file;
  vesk::FQueueHeader header;  // checked by OpenRead; not needed here
  if (vesk::Error err = queue.OpenRead(vesk::OSFileSystem(), &file, &header)) {
    return Fail(path, err);
  }

  // Every frame from where OpenRead left the file, the end of the header.
  int64_t payload_bytes = 0;
  const vesk::FrameWalkResult walk =
      vesk::ForEachFrame(*file, std::nullopt, [&](const vesk::FrameView& frame) {
        payload_bytes += static_cast<int64_t>(frame.payload.size());
        return true;
      });
  int status = 0;
  if (walk.end != vesk::FrameWalkEnd::kEndOfFile) {
    // A frame cut short, a damaged or oversize frame, or a read error.
    std::fprintf(stderr, "count_messages: frame at offset %lld: %s\n",
                 static_cast<long long>(walk.offset), walk.error.text().c_str());
    status = 1;
  }
  if (vesk::Error err = file->Close()) return Fail(path, err);

  std::printf("%s: %lld messages, %lld payload bytes\n", queue.String().c_str(),
              static_cast<long long>(walk.frames), static_cast<long long>(payload_bytes));
  return status;
}
