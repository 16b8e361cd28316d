// The command only reads: after runs over every kind of fixture, of the
// built binary and in this process through a file system that records
// every call, the queue directory is exactly as it was, and the kernel saw
// no file opened for writing, created, changed or removed there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/recording_fs.h"
#include "testing/run_capture.h"
#include "testing/spawn.h"
#include "testing/temp_dir.h"
#include "testing/tzif_writer.h"
#include "vesk/io/frame.h"

namespace vesk::dump {
namespace {

using test::Frame;
using test::FramePrefix;
using test::HeaderBlock;
using test::PosFile;
using test::QueueFile;
using test::SampleHeader;
using test::TempDir;
using test::WriteFile;

// FNV-1a over the file's data, sparse-aware: holes are skipped and the
// offsets of the data runs go into the hash, so a 5 GiB sparse file costs
// only its written bytes.
uint64_t HashContents(const std::string& path) {
  uint64_t h = 14695981039346656037u;
  auto mix = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      h ^= static_cast<const unsigned char*>(p)[i];
      h *= 1099511628211u;
    }
  };
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  off_t at = 0;
  for (;;) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    mix(&data, sizeof data);
    std::vector<char> buf(1 << 16);
    for (off_t p = data; p < hole;) {
      ssize_t k = ::pread(fd, buf.data(), std::min<off_t>(buf.size(), hole - p), p);
      if (k <= 0) break;
      mix(buf.data(), static_cast<size_t>(k));
      p += k;
    }
    at = hole;
  }
  ::close(fd);
  return h;
}

// Everything about the tree below `root` that a writer could change; access
// times are left out, since reading may update them.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  auto record = [&tree](const std::string& path, const std::string& key) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      tree[key] = "lstat failed";
      return;
    }
    std::string v =
        "mode=" + std::to_string(st.st_mode) + " size=" + std::to_string(st.st_size) +
        " ino=" + std::to_string(st.st_ino) + " links=" + std::to_string(st.st_nlink) +
        " mtime=" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
        " ctime=" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) v += " hash=" + std::to_string(HashContents(path));
    if (S_ISLNK(st.st_mode)) v += " target=" + std::filesystem::read_symlink(path).string();
    tree[key] = v;
  };
  record(root, ".");
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    record(e.path().string(), e.path().lexically_relative(root).string());
  }
  return tree;
}

// Runs the built binary in `cwd` with its output thrown away; returns the
// exit status, -1 if it did not exit normally, or -2 if it was still running
// after a minute (it then is killed, so that a hang fails the test instead of
// stalling it).
int SpawnIn(const std::string& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), "vesk-dump");
  const pid_t pid = test::Start(VESK_DUMP_BINARY, args, {.out_fd = -1, .err_fd = -1, .cwd = cwd});
  if (pid < 0) return -1;
  int status = 0;
  for (int waited_ms = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms >= 60000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -2;
    }
    ::usleep(10000);
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Collects inotify events from a directory and its subdirectories.
class Watch {
 public:
  // Everything but reads, which are allowed and would flood the queue.
  static constexpr uint32_t kMask = IN_ALL_EVENTS & ~IN_ACCESS;
  static constexpr uint32_t kWrites = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_MOVED_FROM |
                                      IN_MOVED_TO;

  Watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Watch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Add(const std::string& dir) {
    int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) return false;
    dirs_[wd] = dir;
    return true;
  }
  // Reads the pending events; returns a line for each one that changes
  // something.
  std::vector<std::string> Drain() {
    std::vector<std::string> bad;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->mask & IN_OPEN) ++opens_;
        if ((e->mask & IN_OPEN) && !(e->mask & IN_ISDIR)) ++file_opens_;
        if (e->mask & IN_Q_OVERFLOW) bad.push_back("event queue overflow");
        if (e->mask & kWrites) {
          bad.push_back(dirs_[e->wd] + "/" + (e->len ? e->name : "") +
                        " mask=" + std::to_string(e->mask));
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
    return bad;
  }
  int opens() const { return opens_; }
  // Opens of files other than directories.
  int file_opens() const { return file_opens_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
  std::map<int, std::string> dirs_;
  int opens_ = 0;
  int file_opens_ = 0;
};

// A queue directory holding every kind of fixture: good, damaged, cut and
// empty queue files, a 10 MiB frame, frames beyond 5 GiB in a sparse file,
// a directory, devices, position files of every shape, and zone files.
class ReadOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto at = [this](const char* name) { return dir_.Join(name); };
    const std::string head = HeaderBlock(SampleHeader());
    FQueueHeader bad = SampleHeader();
    bad.MaxCount = 1001;
    WriteFile(at("s.d.m.x.log"), QueueFile(SampleHeader(), {"{\"b\":1,\"a\":[true]}", "x", ""}));
    WriteFile(at("bad.d.m.x.log"), HeaderBlock(bad));
    WriteFile(at("empty.d.m.x.log"), "");
    WriteFile(at("cut.d.m.x.log"), head + Frame("a") + FramePrefix(100) + "short");
    WriteFile(at("big.d.m.x.log"),
              head + Frame(std::string(kMaxMessageSize, '[')) + FramePrefix(kMaxMessageSize + 1));
    {
      WriteFile(at("far.d.m.x.log"), head);
      int fd = ::open(at("far.d.m.x.log").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const std::string frames = Frame("far") + Frame("away");
      ASSERT_EQ(::pwrite(fd, frames.data(), frames.size(), int64_t{5} << 30),
                static_cast<ssize_t>(frames.size()));
      ::close(fd);
    }
    ASSERT_EQ(::mkdir(at("dir.d.m.x.log").c_str(), 0700), 0);
    WriteFile(at("dir.d.m.x.log") + "/inside", "x");
    ASSERT_EQ(::symlink("/dev/zero", at("zero.d.m.x.log").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/urandom", at("rand.d.m.x.log").c_str()), 0);
    WriteFile(at("c.pos"), PosFile(30, 1));
    WriteFile(at("far.pos"), PosFile(int64_t{5} << 30, 2));
    WriteFile(at("empty.pos"), "");
    WriteFile(at("short.pos"), std::string(3, '\0'));
    WriteFile(at("neg.pos"), PosFile(-1, 0));
    WriteFile(at("zone.tz"), test::BuildTzif(test::FixedTzif(-3 * 3600)));
    ASSERT_EQ(::mkfifo(at("zone.fifo").c_str(), 0600), 0);
  }

  // Every argument list the runs try: each queue file with each option set,
  // by paths relative to the queue directory and by absolute ones.
  std::vector<std::vector<std::string>> ArgLists() const {
    const std::vector<std::string> queues = {
        "s.d.m.x.log",   "bad.d.m.x.log", "empty.d.m.x.log", "cut.d.m.x.log",  "big.d.m.x.log",
        "far.d.m.x.log", "dir.d.m.x.log", "zero.d.m.x.log",  "rand.d.m.x.log",
    };
    std::vector<std::vector<std::string>> option_sets = {
        {}, {"-pretty=false"}, {"-header=false", "-limit", "1"}};
    for (const char* p : {"c.pos", "far.pos", "empty.pos", "short.pos", "neg.pos"}) {
      option_sets.push_back({"-pos", p});
    }
    std::vector<std::vector<std::string>> lists;
    for (const std::string& queue : queues) {
      for (const auto& opts : option_sets) {
        for (const std::string& prefix : {std::string(), dir_.path() + "/"}) {
          std::vector<std::string> args = {"-file", prefix + queue};
          for (const std::string& o : opts) {
            args.push_back(o.ends_with(".pos") ? prefix + o : o);
          }
          lists.push_back(std::move(args));
        }
      }
    }
    return lists;
  }

  TempDir dir_;
};

TEST_F(ReadOnlyTest, RunsChangeNothingInTheQueueDirectory) {
  ::setenv("TZ", "UTC", 1);
  const std::map<std::string, std::string> before = Snapshot(dir_.path());
  // Without inotify (some containers) only the trees are compared.
  Watch watch;
  const bool watching =
      watch.ok() && watch.Add(dir_.path()) && watch.Add(dir_.Join("dir.d.m.x.log"));
  if (!watching) std::fprintf(stderr, "inotify unavailable; comparing the trees only\n");

  std::vector<std::string> bad_events;
  for (const std::vector<std::string>& args : ArgLists()) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Relative paths are resolved in the queue directory itself.
    const int status = SpawnIn(dir_.path(), args);
    EXPECT_TRUE(status == 0 || status == 1) << status;
    if (!watching) continue;
    for (std::string& e : watch.Drain()) bad_events.push_back(std::move(e));
  }
  EXPECT_EQ(bad_events, std::vector<std::string>());
  if (watching) {
    EXPECT_GT(watch.opens(), 0);  // the watch did see the runs
  }
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

// The same runs in this process, through a file system that records every
// call: the run asks nothing of the outside world but the reading calls of
// the file-system seam, and only about the files it was given. Every file
// the kernel saw opened in the queue directory is one the seam opened, and
// nothing there changes.
TEST_F(ReadOnlyTest, InProcessRunsOnlyReadThroughTheFileSystem) {
  const std::string root = dir_.path() + "/";
  const std::vector<std::string> zone_dirs = {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/",
                                              "/usr/lib/locale/TZ/"};
  auto allowed = [&](const std::string& path) {
    if (path.find("..") != std::string::npos) return false;
    if (path.empty() || path.front() != '/') return true;  // inside the queue directory
    if (path.starts_with(root) || path == dir_.path() || path == "/etc/localtime") return true;
    for (const std::string& d : zone_dirs) {
      if (path.starts_with(d)) return true;
    }
    return false;
  };
  const std::vector<Env> envs = {
      {.tz = "UTC", .pwd = dir_.path()},
      {.tz = std::nullopt, .pwd = std::nullopt},
      {.tz = dir_.Join("zone.tz"), .pwd = dir_.Join("dir.d.m.x.log")},
      {.tz = ":America/New_York", .pwd = "relative"},
      {.tz = dir_.Join("zone.fifo"), .pwd = root},
  };

  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string old_cwd = cwd;
  std::free(cwd);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  const std::map<std::string, std::string> before = Snapshot(dir_.path());
  Watch watch;
  const bool watching =
      watch.ok() && watch.Add(dir_.path()) && watch.Add(dir_.Join("dir.d.m.x.log"));
  if (!watching) std::fprintf(stderr, "inotify unavailable; comparing the trees only\n");

  std::vector<std::string> bad_events;
  std::vector<std::string> refused;
  std::set<std::string> ops;
  int seam_opens_here = 0;  // opens of files (not directories) in the queue directory
  size_t runs = 0;
  for (const std::vector<std::string>& args : ArgLists()) {
    Env env = envs[runs++ % envs.size()];
    env.now_unix_nanos = test::kRunNowUnixNanos;
    SCOPED_TRACE(::testing::PrintToString(args) + " TZ=" + env.tz.value_or("(unset)"));
    test::RecordingFileSystem fs(OSFileSystem(), allowed);
    const test::RunResult r = test::RunCapture(args, fs, env);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
    EXPECT_EQ(fs.open_files(), 0);
    for (const test::RecordedCall& c : fs.calls()) {
      ops.insert(c.op);
      if (c.refused) refused.push_back(c.op + " " + c.path);
      if ((c.op == "open" || c.op == "open-no-wait") && c.error.empty()) {
        const std::string path = c.path.starts_with('/') ? c.path : root + c.path;
        const auto kind = std::filesystem::symlink_status(path).type();
        if (path.starts_with(root) && kind != std::filesystem::file_type::directory &&
            kind != std::filesystem::file_type::symlink) {
          ++seam_opens_here;
        }
      }
    }
    if (!watching) continue;
    for (std::string& e : watch.Drain()) bad_events.push_back(std::move(e));
  }
  EXPECT_EQ(::chdir(old_cwd.c_str()), 0);

  EXPECT_EQ(refused, std::vector<std::string>());
  // Only reading calls exist; these are the ones the runs made.
  EXPECT_EQ(ops, (std::set<std::string>{"close", "current-dir", "identify", "open", "open-no-wait",
                                        "read", "seek", "stat"}));
  EXPECT_EQ(bad_events, std::vector<std::string>());
  if (watching) {
    EXPECT_GT(seam_opens_here, 0);
    EXPECT_EQ(watch.file_opens(), seam_opens_here);
  }
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

}  // namespace
}  // namespace vesk::dump
