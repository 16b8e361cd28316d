#include "vesk/cmd/vesk-dump/tz/tzfile.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk/cmd/vesk-dump/tz/tzrule.h"
#include "vesk/coding.h"

namespace vesk::dump {

namespace {

struct LocalTimeType {
  int32_t utoff = 0;
  bool isdst = false;
};

class TzFileZone final : public TimeZone {
 public:
  TzFileZone(std::vector<int64_t> times, std::vector<uint8_t> type_of,
             std::vector<LocalTimeType> types, std::optional<TzRule> rule)
      : times_(std::move(times)),
        type_of_(std::move(type_of)),
        types_(std::move(types)),
        rule_(std::move(rule)) {
    default_type_ = 0;
    if (std::find(type_of_.begin(), type_of_.end(), 0) != type_of_.end()) {
      for (size_t i = 0; i < types_.size(); ++i) {
        if (!types_[i].isdst) {
          default_type_ = i;
          break;
        }
      }
    }
  }

  int64_t OffsetAt(int64_t unix_seconds) const override {
    if (times_.empty() || unix_seconds >= times_.back()) {
      if (rule_) return rule_->OffsetAt(unix_seconds);
      if (times_.empty()) return types_[default_type_].utoff;
      return types_[type_of_.back()].utoff;
    }
    auto it = std::upper_bound(times_.begin(), times_.end(), unix_seconds);
    if (it == times_.begin()) return types_[default_type_].utoff;
    return types_[type_of_[it - times_.begin() - 1]].utoff;
  }

 private:
  std::vector<int64_t> times_;    // transition instants, strictly ascending
  std::vector<uint8_t> type_of_;  // the type in force from each transition on
  std::vector<LocalTimeType> types_;
  std::optional<TzRule> rule_;  // for the instants after the last transition
  size_t default_type_;         // for the instants before the first transition
};

// Big-endian reads from the file's bytes. Skip checks the bounds; callers
// check remaining() before the fixed-size reads.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  size_t remaining() const { return data_.size() - pos_; }
  std::string_view Rest() const { return data_.substr(pos_); }

  bool Skip(uint64_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  uint8_t U8() { return static_cast<uint8_t>(data_[pos_++]); }
  uint32_t U32() {
    const uint32_t v = DecodeBigEndian32(data_.data() + pos_);
    pos_ += 4;
    return v;
  }
  uint64_t U64() {
    const uint64_t v = DecodeBigEndian64(data_.data() + pos_);
    pos_ += 8;
    return v;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

struct Header {
  uint8_t version = 0;
  uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;

  // Bytes of the data block that follows, with `time_size`-byte times.
  uint64_t BlockSize(uint64_t time_size) const {
    return timecnt * time_size + timecnt + typecnt * uint64_t{6} + charcnt +
           leapcnt * (time_size + 4) + isstdcnt + isutcnt;
  }
};

constexpr size_t kHeaderSize = 44;

bool ReadHeader(ByteReader& r, Header& h) {
  if (r.remaining() < kHeaderSize || r.Rest().substr(0, 4) != "TZif") return false;
  r.Skip(4);
  h.version = r.U8();
  r.Skip(15);
  h.isutcnt = r.U32();
  h.isstdcnt = r.U32();
  h.leapcnt = r.U32();
  h.timecnt = r.U32();
  h.typecnt = r.U32();
  h.charcnt = r.U32();
  return true;
}

// Whether the counts of the header whose data block is used agree.
bool CountsValid(const Header& h) {
  // Type indices are single bytes, so at most 256 types can be named.
  return h.typecnt >= 1 && h.typecnt <= 256 && h.charcnt >= 1 &&
         (h.isutcnt == 0 || h.isutcnt == h.typecnt) && (h.isstdcnt == 0 || h.isstdcnt == h.typecnt);
}

std::unique_ptr<TimeZone> ReadBlock(ByteReader& r, const Header& h, int time_size,
                                    std::optional<TzRule> rule) {
  if (!CountsValid(h) || h.BlockSize(time_size) > r.remaining()) return nullptr;
  std::vector<int64_t> times(h.timecnt);
  for (auto& t : times) {
    t = time_size == 8 ? static_cast<int64_t>(r.U64())
                       : static_cast<int64_t>(static_cast<int32_t>(r.U32()));
  }
  for (size_t i = 1; i < times.size(); ++i) {
    if (times[i] <= times[i - 1]) return nullptr;
  }
  std::vector<uint8_t> type_of(h.timecnt);
  for (auto& i : type_of) {
    i = r.U8();
    if (i >= h.typecnt) return nullptr;
  }
  std::vector<LocalTimeType> types(h.typecnt);
  for (auto& t : types) {
    t.utoff = static_cast<int32_t>(r.U32());
    const uint8_t isdst = r.U8();
    const uint8_t desigidx = r.U8();
    if (t.utoff == INT32_MIN || isdst > 1 || desigidx >= h.charcnt) return nullptr;
    t.isdst = isdst == 1;
  }
  // The abbreviations, the leap-second records (not applied) and the
  // standard/wall and UT/local indicators do not change any offset.
  r.Skip(h.charcnt + h.leapcnt * (time_size + uint64_t{4}) + h.isstdcnt + h.isutcnt);
  return std::make_unique<TzFileZone>(std::move(times), std::move(type_of), std::move(types),
                                      std::move(rule));
}

// The rule between the two newlines that end a version 2+ file, if any.
std::optional<TzRule> ReadFooter(std::string_view rest) {
  if (rest.empty() || rest[0] != '\n') return std::nullopt;
  const size_t end = rest.find('\n', 1);
  if (end == std::string_view::npos) return std::nullopt;
  return TzRule::Parse(rest.substr(1, end - 1));
}

}  // namespace

std::unique_ptr<TimeZone> ParseTzFile(std::string_view data) {
  ByteReader r(data);
  Header h;
  if (!ReadHeader(r, h)) return nullptr;
  if (h.version == 0) return ReadBlock(r, h, 4, std::nullopt);

  // Version 2 and later repeat the data with 64-bit times after the 32-bit
  // block, then add the footer; the 32-bit block is only skipped.
  Header h2;
  if (!r.Skip(h.BlockSize(4)) || !ReadHeader(r, h2)) return nullptr;
  ByteReader footer(r.Rest());
  footer.Skip(h2.BlockSize(8));
  return ReadBlock(r, h2, 8, ReadFooter(footer.Rest()));
}

std::unique_ptr<TimeZone> ReadTzFile(FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> file;
  if (fs.OpenNoWait(path, &file)) return nullptr;
  // A regular file too long is refused without reading it; devices and pipes
  // are read up to the limit.
  FileInfo info;
  if (file->Stat(&info) || (info.regular && info.size > int64_t{kMaxTzFileSize})) return nullptr;
  std::string data;
  char buf[16384];
  for (;;) {
    size_t got = 0;
    Error err = file->Read(buf, sizeof buf, &got);
    if (err == ErrEOF()) break;
    if (err) return nullptr;
    data.append(buf, got);
    if (data.size() > kMaxTzFileSize) return nullptr;
  }
  return ParseTzFile(data);
}

}  // namespace vesk::dump
