#ifndef VESK_TESTING_RUN_CAPTURE_H_
#define VESK_TESTING_RUN_CAPTURE_H_

// Whole runs of vesk-dump in-process, with everything they print captured.
// For programs that link the command's library, vesk_dump_core.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/run.h"
#include "vesk/file.h"

namespace vesk::test {

// What one run printed, and its exit status.
struct RunResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  // Both, in the order of their writes, each write after "[out]" or "[err]".
  std::string both;
};

namespace internal {

class CaptureSink final : public dump::Sink {
 public:
  CaptureSink(std::string* mine, std::string* both, std::string_view tag)
      : mine_(mine), both_(both), tag_(tag) {}
  Error Write(std::string_view data) override {
    mine_->append(data);
    both_->append(tag_).append(data);
    return Error();
  }

 private:
  std::string* mine_;
  std::string* both_;
  std::string_view tag_;
};

}  // namespace internal

// The clock of the in-process runs: 2025-01-01T00:00:00Z, a year after
// SampleHeader()'s outdateTime.
inline constexpr int64_t kRunNowUnixNanos = int64_t{1735689600} * 1'000'000'000;

// Runs vesk-dump with `args` after the program name, its files read
// through `fs`. The header report's times are in UTC, relative paths
// resolve against the process's working directory and the clock reads
// kRunNowUnixNanos unless `env` says otherwise.
inline RunResult RunCapture(std::vector<std::string> args, FileSystem& fs = OSFileSystem(),
                            const dump::Env& env = {.tz = "UTC",
                                                    .now_unix_nanos = kRunNowUnixNanos}) {
  RunResult r;
  internal::CaptureSink out(&r.out, &r.both, "[out]");
  internal::CaptureSink err(&r.err, &r.both, "[err]");
  args.insert(args.begin(), "vesk-dump");
  r.status = dump::Run(args, env, out, err, fs);
  return r;
}

}  // namespace vesk::test

#endif  // VESK_TESTING_RUN_CAPTURE_H_
