// The position-file reader on any file contents, with short and
// interrupted reads, a read fault or a failed size query, against the
// layout: the exact error text or the exact offset and count, and the file
// closed on every path.
//
// Input: byte 0 picks the faults (low 4 bits: read fault offset plus one,
// 0 for none; bit 4: the size query fails; bits 5-7: the read size, 0 for
// any, and bit 7 also interrupts every read once); the rest is the
// position file.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "testing/fault_fs.h"
#include "vesk/io/posfile.h"

namespace {

constexpr char kPath[] = "/q/c.pos";

uint64_t BigEndian(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  if (size < 1) return 0;
  const int64_t fault = (data[0] & 15) == 0 ? -1 : (data[0] & 15) - 1;
  const bool stat_fails = (data[0] & 16) != 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

  test::FaultFileSystem fs;
  fs.AddFile(kPath, std::string(file));
  test::FaultPlan& plan = fs.Plan(kPath);
  plan.read_fail_at = fault;
  plan.stat_errno = stat_fails ? EIO : 0;
  plan.max_read = data[0] >> 5;
  plan.eintr_per_read = data[0] >> 7;
  Position pos{.offset = 12345, .processed_events = 678};
  Error err = ReadPosFile(fs, kPath, &pos);
  FUZZ_CHECK(fs.stats().opens == 1);
  FUZZ_CHECK(fs.stats().open_files == 0);

  // Reads start no further than the end of the file, so a fault beyond it
  // is never met; a reader gets the bytes before the fault.
  const bool hit = fault >= 0 && static_cast<size_t>(fault) <= file.size();
  const size_t avail = hit ? static_cast<size_t>(fault) : file.size();
  const std::string eio = std::string("read ") + kPath + ": input/output error";
  // Reading n bytes from `at`: the error text, or empty when they are there.
  auto read = [&](size_t at, size_t n) -> std::string {
    if (at + n <= avail) return "";
    if (hit) return eio;
    return at >= file.size() ? "EOF" : "unexpected EOF";
  };
  std::string want;
  if (stat_fails) {
    want = std::string("failed to stat pos file: stat ") + kPath + ": input/output error";
  } else if (file.empty()) {
    FUZZ_CHECK(err.ok());
    FUZZ_CHECK(pos.offset == 0 && pos.processed_events == 0);
    return 0;
  } else if (std::string e = read(0, 8); !e.empty()) {
    want = "failed to read current offset: " + e;
  } else if (std::string e = read(8, 4); !e.empty()) {
    want = "failed to read processed events count: " + e;
  } else {
    FUZZ_CHECK(err.ok());
    FUZZ_CHECK(pos.offset == static_cast<int64_t>(BigEndian(file.substr(0, 8))));
    FUZZ_CHECK(pos.processed_events == BigEndian(file.substr(8, 4)));
    return 0;
  }
  FUZZ_CHECK_EQ(err.text(), want);
  return 0;
}
