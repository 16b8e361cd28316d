/*
 * Reads and writes an FQueueHeader in the Protocol Buffers wire format. ParseFromBytes walks the
 * bytes with a WireReader: a tag gives the field number and wire type, then the value is either
 * decoded as a varint or skipped. Serialize writes the same four fields through PutField in
 * ascending order. Skipped fields are not kept, so parsing and serializing again drops them.
 */
#include "vesk/vesk.pb.h"

#include <vector>

namespace vesk {

namespace {

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// A tag keeps the wire type in its low 3 bits, which leaves 29 bits of a 32-bit tag for the
// number.
constexpr uint64_t kMaxFieldNumber = (uint64_t{1} << 29) - 1;

// Reads the wire format from a byte range; every method fails (returns
// false) instead of reading past the end.
class WireReader {
 public:
  explicit WireReader(std::string_view data)
      : p_(reinterpret_cast<const uint8_t*>(data.data())), end_(p_ + data.size()) {}

  bool done() const { return p_ == end_; }

  // 1 to 10 bytes, least significant group first. Non-minimal forms are
  // accepted; a tenth byte may only carry the top bit of the value.
  bool Varint(uint64_t* v) {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (p_ == end_) return false;
      uint8_t b = *p_++;
      // Nine bytes fill bits 0 to 62, so the tenth has room for bit 63 alone; a larger byte would
      // overflow or ask for an eleventh.
      if (i == 9 && b > 1) return false;
      value |= uint64_t{b & 0x7Fu} << (7 * i);
      if ((b & 0x80) == 0) {
        *v = value;
        return true;
      }
    }
    return false;
  }

  bool Tag(uint32_t* field, uint32_t* wire_type) {
    uint64_t tag;
    if (!Varint(&tag)) return false;
    uint64_t number = tag >> 3;
    if (number == 0 || number > kMaxFieldNumber) return false;
    *field = static_cast<uint32_t>(number);
    *wire_type = static_cast<uint32_t>(tag & 7);
    return true;
  }

  bool Skip(uint64_t n) {
    // Comparing with the bytes left, before moving, keeps a huge length from carrying the pointer
    // past the end.
    if (static_cast<uint64_t>(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }

  // Skips the value of a field whose tag was just read. A group is skipped
  // up to its matching end-group tag, nested groups included.
  bool SkipValue(uint32_t field, uint32_t wire_type) {
    // Open groups are kept here rather than by recursion, so nesting uses no call stack. With none
    // open, the loop ends after one value.
    std::vector<uint32_t> groups;
    for (;;) {
      switch (wire_type) {
        case kVarint: {
          uint64_t ignored;
          if (!Varint(&ignored)) return false;
          break;
        }
        case kFixed64:
          if (!Skip(8)) return false;
          break;
        case kLengthDelimited: {
          uint64_t len;
          if (!Varint(&len) || !Skip(len)) return false;
          break;
        }
        case kStartGroup:
          groups.push_back(field);
          break;
        case kEndGroup:
          if (groups.empty() || groups.back() != field) return false;
          groups.pop_back();
          break;
        case kFixed32:
          if (!Skip(4)) return false;
          break;
        default:
          return false;
      }
      if (groups.empty()) return true;
      if (!Tag(&field, &wire_type)) return false;
    }
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Low 7 bits go first, with the high bit set on a byte that has a successor: 300 becomes 0xAC
// 0x02.
void PutVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void PutField(std::string* out, uint32_t field, uint64_t v) {
  if (v == 0) return;
  PutVarint(out, uint64_t{field} << 3 | kVarint);
  PutVarint(out, v);
}

}  // namespace

const Error& ErrInvalidWireFormat() {
  static const Error err = Error::New("proto: cannot parse invalid wire-format data");
  return err;
}

// The header is reset first, and a failure leaves the fields read before it in place; a repeated
// field keeps its last value.
Error FQueueHeader::ParseFromBytes(std::string_view data) {
  *this = FQueueHeader();
  WireReader r(data);
  while (!r.done()) {
    uint32_t field, wire_type;
    if (!r.Tag(&field, &wire_type)) return ErrInvalidWireFormat();
    const bool known = field == 1 || field == 10 || field == 20 || field == 21;
    if (!known || wire_type != kVarint) {
      if (!r.SkipValue(field, wire_type)) return ErrInvalidWireFormat();
      continue;
    }
    uint64_t v;
    if (!r.Varint(&v)) return ErrInvalidWireFormat();
    switch (field) {
      case 1:
        // Keeping the low 32 bits undoes the sign extension made by Serialize: -1 arrives as a
        // ten-byte varint and becomes -1 again.
        Version = static_cast<int32_t>(static_cast<uint32_t>(v));
        break;
      case 10:
        MaxCount = static_cast<uint32_t>(v);
        break;
      case 20:
        CreatedTime = static_cast<int64_t>(v);
        break;
      case 21:
        OutdateTime = static_cast<int64_t>(v);
        break;
    }
  }
  return Error();
}

std::string FQueueHeader::Serialize() const {
  std::string out;
  // int32 values are sign-extended to 64 bits on the wire.
  PutField(&out, 1, static_cast<uint64_t>(static_cast<int64_t>(Version)));
  PutField(&out, 10, MaxCount);
  PutField(&out, 20, static_cast<uint64_t>(CreatedTime));
  PutField(&out, 21, static_cast<uint64_t>(OutdateTime));
  return out;
}

}  // namespace vesk
