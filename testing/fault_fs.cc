/*
 * Hands out files whose calls pass through a per-path plan of faults before they reach an
 * in-memory string or a file of the base file system. An open looks up the plan, picks the source
 * and wraps both in a FaultFile, which then consults the plan on its reads, seeks and stats.
 * Contents, plans and counters are held by shared pointers, so a change made through the file
 * system shows in files that are already open. Each open file has its own position, closed flag
 * and count of injected read failures.
 */
#include "testing/fault_fs.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "vesk/error.h"

namespace vesk::test {

namespace {

Error PathError(const char* op, const std::string& name, int errnum) {
  return Error::New(std::string(op) + " " + name + ": " + ErrnoReason(errnum));
}

class FaultFile final : public File {
 public:
  // Exactly one of `memory` and `real` is set.
  FaultFile(std::string name, std::shared_ptr<std::string> memory, std::unique_ptr<File> real,
            std::shared_ptr<FaultPlan> plan, std::shared_ptr<FaultStats> stats)
      : name_(std::move(name)),
        memory_(std::move(memory)),
        real_(std::move(real)),
        plan_(std::move(plan)),
        stats_(std::move(stats)) {
    ++stats_->opens;
    ++stats_->open_files;
    stats_->opened.push_back(name_);
    // A real file may have been opened at a position other than 0.
    if (real_ && real_->Seek(0, SEEK_CUR, &pos_)) pos_ = 0;
  }
  ~FaultFile() override {
    // Keeps open_files balanced: closed_ stops a file that was closed explicitly from being
    // counted down twice.
    if (!closed_) (void)Close();
  }

  const std::string& Name() const override { return name_; }

  Error Read(char* buf, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> lock(mu_);
    Error err = ReadAtLocked(pos_, buf, n, got, /*positioned=*/false);
    // ReadAtLocked zeroes *got before anything can fail, so an injected failure leaves the
    // position where it was and a retry meets the same offset.
    pos_ += static_cast<int64_t>(*got);
    return err;
  }

  // The same faults as Read, at `offset`, and the file's position stays.
  Error ReadAt(int64_t offset, char* buf, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> lock(mu_);
    // kAnySeek makes the file act like a pipe, which can't be read at an offset either. This
    // return comes before the read counters and before_read, so neither notices the call.
    if (plan_->seek_fail_at == FaultPlan::kAnySeek) {
      *got = 0;
      return PathError("read", name_ + " at an offset", plan_->seek_errno);
    }
    return ReadAtLocked(offset, buf, n, got, /*positioned=*/true);
  }

  Error Seek(int64_t offset, int whence, int64_t* pos) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_->seeks;
    if (closed_) return PathError("seek", name_, EBADF);
    int64_t base = 0;
    switch (whence) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        base = pos_;
        break;
      case SEEK_END: {
        FileInfo info;
        // Going through StatLocked means that a stat_errno in the plan fails this seek too, and
        // that with `stream` set the base is 0.
        if (Error err = StatLocked(&info)) return err;
        base = info.size;
        break;
      }
      default:
        return PathError("seek", name_, EINVAL);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) return PathError("seek", name_, EINVAL);
    // The resulting offset is compared, not the argument: from position 10, SEEK_CUR with -4
    // matches a seek_fail_at of 6. The check precedes the real seek, so an injected failure moves
    // neither position.
    if (plan_->seek_fail_at == FaultPlan::kAnySeek ||
        (plan_->seek_fail_at >= 0 && target == plan_->seek_fail_at)) {
      ++stats_->failed_seeks;
      return PathError("seek", name_, plan_->seek_errno);
    }
    if (real_) {
      // The real file gets the original offset and whence, so for SEEK_CUR its own position has to
      // match pos_. Its answer replaces the computed target.
      if (Error err = real_->Seek(offset, whence, &target)) return err;
    } else if (target < 0) {
      return PathError("seek", name_, EINVAL);
    }
    pos_ = target;
    *pos = target;
    return Error();
  }

  Error Stat(FileInfo* info) override {
    std::lock_guard<std::mutex> lock(mu_);
    return StatLocked(info);
  }

  Error Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return PathError("close", name_, EBADF);
    // Set before the real Close, so the file counts as closed even if that fails, and a second
    // Close gets EBADF.
    closed_ = true;
    --stats_->open_files;
    return real_ ? real_->Close() : Error();
  }

 private:
  // The caller holds mu_. Seek needs the size while it has the lock, and std::mutex can't be
  // locked again by the same thread, hence the split from Stat.
  Error StatLocked(FileInfo* info) {
    if (closed_) return PathError("stat", name_, EBADF);
    if (plan_->stat_errno != 0) return PathError("stat", name_, plan_->stat_errno);
    if (real_) {
      if (Error err = real_->Stat(info)) return err;
    } else {
      info->size = static_cast<int64_t>(memory_->size());
      info->regular = true;
    }
    if (plan_->stream) *info = FileInfo{0, false};
    return Error();
  }

  // A read of up to n bytes at `at`, with the plan's faults; a real file is
  // read at its own position, or at `at` when `positioned`.
  Error ReadAtLocked(int64_t at, char* buf, size_t n, size_t* got, bool positioned) {
    *got = 0;
    // A read of 0 bytes succeeds before the closed check, the counters and the plan, even at
    // read_fail_at.
    if (n == 0) return Error();
    if (closed_) return PathError("read", name_, EBADF);
    // The same loop as the operating system's file: an interrupted call is
    // simply made again.
    for (int interruptions = 0;; ++interruptions) {
      // With eintr_per_read = 2 one read makes three attempts: `reads` grows by 3, `interrupted`
      // by 2, and before_read runs three times with the same offset.
      ++stats_->reads;
      if (plan_->before_read) plan_->before_read(at);
      if (interruptions >= plan_->eintr_per_read) break;
      ++stats_->interrupted;
    }
    const FaultPlan& plan = *plan_;
    // The limits and the file size are taken after before_read has run, so what it changes already
    // applies to this read.
    size_t want = n;
    if (plan.max_read > 0) want = std::min(want, plan.max_read);
    const bool armed = plan.read_fail_at >= 0 &&
                       (plan.read_fail_times < 0 || failed_reads_ < plan.read_fail_times);
    if (armed) {
      if (at == plan.read_fail_at) {
        ++failed_reads_;
        ++stats_->failed_reads;
        return PathError("read", name_, plan.read_errno);
      }
      // With read_fail_at 10, a read of 8 bytes at 7 is cut to 3, and the next one starts at 10
      // and fails. Once read_fail_times is used up, reads are no longer cut here.
      if (at < plan.read_fail_at && static_cast<uint64_t>(plan.read_fail_at - at) < want) {
        want = static_cast<size_t>(plan.read_fail_at - at);
      }
    }
    if (real_) return positioned ? real_->ReadAt(at, buf, want, got) : real_->Read(buf, want, got);
    const std::string& data = *memory_;
    if (at >= static_cast<int64_t>(data.size())) return ErrEOF();
    const size_t k = std::min(want, data.size() - static_cast<size_t>(at));
    std::memcpy(buf, data.data() + at, k);
    *got = k;
    return Error();
  }

  std::mutex mu_;  // reads at an offset come from other threads
  std::string name_;
  std::shared_ptr<std::string> memory_;
  std::unique_ptr<File> real_;
  std::shared_ptr<FaultPlan> plan_;
  std::shared_ptr<FaultStats> stats_;
  int64_t pos_ = 0;
  // Kept per open file, so opening the path again starts the read_fail_times count afresh.
  int failed_reads_ = 0;
  bool closed_ = false;
};

}  // namespace

FaultFileSystem::FaultFileSystem(FileSystem* base)
    : base_(base), stats_(std::make_shared<FaultStats>()) {}

FaultFileSystem::~FaultFileSystem() = default;

void FaultFileSystem::AddFile(const std::string& path, std::string contents) {
  auto it = files_.find(path);
  // Assigns into the existing string instead of replacing the pointer, because open files share
  // that string.
  if (it != files_.end()) {
    *it->second = std::move(contents);
  } else {
    files_.emplace(path, std::make_shared<std::string>(std::move(contents)));
  }
}

void FaultFileSystem::Append(const std::string& path, std::string_view bytes) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    AddFile(path, std::string(bytes));
  } else {
    it->second->append(bytes);
  }
}

FaultPlan& FaultFileSystem::Plan(const std::string& path) {
  std::shared_ptr<FaultPlan>& plan = plans_[path];
  if (!plan) plan = std::make_shared<FaultPlan>();
  return *plan;
}

void FaultFileSystem::SetId(const std::string& path, FileId id) { ids_[path] = id; }

void FaultFileSystem::SetCurrentDir(std::string dir, int errnum) {
  current_dir_ = std::move(dir);
  current_dir_errno_ = errnum;
}

Error FaultFileSystem::Open(const std::string& path, std::unique_ptr<File>* file) {
  return OpenFile(path, true, file);
}

Error FaultFileSystem::OpenNoWait(const std::string& path, std::unique_ptr<File>* file) {
  return OpenFile(path, false, file);
}

Error FaultFileSystem::OpenFile(const std::string& path, bool wait, std::unique_ptr<File>* file) {
  // Creates the plan if there is none, so the lookup below is never null and a later edit through
  // Plan reaches this file.
  Plan(path);
  std::shared_ptr<FaultPlan> plan = plans_[path];
  if (plan->open_errno != 0) return PathError("open", path, plan->open_errno);
  if (auto it = files_.find(path); it != files_.end()) {
    *file = std::make_unique<FaultFile>(path, it->second, nullptr, plan, stats_);
  } else {
    if (base_ == nullptr) return PathError("open", path, ENOENT);
    std::unique_ptr<File> real;
    if (Error err = wait ? base_->Open(path, &real) : base_->OpenNoWait(path, &real)) return err;
    *file = std::make_unique<FaultFile>(path, nullptr, std::move(real), plan, stats_);
  }
  // Reached only after a successful open; in-memory files count here as well.
  if (!wait) ++stats_->no_wait_opens;
  return Error();
}

Error FaultFileSystem::Identify(const std::string& path, FileId* id) {
  auto fail = [&path](int errnum) {
    return Error::Wrap("stat " + path, Error::New(ErrnoReason(errnum)));
  };
  // Uses find, not Plan, so that asking about a path creates no entry. A stat_errno wins over an
  // id given with SetId. In-memory files aren't consulted: without a given id, the answer is left
  // to base_.
  if (auto plan = plans_.find(path); plan != plans_.end() && plan->second->stat_errno != 0) {
    return fail(plan->second->stat_errno);
  }
  if (auto it = ids_.find(path); it != ids_.end()) {
    *id = it->second;
    return Error();
  }
  if (base_ == nullptr) return fail(ENOENT);
  return base_->Identify(path, id);
}

Error FaultFileSystem::CurrentDir(std::string* dir) {
  // The errno wins over the stored directory; SetCurrentDir with errnum 0 clears it again.
  if (current_dir_errno_ != 0) return Error::New("getwd: " + ErrnoReason(current_dir_errno_));
  if (current_dir_) {
    *dir = *current_dir_;
    return Error();
  }
  if (base_ == nullptr) return Error::New("getwd: " + ErrnoReason(ENOENT));
  return base_->CurrentDir(dir);
}

}  // namespace vesk::test
