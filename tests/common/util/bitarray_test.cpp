// Tests of the bit array and its stream form.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/util/bitarray.h"

TEST(CoClBitArray, SizesAndZeroedBytes) {
  struct Case {
    unsigned count, bytes;
  } cases[] = {{0, 1}, {1, 1}, {7, 1}, {8, 2}, {9, 2}, {15, 2}, {16, 3}, {1000, 126}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    CoClBitArray a(c.count);
    EXPECT_EQ(c.bytes, a.getByteCount());
    for (unsigned i = 0; i < a.getByteCount(); ++i) EXPECT_EQ(0, a.getBytes()[i]);
  }
}

TEST(CoClBitArray, StreamFormRoundTripAndRefusals) {
  CoClBitArray a(12);
  a.setBit(0);
  a.setBit(11);
  std::ostringstream out;
  a.write(out);
  // Count 12 low byte first, then 12 / 8 + 1 = 2 bytes.
  EXPECT_EQ(std::string("\x0c\x00\x00\x00\x01\x08", 6), out.str());

  CoClBitArray b(12);
  std::istringstream in(out.str());
  b.read(in);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(1, b == a);
  EXPECT_TRUE(b.testBit(11));

  // A stream of another count is refused and the array stays as it was.
  CoClBitArray c(100);
  c.setBit(99);
  std::istringstream in2(out.str());
  c.read(in2);
  EXPECT_TRUE(in2.fail());
  EXPECT_EQ(100u, c.getCount());
  EXPECT_TRUE(c.testBit(99));

  // Every truncation fails cleanly and leaves the array unchanged.
  for (size_t n = 0; n < out.str().size(); ++n) {
    SCOPED_TRACE(n);
    CoClBitArray d(12);
    std::istringstream cut(out.str().substr(0, n));
    d.read(cut);
    EXPECT_TRUE(cut.fail());
    EXPECT_FALSE(d.testBit(0));
  }
}

TEST(CoClBitArray, CopyAssignAndCompare) {
  CoClBitArray a(20);
  a.setBit(5);
  CoClBitArray b(a);
  EXPECT_EQ(1, a == b);
  b.setBit(6);
  EXPECT_EQ(0, a == b);
  EXPECT_FALSE(a.testBit(6));  // the copy owns its bytes
  CoClBitArray c(3);
  EXPECT_EQ(0, c == a);  // different counts never compare equal
  EXPECT_EQ(0, a == c);
  c = a;
  EXPECT_EQ(20u, c.getCount());
  EXPECT_EQ(1, c == a);
  a.setBit(20);  // out of range: ignored
  EXPECT_FALSE(a.testBit(20));
}
