#ifndef VESK_TESTING_FAULT_FS_H_
#define VESK_TESTING_FAULT_FS_H_

// A file system for tests whose files fail on cue: a read or a seek at a
// chosen byte offset with a chosen errno, interrupted reads, short reads,
// failed opens and size queries. Files live in memory or are real files
// opened through another FileSystem.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/file.h"

namespace vesk::test {

// What goes wrong with one file. The default plan injects nothing.
struct FaultPlan {
  // Matches every seek in seek_fail_at.
  static constexpr int64_t kAnySeek = -2;

  // A read that would reach this offset stops short just before it, and a
  // read that starts there fails with read_errno ("read <name>: <reason>"),
  // also at or past the end of the file. Reading from before an end of file
  // that lies before the offset never gets there. -1: no read fault.
  int64_t read_fail_at = -1;
  int read_errno = EIO;
  // How many reads fail before the fault clears; -1: it never does.
  int read_fail_times = -1;

  // A seek to this resulting offset fails with seek_errno and leaves the
  // position alone; kAnySeek fails every seek, as a pipe does. -1: none.
  int64_t seek_fail_at = -1;
  int seek_errno = ESPIPE;

  // Each read returns at most this many bytes; 0: as many as asked for.
  size_t max_read = 0;
  // Each read is interrupted (EINTR) this many times before it goes
  // through; the file retries exactly as the operating system's file does,
  // so the caller never sees the interruption.
  int eintr_per_read = 0;

  // Non-zero: Open fails with this errno ("open <path>: <reason>").
  int open_errno = 0;
  // Non-zero: Stat of an open file and Identify of the path fail with this
  // errno ("stat <name>: <reason>").
  int stat_errno = 0;
  // Stat reports a file that is not regular, as a pipe or a device is, with
  // size 0 whatever it holds.
  bool stream = false;

  // Called before every read attempt (interrupted ones included) with the
  // file offset it starts at; it may change the file, e.g. append to it.
  std::function<void(int64_t offset)> before_read = nullptr;
};

// Counts of what the files of a FaultFileSystem were asked to do.
struct FaultStats {
  int opens = 0;                    // successful opens
  int open_files = 0;               // opened and neither closed nor destroyed yet
  int reads = 0;                    // read attempts, interrupted ones included
  int interrupted = 0;              // read attempts that met an injected EINTR
  int failed_reads = 0;             // reads that returned an injected error
  int seeks = 0;                    // Seek calls
  int failed_seeks = 0;             // seeks that returned an injected error
  std::vector<std::string> opened;  // paths of successful opens, in order
  int no_wait_opens = 0;            // successful opens made with OpenNoWait
};

// Opens in-memory files first; any other path goes to `base` when there is
// one, and fails with "no such file or directory" when there is none. The
// plan set for a path applies to every file opened under that path, in
// memory or real. Open files share their contents, plan and counters with
// the file system, so either may be destroyed first. The working directory
// and the identities of paths are set the same way: given ones first, then
// `base`'s answers; without either, "no such file or directory".
class FaultFileSystem final : public FileSystem {
 public:
  // `base` (may be null) must outlive this.
  explicit FaultFileSystem(FileSystem* base = nullptr);
  ~FaultFileSystem() override;
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  // Adds or replaces an in-memory file. Open files see later changes.
  void AddFile(const std::string& path, std::string contents);
  // Appends to an in-memory file, adding it when it is missing.
  void Append(const std::string& path, std::string_view bytes);
  // The plan for `path`, created empty on first use; edit it in place.
  // Changes reach files opened before as well.
  FaultPlan& Plan(const std::string& path);

  // Makes Identify(path) name `id`; paths given the same id name the same
  // file, as a directory and a symbolic link to it do.
  void SetId(const std::string& path, FileId id);
  // What CurrentDir answers; with `errnum` non-zero it fails instead
  // ("getwd: <reason>").
  void SetCurrentDir(std::string dir, int errnum = 0);

  Error Open(const std::string& path, std::unique_ptr<File>* file) override;
  // In-memory files never wait; real ones are opened with base's OpenNoWait.
  Error OpenNoWait(const std::string& path, std::unique_ptr<File>* file) override;
  Error Identify(const std::string& path, FileId* id) override;
  Error CurrentDir(std::string* dir) override;

  const FaultStats& stats() const { return *stats_; }

 private:
  Error OpenFile(const std::string& path, bool wait, std::unique_ptr<File>* file);

  FileSystem* base_;
  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::map<std::string, FileId> ids_;
  std::optional<std::string> current_dir_;
  int current_dir_errno_ = 0;
  std::map<std::string, std::shared_ptr<FaultPlan>> plans_;
  std::shared_ptr<FaultStats> stats_;
};

}  // namespace vesk::test

#endif  // VESK_TESTING_FAULT_FS_H_
