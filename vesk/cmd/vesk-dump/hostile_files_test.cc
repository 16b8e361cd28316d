// Whole runs over real files that are not what their names promise:
// directories, FIFOs, devices, huge sparse files, frames at the size limit,
// files that grow while they are listed.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/deliveries.h"
#include "testing/fault_fs.h"
#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/run_capture.h"
#include "testing/temp_dir.h"
#include "vesk/io/frame.h"

namespace vesk::dump {
namespace {

using test::Frame;
using test::FramePrefix;
using test::HeaderBlock;
using test::PosFile;
using test::RunCapture;
using test::RunResult;
using test::SampleHeader;
using test::TempDir;
using test::WriteFile;

int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

// Writes `bytes` at `offset` of the file at `path`, creating it if needed;
// the gap before becomes a hole.
void WriteAt(const std::string& path, int64_t offset, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A payload of exactly the frame size limit: arrays nested `depth` deep,
// padded with spaces.
std::string NestedAtTheLimit(int depth) {
  std::string s(static_cast<size_t>(depth), '[');
  s.append(static_cast<size_t>(depth), ']');
  s.resize(kMaxMessageSize, ' ');
  return s;
}

class HostileFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(HostileFileTest, Table) {
  const std::string q = dir_.Join("s.d.m.x.log");
  const std::string pos = dir_.Join("c.pos");
  const std::string open_failed = "failed to open file: failed to read header size from file '" + q;
  const std::string head = HeaderBlock(SampleHeader());
  // Frames on both sides of 4 GiB, the first one crossing it.
  const int64_t near_4g = (int64_t{1} << 32) - 3;
  const std::string deep = NestedAtTheLimit(10001);
  const struct {
    const char* name;
    std::function<void()> make;  // creates q (and pos when -pos is given)
    std::vector<std::string> args;
    int status;  // -1: 0 or 1, see check
    std::string out;
    std::string err;
    std::function<void(const RunResult&)> check = nullptr;  // instead of out and err when set
  } cases[] = {
      {"directory",
       [&] { ASSERT_EQ(::mkdir(q.c_str(), 0700), 0); },
       {},
       1,
       "",
       open_failed + "': read " + q + ": is a directory\n"},
      {"link to /dev/zero",
       [&] { ASSERT_EQ(::symlink("/dev/zero", q.c_str()), 0); },
       {},
       1,
       "",
       "failed to open file: invalid header size 0\n"},
      {"link to /dev/urandom",
       [&] { ASSERT_EQ(::symlink("/dev/urandom", q.c_str()), 0); },
       {},
       -1,
       "",
       "",
       [](const RunResult& r) {
         // Random bytes almost never make a header; if they do, random
         // frames end the listing within a few bytes.
         if (r.status == 1) {
           EXPECT_EQ(r.out, "");
           EXPECT_EQ(r.err.rfind("failed to open file: ", 0), 0u) << r.err;
         } else {
           EXPECT_EQ(r.status, 0);
           EXPECT_NE(r.out.find("Total messages: "), std::string::npos);
         }
       }},
      {"sparse file, frames around 4 GiB",
       [&] {
         WriteFile(q, head);
         WriteAt(q, near_4g, Frame("far") + Frame("away"));
         WriteFile(pos, PosFile(near_4g, 7));
       },
       {"-pos", pos},
       0,
       "Using pos file " + pos +
           ": offset=4294967293, processed_events=7\n"
           "#1 offset=4294967293 length=9\nfar\n"
           "#2 offset=4294967302 length=10\naway\n"
           "Total messages: 2\n",
       ""},
      {"sparse file read from the start",
       [&] {
         WriteFile(q, head);
         WriteAt(q, near_4g, Frame("far"));
       },
       {},
       0,
       "Total messages: 0\n",
       ""},
      {"frame at the size limit, nested too deep to render",
       [&] { WriteFile(q, head + Frame(deep) + Frame("{}")); },
       {},
       0,
       "#1 offset=23 length=10485766\n" + deep +
           "\n"
           "#2 offset=10485789 length=8\n{}\n"
           "Total messages: 2\n",
       ""},
      {"frame one byte over the limit",
       [&] { WriteFile(q, head + FramePrefix(kMaxMessageSize + 1) + deep + " " + Frame("{}")); },
       {},
       0,
       "Total messages: 0\n",
       "read error at offset 23: size 10485761 exceeds the limit 10485760: invalid message size\n"},
      {"frame at the limit cut short by one byte",
       [&] { WriteFile(q, head + Frame(deep).substr(0, FqueuePrefixSize + kMaxMessageSize - 1)); },
       {},
       0,
       "Total messages: 0\n",
       ""},
      {"link to itself",
       [&] { ASSERT_EQ(::symlink(q.c_str(), q.c_str()), 0); },
       {},
       1,
       "",
       "failed to open file: open " + q + ": too many levels of symbolic links\n"},
      {"position file is a directory",
       [&] {
         WriteFile(q, head + Frame("a"));
         ASSERT_EQ(::mkdir(pos.c_str(), 0700), 0);
       },
       {"-pos", pos},
       0,
       "#1 offset=23 length=7\na\nTotal messages: 1\n",
       "warning: failed to read pos file: failed to read current offset: read " + pos +
           ": is a directory\n"},
      {"position file is a link to /dev/zero",
       [&] {
         WriteFile(q, head + Frame("a"));
         ASSERT_EQ(::symlink("/dev/zero", pos.c_str()), 0);
       },
       {"-pos", pos},
       0,
       // A device reports size 0, which stands for offset 0.
       "Using pos file " + pos + ": offset=0, processed_events=0\nTotal messages: 0\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& p : {pos, q}) {
      ::unlink(p.c_str());
      ::rmdir(p.c_str());
    }
    c.make();
    std::vector<std::string> args = {"-header=false", "-file", q};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const int fds = OpenDescriptors();
    RunResult r = RunCapture(args);
    EXPECT_EQ(OpenDescriptors(), fds);
    if (c.check) {
      c.check(r);
      continue;
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(HostileFileTest, FramesAppendedDuringTheListingAreListed) {
  // Each time the reader reaches the end, the producer has written a little
  // more: a whole frame, then a frame in two pieces, then half a frame that
  // is never finished.
  const std::string second = Frame("bb");
  const std::vector<std::string> pieces = {Frame("a"), second.substr(0, 4), second.substr(4),
                                           Frame("ccc").substr(0, 7)};
  for (const test::Delivery& d : test::kDeliveries) {
    SCOPED_TRACE(d.name);
    const std::string q = dir_.Join("s.d.m.x.log");
    WriteFile(q, HeaderBlock(SampleHeader()));
    int writer = ::open(q.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    test::FaultFileSystem fs(&OSFileSystem());
    test::FaultPlan& plan = fs.Plan(q);
    plan.max_read = d.max_read;
    plan.eintr_per_read = d.eintr_per_read;
    size_t next = 0;
    int64_t size = 23;
    plan.before_read = [&](int64_t offset) {
      if (offset != size || next == pieces.size()) return;
      const std::string& p = pieces[next++];
      ASSERT_EQ(::write(writer, p.data(), p.size()), static_cast<ssize_t>(p.size()));
      size += static_cast<int64_t>(p.size());
    };
    RunResult r = RunCapture({"-header=false", "-file", q}, fs);
    ::close(writer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "#1 offset=23 length=7\na\n#2 offset=30 length=8\nbb\nTotal messages: 2\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(next, pieces.size());
  }
}

std::atomic<int> g_signals{0};

// Waits until thread `tid` of this process sits in a read(2) call: 1 when
// it does, 0 when it has ended or about ten seconds have passed, -1 when the
// system won't say which call a thread is in.
int WaitUntilBlockedInRead(pid_t tid) {
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int i = 0; i < 10000; ++i) {
    std::ifstream in(file);
    if (!in) return 0;
    std::string call;
    if (!(in >> call)) return -1;
    // A thread on a processor reads "running"; a blocked one, the number of
    // its call and the arguments.
    if (call == std::to_string(SYS_read)) return 1;
    if (call != "running" && (call.empty() || !std::isdigit(static_cast<unsigned char>(call[0])))) {
      return -1;
    }
    ::usleep(1000);
  }
  return 0;
}

TEST_F(HostileFileTest, InterruptedReadsOfARealFileAreRetried) {
  // A FIFO whose writer holds back the data until the reading thread has
  // been interrupted in read(2) by a signal without SA_RESTART and has gone
  // back to reading.
  const std::string q = dir_.Join("s.d.m.x.log");
  ASSERT_EQ(::mkfifo(q.c_str(), 0600), 0);
  int keep = ::open(q.c_str(), O_RDONLY | O_NONBLOCK);
  int writer = ::open(q.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  struct sigaction sa = {}, old = {};
  sa.sa_handler = [](int) { ++g_signals; };
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  std::atomic<pid_t> tid{0};
  RunResult r;
  std::thread reader([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    r = RunCapture({"-header=false", "-file", q});
  });
  while (tid == 0) std::this_thread::yield();
  const int blocked = WaitUntilBlockedInRead(tid);
  int back_in_read = 0;
  if (blocked == 1) {
    const int before = g_signals;
    pthread_kill(reader.native_handle(), SIGUSR1);
    while (g_signals == before) std::this_thread::yield();
    back_in_read = WaitUntilBlockedInRead(tid);
  }
  const std::string contents = test::QueueFile(SampleHeader(), {"a", "bb"});
  EXPECT_EQ(::write(writer, contents.data(), contents.size()),
            static_cast<ssize_t>(contents.size()));
  ::close(writer);
  reader.join();
  ::close(keep);
  ::sigaction(SIGUSR1, &old, nullptr);
  if (blocked == -1) GTEST_SKIP() << "the system does not show which call a thread is in";
  ASSERT_EQ(blocked, 1) << "the reader never blocked in read(2)";
  EXPECT_EQ(back_in_read, 1) << "the reader did not go back to read(2) after the signal";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "#1 offset=0 length=7\na\n#2 offset=0 length=8\nbb\nTotal messages: 2\n");
}

}  // namespace
}  // namespace vesk::dump
