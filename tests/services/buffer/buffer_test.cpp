// Buffers over in-memory storage: lengths, raw reads and writes, views, Append, the use count.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/buffer/buffer.h"
#include "services/buffer/bytestream.h"
#include "tests/services/buffer/test_util.h"

namespace {

// Writes known text into buffers with small segments and checks what the window between start,
// position and end then allows. Put moves the position and may grow the storage by whole segments,
// so reading back exactly the written bytes takes setEndToPosition first and then resetPosition.
// Views and copies share the source's storage through a use count. The text repeats a to z by
// index, so a read from a slightly wrong offset shows up as a mismatch.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(Buffer, NormalBufferGrowsBySegments) {
  QSXNormalBuffer b(100);
  EXPECT_EQ(b.getLength(), 100u);
  EXPECT_EQ(b.getCurrentLength(), 0u);
  EXPECT_EQ(b.isAtEnd(), 0);
  std::string data = pattern(150);
  // 150 bytes in segments of 100 stop at byte 50 of segment 1, while the end moves to (2,0)
  // because a whole segment was added.
  EXPECT_EQ(b.Put(data.data(), 150), 0u);
  EXPECT_EQ(b.get_position().segment, 1u);
  EXPECT_EQ(b.get_position().offset, 50u);
  EXPECT_EQ(b.get_end().segment, 2u);
  EXPECT_EQ(b.get_end().offset, 0u);
  EXPECT_EQ(b.get_storage()->getSegmentSize(), 100u);
  EXPECT_EQ(writtenBytes(b), data);
}

TEST(Buffer, GetStopsAtTheEnd) {
  QSXNormalBuffer b(16);
  std::string data = pattern(20);
  b.Put(data.data(), 20);
  // The 20 bytes reach (1,4), but two segments of 16 are held; without this the window would also
  // offer 12 bytes that were not written.
  b.setEndToPosition();
  b.resetPosition();
  char out[32];
  b.Get(out, 18);
  QSXBufferLength before = b.get_position();
  // Three bytes asked, two left: refused, position unchanged.
  EXPECT_EQ(errorIdOf([&] { b.Get(out, 3); }), 116u);
  EXPECT_EQ(b.get_position(), before);
  b.Get(out, 2);
  EXPECT_EQ(std::string(out, 2), data.substr(18));
  EXPECT_EQ(b.isAtEnd(), 1);
  EXPECT_EQ(b.getRemainingLength(), 0u);
}

TEST(Buffer, WindowEndBehindStorageIsStillSafe) {
  // A buffer whose end claims more than the storage holds never reads outside it.
  QSXBuffer src(new QSXBytestream(QSXBufferLength(0, 8)));
  src.Put("abcdef", 6);
  // The window claims 1000 bytes over a single segment of 8, so the refusal of 64 has to come from
  // what the storage holds.
  QSXBuffer view(src, src.get_start(), 1000);
  char out[64];
  EXPECT_EQ(errorIdOf([&] { view.Get(out, 64); }), 116u);
  EXPECT_EQ(view.getCurrentLength(), 0u);
}

TEST(Buffer, ViewsShareStorageAndOutliveTheSource) {
  std::string data = pattern(40);
  auto src = std::make_unique<QSXNormalBuffer>(16);
  src->Put(data.data(), 40);
  // The window covers bytes 10 to 14, so one more byte is refused at the end although the storage
  // holds more.
  QSXBuffer view(*src, 10UL, 5UL);
  EXPECT_EQ(src->get_storage()->getUseCount(), 2u);
  src.reset();
  EXPECT_EQ(view.get_storage()->getUseCount(), 1u);
  EXPECT_EQ(view.getLength(), 5u);
  char out[5];
  view.Get(out, 5);
  EXPECT_EQ(std::string(out, 5), data.substr(10, 5));
  EXPECT_EQ(errorIdOf([&] { view.Get(out, 1); }), 116u);
}

TEST(Buffer, ViewConstructors) {
  std::string data = pattern(30);
  QSXNormalBuffer src(8);
  src.Put(data.data(), 30);
  // Byte 9 in segments of 8 is (1,1); with no length given, the end is the source's.
  QSXBuffer fromN(src, 9UL);
  EXPECT_EQ(fromN.get_start(), QSXBufferLength(9, 8));
  EXPECT_EQ(fromN.get_end(), src.get_end());
  QSXBufferLength p(12, 8);
  QSXBuffer fromP(src, p);
  EXPECT_EQ(fromP.get_position(), p);
  QSXBuffer fromPLen(src, p, 4UL);
  EXPECT_EQ(fromPLen.getLength(), 4u);
  char out[4];
  fromPLen.Get(out, 4);
  EXPECT_EQ(std::string(out, 4), data.substr(12, 4));
  QSXBuffer copy(src);
  EXPECT_EQ(copy.get_position(), src.get_position());
  EXPECT_EQ(copy.get_depth(), 0u);
}

TEST(Buffer, AppendCopiesUpToTheOthersEnd) {
  std::string data = pattern(50);
  QSXNormalBuffer other(16);
  other.Put(data.data(), 50);
  other.setEndToPosition(); // end set back from (4,0) to (3,2)
  QSXBufferLength otherPos = other.get_position();
  QSXNormalBuffer b(16);
  b.Put("XY", 2);
  // Copying begins at the other's start, not at its position, which already stands behind all 50
  // bytes. With the end still at (4,0), 64 bytes would have been taken.
  b.Append(other);
  EXPECT_EQ(b.getCurrentLength(), 52u);
  EXPECT_EQ(writtenBytes(b), "XY" + data);
  EXPECT_EQ(other.get_position(), otherPos);
}

TEST(Buffer, GetCurrentSegmentWalksToTheEnd) {
  std::string data = pattern(25);
  QSXNormalBuffer b(10);
  b.Put(data.data(), 25);
  b.setEndToPosition();
  b.resetPosition();
  std::string seen;
  std::vector<unsigned long> pieces;
  // getCurrentSegment moves the position behind the piece it hands out, so the loop advances by
  // itself and stops at length 0.
  for (;;) {
    unsigned char *p = nullptr;
    unsigned long len = 0;
    b.getCurrentSegment(p, len);
    if (!len) break;
    seen.append(reinterpret_cast<char *>(p), len);
    pieces.push_back(len);
  }
  EXPECT_EQ(seen, data);
  EXPECT_EQ(pieces, (std::vector<unsigned long>{10, 10, 5}));
}

TEST(Buffer, BufferWithoutStorage) {
  QSXBuffer b(QSXBufferLength(30, 10), 10);
  EXPECT_EQ(b.getLength(), 30u);
  b.skip(12);
  EXPECT_EQ(b.getCurrentLength(), 12u);
  EXPECT_EQ(errorIdOf([&] { b.Put("x", 1); }), 116u);
  char c;
  EXPECT_EQ(errorIdOf([&] { b.Get(&c, 1); }), 116u);
  // Gives the buffer storage with the segment size 10 from its construction; the position still
  // stands at 12 and has to go back to the start.
  b.init();
  b.resetPosition();
  b.Put("hello", 5);
  EXPECT_EQ(b.get_storage()->getSegmentSize(), 10u);
}

TEST(StorageLink, CountsUsersAndRefusesToWrap) {
  auto *s = new QSXBytestream(QSXBufferLength(0));
  QSXStorageLink first(s);
  EXPECT_EQ(s->getUseCount(), 1u);
  {
    QSXStorageLink copy(first);
    copy = copy; // self-assignment keeps the handler
    EXPECT_EQ(s->getUseCount(), 2u);
  }
  EXPECT_EQ(s->getUseCount(), 1u);
  std::vector<QSXStorageLink> many;
  // A reallocation could copy the links and, holding old and new ones at once, push the count past
  // 65535 too early.
  many.reserve(65534);
  for (int i = 0; i < 65534; ++i) many.push_back(first);
  EXPECT_EQ(s->getUseCount(), 65535u);
  EXPECT_EQ(errorIdOf([&] { QSXStorageLink one_more(first); }), 1u);
  EXPECT_EQ(s->getUseCount(), 65535u);
  many.clear();
  EXPECT_EQ(s->getUseCount(), 1u);
}

} // namespace
