/*
 * Reads exact byte counts from a Reader and implements files and the file system on top of POSIX
 * calls. PosixFileSystem opens a path and hands the descriptor to an OSFile, which owns it until
 * Close or destruction. A system call's failure becomes an Error built from its errno, while a
 * read that returns 0 bytes becomes ErrEOF(), which ReadFull then turns into its own two
 * end-of-stream results.
 */
#include "vesk/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vesk {

// Loops because one Read may return fewer bytes than asked, as a pipe does. With n == 0 the reader
// is not touched, so an empty read succeeds even at the end of the stream. If 6 bytes are wanted
// and 4 arrive before the end, *got is 4 and the result is ErrUnexpectedEOF().
Error ReadFull(Reader& reader, char* buf, size_t n, size_t* got) {
  size_t total = 0;
  while (total < n) {
    size_t k = 0;
    Error err = reader.Read(buf + total, n - total, &k);
    total += k;
    if (err) {
      *got = total;
      // The comparison is by identity, so an error that merely wraps ErrEOF() is returned as it
      // is.
      if (err == ErrEOF()) return total == 0 ? ErrEOF() : ErrUnexpectedEOF();
      return err;
    }
  }
  *got = total;
  return Error();
}

namespace {

Error PathError(const char* op, const std::string& path, int errnum) {
  std::string text = op;
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoReason(errnum);
  return Error::New(std::move(text));
}

}  // namespace

Error File::ReadAt(int64_t, char*, size_t, size_t* got) {
  *got = 0;
  return Error::New("read " + Name() + " at an offset: not supported");
}

namespace {

class OSFile final : public File {
 public:
  OSFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~OSFile() override {
    if (fd_ >= 0) (void)Close();
  }

  const std::string& Name() const override { return name_; }

  Error Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    // Without this, read(2) would return 0 for an empty request and the code below would take that
    // for the end of the file.
    if (n == 0) return Error();
    for (;;) {
      ssize_t k = ::read(fd_, buf, n);
      if (k > 0) {
        *got = static_cast<size_t>(k);
        return Error();
      }
      if (k == 0) return ErrEOF();
      // Only an interrupted call is retried. On a descriptor opened by OpenNoWait, having no data
      // yet is an errno like any other and is returned as an error.
      if (errno != EINTR) return PathError("read", name_, errno);
    }
  }

  Error ReadAt(int64_t offset, char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (n == 0) return Error();
    for (;;) {
      ssize_t k = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (k > 0) {
        *got = static_cast<size_t>(k);
        return Error();
      }
      if (k == 0) return ErrEOF();
      if (errno == ESPIPE) return PathError("read", name_ + " at an offset", errno);
      if (errno != EINTR) return PathError("read", name_, errno);
    }
  }

  Error Seek(int64_t offset, int whence, int64_t* pos) override {
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) return PathError("seek", name_, errno);
    *pos = static_cast<int64_t>(r);
    return Error();
  }

  Error Stat(FileInfo* info) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return PathError("stat", name_, errno);
    info->size = static_cast<int64_t>(st.st_size);
    info->regular = S_ISREG(st.st_mode);
    return Error();
  }

  Error Close() override {
    if (fd_ < 0) return PathError("close", name_, EBADF);
    int fd = fd_;
    // Cleared before close(2), so the destructor or a second Close cannot close the same number
    // again, which may by then belong to another open file.
    fd_ = -1;
    // The descriptor is released even when close(2) reports an error.
    if (::close(fd) != 0 && errno != EINTR) return PathError("close", name_, errno);
    return Error();
  }

 private:
  int fd_;
  std::string name_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Error Open(const std::string& path, std::unique_ptr<File>* file) override {
    return OpenWith(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, file);
  }

  Error OpenNoWait(const std::string& path, std::unique_ptr<File>* file) override {
    // O_NONBLOCK stays set, so reads never wait either.
    return OpenWith(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, file);
  }

  Error Identify(const std::string& path, FileId* id) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // Saved first, because building the strings below may allocate and change errno.
      const int errnum = errno;
      return Error::Wrap("stat " + path, Error::New(ErrnoReason(errnum)));
    }
    *id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return Error();
  }

  Error CurrentDir(std::string* dir) override {
    // With a null buffer the C library allocates as much as the path needs.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (cwd == nullptr) return Error::New("getwd: " + ErrnoReason(errno));
    *dir = cwd.get();
    return Error();
  }

 private:
  static Error OpenWith(const std::string& path, int flags, std::unique_ptr<File>* file) {
    int fd;
    // An open that waits, as on a FIFO without a writer, can be interrupted by a signal and is
    // then started again.
    do {
      fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PathError("open", path, errno);
    *file = std::make_unique<OSFile>(fd, path);
    return Error();
  }
};

}  // namespace

FileSystem& OSFileSystem() {
  // Built on the first call and shared by all callers; it holds no state of its own.
  static PosixFileSystem fs;
  return fs;
}

}  // namespace vesk
