// A library for LD_PRELOAD that makes requests for memory fail, for tests
// that run a built program: the N-th call to operator new (any form) for a
// size in a given range, or the N-th and every later one, fails as if the
// system had no memory for it at that moment. Like the library's own
// operator new when malloc returns null, it calls the new-handler if one is
// set and then tries again (for real for a single failure; failing again
// from the N-th on), and without one throws std::bad_alloc (the nothrow
// forms return null). Every request is passed to malloc (or aligned_alloc)
// as the library's own operator new passes it, so the matching operator
// delete (free) stays the library's.
//
// Only operator new is counted and failed: malloc, and what the C library
// and the C++ runtime allocate with it for themselves (a thread's start, an
// exception's object), are left alone, so that a run sees exactly the
// failures asked for, and only where C++ code asked for memory.
//
// Set in the program's environment:
//   VESK_FAIL_ALLOC=MIN-MAX:N  fail the N-th request (from 1, counted across
//                              threads) of MIN to MAX bytes, both included
//                              (MAX empty: no upper bound); N = 0: none
//                              fails, the requests are only counted
//   VESK_FAIL_ALLOC=MIN-MAX:N+ fail the N-th request of MIN to MAX bytes and
//                              every one after it, each try of each
//   VESK_FAIL_ALLOC_REPORT=PATH  at exit, write to PATH "R F P\n": the
//                              requests in the range, how many failed, and
//                              the process's peak address space in KiB
//                              (VmPeak), which a test takes as an
//                              address-space limit that the run never meets
// Without VESK_FAIL_ALLOC the library does nothing but pass requests on.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Config {
  bool on = false;
  size_t min = 0;
  size_t max = SIZE_MAX;
  uint64_t fail_at = 0;          // 0: never
  bool and_later = false;        // every request from fail_at on fails
  const char* report = nullptr;  // from the environment, which outlives us
};

// Parses a decimal number at *p; false if there is none.
bool Number(const char** p, uint64_t* v) {
  const char* s = *p;
  uint64_t n = 0;
  while (*s >= '0' && *s <= '9') n = n * 10 + static_cast<uint64_t>(*s++ - '0');
  if (s == *p) return false;
  *p = s;
  *v = n;
  return true;
}

Config Parse() {
  Config c;
  const char* s = std::getenv("VESK_FAIL_ALLOC");
  if (s == nullptr) return c;
  uint64_t min = 0, max = 0, at = 0;
  if (!Number(&s, &min) || *s++ != '-') return c;
  const bool bounded = Number(&s, &max);
  if (*s++ != ':' || !Number(&s, &at)) return c;
  const bool and_later = *s == '+';
  if (s[and_later] != '\0') return c;
  c.on = true;
  c.and_later = and_later;
  c.min = min;
  c.max = bounded ? max : SIZE_MAX;
  c.fail_at = at;
  c.report = std::getenv("VESK_FAIL_ALLOC_REPORT");
  return c;
}

// Read once, on the first request (none comes before the C library has the
// environment ready) or at load, whichever is first.
const Config& Settings() {
  static const Config config = Parse();
  return config;
}

std::atomic<uint64_t> g_requests{0};
std::atomic<uint64_t> g_failed{0};

// Whether this request is the one to fail.
bool Fails(size_t n) {
  const Config& c = Settings();
  if (!c.on || n < c.min || n > c.max) return false;
  const uint64_t k = g_requests.fetch_add(1, std::memory_order_relaxed) + 1;
  if (c.fail_at == 0 || (c.and_later ? k < c.fail_at : k != c.fail_at)) return false;
  g_failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The library's operator new: malloc, and the new-handler while there is
// one; the failing request fails its first try.
void* Allocate(size_t n) {
  if (n == 0) n = 1;
  for (bool fail = Fails(n);; fail = fail && Settings().and_later) {
    if (!fail) {
      if (void* p = std::malloc(n)) return p;
    }
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

void* AllocateAligned(size_t n, std::align_val_t al) {
  const size_t align = static_cast<size_t>(al);
  if (n == 0) n = 1;
  // aligned_alloc wants a multiple of the alignment.
  const size_t size = (n + align - 1) & ~(align - 1);
  for (bool fail = Fails(n);; fail = fail && Settings().and_later) {
    if (!fail) {
      if (void* p = std::aligned_alloc(align, size < n ? n : size)) return p;
    }
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

[[gnu::constructor]] void Load() { (void)Settings(); }

// Writes v in decimal so that it ends at `end`; returns its first byte.
char* PutNumber(char* end, uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return end;
}

// The process's VmPeak, in KiB; 0 if it can't be read.
uint64_t PeakAddressSpaceKiB() {
  char buf[8192];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t n = 0;
  for (ssize_t k; n < sizeof buf - 1 && (k = ::read(fd, buf + n, sizeof buf - 1 - n)) > 0;)
    n += static_cast<size_t>(k);
  ::close(fd);
  buf[n] = '\0';
  const char* p = std::strstr(buf, "VmPeak:");
  if (p == nullptr) return 0;
  p += 7;
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t kib = 0;
  return Number(&p, &kib) ? kib : 0;
}

[[gnu::destructor]] void Report() {
  const Config& c = Settings();
  if (!c.on || c.report == nullptr) return;
  const int fd = ::open(c.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[72];  // three numbers of up to 20 digits
  char* const end = line + sizeof line;
  end[-1] = '\n';
  char* p = PutNumber(end - 1, PeakAddressSpaceKiB());
  *--p = ' ';
  p = PutNumber(p, g_failed.load());
  *--p = ' ';
  p = PutNumber(p, g_requests.load());
  (void)!::write(fd, p, static_cast<size_t>(end - p));
  ::close(fd);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new(size_t n, std::align_val_t al) { return AllocateAligned(n, al); }
void* operator new[](size_t n, std::align_val_t al) { return AllocateAligned(n, al); }
void* operator new(size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(n, al);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(n, al);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
