// Position arithmetic in segmented storage.
#include <gtest/gtest.h>

#include "services/buffer/bufferlength.h"
#include "tests/services/buffer/test_util.h"

namespace {

// Checks that adding, subtracting and rounding positions carries and borrows between segment and
// offset. Each row holds a result computed while the table is built and the segment and offset
// expected of it; one loop compares them, with the row's name in the failure message. A second
// test covers the comparisons and the conversion to a byte number.
struct Case {
  const char *name;
  QSXBufferLength got;
  uint32_t segment, offset;
};

TEST(BufferLength, ArithmeticTable) {
  // With size 10, (2,3) is byte 23: adding 9 gives 32, or (3,2). In the large add, 65534 +
  // 4294967280 = 4295032814 = 65537 * 65535 + 65519; a 32-bit sum would wrap to 65518.
  const Case cases[] = {
      {"byte 65535 is segment 1", QSXBufferLength(65535UL), 1, 0},
      {"byte 65534 is segment 0", QSXBufferLength(65534UL), 0, 65534},
      {"size 10: (2,3) - 5", pos(2, 3, 10) - 5UL, 1, 8},
      {"size 10: (2,3) + 9", pos(2, 3, 10) + 9UL, 3, 2},
      {"size 10: 9 + (2,3)", 9UL + pos(2, 3, 10), 3, 2},
      {"size 10: 5 - (2,3) moves back", 5UL - pos(2, 3, 10), 1, 8},
      {"size 10: (1,5) - (0,7) borrows", pos(1, 5, 10) - pos(0, 7, 10), 0, 8},
      {"size 10: (1,5) + (0,7) carries", pos(1, 5, 10) + pos(0, 7, 10), 2, 2},
      {"size 10: (2,3) - 23 borrows 3 segments", pos(2, 3, 10) - 23UL, 0, 0},
      {"size 10: (0,3) - 3", pos(0, 3, 10) - 3UL, 0, 0},
      {"roundUp (3,0)", pos(3, 0, 10).roundUp(), 3, 0},
      {"roundUp (3,1)", pos(3, 1, 10).roundUp(), 4, 0},
      {"roundDown (3,7)", pos(3, 7, 10).roundDown(), 3, 0},
      {"large add carries in 64 bits", pos(0, 65534, 65535) + 0xFFFFFFF0UL, 65537, 65519},
      {"segment size 0 never divides", pos(0, 5, 0) + 7UL, 0, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.segment, c.segment);
    EXPECT_EQ(c.got.offset, c.offset);
  }
}

TEST(BufferLength, ComparisonsIgnoreSegmentSize) {
  // Only segment and offset count here, although the two positions stand for bytes 12 and 65537.
  EXPECT_TRUE(pos(1, 2, 10) == pos(1, 2, 65535));
  EXPECT_FALSE(pos(1, 2, 10) != pos(1, 2, 65535));
  EXPECT_TRUE(pos(1, 9, 10) < pos(2, 0, 10));
  EXPECT_TRUE(pos(2, 0, 10) > pos(1, 9, 10));
  EXPECT_TRUE(pos(1, 1, 10) <= pos(1, 1, 10));
  EXPECT_TRUE(pos(1, 1, 10) >= pos(1, 0, 10));
  EXPECT_FALSE(pos(1, 1, 10) < pos(1, 1, 10));
  EXPECT_EQ(pos(3, 4, 10).getByteNumber(), 34u);
}

} // namespace
