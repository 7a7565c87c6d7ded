// Reader support routines: look-aheads read the same bytes whatever the segment and block
// sizes, the end of the data is result 4, and a failed parse never keeps the reason "CD000".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "tests/formats/fmtinput.h"
#include "tests/formats/fmtreaders.h"

namespace {

// Byte i is letter i % 26, upper case for the first 26 bytes, lower case for the next 26, then
// upper case again: byte 7 is 'H', byte 30 is 'e'. The pattern repeats after 52 bytes, so in the
// short documents used here a cursor one place off shows a different letter.
std::string document(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26 + (i / 26) % 2 * 32);
  return s;
}

TEST(ReaderSupport, LookAheadReadsTheSameForEverySegmentSize) {
  const std::string doc = document(37);
  for (long k : {1L, 2L, 3L, 5L, 8L}) {
    // With k 5 the segment sizes are 1 to 6: at size 1 a look-ahead spans five segments, at size 6
    // some look-aheads lie within one.
    for (unsigned long seg = 1; seg <= static_cast<unsigned long>(k) + 1; ++seg) {
      for (unsigned long block : {0UL, 1UL, 4UL}) {
        SCOPED_TRACE("k " + std::to_string(k) + " segment " + std::to_string(seg) + " block " +
                     std::to_string(block));
        FmtBlockInput in(doc, seg, block);
        unsigned char *cursor = nullptr;
        // Skipping nothing and needing one byte puts the null cursor on the first byte. The calls
        // in the loop and the reads through the cursor depend on that.
        ASSERT_EQ(rdrSkipAndNeed(in, &cursor, 0, 1), 0);
        for (size_t off = 0; off < doc.size(); ++off) {
          int rc = rdrSkipAndNeed(in, &cursor, 0, k);
          // With k 5 and 37 bytes, offsets 0 to 32 have enough data and 33 to 36 give 4. A
          // look-ahead that falls short must leave the cursor on the byte at off, or the one-byte
          // skip below would start from the wrong place.
          if (off + k <= doc.size()) {
            ASSERT_EQ(rc, 0) << off;
            ASSERT_EQ(std::string(reinterpret_cast<char *>(cursor), k), doc.substr(off, k)) << off;
          } else {
            ASSERT_EQ(rc, 4) << off;
            ASSERT_EQ(*cursor, static_cast<unsigned char>(doc[off])) << off;
          }
          ASSERT_EQ(rdrSkip(in, &cursor, 1), off + 1 == doc.size() ? 4 : 0) << off;
          if (off + 1 < doc.size()) {
            ASSERT_EQ(*cursor, static_cast<unsigned char>(doc[off + 1]));
          }
        }
      }
    }
  }
}

TEST(ReaderSupport, SkipsAcrossSegmentsAndPastTheEnd) {
  const std::string doc = document(20);
  for (unsigned long seg : {1UL, 3UL, 20UL, 64UL}) {
    SCOPED_TRACE(seg);
    FmtBlockInput in(doc, seg, 2);
    unsigned char *cursor = nullptr;
    ASSERT_EQ(rdrSkipAndNeed(in, &cursor, 0, 1), 0);
    EXPECT_EQ(rdrSkip(in, &cursor, 7), 0);
    EXPECT_EQ(*cursor, 'H');
    // The skip is done before the look-ahead: three bytes on from H, byte 7, is K, byte 10, and
    // the next four bytes must then be readable in one piece although the segments may hold one
    // byte each.
    EXPECT_EQ(rdrSkipAndNeed(in, &cursor, 3, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cursor), 4), "KLMN");
    EXPECT_EQ(rdrSkipAndNeed(in, &cursor, 5, 6), 4); // 5 bytes left at P, 6 needed
    // The skip counts even though the look-ahead failed: the cursor has moved the five bytes from
    // K to P.
    EXPECT_EQ(*cursor, 'P');
    EXPECT_EQ(rdrSkip(in, &cursor, 4), 0);
    EXPECT_EQ(*cursor, 'T'); // the last byte
    EXPECT_EQ(rdrSkip(in, &cursor, 1), 4);
    EXPECT_EQ(in.getRemainingLength(), 0u);
    EXPECT_EQ(rdrSkipAndNeed(in, &cursor, 0, 1), 4);
    FmtBlockInput again(doc, seg, 3);
    cursor = nullptr;
    ASSERT_EQ(rdrSkipAndNeed(again, &cursor, 0, 1), 0);
    EXPECT_EQ(rdrSkip(again, &cursor, 100), 4); // beyond the data
    // Needing no bytes does not turn a skip past the end into a success.
    EXPECT_EQ(rdrSkipAndNeed(again, &cursor, 100, 0), 4);
  }
}

TEST(ReaderSupport, BufferReadsLoadBlocksOnDemand) {
  const std::string doc = document(30);
  FmtBlockInput in(doc, 4, 3);
  EXPECT_EQ(in.loads(), 0u);
  unsigned char b[40];
  EXPECT_EQ(in.getBytes(b, 10), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 10), doc.substr(0, 10));
  EXPECT_EQ(in.loads(), 4u); // blocks of 3 bytes: 12 loaded
  unsigned char c = 0;
  EXPECT_EQ(in.getByte(c), 0);
  EXPECT_EQ(c, static_cast<unsigned char>(doc[10]));
  // Eleven bytes have been read, so two back is position 9 and the next byte read is doc[9].
  EXPECT_EQ(in.stepBack(2), 0);
  EXPECT_EQ(in.getByte(c), 0);
  EXPECT_EQ(c, static_cast<unsigned char>(doc[9]));
  // A step back beyond the start is refused and moves nothing: Get below goes on from byte 10.
  EXPECT_EQ(in.stepBack(100), 4);
  char rest[30];
  in.Get(rest, 20); // Get loads too
  EXPECT_EQ(std::string(rest, 20), doc.substr(10, 20));
  EXPECT_EQ(in.getBytes(b, 5), 0u);
  EXPECT_EQ(in.getByte(c), 4);
}

// Reader entries with fixed outcomes.
int entryDone(QSXBuffer &, QSXParserBuffer &, unsigned char **, unsigned char **scratch, uint16_t,
              uint16_t, const char *name, int nameLength, char *) {
  EXPECT_EQ(**scratch, ' ');
  EXPECT_EQ(std::string(name, nameLength), "TEXT                ");
  return 0;
}
// Leaves the reason alone, so the one handed to rdrRunReader, "CD463", has to appear.
int entryEndOfData(QSXBuffer &, QSXParserBuffer &, unsigned char **, unsigned char **, uint16_t,
                   uint16_t, const char *, int, char *) {
  return 4;
}
int entryBroken(QSXBuffer &, QSXParserBuffer &, unsigned char **, unsigned char **, uint16_t,
                uint16_t, const char *, int, char *reason) {
  // Copies five characters without a closing zero, which is why the test compares exactly five.
  std::memcpy(reason, "CD601", 5);
  return 8;
}

TEST(ReaderSupport, ParseOperationSetsTheReason) {
  // Result 0 gives "CD099", result 4 without a reason gives the caller's "CD463", and a reason set
  // by the entry itself, "CD601", is kept.
  struct Case {
    QSXReaderEntry entry;
    int rc;
    const char *reason;
  } cases[] = {{entryDone, 0, "CD099"}, {entryEndOfData, 4, "CD463"}, {entryBroken, 8, "CD601"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    FmtBlockInput in("abc", 2, 1);
    QSXParserBuffer out(100, 1, nullptr);
    FmtParser parser(static_cast<QSXEnumLanguage>(6011), QSX_CCSID_SYSTEM, 0x1003);
    EXPECT_EQ(rdrRunReader(c.entry, in, out, parser, "CD463"), c.rc);
    EXPECT_EQ(std::string(parser.get_reason(), 5), c.reason);
    EXPECT_EQ(in.getCurrentLength(), 0u); // the parse starts where the input stood
  }
}

TEST(ReaderSupport, OutputRoutines) {
  QSXParserBuffer out(100, 1, nullptr);
  unsigned char cell = 'z';
  unsigned char *scratch = &cell;
  rdrPutChar(out, 'a');
  rdrPutScratch(out, &scratch);
  rdrPutNewline(out, &scratch);
  rdrPutFramed(out, reinterpret_cast<const unsigned char *>("mid"), 3, '1', '2', '3', '4');
  rdrPutProperty(out, reinterpret_cast<const unsigned char *>("IMAGE: x"), 8);
  rdrEndParagraph(out, 2511, 819);
  // The end is taken from the position reached by writing, so this comes before the position goes
  // back to the start for printing.
  out.setEndToPosition();
  out.resetPosition();
  EXPECT_EQ(fmtPrint(out), "0073=819 0074=2511 01B8=\"az\\x0A12mid34<*IMAGE: x*>\" section=1\n");
}

} // namespace
