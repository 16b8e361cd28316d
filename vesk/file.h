#ifndef VESK_FILE_H_
#define VESK_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vesk/error.h"

namespace vesk {

// A stream of bytes read from its current position.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf and sets *got to the count. At the end of
  // the stream *got is 0 and the result is ErrEOF(); a failure sets *got to
  // 0 and returns the error. A read of 0 bytes succeeds with *got == 0.
  [[nodiscard]] virtual Error Read(char* buf, size_t n, size_t* got) = 0;
};

// Reads exactly n bytes. If the stream ends first, the result is ErrEOF()
// when no byte was read and ErrUnexpectedEOF() when some were; other
// failures are returned unchanged. *got is the number of bytes read.
[[nodiscard]] Error ReadFull(Reader& reader, char* buf, size_t n, size_t* got);

// What a size query tells about an open file.
struct FileInfo {
  int64_t size = 0;
  // A regular file, whose size is the number of bytes it holds. Pipes,
  // FIFOs and devices report a size (often 0) that says nothing about
  // what can be read from them.
  bool regular = true;
};

// An open file. Errors read "<op> <name>: <reason>".
class File : public Reader {
 public:
  // The path the file was opened with.
  virtual const std::string& Name() const = 0;
  // Moves the position like lseek(2) and sets *pos to the new position.
  [[nodiscard]] virtual Error Seek(int64_t offset, int whence, int64_t* pos) = 0;
  // The file's size in bytes and its kind. A failure reads
  // "stat <name>: <reason>".
  [[nodiscard]] virtual Error Stat(FileInfo* info) = 0;
  // Reads up to n bytes at `offset` into buf without using or moving the
  // position (pread(2)), and sets *got to the count; at or past the end
  // *got is 0 and the result is ErrEOF(). It may run on another thread
  // while this one reads, seeks or asks the size. A file that cannot read
  // at an offset (a pipe, or one that does not say how: the default) fails
  // with "read <name> at an offset: <reason>"; other failures read as
  // Read's.
  [[nodiscard]] virtual Error ReadAt(int64_t offset, char* buf, size_t n, size_t* got);
  // Releases the file; later calls fail. Destruction closes it too.
  virtual Error Close() = 0;
};

// Which file a path names, whatever the path: its device and inode.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
  bool operator!=(const FileId& o) const { return !(*this == o); }
};

// Everything a reader asks of the outside world's files: opening them for
// reading, and the few queries about the working directory. None of its
// operations creates, changes or removes anything.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `path` read-only. A failure reads "open <path>: <reason>".
  [[nodiscard]] virtual Error Open(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Opens `path` read-only like Open, but nothing about the file ever waits:
  // the open of a FIFO does not wait for a writer, and a read with nothing
  // to give yet (a FIFO, a terminal) fails instead of waiting. For small
  // files that an unreadable one must not hold up, such as zone files.
  [[nodiscard]] virtual Error OpenNoWait(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Which file `path` names, symbolic links followed. A failure reads
  // "stat <path>: <reason>" and wraps the bare reason as its cause.
  [[nodiscard]] virtual Error Identify(const std::string& path, FileId* id) = 0;
  // The current working directory as the system spells it, an absolute
  // path without symbolic links. A failure reads "getwd: <reason>".
  [[nodiscard]] virtual Error CurrentDir(std::string* dir) = 0;
};

// The operating system's file system. Files are opened read-only; opening a
// FIFO with Open waits for a writer, as every reader of a FIFO does.
FileSystem& OSFileSystem();

}  // namespace vesk

#endif  // VESK_FILE_H_
