#ifndef VESK_FUZZ_CHECK_H_
#define VESK_FUZZ_CHECK_H_

// Property checks for the fuzz targets: a failed check prints what was
// expected and aborts, which the fuzzer reports as a crash.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vesk::fuzz {

// `s` with every byte outside printable ASCII as \xHH, for messages.
inline std::string Escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vesk::fuzz

#define FUZZ_CHECK(cond)                                            \
  do {                                                              \
    if (!(cond)) ::vesk::fuzz::Fail(__FILE__, __LINE__, #cond, ""); \
  } while (0)

// Compares two values that convert to std::string_view.
#define FUZZ_CHECK_EQ(a, b)                                                   \
  do {                                                                        \
    const std::string fuzz_a_(a), fuzz_b_(b);                                 \
    if (fuzz_a_ != fuzz_b_) {                                                 \
      ::vesk::fuzz::Fail(__FILE__, __LINE__, #a " == " #b,                    \
                         "  left:  " + ::vesk::fuzz::Escaped(fuzz_a_) +       \
                             "\n  right: " + ::vesk::fuzz::Escaped(fuzz_b_)); \
    }                                                                         \
  } while (0)

#endif  // VESK_FUZZ_CHECK_H_
