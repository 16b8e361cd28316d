#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "vesk/cmd/vesk-dump/limits.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/policy.h"
#include "vesk/cmd/vesk-dump/run.h"
#include "vesk/cmd/vesk-dump/terminal.h"

namespace {

// Memory held back from the start, so that the first allocation that fails
// still leaves room to report it: the new-handler gives it back, once, and
// the allocation is tried again; a later failure throws std::bad_alloc,
// whose own allocation then has room.
// Threads may fail at once and all call the handler: the reserve is taken
// by one exchange, so that it is freed once.
constexpr size_t kReserve = 64 << 10;
std::atomic<void*> g_reserve{nullptr};

void ReleaseReserve() {
  std::free(g_reserve.exchange(nullptr));
  std::set_new_handler(nullptr);
}

// Blocks of up to this size come from the allocator's own heaps, and go
// back to them when freed, to be used again: the allocator's default gives
// each large block back to the system when it is freed (munmap), which
// stops every thread of the process for the flush of its mappings and makes
// the next block fault its pages in afresh. The payloads' scratch and the
// frames of 10 MiB at most are such blocks; the heap keeps what a run has
// freed until it ends: at most what it held at once, which the memory
// bounds already count, since every thread allocates from the one heap of
// the process. The allocator otherwise gives each thread that allocates a
// heap of its own, which keeps what was freed in it for that thread alone:
// a large payload's scratch, made on whichever thread renders it, then
// stays in every heap it was ever made in. Measured on 15 CPUs, the file of
// many large payloads peaked at 200 to 240 MiB with heaps of their own,
// 120 to 160 with two, 91 with one, in the same time (0.87 to 0.90 s).
constexpr int kHeapBlocks = 32 << 20;

void KeepLargeBlocks() {
#if defined(__GLIBC__)
  (void)mallopt(M_MMAP_THRESHOLD, kHeapBlocks);
  (void)mallopt(M_TRIM_THRESHOLD, 2 * kHeapBlocks);
  (void)mallopt(M_ARENA_MAX, 1);
#endif
}

// What the threads cost in address space, which only a limit on it (ulimit
// -v) makes scarce:
// - Every thread's stack is policy::kThreadStack, not the stack limit's (8
//   MiB here).
// - Every thread allocates from the one heap of the process
//   (KeepLargeBlocks): a heap of a thread's own reserves 64 MiB of address
//   space whether used or not.
// Measured, a 6 MB array of 400,000 small objects on all CPUs peaked at
// 1.1 GB of address space, 130 MB on one CPU, 170 MB with both settings.
void SmallThreads() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
#if defined(__GLIBC__)
  if (pthread_attr_setstacksize(&attr, vesk::dump::policy::kThreadStack) == 0)
    (void)pthread_setattr_default_np(&attr);
#endif
  pthread_attr_destroy(&attr);
}

int CpusAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on the reading side ends the process quietly, even when
  // the parent left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  KeepLargeBlocks();
  SmallThreads();
  static constexpr char kOutOfMemory[] = "out of memory\n";
  g_reserve = std::malloc(kReserve);
  if (!g_reserve.load()) {
    if (::write(2, kOutOfMemory, sizeof kOutOfMemory - 1) < 0) return vesk::dump::kExitFailure;
    return vesk::dump::kExitFailure;
  }
  std::set_new_handler(ReleaseReserve);
  // Everything that allocates is inside the one try: Run reports its own
  // failures, this catches those of the set-up.
  try {
    std::vector<std::string> args(argv, argv + argc);
    // The only environment variables a run depends on, the time, the CPUs
    // and the limits on memory.
    vesk::dump::Env env;
    if (const char* tz = std::getenv("TZ")) env.tz = tz;
    if (const char* pwd = std::getenv("PWD")) env.pwd = pwd;
    env.now_unix_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    env.cpus = CpusAllowed();
    const vesk::dump::MemoryLimits limits =
        vesk::dump::ReadMemoryLimits(vesk::dump::ProcessResourceLimits(), vesk::OSFileSystem());
    env.memory_limit = vesk::dump::TightestLimit(limits);
    env.cgroup_limit =
        vesk::dump::TightestLimit({.cgroup_v2 = limits.cgroup_v2, .cgroup_v1 = limits.cgroup_v1});
    vesk::dump::FdSink out(1);
    vesk::dump::FdSink err(2);
    // Bytes from the queue file and the command line reach a terminal only
    // through the filter, so that they cannot drive it; pipes and files get
    // them unchanged. Standard output's filter takes the report's buffer in
    // one piece; diagnostics are lines, and a longer one than this goes to
    // the terminal in pieces.
    constexpr size_t kDiagnosticPiece = 64 << 10;
    std::optional<vesk::dump::TerminalSink> term_out, term_err;
    if (::isatty(1)) term_out.emplace(out);
    if (::isatty(2)) term_err.emplace(err, kDiagnosticPiece);
    vesk::dump::Sink& to_out = term_out ? static_cast<vesk::dump::Sink&>(*term_out) : out;
    vesk::dump::Sink& to_err = term_err ? static_cast<vesk::dump::Sink&>(*term_err) : err;
    return vesk::dump::Run(args, env, to_out, to_err);
  } catch (const std::bad_alloc&) {
    if (::write(2, kOutOfMemory, sizeof kOutOfMemory - 1) < 0) return vesk::dump::kExitFailure;
    return vesk::dump::kExitFailure;
  }
}
