// Document storage: parts, swapping to the swap file, and buffers over parts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "services/buffer/buffer.h"
#include "services/buffer/docparts.h"
#include "services/error/holders.h"
#include "services/trace/trace.h"
#include "services/trace/tracebuffer.h"
#include "services/trace/tracecontrol.h"
#include "tests/services/buffer/test_util.h"

namespace {

// This test process gets its own names for the trace's shared objects, so it never shares a
// trace buffer with another test run or a real one.
const bool kUniqueTraceNames = [] {
  std::string sfx = "B" + std::to_string(::getpid()) + "_" + std::to_string(std::rand() % 100000);
  ::setenv("KOV_TRACE_NAME_SUFFIX", sfx.c_str(), 1);
  return true;
}();

// A private temporary directory, removed with its files.
class TempDir : public KovTempDir {
public:
  TempDir() : KovTempDir("kovbuftest.") {}
  // The names of the files in it (those not starting with '.').
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const std::string &n : dirEntries(path()))
      if (n[0] != '.') out.push_back(n);
    return out;
  }
};

off_t sizeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(AdvancedByteArray, SwapsTheOldestSegmentAfterZero) {
  TempDir dir;
  QSXLocation loc(dir.path().c_str());
  const unsigned long size = 64;
  {
    QSXAdvancedByteArray a(3, size, &loc);
    unsigned long k[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      a.allocate(k[i]);
      EXPECT_EQ(k[i], static_cast<unsigned long>(i));
      std::memset(a.getSegmentAddress(k[i]), 'a' + i, size);
    }
    EXPECT_TRUE(dir.files().empty());
    a.allocate(k[3]); // the fourth: logical 1 goes to the file at byte 0
    EXPECT_EQ(k[3], 3u);
    ASSERT_EQ(dir.files().size(), 1u);
    EXPECT_EQ(dir.files()[0].compare(0, 6, "kovbuf"), 0);
    EXPECT_EQ(a.getSwapFileName(), dir.path() + dir.files()[0]);
    EXPECT_EQ(sizeOf(a.getSwapFileName()), static_cast<off_t>(size));
    EXPECT_EQ(a.getIndex().getIndexEntryAtPosition(1), -1);
    std::memset(a.getSegmentAddress(3), 'd', size);
    // Addressing 1 again reads it back and pushes out 2, at byte 64.
    unsigned char *one = a.getSegmentAddress(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one[0], 'b');
    EXPECT_EQ(one[size - 1], 'b');
    EXPECT_EQ(a.getIndex().getIndexEntryAtPosition(2), -1);
    EXPECT_EQ(sizeOf(a.getSwapFileName()), static_cast<off_t>(2 * size));
    EXPECT_EQ(a.getSegmentAddress(2)[0], 'c');
    EXPECT_EQ(a.getSegmentAddress(0)[0], 'a'); // segment 0 never leaves memory
    EXPECT_EQ(a.getSlotCount(), 3u);
  }
  EXPECT_TRUE(dir.files().empty()); // destroying the array removes the swap file
}

TEST(AdvancedByteArray, SwappingIsTracedUnderItsClass) {
  // Products 2 and 3, every event type, component and function.
  uint8_t mask[128];
  std::memset(mask, 0xFF, sizeof mask);
  std::memset(mask, 0, 32);
  trcSetBit(mask, 2);
  trcSetBit(mask, 3);
  ASSERT_EQ(0, trcOn(mask, -1, -1, -1, 0, 1, 32768,
                     TRC_FLAG_SHARED | TRC_FLAG_KEEPLAST | TRC_FLAG_NOCHECK, nullptr, nullptr,
                     524288));
  ASSERT_NE(0, QSXTrace::init());
  TempDir dir;
  {
    QSXLocation loc(dir.path().c_str());
    QSXAdvancedByteArray a(2, 16, &loc);
    unsigned long k[3] = {0, 0, 0};
    for (unsigned long &x : k) a.allocate(x); // the third swaps logical segment 1 out
    ASSERT_NE(a.getSegmentAddress(1), nullptr); // and addressing it swaps it in
  }
  QSXTrace::deinit();
  TrcHeader header;
  std::vector<uint8_t> area;
  ASSERT_EQ(0, trcReadRecordArea(&header, &area));
  QSXTrace::_init = 0;
  (void)trcOff();
  trcDetach();
  struct Want {
    const char *method;
    bool seen;
  } want[] = {{"swapOut", false}, {"swapIn", false}};
  for (const TrcRecordView &r : trcRecords(area)) {
    // The method-entry text: a function-data record of subtype 0 holding the method name.
    if (r.dataLength <= 20 || ((r.codeWord >> 16) & 0xFF) != TRC_FNC_DATA || r.data[16] != 0)
      continue;
    std::string method(reinterpret_cast<const char *>(r.data) + 20, r.dataLength - 20);
    for (Want &w : want) {
      if (method != w.method) continue;
      SCOPED_TRACE(w.method);
      w.seen = true;
      EXPECT_EQ((r.codeWord >> 8) & 0xFF, 6u); // common services
      EXPECT_EQ(r.codeWord & 0xFF, 8u);        // QSXAdvancedByteArray
    }
  }
  for (const Want &w : want) EXPECT_TRUE(w.seen) << w.method;
}

TEST(AdvancedByteArray, GrowsWithoutASwapDirectory) {
  QSXAdvancedByteArray a(2, 16, static_cast<const QSXLocation *>(nullptr));
  for (int i = 0; i < 5; ++i) {
    unsigned long k = 0;
    a.allocate(k);
    EXPECT_EQ(k, static_cast<unsigned long>(i));
  }
  EXPECT_EQ(a.getSlotCount(), 6u); // 2, then +2, +2
  EXPECT_TRUE(a.getSwapFileName().empty());
}

TEST(AdvancedByteArray, SwapFileFailures) {
  QSXAdvancedByteArray a(1, 16, "/nonexistent-kov-dir/");
  unsigned long k = 0;
  a.allocate(k); // segment 0
  unsigned long k2 = 0;
  // Only segment 0 is in memory: grows instead of swapping.
  a.allocate(k2);
  EXPECT_EQ(a.getSlotCount(), 2u);
  unsigned long k3 = 0;
  EXPECT_EQ(errorIdOf([&] { a.allocate(k3); }), 1007u); // the file cannot be created
}

TEST(DocParts, NewPartsAndDefaults) {
  QSXDocParts parts(32, 2, static_cast<const char *>(nullptr));
  EXPECT_EQ(parts.getPartCount(), 1u);
  QSXDocPart &p = parts.getDocPart(QSXBufferLength(0, 32));
  EXPECT_EQ(p.ccsid, 850);
  EXPECT_EQ(p.language, 6011);
  EXPECT_EQ(p.flag, 1);
  EXPECT_EQ(p.extra, 0u);
  EXPECT_EQ(p.end, 32u);
  EXPECT_EQ(parts.getSegmentSize(), 32u);
}

TEST(DocParts, PutOneByteAtAPartsEndContinuesInANewPart) {
  QSXDocParts parts(8, 2, static_cast<const char *>(nullptr));
  QSXBufferLength pos(0, 8);
  pos.offset = 8; // at the end of part 0
  parts.put(static_cast<unsigned char>('Z'), pos);
  EXPECT_EQ(parts.getPartCount(), 2u);
  EXPECT_EQ(pos.segment, 1u);
  EXPECT_EQ(pos.offset, 1u);
  EXPECT_EQ(parts.getDocPart(pos).number, 1u);
  EXPECT_EQ(parts.getAddress(QSXBufferLength(0, 8))[0], 0);
}

TEST(DocParts, EnsureAppendsThePartsTheBytesReach) {
  // Segment size 10, one part [0, 10): bytes that reach a part's end append
  // (offset + n) / end new parts, and `out` is the position moved by n.
  struct Case {
    const char *name;
    uint32_t offset;
    unsigned long n;
    unsigned long parts;  // part count afterwards
    uint32_t outPart, outOffset;
  } cases[] = {
      {"inside the part", 0, 5, 1, 0, 5},
      {"reaching the end exactly", 5, 5, 2, 1, 0},
      {"into the next part", 5, 14, 2, 1, 9},
      {"filling the next part exactly", 5, 15, 3, 2, 0},
      {"two and a half parts", 0, 25, 3, 2, 5},
      {"three whole parts", 0, 30, 4, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXDocParts parts(10, 8, static_cast<const char *>(nullptr));
    QSXBufferLength at(0, 10);
    at.offset = c.offset;
    QSXBufferLength out;
    parts.ensure(at, c.n, out);
    EXPECT_EQ(parts.getPartCount(), c.parts);
    EXPECT_EQ(out.segment, c.outPart);
    EXPECT_EQ(out.offset, c.outOffset);
  }
  // A put that fills the new parts exactly continues at the start of a fresh part (the part
  // at the position is cut there first, so the bytes go to parts 1 and 2).
  QSXDocParts parts(10, 8, static_cast<const char *>(nullptr));
  QSXBufferLength pos(0, 10);
  pos.offset = 5;
  std::string data(20, 'p');
  parts.put(reinterpret_cast<const unsigned char *>(data.data()), 20, pos);
  EXPECT_EQ(pos.segment, 3u);
  EXPECT_EQ(pos.offset, 0u);
  QSXBufferLength first(0, 10);
  first.segment = 1;
  EXPECT_EQ(parts.getLengthBetween(first, pos), 20u);
  unsigned char back[20];
  parts.get(back, 20, first);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 20), data);
}

TEST(DocParts, BufferRoundTripAcrossPartsAndSwapping) {
  TempDir dir;
  QSXLocation loc(dir.path().c_str());
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('A' + i % 23);
  {
    QSXBuffer b(new QSXDocParts(64, 3, &loc));
    EXPECT_EQ(b.getLength(), 0u);
    for (size_t at = 0; at < text.size(); at += 37)
      b.Put(text.data() + at, std::min<size_t>(37, text.size() - at));
    b.setEndToPosition();
    EXPECT_EQ(b.getLength(), 1000u);
    EXPECT_FALSE(dir.files().empty()); // more than three segments: swapping happened
    b.resetPosition();
    std::string back(1000, '\0');
    b.Get(&back[0], 1000);
    EXPECT_EQ(back, text);
    char c;
    EXPECT_EQ(errorIdOf([&] { b.Get(&c, 1); }), 116u);
    // Moving back across parts.
    QSXBufferLength p = b.get_position();
    b.get_storage()->getBufferLengthReset(p, 100);
    b.set_position(p);
    std::string tail(100, '\0');
    b.Get(&tail[0], 100);
    EXPECT_EQ(tail, text.substr(900));
  }
  EXPECT_TRUE(dir.files().empty());
}

TEST(DocParts, WritingAtTheRoundedEndKeepsTheText) {
  QSXBuffer b(new QSXDocParts(16, 4, static_cast<const char *>(nullptr)));
  // As in a byte stream, the end is rounded up to the end of the segment (here: behind the only
  // part); writing there keeps the part's bytes and continues behind them.
  b.Put("01234", 5);
  b.setPositionToEnd();
  EXPECT_EQ(b.get_position().segment, 1u);
  b.Put("XYZ", 3);
  b.setEndToPosition();
  b.resetPosition();
  EXPECT_EQ(b.getLength(), 19u);
  std::string back(19, '\0');
  b.Get(&back[0], 19);
  EXPECT_EQ(back, std::string("01234") + std::string(11, '\0') + "XYZ");
}

TEST(DocParts, ItemsInDocumentStorage) {
  QSXBuffer b(new QSXDocParts(16, 4, static_cast<const char *>(nullptr)));
  b.put(QSXDsItemHdr(0x22B, QSX_DS_START));
  b.put(QSXDsCharItem(0x11, QSX_DS_ATOMIC, "a longer text item", 18, 0));
  b.put(QSXDsItemHdr(0x22B, QSX_DS_END));
  b.setEndToPosition();
  b.resetPosition();
  QSXDsItemHdr h;
  b.get(h);
  QSXDsCharItem c(b);
  EXPECT_EQ(std::string(c.data, c.dataLength()), "a longer text item");
  b.get(h);
  EXPECT_EQ(h.type, QSX_DS_END);
  EXPECT_EQ(b.isAtEnd(), 1);
}

TEST(DocParts, ResetWalksWholePartsBackwards) {
  QSXDocParts parts(10, 4, static_cast<const char *>(nullptr));
  QSXBufferLength pos(0, 10);
  std::string data(25, 'x');
  parts.put(reinterpret_cast<const unsigned char *>(data.data()), 25, pos);
  EXPECT_EQ(parts.getLengthBetween(QSXBufferLength(0, 10), pos), 25u);
  QSXBufferLength back = pos;
  parts.getBufferLengthReset(back, 0);
  EXPECT_EQ(back, pos);
  parts.getBufferLengthReset(back, 1000); // passes the first part: its begin
  EXPECT_EQ(back.segment, 0u);
  EXPECT_EQ(back.offset, 0u);
  QSXBufferLength behind(0, 10);
  behind.segment = 99;
  parts.getBufferLength4Buffer(behind);
  EXPECT_EQ(behind.segment, parts.getPartCount());
}

TEST(DocParts, CallerBlock) {
  char *block = new char[12];
  std::memcpy(block, "hello, world", 12);
  QSXDocParts parts(block, 12);
  QSXBufferLength pos(0, 12);
  unsigned char out[12];
  parts.get(out, 12, pos);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 12), "hello, world");
  QSXBufferLength again(0, 12);
  EXPECT_EQ(errorIdOf([&] { parts.get(out, 13, again); }), 116u);
  // An empty block holds no byte to read.
  QSXDocParts empty(new char[1], 0);
  QSXBufferLength at(0, 0);
  EXPECT_EQ(errorIdOf([&] { empty.get(out, 1, at); }), 116u);
  EXPECT_EQ(empty.getAddress(at), nullptr);
}

} // namespace
