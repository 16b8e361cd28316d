#ifndef VESK_TESTING_RECORDING_FS_H_
#define VESK_TESTING_RECORDING_FS_H_

// A file system for tests that passes every call on to another one and
// keeps a log of them, for showing what a whole run asks of the outside
// world. Calls about paths outside the ones it is told to allow are
// refused, so that a run reaching for anything else fails and shows in the
// log.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vesk/file.h"

namespace vesk::test {

// One call, in the order made. `op` is the call's name: "open",
// "open-no-wait", "identify", "current-dir", and for open files "read",
// "seek", "stat", "close".
struct RecordedCall {
  std::string op;
  std::string path;   // the path asked about, or the open file's name
  std::string error;  // the call's error text; empty when it succeeded
  bool refused = false;
};

class RecordingFileSystem final : public FileSystem {
 public:
  // `base` must outlive this and its files. `allow` says which paths may be
  // opened or identified; the others fail with "permission denied".
  RecordingFileSystem(FileSystem& base, std::function<bool(const std::string&)> allow);
  ~RecordingFileSystem() override;
  RecordingFileSystem(const RecordingFileSystem&) = delete;
  RecordingFileSystem& operator=(const RecordingFileSystem&) = delete;

  Error Open(const std::string& path, std::unique_ptr<File>* file) override;
  Error OpenNoWait(const std::string& path, std::unique_ptr<File>* file) override;
  Error Identify(const std::string& path, FileId* id) override;
  Error CurrentDir(std::string* dir) override;

  // Every call so far, the open files' calls included.
  const std::vector<RecordedCall>& calls() const { return *calls_; }
  // How many files are open (neither closed nor destroyed).
  int open_files() const { return *open_files_; }

 private:
  Error OpenFile(const char* op, const std::string& path, std::unique_ptr<File>* file);

  FileSystem& base_;
  std::function<bool(const std::string&)> allow_;
  std::shared_ptr<std::vector<RecordedCall>> calls_;
  std::shared_ptr<int> open_files_;
};

}  // namespace vesk::test

#endif  // VESK_TESTING_RECORDING_FS_H_
