// The header decoder and the header-block checks on any bytes.
//
// The decoder is held against a second decoder written from the wire
// format here, and must give back what its own encoder writes; a header
// followed by another encoded header takes the later one's non-zero
// fields. Opening the bytes as a queue file, whole or in 1-byte
// interrupted reads, gives exactly the error the layout calls for, or the
// decoded header with the file at the first byte after the header block;
// the file is closed on every failure. The reader's clock is fixed, and is
// also set at either side of the decoded header's time limit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/frame_model.h"
#include "testing/fault_fs.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/vesk.pb.h"

namespace vesk::fuzz {
namespace {

constexpr char kPath[] = "/q/s.d.m.x.log";

bool RefVarint(std::string_view d, size_t* i, uint64_t* v) {
  *v = 0;
  for (int k = 0; k < 10; ++k) {
    if (*i >= d.size()) return false;
    const auto b = static_cast<unsigned char>(d[(*i)++]);
    if (k == 9 && b > 1) return false;
    *v |= uint64_t{b & 0x7Fu} << (7 * k);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Fields of any kind are walked in one loop, with the open groups on a
// stack; only varint fields outside every group set the header.
bool RefParse(std::string_view d, FQueueHeader* h) {
  *h = FQueueHeader();
  std::vector<uint64_t> groups;
  for (size_t i = 0; i < d.size();) {
    uint64_t tag, v;
    if (!RefVarint(d, &i, &tag)) return false;
    const uint64_t field = tag >> 3;
    if (field == 0 || field >= (uint64_t{1} << 29)) return false;
    switch (tag & 7) {
      case 0:
        if (!RefVarint(d, &i, &v)) return false;
        if (!groups.empty()) break;
        if (field == 1) h->Version = static_cast<int32_t>(v);
        if (field == 10) h->MaxCount = static_cast<uint32_t>(v);
        if (field == 20) h->CreatedTime = static_cast<int64_t>(v);
        if (field == 21) h->OutdateTime = static_cast<int64_t>(v);
        break;
      case 1:
        if (d.size() - i < 8) return false;
        i += 8;
        break;
      case 2:
        if (!RefVarint(d, &i, &v) || d.size() - i < v) return false;
        i += v;
        break;
      case 3:
        groups.push_back(field);
        break;
      case 4:
        if (groups.empty() || groups.back() != field) return false;
        groups.pop_back();
        break;
      case 5:
        if (d.size() - i < 4) return false;
        i += 4;
        break;
      default:
        return false;
    }
  }
  return groups.empty();
}

bool Same(const FQueueHeader& a, const FQueueHeader& b) {
  return a.Version == b.Version && a.MaxCount == b.MaxCount && a.CreatedTime == b.CreatedTime &&
         a.OutdateTime == b.OutdateTime;
}

constexpr int64_t kSecond = 1'000'000'000;
// The reader's clock, unless the header's time limit picks another:
// 2025-01-01T00:00:00Z.
constexpr int64_t kNow = int64_t{1735689600} * kSecond;

void CheckDecoder(std::string_view d) {
  FQueueHeader h, ref;
  const bool ok = h.ParseFromBytes(d).ok();
  FUZZ_CHECK(RefParse(d, &ref) == ok);
  if (!ok) {
    FUZZ_CHECK(h.ParseFromBytes(d) == ErrInvalidWireFormat());
    return;
  }
  FUZZ_CHECK(Same(h, ref));
  FQueueHeader back;
  FUZZ_CHECK(back.ParseFromBytes(h.Serialize()).ok());
  FUZZ_CHECK(Same(back, h));
  FQueueHeader later;
  later.Version = static_cast<int32_t>(d.size());
  later.CreatedTime = -1;
  FQueueHeader merged;
  FUZZ_CHECK(merged.ParseFromBytes(std::string(d) + later.Serialize()).ok());
  FQueueHeader want = h;
  if (later.Version != 0) want.Version = later.Version;
  want.CreatedTime = -1;
  FUZZ_CHECK(Same(merged, want));
}

// What opening `file` as a queue file must give: the error text, or empty
// for success with *header set.
std::string ExpectedOpen(std::string_view file, int64_t now, FQueueHeader* header) {
  const std::string from = std::string(" from file '") + kPath + "': ";
  if (file.size() < 4) {
    return "failed to read header size" + from + (file.empty() ? "EOF" : "unexpected EOF");
  }
  const auto n = static_cast<int32_t>(BigEndian32(file.data()));
  if (n < 1 || n > 32) return "invalid header size " + std::to_string(n);
  const size_t have = file.size() - 4;
  if (have < static_cast<size_t>(n)) {
    return "failed to read header (" + std::to_string(have) + "/" + std::to_string(n) + ")" + from +
           (have == 0 ? "EOF" : "unexpected EOF");
  }
  if (!RefParse(file.substr(4, static_cast<size_t>(n)), header)) {
    return "failed to unmarshal header" + from + "proto: cannot parse invalid wire-format data";
  }
  // The allowance ahead of the clock is one hour; maxCount is tested only
  // when the time passes.
  if (static_cast<__int128>(header->OutdateTime) * 1'000'000'000 >
      static_cast<__int128>(now) + __int128{3600} * 1'000'000'000) {
    return "invalid ttl";
  }
  if (header->MaxCount > 1000) return "invalid maxCount";
  return "";
}

void CheckOpen(std::string_view file, const test::FaultPlan& plan, int64_t now) {
  test::FaultFileSystem fs;
  fs.AddFile(kPath, std::string(file));
  fs.Plan(kPath) = plan;
  FQueue queue;
  FUZZ_CHECK(OpenFQueue(kPath, &queue).ok());
  std::unique_ptr<File> f;
  FQueueHeader got, want;
  Error err = queue.OpenRead(fs, now, &f, &got);
  const std::string expected = ExpectedOpen(file, now, &want);
  FUZZ_CHECK_EQ(err.text(), expected);
  if (err) {
    FUZZ_CHECK(f == nullptr);
    FUZZ_CHECK(fs.stats().open_files == 0);
    return;
  }
  FUZZ_CHECK(Same(got, want));
  int64_t pos = -1;
  FUZZ_CHECK(f->Seek(0, SEEK_CUR, &pos).ok());
  FUZZ_CHECK(pos == 4 + static_cast<int64_t>(BigEndian32(file.data())));
  FUZZ_CHECK(f->Close().ok());
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckDecoder(bytes);
  if (bytes.size() >= 4) CheckDecoder(bytes.substr(4, 32));
  CheckOpen(bytes, {}, kNow);
  CheckOpen(bytes, {.max_read = 1, .eintr_per_read = 1}, kNow);
  // For a header that decodes: the first clock reading that lets its
  // outdateTime pass, and the one before it, where that reading is a 64-bit
  // count of nanoseconds.
  vesk::FQueueHeader h;
  const std::string at_now = ExpectedOpen(bytes, kNow, &h);
  if (at_now.empty() || at_now == "invalid ttl" || at_now == "invalid maxCount") {
    const __int128 first = (static_cast<__int128>(h.OutdateTime) - 3600) * kSecond;
    if (first > INT64_MIN && first <= INT64_MAX) {
      CheckOpen(bytes, {}, static_cast<int64_t>(first));
      CheckOpen(bytes, {}, static_cast<int64_t>(first - 1));
    }
  }
  return 0;
}
