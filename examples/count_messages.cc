// count_messages: prints how many messages a vesk queue file holds and how
// many payload bytes they carry, using only the installed vesk library.
//
//   count_messages QUEUE_FILE
//
// Exit status 0 when the whole file was read; 1 when it could not be opened,
// or reading stopped early at a damaged or truncated frame or a read error
// (the counts so far are still printed).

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

  // Queue files are named by absolute paths.
  std::string path = argv[1];
  if (path.empty() || path[0] != '/') {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      std::fprintf(stderr, "count_messages: getcwd: %s\n", ec.message().c_str());
      return 1;
    }
    path = vesk::JoinPath(cwd.string(), path);
  }

  vesk::FQueue queue;
  if (vesk::Error err = vesk::OpenFQueue(path, &queue)) return Fail(path, err);
  std::unique_ptr<vesk::File> file;
  vesk::FQueueHeader header;  // checked by OpenRead; not needed here
  if (vesk::Error err = queue.OpenRead(vesk::OSFileSystem(), &file, &header)) {
    return Fail(path, err);
  }

  // The buffered reader keeps the file offset of every frame exact.
  vesk::BufferedReader reader(*file);
  std::array<char, vesk::FqueuePrefixSize> prefix;
  std::string payload;
  int64_t messages = 0;
  int64_t payload_bytes = 0;
  int status = 0;
  for (;;) {
    int64_t offset = 0;
    if (reader.Position(&offset)) offset = -1;
    size_t consumed = 0;
    vesk::Error err = vesk::ReadFqueueData(reader, prefix, &payload, &consumed);
    if (err) {
      // The clean end of the file is end-of-file before a frame's first
      // byte; anything else is a damaged or truncated frame or a read error.
      if (!(err.Is(vesk::ErrEOF()) && consumed == 0)) {
        std::fprintf(stderr, "count_messages: frame at offset %lld: %s\n",
                     static_cast<long long>(offset), err.text().c_str());
        status = 1;
      }
      break;
    }
    ++messages;
    payload_bytes += static_cast<int64_t>(payload.size());
  }
  if (vesk::Error err = file->Close()) return Fail(path, err);

  std::printf("%s: %lld messages, %lld payload bytes\n", queue.String().c_str(),
              static_cast<long long>(messages), static_cast<long long>(payload_bytes));
  return status;
}
