// Bit-string blocks: counting, enumeration, expansion from flags and from stored records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "services/buffer/bitstringbuffer.h"
#include "services/buffer/zebsyscb.h"

namespace {

QSXBitStringBuffer emptyBlock(int base) {
  QSXBitStringBuffer b;
  std::memset(&b, 0, sizeof b);
  b.base = base;
  return b;
}

TEST(BitStringBuffer, EnumerateAndCount) {
  QSXBitStringBuffer b = emptyBlock(4096);
  b.bits[0] = 0x81;
  std::vector<int> out(2048);
  ASSERT_EQ(b.enumerate(out.data()), 2);
  EXPECT_EQ(out[0], 4096);
  EXPECT_EQ(out[1], 4103);
  char bytes[] = {static_cast<char>(0xFF), 0x01, 0x00};
  EXPECT_EQ(QSXBitStringBuffer::countBits(bytes, 3), 9u);
  b.allSet = 1;
  EXPECT_EQ(b.enumerate(out.data()), 2048);
  EXPECT_EQ(out[2047], 4096 + 2047);
  b.allClear = 1;
  b.allSet = 0;
  EXPECT_EQ(b.enumerate(out.data()), 0);
  b.expand();
  EXPECT_EQ(b.allClear, 0);
  EXPECT_EQ(b.expanded, 1);
  EXPECT_EQ(b.bits[0], 0);
}

TEST(BitStringBuffer, ExpandFromStoredRecord) {
  Quolbshd r;
  std::memset(&r, 0, sizeof r);
  r.kind = 'x';
  r.count = 0;
  r.map[0] = 0xA5;
  QSXBitStringBuffer b = emptyBlock(4100);
  b.expand(&r);
  EXPECT_EQ(b.bits[0], 0xA5);
  EXPECT_EQ(b.base, 4096);
  EXPECT_EQ(b.expanded, 1);

  r.kind = '1';
  b = emptyBlock(0);
  b.expand(&r);
  EXPECT_EQ(b.bits[255], 0xFF);
}

TEST(BitStringBuffer, StoredCountNeverRunsPastTheMap) {
  Quolbshd r;
  std::memset(&r, 0x5A, sizeof r);
  r.kind = 'p';
  r.count = 255; // 256 map bytes, placed from byte 250: only 6 fit
  QSXBitStringBuffer b = emptyBlock(2000);
  b.refCount = 77;
  b.expand(&r);
  EXPECT_EQ(b.bits[250], 0x5A);
  EXPECT_EQ(b.bits[255], 0x5A);
  EXPECT_EQ(b.bits[249], 0);
  EXPECT_EQ(b.refCount, 77); // the fields behind the map are untouched
  // A negative base selects a byte before the map: those bytes are dropped.
  b = emptyBlock(-16);
  r.count = 3;
  b.expand(&r);
  EXPECT_EQ(b.bits[0], 0x5A); // map bytes 2 and 3 land on bytes 0 and 1
  EXPECT_EQ(b.bits[1], 0x5A);
  EXPECT_EQ(b.bits[2], 0);
  EXPECT_EQ(b.base, 0);
}

} // namespace
