// Data-stream items: byte-exact encoding, decoding back, truncated and malformed input,
// structures, segment borders, the flat writer and a data-stream buffer's hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "services/buffer/buffer.h"
#include "services/buffer/bytestream.h"
#include "services/buffer/dsitem.h"
#include "tests/services/buffer/test_util.h"
#include "tests/support/testdsbuffer.h"

namespace {

// A buffer over an empty in-memory stream of the given segment size.
struct StreamBuffer : QSXBuffer {
  // The stream starts with an extent of zero bytes; only its segment size is set. Tests pass small
  // sizes to make items cross segment borders.
  explicit StreamBuffer(unsigned long size = 65535)
      : QSXBuffer(new QSXBytestream(QSXBufferLength(0, size))) {}
  // Makes the written bytes the readable window.
  void rewind() {
    // The end has to be set first: after resetPosition the position is the start, and the window
    // would become empty.
    setEndToPosition();
    resetPosition();
  }
};

// A buffer whose window holds exactly the given bytes.
struct InputBuffer : StreamBuffer {
  // Empty input skips Put, so start, position and end coincide and the first read is refused.
  InputBuffer(const std::string &bytes, unsigned long size = 65535) : StreamBuffer(size) {
    if (!bytes.empty()) Put(bytes.data(), bytes.size());
    rewind();
  }
};

// Turns hex text into bytes, two digits each, skipping spaces. The input is not checked: a
// character that is no hex digit gives a wrong value, and an odd last digit is dropped.
std::string fromHex(const char *hex) {
  std::string s;
  unsigned v = 0;
  int digits = 0;
  for (const char *p = hex; *p; ++p) {
    if (*p == ' ') continue;
    // OR with 0x20 turns capital letters into small ones, so both cases work. For C1, v becomes 12
    // and then 12 * 16 + 1 = 193.
    v = v * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10);
    if (++digits == 2) {
      s += static_cast<char>(v);
      v = 0;
      digits = 0;
    }
  }
  return s;
}

// An item is a two-byte length, a two-byte codepoint, one type byte and the data, with high bytes
// first. The length counts the five header bytes too, so a two-byte value gives 7 and a bare
// header 5.
TEST(DsItem, EncodesByteForByte) {
  struct Case {
    const char *name;
    std::function<void(QSXBuffer &)> write;
    const char *hex;
  } cases[] = {
      {"ushort", [](QSXBuffer &b) { b.put(QSXDsUShortItem(0x73, QSX_DS_ATOMIC, 1)); },
       "00 07 00 73 C1 00 01"},
      {"ulong", [](QSXBuffer &b) { b.put(QSXDsULongItem(0x80E, QSX_DS_ATOMIC, 258)); },
       "00 09 08 0E C1 00 00 01 02"},
      {"char", [](QSXBuffer &b) { b.put(QSXDsCharItem(0x1234, QSX_DS_ATOMIC, "ABC", 3, 0)); },
       "00 08 12 34 C1 41 42 43"},
      {"flag", [](QSXBuffer &b) { b.put(QSXDsItemHdr(0x55, QSX_DS_ATOMIC)); }, "00 05 00 55 C1"},
      {"structure",
       [](QSXBuffer &b) {
         b.put(QSXDsItemHdr(0x22B, QSX_DS_START));
         b.put(QSXDsUShortItem(0x73, QSX_DS_ATOMIC, 1));
         b.put(QSXDsItemHdr(0x22B, QSX_DS_END));
       },
       "00 05 02 2B E2 00 07 00 73 C1 00 01 00 05 02 2B C5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned long size : {65535UL, 3UL}) { // 3: every item crosses segment borders
      StreamBuffer b(size);
      c.write(b);
      EXPECT_EQ(hexOf(writtenBytes(b)), c.hex);
      // Every start in the table has its end, so no structure may be left open.
      EXPECT_EQ(b.get_depth(), 0u);
    }
  }
}

TEST(DsItem, FlatWritersMatchTheBuffer) {
  // The flat writers get no size, so the area has to be large enough beforehand; the longest item
  // here takes 9 bytes.
  char area[16];
  QSXDsUShortItem(0x73, QSX_DS_ATOMIC, 1).write(area);
  EXPECT_EQ(hexOf(area, 7), "00 07 00 73 C1 00 01");
  QSXDsULongItem(0x80E, QSX_DS_ATOMIC, 258).write(area);
  EXPECT_EQ(hexOf(area, 9), "00 09 08 0E C1 00 00 01 02");
  QSXDsCharItem(0x1234, QSX_DS_ATOMIC, "ABC", 3, 1).write(area);
  EXPECT_EQ(hexOf(area, 8), "00 08 12 34 C1 41 42 43");
  QSXDsItemHdr(0x22B, QSX_DS_START).write(area);
  EXPECT_EQ(hexOf(area, 5), "00 05 02 2B E2");
}

TEST(DsItem, DecodesBack) {
  // With segments of 4, even a bare five-byte header crosses a border, so each read has to gather
  // its bytes from more than one segment.
  StreamBuffer b(4);
  b.put(QSXDsItemHdr(0x22B, QSX_DS_START));
  b.put(QSXDsUShortItem(0x73, QSX_DS_ATOMIC, 0xBEEF));
  b.put(QSXDsULongItem(0x80E, QSX_DS_ATOMIC, 0xDEADBEEFUL));
  b.put(QSXDsCharItem(0x99, QSX_DS_ATOMIC, "hello world", 11, 0));
  b.put(QSXDsItemHdr(0x44, QSX_DS_ATOMIC));
  b.put(QSXDsItemHdr(0x22B, QSX_DS_END));
  b.rewind();

  QSXDsItemHdr h;
  EXPECT_EQ(static_cast<unsigned char>(b.peek(h)), QSX_DS_START);
  EXPECT_EQ(b.getCurrentLength(), 0u); // peek does not move
  b.get(h);
  EXPECT_EQ(h.codepoint, 0x22B);
  QSXDsUShortItem u(b);
  EXPECT_EQ(u.codepoint, 0x73);
  EXPECT_EQ(u.value, 0xBEEF);
  // Items can be read in two ways: built from the buffer, as above, or built empty and filled by
  // get.
  QSXDsULongItem l;
  b.get(l);
  EXPECT_EQ(l.value, 0xDEADBEEFu);
  QSXDsCharItem c(b);
  EXPECT_EQ(std::string(c.data, c.dataLength()), "hello world");
  EXPECT_EQ(c.borrowed, 0);
  b.get(h);
  // A length of 5 means a header without data, so the next read starts right at the following
  // item.
  EXPECT_EQ(h.length, 5);
  EXPECT_EQ(h.codepoint, 0x44);
  b.get(h);
  EXPECT_EQ(h.type, QSX_DS_END);
  EXPECT_EQ(b.isAtEnd(), 1);
}

TEST(DsItem, PeekAcrossASegmentBorder) {
  StreamBuffer b(16);
  // Leaves two bytes in the segment of 16, so the header's length field lies in one segment and
  // its codepoint and type in the next.
  b.Put(std::string(14, 'x').data(), 14);
  b.put(QSXDsUShortItem(0x1234, QSX_DS_ATOMIC, 7));
  b.rewind();
  b.skip(14);
  QSXBufferLength at = b.get_position();
  EXPECT_EQ(at.offset, 14u);
  QSXDsItemHdr h;
  EXPECT_EQ(static_cast<unsigned char>(b.peek(h)), QSX_DS_ATOMIC);
  EXPECT_EQ(h.length, 7);
  EXPECT_EQ(h.codepoint, 0x1234);
  EXPECT_EQ(b.get_position(), at);
}

TEST(DsItem, EveryTruncationFailsCleanly) {
  StreamBuffer w(8);
  w.put(QSXDsItemHdr(0x10, QSX_DS_START));
  w.put(QSXDsUShortItem(0x11, QSX_DS_ATOMIC, 3));
  w.put(QSXDsULongItem(0x12, QSX_DS_ATOMIC, 4));
  w.put(QSXDsCharItem(0x13, QSX_DS_ATOMIC, "data", 4, 0));
  w.put(QSXDsItemHdr(0x10, QSX_DS_END));
  const std::string full = writtenBytes(w);
  // Running sums of the item lengths 5, 7, 9, 9 and 5; a cut at one of these offsets splits no
  // item.
  const size_t itemEnds[] = {5, 12, 21, 30, 35};
  ASSERT_EQ(full.size(), 35u);
  ASSERT_EQ(qsxDsCheckStream(reinterpret_cast<const uint8_t *>(full.data()), full.size()), 0u);

  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string part = full.substr(0, cut);
    // An empty stream is well formed, so cut 0 is left out. Any other cut fails even between
    // items: at 12 the first two items are whole, but the structure they opened never ends.
    if (cut) {
      EXPECT_NE(qsxDsCheckStream(reinterpret_cast<const uint8_t *>(part.data()), part.size()), 0u);
    }
    // The buffer reader takes the whole items and refuses the cut one, position unchanged.
    InputBuffer b(part, 8);
    // Counts the items that lie completely before the cut. A cut at 20 gives 2, so two reads
    // succeed and the third, of the ulong, is refused.
    size_t whole = 0;
    while (whole < 5 && itemEnds[whole] <= cut) ++whole;
    QSXDsItemHdr h;
    QSXDsUShortItem u;
    QSXDsULongItem l;
    QSXDsCharItem c;
    // The order has to match the writes above, because the typed readers check the length they
    // find.
    std::function<void()> reads[] = {[&] { b.get(h); }, [&] { b.get(u); }, [&] { b.get(l); },
                                     [&] { b.get(c); }, [&] { b.get(h); }};
    for (size_t i = 0; i < whole; ++i) reads[i]();
    if (whole < 5) {
      QSXBufferLength at = b.get_position();
      EXPECT_EQ(errorIdOf(reads[whole]), 116u);
      EXPECT_EQ(b.get_position(), at);
    }
  }
}

TEST(DsItem, MalformedItemsAreRefused) {
  struct Case {
    const char *name;
    const char *hex;
    std::function<void(QSXBuffer &)> read;
  } cases[] = {
      {"length below the header", "00 04 00 01 C1 00 00", [](QSXBuffer &b) { QSXDsItemHdr h; b.get(h); }},
      {"length zero", "00 00 00 01 C1", [](QSXBuffer &b) { QSXDsItemHdr h; b.peek(h); }},
      {"length past the data", "00 0A 00 01 C1 41 42", [](QSXBuffer &b) { QSXDsCharItem c; b.get(c); }},
      {"ushort with length 5", "00 05 00 01 C1 00 07 00 02 C1 00 01",
       [](QSXBuffer &b) { QSXDsUShortItem u; b.get(u); }},
      {"ushort with length 9", "00 09 00 01 C1 00 00 00 01", [](QSXBuffer &b) { QSXDsUShortItem u; b.get(u); }},
      {"ulong with length 7", "00 07 00 01 C1 00 01", [](QSXBuffer &b) { QSXDsULongItem l; b.get(l); }},
      {"maximal length, few bytes", "FF FF 00 01 C1 00", [](QSXBuffer &b) { QSXDsCharItem c; b.get(c); }},
  };
  // The short ushort is followed by a valid item on purpose: a reader that ignored the length 5
  // would take that item's first bytes as the value. Segments of 4 send each of these reads across
  // a border.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = fromHex(c.hex);
    InputBuffer b(bytes, 4);
    EXPECT_EQ(errorIdOf([&] { c.read(b); }), 116u);
    // A refused item leaves the position at the start, so the caller can still look at it.
    EXPECT_EQ(b.getCurrentLength(), 0u);
  }
}

TEST(DsItem, CheckerFollowsStructures) {
  struct Case {
    const char *name;
    const char *hex;
    size_t bad; // 0: well formed, else offset + 1 of the bad item
  } cases[] = {
      {"empty", "", 0},
      {"nested two", "00 05 00 01 E2 00 05 00 02 E2 00 05 00 02 C5 00 05 00 01 C5", 0},
      {"end closes nothing", "00 05 00 01 C5", 1},
      {"end names another codepoint", "00 05 00 01 E2 00 05 00 02 C5", 6},
      {"start with data", "00 06 00 01 E2 00", 1},
      {"left open", "00 05 00 01 E2", 6},
      {"cut header", "00 05 00", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = fromHex(c.hex);
    // The result is an offset plus one, which keeps 0 free for a good stream. An end with the
    // wrong codepoint at offset 5 gives 6; a structure left open is reported at the end of the
    // data, which for five bytes is also 6.
    EXPECT_EQ(qsxDsCheckStream(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), c.bad);
  }
  // Nesting: 8 levels are fine, 9 are not.
  std::string deep;
  for (int i = 0; i < 9; ++i) deep += fromHex("00 05 00 01 E2");
  for (int i = 0; i < 9; ++i) deep += fromHex("00 05 00 01 C5");
  // Takes eight of the nine starts and the first eight ends, which begin at byte 45. All carry the
  // same codepoint, so any start pairs with any end.
  std::string eight = deep.substr(5, 8 * 5) + deep.substr(9 * 5, 8 * 5);
  EXPECT_EQ(qsxDsCheckStream(reinterpret_cast<const uint8_t *>(eight.data()), eight.size()), 0u);
  // The ninth start lies at offset 8 * 5 = 40, which is reported as 41.
  EXPECT_EQ(qsxDsCheckStream(reinterpret_cast<const uint8_t *>(deep.data()), deep.size()), 41u);
}

TEST(DsItem, WriterStackRefusesANinthLevelAndAStrayEnd) {
  StreamBuffer b;
  // No structure is open, so the end has nothing to close; it is refused before any byte is
  // written.
  EXPECT_EQ(errorIdOf([&] { b.put(QSXDsItemHdr(1, QSX_DS_END)); }), 116u);
  EXPECT_EQ(b.getCurrentLength(), 0u);
  for (int i = 0; i < 8; ++i) b.put(QSXDsItemHdr(static_cast<unsigned short>(i), QSX_DS_START));
  EXPECT_EQ(b.get_depth(), 8u);
  unsigned long before = b.getCurrentLength();
  EXPECT_EQ(errorIdOf([&] { b.put(QSXDsItemHdr(9, QSX_DS_START)); }), 116u);
  EXPECT_EQ(b.get_depth(), 8u);
  // The refused ninth start changes neither the depth nor the bytes, so the eight open structures
  // can still be closed properly.
  EXPECT_EQ(b.getCurrentLength(), before);
  // Closes from the innermost outwards, because the checker below wants each end to name the
  // codepoint opened last.
  for (int i = 7; i >= 0; --i) b.put(QSXDsItemHdr(static_cast<unsigned short>(i), QSX_DS_END));
  EXPECT_EQ(b.get_depth(), 0u);
  std::string bytes = writtenBytes(b);
  EXPECT_EQ(qsxDsCheckStream(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0u);
}

TEST(DsItem, CharItemDataArea) {
  StreamBuffer b;
  b.put(QSXDsCharItem(1, QSX_DS_ATOMIC, "abc", 3, 0));
  b.put(QSXDsCharItem(2, QSX_DS_ATOMIC, std::string(20, 'z').data(), 20, 0));
  b.rewind();
  QSXDsCharItem item(9, QSX_DS_ATOMIC, "0123456789", 10, 0);
  EXPECT_EQ(item.data[10], '\0'); // a copied item keeps a NUL behind its data
  char *area = item.data;
  b.get(item);
  EXPECT_EQ(item.data, area); // 3 bytes fit: the area is reused
  EXPECT_EQ(std::string(item.data, item.dataLength()), "abc");
  b.get(item);
  // 20 bytes do not fit in the area made for 10, so the item has to get a new one.
  EXPECT_NE(item.data, area);
  EXPECT_EQ(std::string(item.data, item.dataLength()), std::string(20, 'z'));

  // Borrowed bytes are never written by a read, and never freed.
  static const char constant[] = "constant text";
  // The last argument 1 marks the bytes as borrowed: the item points at the constant instead of
  // copying it.
  QSXDsCharItem borrowed(3, QSX_DS_ATOMIC, constant, 13, 1);
  b.resetPosition();
  b.get(borrowed);
  // The 3 bytes would fit over the 13 of the constant, but a borrowed area must not be reused, so
  // the read gives the item memory of its own and clears the mark.
  EXPECT_NE(borrowed.data, constant);
  EXPECT_EQ(borrowed.borrowed, 0);
  EXPECT_STREQ(constant, "constant text");

  // Copies are deep.
  QSXDsCharItem copy(item);
  EXPECT_NE(copy.data, item.data);
  // The assignment replaces the 20 bytes the copy held; its length now follows the three bytes
  // read last.
  copy = borrowed;
  EXPECT_EQ(std::string(copy.data, copy.dataLength()), "abc");

  // The two-byte length holds at most 65535, header included, which leaves 65530 bytes of data.
  // Only one byte really stands behind the pointer, so the refusal has to come before the data is
  // touched.
  EXPECT_EQ(errorIdOf([] { QSXDsCharItem big(1, QSX_DS_ATOMIC, "x", 65531, 1); }), 116u);
}

TEST(DsItem, PutLlidit) {
  char area[16];
  // A fill value makes any stray write visible in the check of the first byte.
  std::memset(area, 0x77, sizeof area);
  char *cursor = area;
  unsigned long room = 8;
  // The item needs 5 + 4 = 9 bytes and the room is 8. It returns 0 and leaves room, cursor and
  // area alone, so the caller can try again with more space.
  EXPECT_EQ(put_llidit(&room, &cursor, 0x10, QSX_DS_ATOMIC, 4, "WXYZ"), 0);
  EXPECT_EQ(cursor, area);
  EXPECT_EQ(room, 8u);
  EXPECT_EQ(static_cast<unsigned char>(area[0]), 0x77);
  room = 9;
  // Exactly enough room is accepted: the call returns 1, takes the 9 bytes off the room and moves
  // the cursor behind them, ready for the next item.
  EXPECT_EQ(put_llidit(&room, &cursor, 0x10, QSX_DS_ATOMIC, 4, "WXYZ"), 1);
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(cursor, area + 9);
  EXPECT_EQ(hexOf(area, 9), "00 09 00 10 C1 57 58 59 5A");
}

TEST(DsItem, DataStreamBufferHooks) {
  TestDsBuffer b(6);
  b.openItem(QSXDsItemHdr(0x2065, 0x41));
  // The data goes in raw after the header, so the item's length is not known when it is opened;
  // the finished bytes show 00 0F, which is 5 + 10.
  b.Put("0123456789", 10);
  b.closeItem();
  b.put(QSXDsUShortItem(0x73, QSX_DS_ATOMIC, 1));
  EXPECT_EQ(b.nesting, 0);
  EXPECT_EQ(b.denials, 1);
  EXPECT_EQ(b.sendChances, 1);
  // 15 bytes for the opened item and 7 for the ushort.
  EXPECT_EQ(b.curLength(), 22u);
  EXPECT_EQ(hexOf(writtenBytes(b)),
            "00 0F 20 65 41 30 31 32 33 34 35 36 37 38 39 00 07 00 73 C1 00 01");
  b.setEndToPosition();
  b.resetPosition();
  // The char reader accepts the item although its type is 0x41 and not QSX_DS_ATOMIC; it takes
  // everything behind the header as data.
  QSXDsCharItem c(b);
  EXPECT_EQ(std::string(c.data, c.dataLength()), "0123456789");
}

} // namespace
