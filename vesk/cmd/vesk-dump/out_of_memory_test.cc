// The built binary running out of memory, on a file that goes past the
// point where the listing starts its threads: under address-space limits
// from the smallest that lets it start up to one that lets it finish, and
// with one allocation failing at the N-th request of each size class (the
// LD_PRELOAD library testing/fail_alloc.cc), writing to a pipe and to a
// terminal. Every run ends with status 0 and the whole report, or with
// status 1 and "out of memory" after a prefix of the report that ends where
// a block ends: never a signal or a hang, never a torn block, never a byte
// after the diagnostic.
//
// Standard output and standard error share one pipe (or the terminal), so
// that the order of the two is what is checked. A failing run is printed
// with what reproduces it: the limit (prlimit --as=BYTES) or the
// environment (LD_PRELOAD and VESK_FAIL_ALLOC); with VESK_OUT_OF_MEMORY_FILE
// set to a path, the test also writes the file it lists there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace vesk::dump {
namespace {

using test::QueueFile;
using test::SampleHeader;
using test::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_UNDER_SANITIZER 1
#endif
#endif
#ifndef VESK_UNDER_SANITIZER
#define VESK_UNDER_SANITIZER 0
#endif

constexpr size_t kMiB = size_t{1} << 20;
// Past the size from which the listing's thread renders a payload with
// helper threads.
constexpr size_t kLargePayload = 4 * kMiB + kMiB / 2;

// The payloads: past 4 MiB of payloads that render (where the listing
// starts its workers), the last of them a payload of more than 4 MiB (which
// the listing's thread renders with helper threads), then more of every
// kind for the workers: small JSON events, empty payloads, payloads that are
// not JSON or not valid JSON (some with bytes a terminal is shown as \xhh),
// documents of more than 1 MiB and one of more than 4 MiB, arrays nested
// deeply (one whose rendering is larger than 2 MiB), and nesting past the
// depth limit.
std::vector<std::string> MixedPayloads() {
  std::vector<std::string> out;
  auto event = [&](int i) {
    out.push_back(R"({"id":)" + std::to_string(i) + R"(,"kind":"order","tags":[)" +
                  std::string(i % 4 == 0 ? "" : R"("a","b\n")") + R"(],"price":)" +
                  std::to_string(i) + ".25,\"note\":\"caf\\u00e9 \xe2\x82\xac" +
                  std::string(static_cast<size_t>(i % 40), 'x') + "\"}");
  };
  auto document = [&](int seed) {
    // About 1.1 MiB: objects with long strings of multi-byte characters,
    // which a terminal's output may split anywhere.
    std::string d = "[";
    for (int i = 0; d.size() < kMiB + kMiB / 8; ++i) {
      d += R"({"k":)" + std::to_string(seed * 100000 + i) + R"(,"text":")";
      for (int j = 0; j < 40; ++j) d += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \\u009b ";
      d += R"(","z":[1.5,true,null]},)";
    }
    d += "{}]";
    out.push_back(d);
  };
  auto large = [&](int seed) {
    // About 4.5 MiB: an object whose members, out of order, are arrays of
    // small objects.
    std::string d = "{";
    for (int i = 0; d.size() < kLargePayload; ++i) {
      d += "\"m" + std::to_string((seed * 7919 + i * 104729) % 100003) + "\":[";
      for (int j = 0; j < 40; ++j)
        d += R"({"n":)" + std::to_string(i * 40 + j) + R"(,"s":"\u00e9\u20ac x","f":)" +
             std::to_string(j) + ".5},";
      d += "null],";
    }
    d += "\"z\":0}";
    out.push_back(d);
  };
  auto odd = [&](int i) {
    static const char* const kOdd[] = {
        "",
        "plain text, not JSON",
        "{\"open\":",
        "\x1b[2J\x1b]0;title\x07 over\rwrite",
        "bad \xff\xfe utf-8 \xe2\x82",
        "\xc2\x9b"
        "31m",
        "[1,2,]",
    };
    out.push_back(kOdd[i % (sizeof kOdd / sizeof *kOdd)]);
  };
  int n = 0;
  for (int k = 0; k < 3; ++k) {
    document(k);
    for (int i = 0; i < 2000; ++i) {
      event(n++);
      if (i % 100 == 0) odd(n);
    }
  }
  out.push_back(std::string(300, '[') + std::string(300, ']'));
  large(0);
  // More than 4 MiB of payloads have rendered: the workers start here.
  for (int i = 0; i < 6000; ++i) {
    event(n++);
    if (i % 37 == 0) odd(i);
    if (i == 1000) document(7);
    if (i == 1500) large(1);
    if (i == 2000) out.push_back(std::string(1100, '[') + std::string(1100, ']'));
    if (i == 3000) out.push_back(std::string(10001, '[') + std::string(10001, ']'));
    if (i == 4000) out.push_back(std::string(20000, '['));
  }
  return out;
}

struct Outcome {
  int status = -1;
  bool hung = false;
  std::string out;  // standard output and standard error, as they came
};

struct Conditions {
  size_t limit = 0;                // RLIMIT_AS in bytes; 0: none
  bool terminal = false;           // on a pseudo-terminal, else on a pipe
  std::vector<std::string> env{};  // added to the test's environment
  int cpus = 0;                    // on the first this many of the test's CPUs; 0: all
};

// A run that has not ended by then is taken to hang, and killed.
constexpr auto kDeadline = std::chrono::seconds(60);

// Reads fd until its end (a terminal's master side ends with EIO once the
// other side is closed) or the deadline; false at the deadline.
bool ReadAll(int fd, std::string* into, std::chrono::steady_clock::time_point deadline) {
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    if (r < 0) return true;
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k > 0) {
      into->append(buf, static_cast<size_t>(k));
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else {
      return true;
    }
  }
}

// Runs the binary on `queue` under the conditions `how` sets.
Outcome RunBinary(const std::string& queue, const Conditions& how) {
  // Everything the child needs is made before the fork: after it, the child
  // only calls what is safe in a child of a threaded process.
  std::vector<std::string> args = {"vesk-dump", "-file", queue};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = how.env;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    // A variable `how` sets replaces the test's own.
    const std::string_view var = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& set) {
      return var.starts_with(set.substr(0, set.find('=') + 1));
    });
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const struct rlimit lim = {how.limit, how.limit};
  cpu_set_t some;
  CPU_ZERO(&some);
  if (how.cpus > 0) {
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof all, &all) == 0) {
      for (int c = 0, n = 0; c < CPU_SETSIZE && n < how.cpus; ++c) {
        if (CPU_ISSET(c, &all)) {
          CPU_SET(c, &some);
          ++n;
        }
      }
    }
  }

  Outcome r;
  int fd = -1;
  pid_t pid;
  if (how.terminal) {
    pid = ::forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
      struct termios t;
      if (::tcgetattr(0, &t) == 0) {
        ::cfmakeraw(&t);  // no line-feed translation
        ::tcsetattr(0, TCSANOW, &t);
      }
    }
  } else {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return r;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      ::dup2(p[1], 2);
    }
    ::close(p[1]);
    fd = p[0];
  }
  if (pid == 0) {
    if (how.limit != 0) ::setrlimit(RLIMIT_AS, &lim);
    if (how.cpus > 0) ::sched_setaffinity(0, sizeof some, &some);
    ::execve(VESK_DUMP_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    if (fd >= 0) ::close(fd);
    return r;
  }
  r.hung = !ReadAll(fd, &r.out, std::chrono::steady_clock::now() + kDeadline);
  if (r.hung) ::kill(pid, SIGKILL);
  ::close(fd);
  while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  return r;
}

// The whole report of a run, and the offsets in it where a block ends (the
// header block, each message block, the total line).
struct Reference {
  std::string text;
  std::set<size_t> block_ends;
  size_t large_at = std::string::npos;  // the first large payload's block
};

// Finds the block boundaries of `text`, the report of `payloads`.
Reference MakeReference(std::string text, const std::vector<std::string>& payloads) {
  Reference ref;
  ref.block_ends.insert(0);
  size_t at = 0;
  int64_t offset = static_cast<int64_t>(test::HeaderBlock(SampleHeader()).size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    const std::string line = "#" + std::to_string(i + 1) + " offset=" + std::to_string(offset) +
                             " length=" + std::to_string(payloads[i].size() + 6) + "\n";
    at = text.find(line, at);
    if (at == std::string::npos) break;
    ref.block_ends.insert(at);
    if (payloads[i].size() >= kLargePayload && ref.large_at == std::string::npos) ref.large_at = at;
    offset += static_cast<int64_t>(payloads[i].size() + 6);
  }
  at = at == std::string::npos ? at : text.find("Total messages: ", at);
  if (at != std::string::npos) ref.block_ends.insert(at);
  ref.block_ends.insert(text.size());
  // Every message block and the total line found, plus the header's start
  // and the end.
  if (ref.block_ends.size() != payloads.size() + 3) ref.block_ends.clear();
  ref.text = std::move(text);
  return ref;
}

std::string Describe(const std::string& s, size_t from, size_t n) {
  return ::testing::PrintToString(s.substr(std::min(from, s.size()), n));
}

// What is wrong with a run, or "" when it ended as it may.
std::string Problem(const Outcome& r, const Reference& ref) {
  const std::string& got = r.out;
  auto tail = [&] {
    return " ending " + Describe(got, got.size() > 120 ? got.size() - 120 : 0, 120);
  };
  if (r.hung) return "no end within the deadline (killed)," + tail();
  if (WIFSIGNALED(r.status)) {
    // The runtime's last words, wherever they fell among the report's.
    const size_t terminate = got.rfind("terminate called");
    const std::string said =
        terminate == std::string::npos
            ? ""
            : ", saying " + Describe(got, terminate, got.find('\n', terminate) - terminate + 1);
    return "killed by signal " + std::to_string(WTERMSIG(r.status)) + " (" +
           strsignal(WTERMSIG(r.status)) + ")" + said + "," + tail();
  }
  if (!WIFEXITED(r.status)) return "no exit status";
  const int status = WEXITSTATUS(r.status);
  if (status == 0) {
    if (got == ref.text) return "";
    size_t i = 0;
    while (i < got.size() && i < ref.text.size() && got[i] == ref.text[i]) ++i;
    return "status 0 but the report differs at byte " + std::to_string(i) + " of " +
           std::to_string(ref.text.size()) + ": " + Describe(got, i, 80);
  }
  static const std::string kDiagnostic = "out of memory\n";
  if (status != 1 || !got.ends_with(kDiagnostic)) {
    return "status " + std::to_string(status) + "," + tail();
  }
  const size_t n = got.size() - kDiagnostic.size();
  if (got.compare(0, n, ref.text, 0, n) != 0) {
    size_t i = 0;
    while (i < n && i < ref.text.size() && got[i] == ref.text[i]) ++i;
    return "status 1, but what comes before \"out of memory\" is not the report's: it differs at "
           "byte " +
           std::to_string(i) + ": " + Describe(got, i, 80);
  }
  if (!ref.block_ends.contains(n)) {
    const auto next = ref.block_ends.upper_bound(n);
    return "status 1, but the report stops " + std::to_string(n - *std::prev(next)) +
           " bytes into a block (at byte " + std::to_string(n) + ")," + tail();
  }
  return "";
}

std::string Where(const Conditions& how) {
  std::string s = how.terminal ? "terminal" : "pipe";
  if (how.cpus > 0) s += ", taskset (" + std::to_string(how.cpus) + " CPUs)";
  if (how.limit != 0) s += ", prlimit --as=" + std::to_string(how.limit);
  for (const std::string& e : how.env) s += ", " + e;
  return s;
}

// The size classes whose requests are failed one at a time, in bytes.
struct SizeClass {
  size_t min, max;
};
constexpr SizeClass kSizeClasses[] = {
    {0, 64}, {65, 4096}, {4097, 64 << 10}, {(64 << 10) + 1, kMiB}, {kMiB + 1, SIZE_MAX}};

class OutOfMemoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (VESK_UNDER_SANITIZER) return;
    ::setenv("TZ", "UTC", 1);
    dir_ = new TempDir();
    queue_ = new std::string(dir_->Join("mixed.events.json.x.log"));
    const std::vector<std::string> payloads = MixedPayloads();
    const std::string contents = QueueFile(SampleHeader(), payloads);
    test::WriteFile(*queue_, contents);
    // A copy to run by hand (under a debugger, say); its name must end in
    // .x.log.
    if (const char* keep = std::getenv("VESK_OUT_OF_MEMORY_FILE")) test::WriteFile(keep, contents);
    for (bool terminal : {false, true}) {
      const Outcome r = RunBinary(*queue_, {.terminal = terminal});
      Reference*& ref = terminal ? terminal_ : pipe_;
      ref = new Reference(MakeReference(r.out, payloads));
      if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0 || ref->block_ends.empty())
        ref->text.clear();  // the tests fail
    }
  }
  static void TearDownTestSuite() {
    delete pipe_;
    delete terminal_;
    delete queue_;
    delete dir_;
  }
  void SetUp() override {
    if (VESK_UNDER_SANITIZER) {
      GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit, "
                      "and its allocator does not take another in front of it";
    }
    ASSERT_FALSE(pipe_->text.empty()) << "the run without limits failed";
    ASSERT_FALSE(terminal_->text.empty()) << "the run on a terminal without limits failed";
  }

  // Runs once under `how`, with `quiet_env` added to its environment (and not
  // to what reproduces it), and collects what went wrong.
  Outcome Check(const Conditions& how, const std::vector<std::string>& quiet_env = {}) {
    const Reference& ref = how.terminal ? *terminal_ : *pipe_;
    Conditions run = how;
    run.env.insert(run.env.end(), quiet_env.begin(), quiet_env.end());
    const Outcome r = RunBinary(*queue_, run);
    ++runs_;
    const bool out_of_memory = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1;
    if (out_of_memory) ++out_of_memory_;
    // Past the first large payload's block line: its rendering started.
    if (out_of_memory && r.out.size() > ref.large_at) ++past_large_;
    const std::string problem = Problem(r, ref);
    if (!problem.empty()) {
      ++failed_;
      problems_ += "  " + Where(how) + ": " + problem + "\n";
    }
    return r;
  }
  void Report() {
    std::printf("%d runs, %d out of memory, %d of them at or past the first large payload\n", runs_,
                out_of_memory_, past_large_);
    if (failed_ > 0)
      ADD_FAILURE() << failed_ << " of " << runs_ << " runs ended wrongly:\n" << problems_;
  }

  // The fail_alloc library's report of a run: requests in its range, failed
  // requests, peak address space in bytes.
  struct AllocReport {
    uint64_t requests = 0;
    uint64_t failed = 0;
    uint64_t peak = 0;
  };
  // Runs the binary on `queue` with the library, which fails the
  // `fail_at`-th request of min to max bytes (0: none), and reads its
  // report.
  AllocReport WithLibrary(const std::string& queue, size_t min, size_t max, uint64_t fail_at = 0,
                          Outcome* outcome = nullptr, bool one_cpu = false) {
    const std::string path = dir_->Join("alloc-report");
    ::unlink(path.c_str());
    const Outcome r = RunBinary(
        queue, {.env = AllocEnv(min, max, fail_at, false, path), .cpus = one_cpu ? 1 : 0});
    if (outcome) *outcome = r;
    AllocReport a;
    unsigned long long requests = 0, failed = 0, peak = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
      if (std::fscanf(file, "%llu %llu %llu", &requests, &failed, &peak) == 3)
        a = {requests, failed, peak * 1024};
      std::fclose(file);
    }
    return a;
  }
  // The library's settings: fail the fail_at-th request of min to max
  // bytes, and with and_later every one after it.
  static std::vector<std::string> AllocEnv(size_t min, size_t max, uint64_t fail_at,
                                           bool and_later = false, const std::string& report = "") {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + VESK_FAIL_ALLOC_LIBRARY,
                                    "VESK_FAIL_ALLOC=" + std::to_string(min) + "-" +
                                        (max == SIZE_MAX ? "" : std::to_string(max)) + ":" +
                                        std::to_string(fail_at) + (and_later ? "+" : "")};
    if (!report.empty()) env.push_back("VESK_FAIL_ALLOC_REPORT=" + report);
    return env;
  }

  static TempDir* dir_;
  static std::string* queue_;
  static Reference* pipe_;
  static Reference* terminal_;
  std::string problems_;
  int runs_ = 0;
  int out_of_memory_ = 0;
  int past_large_ = 0;
  int failed_ = 0;
};

TempDir* OutOfMemoryTest::dir_ = nullptr;
std::string* OutOfMemoryTest::queue_ = nullptr;
Reference* OutOfMemoryTest::pipe_ = nullptr;
Reference* OutOfMemoryTest::terminal_ = nullptr;

// The library counts the requests of its range alone, and fails the one it
// is told to and no other: on a listing that stays on one thread, so that
// the requests are the same in every run.
TEST_F(OutOfMemoryTest, TheLibraryFailsTheRequestItIsToldTo) {
  const std::string small = dir_->Join("small.events.json.x.log");
  std::vector<std::string> payloads;
  for (int i = 0; i < 50; ++i) payloads.push_back(R"({"n":)" + std::to_string(i) + R"(,"a":[]})");
  test::WriteFile(small, QueueFile(SampleHeader(), payloads));
  const uint64_t all = WithLibrary(small, 0, SIZE_MAX).requests;
  ASSERT_GT(all, 0u);
  uint64_t sum = 0;
  for (const SizeClass& c : kSizeClasses) {
    const uint64_t requests = WithLibrary(small, c.min, c.max).requests;
    EXPECT_EQ(WithLibrary(small, c.min, c.max).requests, requests) << c.min;
    sum += requests;
    if (requests == 0) continue;
    Outcome r;
    const AllocReport last = WithLibrary(small, c.min, c.max, requests, &r);
    EXPECT_EQ(last.requests, requests) << c.min;
    EXPECT_EQ(last.failed, 1u) << c.min;
    // Whatever the run made of it the other tests judge: main's reserve,
    // given up on the first failure, may let the retried request through
    // and the run end whole.
    const AllocReport past = WithLibrary(small, c.min, c.max, requests + 1, &r);
    EXPECT_EQ(past.failed, 0u) << c.min;
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.min;
    EXPECT_TRUE(r.out.ends_with("Total messages: 50\n")) << c.min;
  }
  EXPECT_EQ(sum, all);
}

// From the smallest limit under which the program starts (below it the
// loader cannot map the libraries, status 127) to the program's peak address
// space without a limit, where it finishes: limits spread geometrically
// (most of what the run does changes at the low ones), and between two
// neighbours that end differently, limits halfway until they are 128 KiB
// apart, since the run may fail in a way of its own only in a narrow band
// (where a thread cannot start, say). The same limits on both outputs.
TEST_F(OutOfMemoryTest, UnderAddressSpaceLimits) {
  size_t lo = kMiB, start = 256 * kMiB;  // lo does not start, start does
  auto starts = [&](size_t limit) {
    const Outcome r = RunBinary(*queue_, {.limit = limit});
    return !(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 127);
  };
  ASSERT_TRUE(starts(start));
  while (start - lo > 64 * 1024) {
    const size_t mid = (lo + start) / 2;
    (starts(mid) ? start : lo) = mid;
  }
  // The peak varies from run to run with the threads' timing: a quarter
  // more lets a run finish.
  const size_t peak = WithLibrary(*queue_, 0, SIZE_MAX).peak / 4 * 5;
  ASSERT_GT(peak, start) << "the peak address space of a run without a limit";
  std::printf("starts under %zu KiB, peaks at %zu KiB\n", start / 1024, peak / 1024);

  // How a run ended: its status and how much it wrote.
  using Ending = std::pair<int, size_t>;
  std::map<size_t, Ending> endings;
  auto run = [&](size_t limit) {
    const Outcome r = Check({.limit = limit});
    endings[limit] = {r.status, r.out.size()};
  };
  constexpr int kSteps = 24;
  for (int i = 0; i <= kSteps; ++i) {
    const double f = static_cast<double>(i) / kSteps;
    run(static_cast<size_t>(static_cast<double>(start) *
                            std::pow(static_cast<double>(peak) / static_cast<double>(start), f)) &
        ~size_t{4095});
  }
  // At most this many bands are narrowed down, the lowest first: above the
  // limits where threads start, endings vary from run to run.
  constexpr int kBands = 6;
  std::vector<std::pair<size_t, size_t>> bands;
  for (auto it = endings.begin(); std::next(it) != endings.end(); ++it) {
    if (it->second != std::next(it)->second && bands.size() < kBands)
      bands.push_back({it->first, std::next(it)->first});
  }
  for (auto [a, b] : bands) {
    const Ending low = endings[a];
    while (b - a > 128 * 1024) {
      const size_t mid = (a + (b - a) / 2) & ~size_t{4095};
      run(mid);
      (endings[mid] == low ? a : b) = mid;
    }
  }
  for (const auto& [limit, ending] : endings) Check({.limit = limit, .terminal = true});
  std::printf("%zu limits, %zu bands narrowed down\n", endings.size(), bands.size());
  Report();
}

// The N-th request of a size class fails, for N from the first request to
// the last: all of the first few, then steps spread over the rest; once
// that request alone (which main's reserve may absorb), and once with every
// later one of the class too (on a pipe), which no run gets past.
TEST_F(OutOfMemoryTest, FailedAllocationsInEachSizeClass) {
  const std::string report = dir_->Join("alloc-report");
  for (const SizeClass& c : kSizeClasses) {
    const uint64_t requests = WithLibrary(*queue_, c.min, c.max).requests;
    ASSERT_GT(requests, 0u) << Where({.env = AllocEnv(c.min, c.max, 0)});
    std::set<uint64_t> nths;
    for (uint64_t n = 1; n <= std::min<uint64_t>(requests, 6); ++n) nths.insert(n);
    constexpr int kSpread = 14;
    for (int i = 1; i <= kSpread; ++i) nths.insert(std::max<uint64_t>(1, requests * i / kSpread));
    int injected = 0, ended = 0;
    for (uint64_t n : nths) {
      for (bool terminal : {false, true}) {
        ::unlink(report.c_str());
        Check({.terminal = terminal, .env = AllocEnv(c.min, c.max, n)},
              {"VESK_FAIL_ALLOC_REPORT=" + report});
        // The library's report is missing where the run was killed.
        if (test::ReadFile(report).find(" 1 ") != std::string::npos) ++injected;
      }
      const Outcome r = Check({.env = AllocEnv(c.min, c.max, n, true)});
      if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) ++ended;
    }
    std::printf(
        "%zu to %zu bytes: %llu requests, %zu values of N, %d runs saw the failure, %d ended "
        "when every request from the N-th on failed\n",
        c.min, c.max, static_cast<unsigned long long>(requests), nths.size(), injected, ended);
    EXPECT_GT(injected, 0) << "the library failed no request of " << c.min << " to " << c.max
                           << " bytes";
    EXPECT_GT(ended, 0) << "no run ran out of memory when every request of " << c.min << " to "
                        << c.max << " bytes failed from some point on";
  }
  Report();
}

// Every small request failing from the N-th on, for every N the run
// makes, with the workers on and the writer streaming the large payloads'
// text in pieces: whatever thread meets the failure, the report ends with a
// whole block, never in the middle of one that was not the failing one
// (nothing that a run posts to its threads allocates).
TEST_F(OutOfMemoryTest, SmallRequestsFailingTearNoBlock) {
  constexpr size_t kMin = 32, kMax = 512;
  const uint64_t requests = WithLibrary(*queue_, kMin, kMax).requests;
  ASSERT_GT(requests, 0u);
  ASSERT_LT(requests, 2000u);  // each one, in a few seconds
  int ended = 0;
  for (uint64_t n = 1; n <= requests; ++n) {
    const Outcome r = Check({.env = AllocEnv(kMin, kMax, n, true)});
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) ++ended;
  }
  std::printf("%llu requests of %zu to %zu bytes, %d runs ended out of memory\n",
              static_cast<unsigned long long>(requests), kMin, kMax, ended);
  EXPECT_GT(ended, 0);
  Report();
}

// Under a limit of a quarter more than the smallest at which the listing
// finishes on one CPU, it finishes on 2, 4 and all CPUs too, with the same
// output: the run sizes its workers to the limit, and takes none where one
// would not fit.
TEST_F(OutOfMemoryTest, AQuarterMoreThanOneCpuNeedsIsEnoughOnEveryCpuCount) {
  // The smallest limit at which one CPU finishes, to 64 KiB.
  size_t lo = kMiB, hi = 512 * kMiB;  // lo does not finish, hi does
  const Outcome whole = RunBinary(*queue_, {.cpus = 1});
  ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0);
  auto finishes = [&](size_t limit, int cpus) {
    const Outcome r = RunBinary(*queue_, {.limit = limit, .cpus = cpus});
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0 && r.out == whole.out;
  };
  ASSERT_TRUE(finishes(hi, 1));
  while (hi - lo > 64 * 1024) {
    const size_t mid = (lo + (hi - lo) / 2) & ~size_t{4095};
    (finishes(mid, 1) ? hi : lo) = mid;
  }
  const size_t limit = hi / 4 * 5;
  std::printf("one CPU finishes under %zu KiB; runs under %zu KiB\n", hi / 1024, limit / 1024);
  for (int cpus : {2, 4, 0}) {
    for (int run = 0; run < 3; ++run) {
      EXPECT_TRUE(finishes(limit, cpus))
          << Where({.limit = limit, .cpus = cpus}) << " did not finish as one CPU does";
    }
  }
}

// Under a limit of twice what the listing takes on one CPU, on every CPU it
// finishes: its threads (their stacks, heaps and rooms) take at most as
// much again, and under a tight limit the pipeline has one large frame in
// flight at a time. The mixed file, and the same
// payloads after 4.5 MiB of small events, where the pipeline meets every
// large frame.
TEST_F(OutOfMemoryTest, TwiceTheOneCpuPeakIsEnough) {
  const size_t one_cpu = WithLibrary(*queue_, 0, SIZE_MAX, 0, nullptr, true).peak;
  ASSERT_GT(one_cpu, 0u);
  std::printf("one CPU peaks at %zu KiB\n", one_cpu / 1024);
  for (bool terminal : {false, true}) {
    const Outcome r = Check({.limit = 2 * one_cpu, .terminal = terminal});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        << Where({.limit = 2 * one_cpu, .terminal = terminal}) << " did not finish";
  }
  Report();

  std::vector<std::string> payloads;
  for (size_t bytes = 0; bytes < kLargePayload;) {
    payloads.push_back(R"({"id":)" + std::to_string(payloads.size()) +
                       R"(,"kind":"order","tags":["a","b\n"],"price":)" +
                       std::to_string(payloads.size()) + ".25}");
    bytes += payloads.back().size();
  }
  for (std::string& p : MixedPayloads()) payloads.push_back(std::move(p));
  const std::string later = dir_->Join("later.events.json.x.log");
  test::WriteFile(later, QueueFile(SampleHeader(), payloads));
  const size_t later_one_cpu = WithLibrary(later, 0, SIZE_MAX, 0, nullptr, true).peak;
  ASSERT_GT(later_one_cpu, 0u);
  for (bool terminal : {false, true}) {
    const Conditions how{.limit = 2 * later_one_cpu, .terminal = terminal};
    const Outcome whole = RunBinary(later, {.terminal = terminal});
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0);
    for (int run = 0; run < 3; ++run) {
      const Outcome r = RunBinary(later, how);
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
          << "large frames all in the pipeline, " << Where(how) << " did not finish";
      EXPECT_TRUE(r.out == whole.out) << Where(how);
    }
  }
}

}  // namespace
}  // namespace vesk::dump
