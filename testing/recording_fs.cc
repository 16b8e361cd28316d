/*
 * Passes calls on to another file system and logs each one with its path and error text. Opens and
 * Identify first ask allow_, and a refused path is logged as such without reaching base_. The
 * files opened here add to the same log and share one count of open files, both held by shared
 * pointers, so these stay valid after the file system object is gone.
 */
#include "testing/recording_fs.h"

#include <cerrno>
#include <utility>

#include "vesk/error.h"

namespace vesk::test {

namespace {

using Log = std::shared_ptr<std::vector<RecordedCall>>;

// Records the call and passes its result on.
Error Note(const Log& log, const char* op, const std::string& path, Error err) {
  // The wrapped call has already run, being an argument of Note, so entries stand in the order in
  // which calls finish.
  log->push_back(RecordedCall{op, path, err.text()});
  return err;
}

class RecordingFile final : public File {
 public:
  RecordingFile(std::unique_ptr<File> file, Log log, std::shared_ptr<int> open_files)
      : file_(std::move(file)), log_(std::move(log)), open_files_(std::move(open_files)) {
    ++*open_files_;
  }
  ~RecordingFile() override {
    if (!closed_) (void)Close();
  }

  const std::string& Name() const override { return file_->Name(); }

  Error Read(char* buf, size_t n, size_t* got) override {
    Error err = file_->Read(buf, n, got);
    // The end of the file is how reading stops, not a failure.
    (void)Note(log_, "read", Name(), err == ErrEOF() ? Error() : err);
    // The caller still gets ErrEOF itself; only the log entry leaves it out.
    return err;
  }

  Error Seek(int64_t offset, int whence, int64_t* pos) override {
    return Note(log_, "seek", Name(), file_->Seek(offset, whence, pos));
  }

  Error Stat(FileInfo* info) override { return Note(log_, "stat", Name(), file_->Stat(info)); }

  Error Close() override {
    // Only the first Close lowers the count, but a repeated one is still passed on and logged.
    if (!closed_) --*open_files_;
    closed_ = true;
    return Note(log_, "close", Name(), file_->Close());
  }

 private:
  std::unique_ptr<File> file_;
  Log log_;
  std::shared_ptr<int> open_files_;
  bool closed_ = false;
};

}  // namespace

RecordingFileSystem::RecordingFileSystem(FileSystem& base,
                                         std::function<bool(const std::string&)> allow)
    : base_(base),
      allow_(std::move(allow)),
      calls_(std::make_shared<std::vector<RecordedCall>>()),
      open_files_(std::make_shared<int>(0)) {}

RecordingFileSystem::~RecordingFileSystem() = default;

Error RecordingFileSystem::OpenFile(const char* op, const std::string& path,
                                    std::unique_ptr<File>* file) {
  if (!allow_(path)) {
    Error err = Error::New(std::string("open ") + path + ": " + ErrnoReason(EACCES));
    calls_->push_back(RecordedCall{op, path, err.text(), true});
    return err;
  }
  std::unique_ptr<File> f;
  // Making a std::string compares the characters; == on two char pointers would compare addresses.
  Error err = op == std::string("open") ? base_.Open(path, &f) : base_.OpenNoWait(path, &f);
  (void)Note(calls_, op, path, err);
  if (!err) *file = std::make_unique<RecordingFile>(std::move(f), calls_, open_files_);
  return err;
}

Error RecordingFileSystem::Open(const std::string& path, std::unique_ptr<File>* file) {
  return OpenFile("open", path, file);
}

Error RecordingFileSystem::OpenNoWait(const std::string& path, std::unique_ptr<File>* file) {
  return OpenFile("open-no-wait", path, file);
}

Error RecordingFileSystem::Identify(const std::string& path, FileId* id) {
  if (!allow_(path)) {
    Error err = Error::Wrap("stat " + path, Error::New(ErrnoReason(EACCES)));
    calls_->push_back(RecordedCall{"identify", path, err.text(), true});
    return err;
  }
  return Note(calls_, "identify", path, base_.Identify(path, id));
}

Error RecordingFileSystem::CurrentDir(std::string* dir) {
  // There is no path to ask allow_ about, so this is never refused and is logged with an empty
  // one.
  return Note(calls_, "current-dir", "", base_.CurrentDir(dir));
}

}  // namespace vesk::test
