#ifndef VESK_CMD_VESK_DUMP_ROBUSTNESS_TEST_UTIL_H_
#define VESK_CMD_VESK_DUMP_ROBUSTNESS_TEST_UTIL_H_

// Helpers shared by the robustness tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/run.h"
#include "vesk/file.h"

namespace vesk::dump::robust {

struct Result {
  int status;
  std::string out;
  std::string err;
};

// One in-process run of vesk-dump with `args` after the program name; the
// header report's times are in UTC unless `env` says otherwise.
inline Result RunOn(FileSystem& fs, std::vector<std::string> args, const Env& env = {.tz = "UTC"}) {
  Result r;
  StringSink out, err;
  args.insert(args.begin(), "vesk-dump");
  r.status = Run(args, env, out, err, fs);
  r.out = out.data();
  r.err = err.data();
  return r;
}

// Ways of delivering the same bytes that must not change what a run prints
// (see FaultPlan::max_read and FaultPlan::eintr_per_read).
struct Delivery {
  const char* name;
  size_t max_read;
  int eintr_per_read;
};
inline constexpr Delivery kDeliveries[] = {
    {"whole reads", 0, 0},
    {"1-byte reads", 1, 0},
    {"5-byte reads", 5, 0},
    {"interrupted reads", 0, 2},
    {"interrupted 3-byte reads", 3, 1},
};

}  // namespace vesk::dump::robust

#endif  // VESK_CMD_VESK_DUMP_ROBUSTNESS_TEST_UTIL_H_
