/*
 * Round trip of fixed-width integers in both byte orders through a string and CoByteReader, and
 * the reader's refusal to go past its end.
 */
#include "common/base/coding.h"

#include <gtest/gtest.h>

TEST(Coding, EncodesKnownValuesInBothByteOrders) {
  std::string s;
  put_u16le(s, 0x1234);
  put_u32le(s, 0xA1B2C3D4);
  put_u16be(s, 0x1234);
  put_u32be(s, 0xA1B2C3D4);
  EXPECT_EQ(s, std::string("\x34\x12\xD4\xC3\xB2\xA1\x12\x34\xA1\xB2\xC3\xD4", 12));

  CoByteReader r(s.data(), s.size());
  uint16_t a = 0, c = 0;
  uint32_t b = 0, d = 0;
  ASSERT_TRUE(r.get_u16le(a) && r.get_u32le(b) && r.get_u16be(c) && r.get_u32be(d));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0xA1B2C3D4u);
  EXPECT_EQ(c, 0x1234);
  EXPECT_EQ(d, 0xA1B2C3D4u);
  EXPECT_EQ(r.left(), 0u);
}

TEST(Coding, ReaderRefusesEveryTruncationAndStaysPut) {
  const uint8_t bytes[] = {1, 2, 3};
  CoByteReader r(bytes, sizeof bytes);
  uint32_t v = 7;
  // Four bytes wanted, three left: a refused read must change neither the output variable nor the
  // position.
  EXPECT_FALSE(r.get_u32le(v));
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(r.left(), 3u);
  EXPECT_FALSE(r.skip(4));
  uint16_t h = 0;
  EXPECT_TRUE(r.get_u16be(h));
  EXPECT_EQ(h, 0x0102);
  // One byte is left after the 2-byte read; this refusal must not consume it, since get_u8 takes
  // it next.
  EXPECT_FALSE(r.get_u16le(h));
  uint8_t last = 0;
  EXPECT_TRUE(r.get_u8(last));
  EXPECT_FALSE(r.get_u8(last));
}
