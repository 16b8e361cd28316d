#include "vesk/coding.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vesk {
namespace {

TEST(CodingTest, DecodesMostSignificantByteFirst) {
  // Every byte has its top bit set somewhere, so a sign extension or a byte
  // read as signed shows; the bytes after the width must not be read.
  const char bytes[] = "\x01\x02\x03\x04\x85\x86\x87\x88\xff";
  EXPECT_EQ(DecodeBigEndian32(bytes), 0x01020304u);
  EXPECT_EQ(DecodeBigEndian32(bytes + 4), 0x85868788u);
  EXPECT_EQ(DecodeBigEndian32(bytes + 5), 0x868788ffu);
  EXPECT_EQ(DecodeBigEndian64(bytes), uint64_t{0x0102030485868788});
  EXPECT_EQ(DecodeBigEndian64(bytes + 1), uint64_t{0x02030485868788ff});
}

TEST(CodingTest, Extremes) {
  EXPECT_EQ(DecodeBigEndian32("\0\0\0\0"), 0u);
  EXPECT_EQ(DecodeBigEndian32("\xff\xff\xff\xff"), UINT32_MAX);
  EXPECT_EQ(DecodeBigEndian32("\x80\0\0\0"), uint32_t{1} << 31);
  EXPECT_EQ(DecodeBigEndian64("\0\0\0\0\0\0\0\0"), 0u);
  EXPECT_EQ(DecodeBigEndian64("\xff\xff\xff\xff\xff\xff\xff\xff"), UINT64_MAX);
  EXPECT_EQ(DecodeBigEndian64("\x80\0\0\0\0\0\0\0"), uint64_t{1} << 63);
  EXPECT_EQ(DecodeBigEndian64("\0\0\0\0\0\0\0\x01"), 1u);
  // A signed reading is the caller's cast.
  EXPECT_EQ(static_cast<int32_t>(DecodeBigEndian32("\xff\xff\xff\xfe")), -2);
  EXPECT_EQ(static_cast<int64_t>(DecodeBigEndian64("\xff\xff\xff\xff\xff\xff\xff\xff")), -1);
}

}  // namespace
}  // namespace vesk
