// Runs of the built binary for what only a process shows: a terminal on the
// other side, a non-blocking standard output, a limit on memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/spawn.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace vesk::dump {
namespace {

using test::PosFile;
using test::QueueFile;
using test::SampleHeader;
using test::TempDir;
using test::WriteFile;

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Reads `fd` to its end; a terminal's master side ends with EIO once the
// last process on the other side has gone.
std::string Drain(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k > 0) {
      got.append(buf, static_cast<size_t>(k));
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else {
      return got;
    }
  }
}

struct Outcome {
  int status = -1;
  std::string out;  // standard output, and standard error where it is merged
  std::string err;
};

// Reads two pipes to their ends at once, so that neither fills up.
void DrainBoth(int out_fd, std::string* out, int err_fd, std::string* err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {out, err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
      if (k > 0) {
        into[i]->append(buf, static_cast<size_t>(k));
      } else if (k == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Starts the binary with standard output and standard error on two pipes,
// the child first calling `in_child` (may be null); collects both and the
// status.
Outcome RunOnPipes(std::vector<std::string> args, void (*in_child)() = nullptr) {
  args.insert(args.begin(), "vesk-dump");
  std::vector<char*> argv = Argv(args);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (in_child) in_child();
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(VESK_DUMP_BINARY, argv.data(), environ);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome r;
  DrainBoth(out[0], &r.out, err[0], &r.err);
  ::close(out[0]);
  ::close(err[0]);
  ::waitpid(pid, &r.status, 0);
  return r;
}

// The binary on a pseudo-terminal in raw mode (no line-feed translation),
// standard output and standard error both on it: what the terminal gets.
Outcome RunOnTerminal(std::vector<std::string> args) {
  args.insert(args.begin(), "vesk-dump");
  std::vector<char*> argv = Argv(args);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    struct termios t;
    if (::tcgetattr(0, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(0, TCSANOW, &t);
    }
    ::execve(VESK_DUMP_BINARY, argv.data(), environ);
    ::_exit(127);
  }
  Outcome r;
  if (pid < 0) return r;
  r.out = Drain(master);
  ::close(master);
  ::waitpid(pid, &r.status, 0);
  return r;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TZ", "UTC", 1); }
  TempDir dir_;
};

// Bytes from the file name, the payloads and the command line that would
// drive a terminal: ESC sequences, BEL, CR, BS, a C1 character, broken
// UTF-8. On a terminal they are shown as \xhh; on a pipe they are the
// stored bytes.
TEST_F(ProcessTest, TerminalsSeeControlBytesAsHex) {
  const std::vector<std::string> payloads = {
      "\x1b[2J\x1b]0;pwned\x07",
      "over\rwrite\x08\x08",
      "\xc2\x9b"
      "31m",
      "bad \xff\xfe utf-8 \xe2\x82",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\ttab",
      R"({"k":"\u009b","e":"\u001b"})",
      "{\"a\":\"\x1b[2J\"}",
  };
  const std::string queue = dir_.Join("s\x1b[2J.d\x07\r.m\x08\xc2\x9b\xff.x.log");
  WriteFile(queue, QueueFile(SampleHeader(), payloads));
  const std::string pos = dir_.Join("no\x1b[31m.pos");
  const std::vector<std::string> args = {"-file", queue, "-pos", pos};

  auto report = [&](const std::string& name, const std::string& dest, const std::string& method,
                    const std::string& pos_path, const std::vector<std::string>& shown,
                    const std::string& c1) {
    std::string s = "File: " + dir_.path() + "/" + name + "\nDest: " + dest +
                    "\nMethod: " + method +
                    "\nHeader.MaxCount: 1000\n"
                    "Header.CreatedTime: 2024-01-01T00:00:00Z (1704067200)\n"
                    "Header.OutdateTime: 2024-01-02T00:00:00Z (1704153600)\n";
    std::string err =
        "warning: failed to read pos file: open " + pos_path + ": no such file or directory\n";
    int64_t offset = 23;
    std::string listing;
    for (size_t i = 0; i < payloads.size(); ++i) {
      const std::string body =
          i == 5 ? "{\n  \"e\": \"\\u001b\",\n  \"k\": \"" + c1 + "\"\n}" : shown[i];
      listing += "#" + std::to_string(i + 1) + " offset=" + std::to_string(offset) +
                 " length=" + std::to_string(payloads[i].size() + 6) + "\n" + body + "\n";
      offset += static_cast<int64_t>(payloads[i].size() + 6);
    }
    return std::make_pair(s, err + listing + "Total messages: 7\n");
  };

  const auto [tty_head, tty_rest] =
      report("s\\x1b[2J.d\\x07\\x0d.m\\x08\\xc2\\x9b\\xff.x.log", "d\\x07\\x0d",
             "m\\x08\\xc2\\x9b\\xff", dir_.path() + "/no\\x1b[31m.pos",
             {"\\x1b[2J\\x1b]0;pwned\\x07", "over\\x0dwrite\\x08\\x08", "\\xc2\\x9b31m",
              "bad \\xff\\xfe utf-8 \\xe2\\x82", payloads[4], "", "{\"a\":\"\\x1b[2J\"}"},
             "\\xc2\\x9b");
  Outcome tty = RunOnTerminal(args);
  ASSERT_TRUE(WIFEXITED(tty.status));
  EXPECT_EQ(WEXITSTATUS(tty.status), 0);
  EXPECT_EQ(tty.out, tty_head + tty_rest);

  const auto [pipe_head, pipe_rest] = report("s\x1b[2J.d\x07\r.m\x08\xc2\x9b\xff.x.log", "d\x07\r",
                                             "m\x08\xc2\x9b\xff", pos, payloads, "\xc2\x9b");
  Outcome piped = RunOnPipes(args);
  ASSERT_TRUE(WIFEXITED(piped.status));
  EXPECT_EQ(WEXITSTATUS(piped.status), 0);
  const size_t warning_end = pipe_rest.find('\n') + 1;
  EXPECT_EQ(piped.err, pipe_rest.substr(0, warning_end));
  EXPECT_EQ(piped.out, pipe_head + pipe_rest.substr(warning_end));
}

// A parent may hand over a pipe with O_NONBLOCK set; a slow reader then
// fills it, and the command waits instead of failing.
TEST_F(ProcessTest, NonBlockingStandardOutputIsWaitedOn) {
  std::vector<std::string> payloads;
  std::string want;
  const std::string head = test::HeaderBlock(SampleHeader());
  int64_t offset = static_cast<int64_t>(head.size());
  for (int i = 0; i < 4000; ++i) {
    payloads.push_back(std::string(1000, static_cast<char>('a' + i % 26)));
    want += "#" + std::to_string(i + 1) + " offset=" + std::to_string(offset) + " length=1006\n" +
            payloads.back() + "\n";
    offset += 1006;
  }
  want += "Total messages: 4000\n";
  const std::string queue = dir_.Join("s.d.m.x.log");
  WriteFile(queue, QueueFile(SampleHeader(), payloads));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const pid_t pid =
      test::Start(VESK_DUMP_BINARY, {"vesk-dump", "-header=false", "-pretty=false", "-file", queue},
                  {.out_fd = fds[1]});
  ASSERT_GT(pid, 0);
  ::close(fds[1]);
  std::string got;
  char buf[16384];
  for (;;) {
    ::usleep(1000);  // slower than the writer, so the pipe fills up
    ssize_t k = ::read(fds[0], buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// Reads `fd` until what was read ends with `want`; false at the end of the
// stream. There is no deadline: a report held back makes the test hang.
bool ReadUntil(int fd, std::string* got, const std::string& want) {
  char buf[4096];
  while (!got->ends_with(want)) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got->append(buf, static_cast<size_t>(k));
  }
  return true;
}

// A producer that writes a message and waits to see it listed before it
// writes the next: the report is never held back while the command waits
// for more input.
TEST_F(ProcessTest, EachMessageIsShownBeforeTheNextArrives) {
  const std::string fifo = dir_.Join("f.i.f.o.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = test::Start(VESK_DUMP_BINARY, {"vesk-dump", "-file", fifo}, {.out_fd = out[1]});
  ASSERT_GT(pid, 0);
  ::close(out[1]);
  int w = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  std::string got;
  const std::string head = test::HeaderBlock(SampleHeader());
  ASSERT_EQ(::write(w, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  EXPECT_TRUE(ReadUntil(out[0], &got, "(1704153600)\n"));
  for (int i = 1; i <= 3; ++i) {
    const std::string payload = R"({"n":)" + std::to_string(i) + "}";
    const std::string frame = test::Frame(payload);
    ASSERT_EQ(::write(w, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    EXPECT_TRUE(ReadUntil(out[0], &got,
                          "#" + std::to_string(i) +
                              " offset=0 length=" + std::to_string(frame.size()) +
                              "\n{\n  \"n\": " + std::to_string(i) + "\n}\n"));
  }
  ::close(w);
  EXPECT_TRUE(ReadUntil(out[0], &got, "Total messages: 3\n"));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Standard output and standard error on one pipe: the read error comes
// after every block listed before it, and the total after the error.
TEST_F(ProcessTest, MergedStreamsKeepTheOrderOfTheRun) {
  std::vector<std::string> payloads(500, std::string(100, 'x'));
  std::string contents = QueueFile(SampleHeader(), payloads);
  contents += test::FramePrefix(10 * 1024 * 1024 + 1);
  const std::string queue = dir_.Join("s.d.m.x.log");
  WriteFile(queue, contents);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = test::Start(VESK_DUMP_BINARY, {"vesk-dump", "-header=false", "-file", queue},
                                {.out_fd = fds[1], .err_fd = fds[1]});
  ASSERT_GT(pid, 0);
  ::close(fds[1]);
  const std::string got = Drain(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string want;
  int64_t offset = 23;
  for (size_t i = 0; i < payloads.size(); ++i, offset += 106) {
    want += "#" + std::to_string(i + 1) + " offset=" + std::to_string(offset) + " length=106\n" +
            payloads[i] + "\n";
  }
  want += "read error at offset " + std::to_string(offset) +
          ": size 10485761 exceeds the limit 10485760: invalid message size\n"
          "Total messages: 500\n";
  EXPECT_TRUE(got == want) << got.substr(got.size() > 300 ? got.size() - 300 : 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_LIMITS_ADDRESS_SPACE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_LIMITS_ADDRESS_SPACE 0
#endif
#endif
#ifndef VESK_LIMITS_ADDRESS_SPACE
#define VESK_LIMITS_ADDRESS_SPACE 1
#endif

// Under an address-space limit, a valid 10 MiB frame of 1.7 million members
// cannot be rendered: the run ends with its own message after what was
// written, not with an abort. (It renders within about 55 MB of address
// space.)
TEST_F(ProcessTest, RunningOutOfMemoryIsACleanFailure) {
  if (!VESK_LIMITS_ADDRESS_SPACE) {
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  }
  std::string members = "{\"k\":0";
  while (members.size() + 7 <= 10 * 1024 * 1024) members += ",\"k\":0";
  members += "}";
  const std::string queue = dir_.Join("s.d.m.x.log");
  WriteFile(queue, QueueFile(SampleHeader(), {"first", members, "never"}));

  Outcome r = RunOnPipes({"-header=false", "-file", queue}, [] {
    struct rlimit lim = {40'000 * 1024, 40'000 * 1024};
    ::setrlimit(RLIMIT_AS, &lim);
  });
  const int status = r.status;
  const std::string& got_out = r.out;
  const std::string& got_err = r.err;
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(got_err, "out of memory\n");
  EXPECT_EQ(got_out, "#1 offset=23 length=11\nfirst\n");
}

}  // namespace
}  // namespace vesk::dump
