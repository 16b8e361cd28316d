/*
 * Checks the wire format of FQueueHeader in both directions, using byte strings written out by
 * hand. Two tables drive the decoder: one pairs input with the field values it must give, the
 * other lists damaged input that must give the single decoding error. The remaining tests start
 * from a filled header, so they depend on Serialize(), and compare its output with exact bytes or
 * feed it back whole and cut short. The tests share no state beyond the small helpers at the top.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vesk/vesk.pb.h"

namespace vesk {
namespace {

// Builds the string byte by byte, so a 0x00 inside the data is kept; a string built from a plain
// literal would end there. Taking int lets values above 0x7F be listed without a narrowing error.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Rows fill this by position, so the member order matters: {0, 5, 0, 0} means a max_count of 5.
// The defaults make {} stand for a header of zeros.
struct Want {
  int32_t version = 0;
  uint32_t max_count = 0;
  int64_t created = 0;
  int64_t outdate = 0;
};

// A tag is the field number times 8 plus the wire type: 0x50 is field 10 as a varint, and A0 01 is
// 160, field 20. Varints put the low seven bits first, so E8 07 is 104 + 7 * 128 = 1000.
TEST(FQueueHeaderTest, Decodes) {
  const struct {
    const char* name;
    std::string data;
    Want want;
  } cases[] = {
      {"empty", "", {}},
      {"explicit zero", Bytes({0x08, 0x00}), {}},
      {"all fields",
       Bytes({0x08, 0x01, 0x50, 0xE8, 0x07, 0xA0, 0x01, 0x80, 0x81, 0xC8, 0xAC, 0x06, 0xA8, 0x01,
              0x80, 0xA4, 0xCD, 0xAC, 0x06}),
       {1, 1000, 1704067200, 1704153600}},
      {"overlong varint", Bytes({0x08, 0x81, 0x80, 0x00}), {1, 0, 0, 0}},
      {"overlong tag", Bytes({0x88, 0x80, 0x00, 0x05}), {5, 0, 0, 0}},
      {"version -1 in 10 bytes",
       Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       {-1, 0, 0, 0}},
      {"version -1 in 5 bytes", Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), {-1, 0, 0, 0}},
      {"maxCount 2^32+5 cut to 32 bits", Bytes({0x50, 0x85, 0x80, 0x80, 0x80, 0x10}), {0, 5, 0, 0}},
      {"negative time",
       Bytes({0xA0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       {0, 0, -1, 0}},
      {"largest time",
       Bytes({0xA8, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
       {0, 0, 0, INT64_MAX}},
      {"last value wins", Bytes({0x50, 0x05, 0x50, 0x07}), {0, 7, 0, 0}},
      {"explicit zero overrides", Bytes({0x50, 0x05, 0x50, 0x00}), {}},
      {"unknown varint", Bytes({0x10, 0x05, 0x08, 0x02}), {2, 0, 0, 0}},
      {"unknown fixed64", Bytes({0x11, 1, 2, 3, 4, 5, 6, 7, 8}), {}},
      {"unknown bytes", Bytes({0x12, 0x02, 0xAA, 0xBB, 0x08, 0x03}), {3, 0, 0, 0}},
      {"unknown fixed32", Bytes({0x15, 1, 2, 3, 4}), {}},
      {"group", Bytes({0x13, 0x08, 0x09, 0x14, 0x08, 0x04}), {4, 0, 0, 0}},
      {"nested groups", Bytes({0x13, 0x1B, 0x1C, 0x23, 0x24, 0x14}), {}},
      {"largest field number", Bytes({0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}), {}},
      {"known field, other wire type", Bytes({0x50, 0x09, 0x52, 0x01, 0x07}), {0, 9, 0, 0}},
      {"known field as fixed32", Bytes({0x0D, 1, 0, 0, 0}), {}},
      {"known field as group", Bytes({0x0B, 0x08, 0x07, 0x0C}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FQueueHeader h;
    // ASSERT ends the whole test at the first row that fails to parse, since the fields are then
    // unspecified and not worth comparing.
    ASSERT_TRUE(h.ParseFromBytes(c.data).ok());
    // The five-byte row holds 2^32 - 1, whose low 32 bits read as -1, the same result as the
    // ten-byte form.
    EXPECT_EQ(h.Version, c.want.version);
    EXPECT_EQ(h.MaxCount, c.want.max_count);
    EXPECT_EQ(h.CreatedTime, c.want.created);
    EXPECT_EQ(h.OutdateTime, c.want.outdate);
  }
}

// Limits behind some rows: 80 80 80 80 10 is 2^32, giving field number 2^29, one past the largest.
// A tenth varint byte has room only for bit 63, so 02 overflows. In 13 1C, group 2 is closed by
// the end tag of group 3.
TEST(FQueueHeaderTest, RejectsDamage) {
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"length 1", Bytes({0x08})},
      {"zero padding", Bytes({0x08, 0x01, 0x00})},
      {"field number 0", Bytes({0x00})},
      {"field number 0 with a type", Bytes({0x02, 0x00})},
      {"field number above the largest", Bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x00})},
      {"varint cut off", Bytes({0x08, 0x80})},
      {"tenth byte 02", Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})},
      {"eleven-byte varint",
       Bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"end group outside a group", Bytes({0x0C})},
      {"wire type 6", Bytes({0x0E, 0x00})},
      {"wire type 7", Bytes({0x0F, 0x00})},
      {"length past the end", Bytes({0x12, 0x05, 0x00})},
      {"fixed64 short", Bytes({0x11, 1, 2, 3, 4, 5, 6, 7})},
      {"fixed32 short", Bytes({0x15, 1, 2, 3})},
      {"group not closed", Bytes({0x13, 0x08, 0x01})},
      {"group closed by another number", Bytes({0x13, 0x1C})},
      {"nested group not closed", Bytes({0x13, 0x1B, 0x14})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FQueueHeader h;
    Error err = h.ParseFromBytes(c.data);
    EXPECT_EQ(err, ErrInvalidWireFormat());
  }
  EXPECT_EQ(ErrInvalidWireFormat().text(), "proto: cannot parse invalid wire-format data");
}

TEST(FQueueHeaderTest, EveryStrictPrefixOfAFieldFails) {
  FQueueHeader h;
  h.Version = -7;
  h.MaxCount = 1000;
  h.CreatedTime = -1;
  h.OutdateTime = INT64_MAX;
  // Sizes with tags: 1 + 10 for Version, 1 + 2 for MaxCount, 2 + 10 for CreatedTime and 2 + 9 for
  // OutdateTime, 37 bytes in all. The running sums give the boundaries below.
  const std::string full = h.Serialize();
  FQueueHeader back;
  ASSERT_TRUE(back.ParseFromBytes(full).ok());
  EXPECT_EQ(back.Version, -7);
  EXPECT_EQ(back.MaxCount, 1000u);
  EXPECT_EQ(back.CreatedTime, -1);
  EXPECT_EQ(back.OutdateTime, INT64_MAX);
  // Field boundaries: after 11, 14, 26 bytes. Cutting anywhere else fails.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    const bool boundary = n == 0 || n == 11 || n == 14 || n == 26;
    EXPECT_EQ(back.ParseFromBytes(full.substr(0, n)).ok(), boundary);
  }
}

TEST(FQueueHeaderTest, SerializesFieldsInOrderAndLeavesZerosOut) {
  EXPECT_EQ(FQueueHeader().Serialize(), "");
  FQueueHeader h;
  h.Version = 1;
  h.MaxCount = 1000;
  h.CreatedTime = 1704067200;
  h.OutdateTime = 1704153600;
  // The same bytes as the "all fields" row of the decoding test, so a format change must be made
  // in both places.
  EXPECT_EQ(h.Serialize(), Bytes({0x08, 0x01, 0x50, 0xE8, 0x07, 0xA0, 0x01, 0x80, 0x81, 0xC8, 0xAC,
                                  0x06, 0xA8, 0x01, 0x80, 0xA4, 0xCD, 0xAC, 0x06}));
  FQueueHeader count_only;
  count_only.MaxCount = 1000;
  EXPECT_EQ(count_only.Serialize(), Bytes({0x50, 0xE8, 0x07}));
  // A negative int32 is sign-extended: ten bytes of varint.
  FQueueHeader negative;
  // Nine FF bytes carry 63 bits and the final 01 carries bit 63.
  negative.Version = -1;
  EXPECT_EQ(negative.Serialize(),
            Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

}  // namespace
}  // namespace vesk
