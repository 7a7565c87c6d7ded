// The in-memory byte stream: ensure, segments, copyAndReset, freeSegments, the segment table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/buffer/bytestream.h"
#include "tests/services/buffer/test_util.h"

namespace {

// Exercises the segmented in-memory stream and its segment table directly, without a buffer's
// window in front. Callers pass positions in; put and get move them on success, and a refused get
// leaves its position where it was. Writing grows the stream by whole segments, while reading
// stays within the extent and refuses freed segments. Small segment sizes make most of the
// transfers cross a border.
TEST(Bytestream, EnsureCases) {
  struct Case {
    const char *name;
    QSXBufferLength built;   // extent the stream is built with
    QSXBufferLength at;
    unsigned long n;
    QSXBufferLength out;     // reported end of the room
    QSXBufferLength extent;  // extent afterwards
  } cases[] = {
      {"fits in the first segment", pos(1, 0, 100), pos(0, 50, 100), 50, pos(1, 0, 100), pos(1, 0, 100)},
      {"one byte more adds a segment", pos(1, 0, 100), pos(0, 50, 100), 51, pos(2, 0, 100), pos(2, 0, 100)},
      {"partial segment grows in place", pos(0, 30, 100), pos(0, 0, 100), 40, pos(0, 40, 100), pos(1, 0, 100)},
      {"three segments at once", pos(1, 0, 100), pos(1, 0, 100), 250, pos(4, 0, 100), pos(4, 0, 100)},
      {"empty stream", pos(0, 0, 100), pos(0, 0, 100), 1, pos(1, 0, 100), pos(1, 0, 100)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXBytestream s(c.built);
    QSXBufferLength out;
    // The reported end and the extent can differ: 40 bytes from (0,0) over a partial segment of 30
    // report (0,40), while the extent becomes the full segment (1,0). 51 bytes at (0,50) would end
    // at byte 101, and both then read (2,0).
    s.ensure(c.at, c.n, out);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(s.getExtent(), c.extent);
    EXPECT_EQ(s.getSegmentSize(), 100u);
  }
}

TEST(Bytestream, PartialSegmentKeepsItsBytesWhenItGrows) {
  QSXBytestream s(pos(0, 30, 100));
  QSXBufferLength p = pos(0, 0, 100);
  std::string data(30, 'q');
  // Fills the partial segment exactly, so the growth below has 30 real bytes to preserve.
  s.put(reinterpret_cast<const unsigned char *>(data.data()), 30, p);
  QSXBufferLength out;
  s.ensure(pos(0, 0, 100), 40, out);
  unsigned char back[30];
  QSXBufferLength r = pos(0, 0, 100);
  s.get(back, 30, r);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 30), data);
}

TEST(Bytestream, GetSegmentAndAddress) {
  QSXBytestream s(pos(2, 0, 100));
  unsigned char *p = nullptr;
  unsigned long len = 0;
  // 80 bytes remain from offset 20 to the end of that segment; a position at or behind the extent
  // gives a null pointer and length 0 instead of an error.
  s.getSegment(p, len, pos(1, 20, 100));
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(len, 80u);
  s.getSegment(p, len, pos(2, 0, 100));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, 0u);
  s.getSegment(p, len, pos(40, 0, 100));
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(s.getAddress(pos(2, 0, 100)), nullptr);
  EXPECT_EQ(s.getAddress(pos(1, 5, 100)), s.getAddress(pos(1, 0, 100)) + 5);
}

TEST(Bytestream, ReadsNeverLeaveTheHeldBytes) {
  QSXBytestream s(pos(0, 30, 100));
  unsigned char buf[64];
  QSXBufferLength p = pos(0, 10, 100);
  // 10 + 21 is one byte more than the 30 held, so nothing is read; 20 bytes end exactly at the
  // extent and are allowed.
  EXPECT_EQ(errorIdOf([&] { s.get(buf, 21, p); }), 116u);
  EXPECT_EQ(p, pos(0, 10, 100));
  s.get(buf, 20, p);
  EXPECT_EQ(p, pos(0, 30, 100));
  // A position made with another segment size is measured in the stream's own.
  QSXBufferLength foreign(25, 65535);
  // Byte 25 plus 6 is 31, again one past the 30 bytes held.
  EXPECT_EQ(errorIdOf([&] { s.get(buf, 6, foreign); }), 116u);
}

TEST(Bytestream, CopyAndResetKeepsTheFirstSegment) {
  QSXBytestream s(pos(1, 0, 100));
  std::string data;
  for (int i = 0; i < 210; ++i) data += static_cast<char>(i);
  QSXBufferLength p = pos(0, 0, 100);
  s.put(reinterpret_cast<const unsigned char *>(data.data()), 210, p);
  EXPECT_EQ(s.getExtent(), pos(3, 0, 100));
  std::string flat(210, '\0');
  // The length is given as a position: (2,10) in segments of 100 is 210 bytes, so room for 209 is
  // one too few.
  QSXBufferLength len = pos(2, 10, 100);
  // Room too small: refused, nothing freed.
  EXPECT_EQ(errorIdOf([&] { s.copyAndReset(&flat[0], 209, len); }), 116u);
  EXPECT_EQ(s.getExtent(), pos(3, 0, 100));
  s.copyAndReset(&flat[0], 210, len);
  EXPECT_EQ(flat, data);
  EXPECT_EQ(s.getExtent(), pos(1, 0, 100));
  EXPECT_EQ(s.getByteArray().getSegmentAt(1), nullptr);
  EXPECT_NE(s.getByteArray().getSegmentAt(0), nullptr);
  // Filled again from the start.
  p = pos(0, 0, 100);
  // Only segment 0 is left, so these 150 bytes make the stream add a segment again.
  s.put(reinterpret_cast<const unsigned char *>(data.data()), 150, p);
  unsigned char back[150];
  QSXBufferLength r = pos(0, 0, 100);
  s.get(back, 150, r);
  EXPECT_EQ(std::memcmp(back, data.data(), 150), 0);
}

TEST(Bytestream, FreeSegmentsLeavesHolesThatAreRefused) {
  QSXBytestream s(pos(4, 0, 10));
  s.freeSegments(pos(0, 5, 10), pos(2, 0, 10)); // frees segment 1 only: from (1,0) to (2,5)
  EXPECT_NE(s.getByteArray().getSegmentAt(0), nullptr);
  EXPECT_EQ(s.getByteArray().getSegmentAt(1), nullptr);
  EXPECT_NE(s.getByteArray().getSegmentAt(2), nullptr);
  unsigned char buf[10];
  QSXBufferLength p = pos(1, 3, 10);
  EXPECT_EQ(errorIdOf([&] { s.get(buf, 2, p); }), 116u);
  // Two of the five bytes would still fit in segment 0, but the other three fall into the freed
  // segment, so the write is refused.
  QSXBufferLength w = pos(0, 8, 10);
  EXPECT_EQ(errorIdOf([&] { s.put(buf, 5, w); }), 116u);
}

TEST(Bytestream, CopyConstructorCopiesBytes) {
  QSXBytestream s(pos(1, 0, 10));
  QSXBufferLength p = pos(0, 0, 10);
  // 15 bytes reach into a second segment, so the copy has to carry over more than the first one.
  s.put(reinterpret_cast<const unsigned char *>("0123456789abcde"), 15, p);
  QSXBytestream copy(s);
  EXPECT_EQ(copy.getExtent(), s.getExtent());
  unsigned char back[15];
  QSXBufferLength r = pos(0, 0, 10);
  copy.get(back, 15, r);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 15), "0123456789abcde");
  // Different addresses show that the copy has memory of its own; changing one stream cannot
  // change the other.
  EXPECT_NE(copy.getAddress(pos(0, 0, 10)), s.getAddress(pos(0, 0, 10)));
}

TEST(ByteArray, EnlargeByAtLeastTen) {
  QSXByteArray a(3);
  // A request below ten is raised to ten, so 3 becomes 13; 25 is taken as it is and gives 38.
  a.enlarge(1);
  EXPECT_EQ(a.getCount(), 13u);
  a.enlarge(25);
  EXPECT_EQ(a.getCount(), 38u);
  // Index 40 lies behind the 38 entries, so inserting has to enlarge the table first.
  a.insertSegment(40, new unsigned char[4]());
  EXPECT_GE(a.getCount(), 41u);
  EXPECT_NE(a.getSegmentAt(40), nullptr);
}

TEST(Bytestream, AddSegmentChecksItsSize) {
  QSXBytestream s(pos(1, 0, 10));
  s.addSegment(new unsigned char[10](), 10);
  EXPECT_EQ(s.getExtent(), pos(2, 0, 10));
  // A segment shorter than 10 may only be the last one: the extent becomes (2,4), and adding
  // behind it would leave a gap in the byte numbering.
  s.addSegment(new unsigned char[4](), 4);
  EXPECT_EQ(s.getExtent(), pos(2, 4, 10));
  unsigned char *seg = new unsigned char[10]();
  EXPECT_EQ(errorIdOf([&] { s.addSegment(seg, 10); }), 116u); // behind a partial segment
  // A refused segment still belongs to the caller, unlike the two accepted ones above, which are
  // not freed here.
  delete[] seg;
}

} // namespace
