// The data-storage access frame and the B-tree index files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "engine/kernel/btidx.h"
#include "engine/kernel/dsframe.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/tabletest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"

namespace {

// Update access to copy 1 alone.
class Tables : public KernelTableTest {
protected:
  // Nothing is primary here (first letter '0'), and update copy 1 is what the tags with U resolve
  // to.
  Tables() : KernelTableTest('A', '0', '1') {}
  // The return code starts at 0xEE, so a call that leaves it unset cannot pass for a success with
  // 0.
  uint8_t open(const char *tag, char mode) {
    uint8_t r = 0xEE;
    qsxdsa01_open_table(&cb, tag, &r, mode);
    return r;
  }
  uint8_t closeAll() {
    uint8_t r = 0xEE;
    qsxdsa03_close_table(&cb, &r);
    return r;
  }
  std::string file(const char *name) { return readFileBytes(dirs.dir.file(name)); }
  // The table control is looked up by tag on each call, so a test can switch tables freely and
  // still sees the state the last open left.
  int32_t request(const char *tag, int32_t type, const uint8_t *key, const uint8_t *data, void *out) {
    return qsxdsa_request(&cb, qsxdsa_table(&cb, tag), type, key, data, out);
  }
};

// A DEX record whose 130-byte leading key is the number k, big-endian at its end.
std::vector<uint8_t> dexRecord(uint32_t k) {
  // Big-endian makes byte order equal number order: 15 ends in 00 00 00 0F and 16 in 00 00 00 10,
  // so ascending k gives the ascending keys an append needs.
  std::vector<uint8_t> r(61440, 0);
  store_u32be(r.data() + 126, k);
  return r;
}

// A DEX index entry is its 130-byte key and 8 more bytes. With the 20-byte page header, 14 entries
// end at 1952 of 2048 and a fifteenth would end at 2090, so key 15 forces the split.
TEST_F(Tables, AppendsSplitIntoANewRootAndPageZeroGetsItAtClose) {
  ASSERT_EQ(open("ADEX", 'C'), 0);
  for (uint32_t k = 1; k <= 15; ++k) {
    std::vector<uint8_t> r = dexRecord(k);
    ASSERT_EQ(request("ADEX", QSX_BT_WRITE_INDEX, nullptr, r.data(), nullptr), 0) << k;
  }
  // The file is read while the table is still open, so the pages of the split must have been
  // written by the request itself and not by the close.
  std::string idx = file("kovdexp1.idx");
  ASSERT_EQ(idx.size(), 3u * 2048);
  const uint8_t *p0 = reinterpret_cast<const uint8_t *>(idx.data());
  const uint8_t *root = p0 + 2048, *leaf = p0 + 4096;
  EXPECT_EQ(load_u16le(p0 + 16), 14);                        // page 0 full
  EXPECT_EQ(static_cast<int32_t>(load_u32le(p0 + 12)), 2048); // its parent is the new root
  EXPECT_EQ(load_u16le(root + 16), 1);                        // the root holds key 15
  EXPECT_EQ(load_u32be(root + 20 + 126), 15u);
  EXPECT_EQ(static_cast<int32_t>(load_u32le(root + 8)), 0);   // leftmost child: page 0
  EXPECT_EQ(static_cast<int32_t>(load_u32le(root + 20 + 130 + 4)), 4096);
  // The new leaf starts empty because key 15 moved up into the root; key 16 below becomes its
  // first entry.
  EXPECT_EQ(load_u16le(leaf + 16), 0);
  EXPECT_EQ(static_cast<int32_t>(load_u32le(leaf + 12)), 2048);
  std::vector<uint8_t> r16 = dexRecord(16);
  ASSERT_EQ(request("ADEX", QSX_BT_WRITE_INDEX, nullptr, r16.data(), nullptr), 0);
  idx = file("kovdexp1.idx");
  EXPECT_EQ(load_u16le(reinterpret_cast<const uint8_t *>(idx.data()) + 4096 + 16), 1);
  EXPECT_EQ(closeAll(), 0);
  // The close puts the root's offset, 2048, in the first four bytes of page 0. The next two hold
  // 14, the entries a page has room for: (2048 - 20) / 138, rounded down.
  EXPECT_EQ(hexOf(file("kovdexp1.idx").substr(0, 6)), "00 08 00 00 0E 00");

  // Reopened for reading: every key is found, misses give the next greater key or 100.
  ASSERT_EQ(open("ADEX", 'R'), 0);
  std::vector<uint8_t> buf(61440);
  for (uint32_t k = 1; k <= 16; ++k) {
    std::vector<uint8_t> key = dexRecord(k);
    ASSERT_EQ(request("ADEX", QSX_BT_READ_KEY, key.data(), nullptr, buf.data()), 0);
    EXPECT_EQ(load_u32be(buf.data() + 126), k);
  }
  std::vector<uint8_t> above = dexRecord(17);
  // No key is equal or greater, so the answer is the not-found code and not the last record.
  EXPECT_EQ(request("ADEX", QSX_BT_READ_KEY, above.data(), nullptr, buf.data()), QSX_BT_NONE);
  std::vector<uint8_t> between = dexRecord(0); // below every key: the first
  ASSERT_EQ(request("ADEX", QSX_BT_READ_KEY, between.data(), nullptr, buf.data()), 0);
  EXPECT_EQ(load_u32be(buf.data() + 126), 1u);
}

TEST_F(Tables, AnIndexOpenedForReadingReadsEachPageOnce) {
  ASSERT_EQ(open("ADEX", 'C'), 0);
  for (uint32_t k = 1; k <= 16; ++k) {
    std::vector<uint8_t> r = dexRecord(k);
    ASSERT_EQ(request("ADEX", QSX_BT_WRITE_INDEX, nullptr, r.data(), nullptr), 0) << k;
  }
  ASSERT_EQ(closeAll(), 0);
  ASSERT_EQ(file("kovdexp1.idx").size(), 3u * 2048); // page 0, the root, a leaf
  // Counting starts after the create run is closed and takes in reads of 2048 bytes, the index
  // page size; the 61440-byte data records do not match it.
  KovReadsOfSize pageReads(2048);
  ASSERT_EQ(open("ADEX", 'R'), 0);
  std::vector<uint8_t> buf(61440);
  for (int round = 0; round < 3; ++round) {
    for (uint32_t k = 0; k <= 17; ++k) {
      SCOPED_TRACE(k);
      std::vector<uint8_t> key = dexRecord(k);
      int32_t rc = request("ADEX", QSX_BT_READ_KEY, key.data(), nullptr, buf.data());
      // Key 17 lies past the end and key 0 before the start, so the rounds also cover a miss and a
      // search that lands on the next greater key.
      if (k == 17) {
        EXPECT_EQ(rc, QSX_BT_NONE);
        continue;
      }
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(load_u32be(buf.data() + 126), k == 0 ? 1u : k);
    }
  }
  // Three rounds of 18 searches may cost one read for each of the three pages. A search that read
  // its path again would go far over that.
  EXPECT_LE(pageReads.count(), 3);
}

// The record holds its two numbers little-endian, the index big-endian. Compared as bytes, 255 (FF
// 00 00 00) would sort after 256 (00 01 00 00); reversed, 00 00 00 FF comes before 00 00 01 00.
TEST_F(Tables, DixKeysAreStoredWithReversedHalves) {
  ASSERT_EQ(open("ADIX", 'C'), 0);
  std::vector<uint8_t> a(61440, 0), b(61440, 0);
  store_u32le(a.data(), 1);
  store_u32le(a.data() + 4, 255);
  store_u32le(b.data(), 1);
  store_u32le(b.data() + 4, 256);
  ASSERT_EQ(request("ADIX", QSX_BT_WRITE_INDEX, nullptr, a.data(), nullptr), 0);
  ASSERT_EQ(request("ADIX", QSX_BT_WRITE_INDEX, nullptr, b.data(), nullptr), 0);
  EXPECT_EQ(closeAll(), 0);
  std::string idx = file("kovdixp1.idx");
  EXPECT_EQ(hexOf(idx.substr(20, 8)), "00 00 00 01 00 00 00 FF");
  // An 8-byte key and 8 more bytes make 16 per entry, so the second key starts at 20 + 16.
  EXPECT_EQ(hexOf(idx.substr(20 + 16, 8)), "00 00 00 01 00 00 01 00");
  ASSERT_EQ(open("ADIX", 'R'), 0);
  std::vector<uint8_t> buf(61440);
  uint8_t key[8];
  store_u32le(key, 1);
  store_u32le(key + 4, 256);
  ASSERT_EQ(request("ADIX", QSX_BT_READ_KEY, key, nullptr, buf.data()), 0);
  EXPECT_EQ(load_u32le(buf.data() + 4), 256u);
  store_u32le(key + 4, 200); // between: the greater
  ASSERT_EQ(request("ADIX", QSX_BT_READ_KEY, key, nullptr, buf.data()), 0);
  EXPECT_EQ(load_u32le(buf.data() + 4), 255u);
}

TEST_F(Tables, RequestRows) {
  // An empty index answers 100.
  ASSERT_EQ(open("1DEX", 'C'), 0);
  std::vector<uint8_t> buf(61440), rec(61440, 0);
  EXPECT_EQ(request("1DEX", QSX_BT_READ_KEY, rec.data(), nullptr, buf.data()), QSX_BT_NONE);
  // The same key twice makes one entry; a smaller key stops with BTIKI.
  std::memcpy(rec.data(), "bbbbbbbbbbbbbbbbbb", 18);
  ASSERT_EQ(request("1DEX", QSX_BT_WRITE_INDEX, nullptr, rec.data(), nullptr), 0);
  ASSERT_EQ(request("1DEX", QSX_BT_WRITE_INDEX, nullptr, rec.data(), nullptr), 0);
  std::memcpy(rec.data(), "aaaaaaaaaaaaaaaaaa", 18);
  EXPECT_EQ(reasonOf([&] { (void)request("1DEX", QSX_BT_WRITE_INDEX, nullptr, rec.data(), nullptr); }),
            "BTIKI");
  // One entry is left after three writes: the repeated key added none and the smaller one was
  // refused.
  EXPECT_EQ(load_u16le(reinterpret_cast<const uint8_t *>(file("kovdexu1.idx").data()) + 16), 1);
  // Read-next after the last record, and a read at an offset past the end.
  uint8_t first[130] = {};
  // A key of zeros is below any stored one, so this positions on the first record and the
  // read-next calls start from there.
  ASSERT_EQ(request("1DEX", QSX_BT_READ_KEY, first, nullptr, buf.data()), 0);
  EXPECT_EQ(request("1DEX", QSX_BT_READ_NEXT, nullptr, nullptr, buf.data()), 0); // the second copy
  // The refused key's record was appended before its key was refused.
  EXPECT_EQ(request("1DEX", QSX_BT_READ_NEXT, nullptr, nullptr, buf.data()), 0);
  EXPECT_EQ(request("1DEX", QSX_BT_READ_NEXT, nullptr, nullptr, buf.data()), QSX_BT_NONE);
  uint8_t past[4];
  // Offset 1048576 is well past the three records of 61440 bytes, which end at 184320.
  store_u32le(past, 1 << 20);
  QSXTableControl *t = qsxdsa_table(&cb, "1DEX");
  EXPECT_EQ(request("1DEX", QSX_BT_READ_AT, past, nullptr, buf.data()), 0);
  // A read past the end still returns 0; the zero record length is what tells the caller that
  // nothing was read.
  EXPECT_EQ(t->rq->recordLength, 0);
  // Kinds that do not allow a type, and letters the index layer refuses.
  QSXDSARQ rq{};
  // The request block is filled by hand and goes straight to the index layer, so the refusal comes
  // from there and not from the frame's own checks.
  std::memcpy(rq.tag, "AFIX", 4);
  rq.type = QSX_BT_OPEN_APPEND;
  rq.recordLength = 16384;
  int32_t rc = 0;
  EXPECT_EQ(reasonOf([&] { (void)qsxbtidx_request(&cb, &rq, &rc, nullptr, nullptr, nullptr); }), "BT101");
  // P stands for a copy the frame picks, as the next test shows, so the index layer refuses it and
  // expects the letter of a real copy.
  std::memcpy(rq.tag, "PDIC", 4);
  rq.type = QSX_BT_OPEN_READ;
  EXPECT_EQ(reasonOf([&] { (void)qsxbtidx_request(&cb, &rq, &rc, nullptr, nullptr, nullptr); }), "BT102");
  std::memcpy(rq.tag, "ADIC", 4);
  rq.type = 15;
  EXPECT_EQ(reasonOf([&] { (void)qsxbtidx_request(&cb, &rq, &rc, nullptr, nullptr, nullptr); }), "BT100");
}

TEST_F(Tables, FrameRows) {
  // P with first letter '0' opens ADIC.
  ASSERT_EQ(open("ADIC", 'C'), 0);
  ASSERT_EQ(closeAll(), 0);
  ASSERT_EQ(open("PDIC", 'R'), 0);
  EXPECT_NE(cb.dbar->slots[0].table, nullptr);
  EXPECT_EQ(std::string(cb.dbar->slots[0].openedName, 8), "QSXDIC00");
  // PDIC is open and resolved to ADIC, so the same table cannot be opened a second time under its
  // own letter.
  EXPECT_EQ(reasonOf([&] { (void)open("ADIC", 'R'); }), "DS010");
  EXPECT_EQ(reasonOf([&] { (void)open("ADIC", 'X'); }), "DS001");
  EXPECT_EQ(reasonOf([&] { (void)open("QDIC", 'R'); }), "DS001");
  EXPECT_EQ(reasonOf([&] { (void)open("BDIC", 'U'); }), "DS001");
  // A missing table on a read open is 23 and leaves the slot free.
  EXPECT_EQ(open("PADX", 'R'), 23);
  // The failed open must not leave a table control behind, as the slot is what later calls look
  // at.
  EXPECT_EQ(cb.dbar->slots[qsx_dbar_slot(QSX_KIND_ADX, 0)].table, nullptr);
  EXPECT_EQ(open("UADX", 'R'), 23);
  // DOX: create, header, reopen for update (type 9) and for append (record count).
  ASSERT_EQ(open("ADOX", 'C'), 0);
  uint8_t r = 0;
  qsxdsa02_write_header(&cb, "ADOX", &r, 99, 0);
  EXPECT_EQ(r, 0);
  // The table already has its header record, and a second one is refused.
  EXPECT_EQ(reasonOf([&] { qsxdsa02_write_header(&cb, "ADOX", &r, 99, 0); }), "DS011");
  ASSERT_EQ(open("AFIX", 'C'), 0);
  // Option 99 means no value, so the 77 must not reach the file; bytes 34 and 35 are checked for
  // zero after the close.
  qsxdsa02_write_header(&cb, "AFIX", &r, 99, 77);
  ASSERT_EQ(open("ACAN", 'C'), 0);
  qsxdsa02_write_header(&cb, "ACAN", &r, 99, 0);
  ASSERT_EQ(closeAll(), 0);
  EXPECT_EQ(closeAll(), 0); // nothing open
  EXPECT_EQ(hexOf(file("kovfixp1.dat").substr(34, 2)), "00 00"); // option 99: 0
  ASSERT_EQ(open("ADOX", 'U'), 0);
  EXPECT_EQ(qsxdsa_table(&cb, "ADOX")->rq->type, QSX_BT_OPEN_UPDATE);
  ASSERT_EQ(open("ACAN", 'R'), 0);
  EXPECT_EQ(qsxdsa_table(&cb, "ACAN")->recordCount, 1);
  // A table opened for reading takes no header, and this has its own reason, DS004, apart from the
  // DS011 of a header already there.
  EXPECT_EQ(reasonOf([&] { qsxdsa02_write_header(&cb, "ACAN", &r, 99, 0); }), "DS004");
  ASSERT_EQ(closeAll(), 0);
  ASSERT_EQ(open("ADOX", 'W'), 0);
  // The append open counts the records in the file. It finds the header, which is why writing
  // another one is refused next.
  EXPECT_EQ(qsxdsa_table(&cb, "ADOX")->recordCount, 1);
  EXPECT_EQ(reasonOf([&] { qsxdsa02_write_header(&cb, "ADOX", &r, 99, 0); }), "DS011");
  ASSERT_EQ(closeAll(), 0);
  EXPECT_EQ(reasonOf([&] { (void)open("ADIX", 'W'); }), "BT101"); // type 8 only for DOX
}

TEST_F(Tables, HeaderRecordsOfEveryKind) {
  // The stamps hold zero bytes, so their length is given. Copies A and B carry the first stamp,
  // copies 1 and 2 the second.
  const std::string stampA("\x20\x25\x00\x10\x10\x20\x30\x00", 8), stamp1("\x20\x26\x00\x10\x10\x20\x30\x00", 8);
  // The two bytes before the stamp are the room left in the record: 0x3FFA is 16384 - 6, 0x07FA is
  // 2048 - 6, 0xEFF6 is 61440 - 10 and 0xEF7B is 61440 - 133. ADX has no such field.
  struct Case {
    const char *tag;
    const char *file;
    size_t length;
    std::string head;
  } cases[] = {
      {"AADX", "kovadxp1.dat", 256,
       std::string("\x01\0\0\0", 4) + stampA + "IDX1    V03R0101AADX"},
      {"1FIX", "kovfixu1.dat", 16384,
       std::string("\x01\0\0\0\xFA\x3F", 6) + stamp1 + "IDX1    V03R01011FIX" + std::string("\x34\x12", 2)},
      {"ACAN", "kovcanp1.dat", 16384, std::string("\x01\0\0\0\xFA\x3F", 6) + stampA + "IDX1    V03R0101ACAN"},
      {"2COX", "kovcoxu2.dat", 16384, std::string("\x01\0\0\0\xFA\x3F", 6) + stamp1 + "IDX1    V03R01012COX"},
      {"BDOX", "kovdoxp2.dat", 2048,
       std::string("\x01\0\0\0\xFA\x07", 6) + stampA + "IDX1    V03R0101BDOX" + std::string(12, '\0')},
      {"ADIX", "kovdixp1.dat", 61440, std::string(8, '\0') + "\xF6\xEF" + stampA + "IDX1    V03R0101ADIX"},
      {"ADEX", "kovdexp1.dat", 61440,
       std::string(130, '\0') + "\x7B\xEF" + stampA + "IDX1    V03R0101ADEX" + std::string(1, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    ASSERT_EQ(open(c.tag, 'C'), 0);
    uint8_t r = 0;
    // The same value goes to all kinds, but the FIX row alone expects it in its record, as 34 12.
    qsxdsa02_write_header(&cb, c.tag, &r, 1, 0x1234);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(closeAll(), 0);
    std::string bytes = file(c.file);
    ASSERT_EQ(bytes.size(), c.length);
    EXPECT_EQ(hexOf(bytes.substr(0, c.head.size())), hexOf(c.head));
    // Past the expected head the record must be zeros, so stray bytes from an unset buffer would
    // show here.
    EXPECT_EQ(bytes.find_first_not_of('\0', c.head.size()), std::string::npos);
  }
}

// Builds a 12-byte ADX key: two floats as little-endian bits, then a word. The bits are copied
// with memcpy because reading a float through an integer pointer is undefined.
std::vector<uint8_t> interval(float lo, float hi, uint32_t word = 0) {
  std::vector<uint8_t> k(12);
  uint32_t a, b;
  std::memcpy(&a, &lo, 4);
  std::memcpy(&b, &hi, 4);
  store_u32le(k.data(), a);
  store_u32le(k.data() + 4, b);
  store_u32le(k.data() + 8, word);
  return k;
}

// The sign tells the side and the size tells the relation: 2 is disjoint, 1 a partial overlap, 3
// containment (-3 when the first lies inside the second) and 0 equal. So [1,3] against [2,4] gives
// -1 and [1,5] against [2,4] gives 3.
TEST(IntervalCompare, Codes) {
  struct Case {
    float k1, k2, a, b;
    int code;
  } cases[] = {
      {1, 2, 3, 4, -2}, {5, 6, 3, 4, 2},  {3, 4, 3, 4, 0},   {0, 0, 0, 0, 0},   {0, 0, -1, 1, -3},
      {2, 3, 1, 4, -3}, {1, 5, 2, 4, 3},  {1, 3, 2, 4, -1},  {3, 5, 2, 4, 1},   {-5, -4, -6, -1, -3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.k1) + "," + std::to_string(c.k2) + " vs " + std::to_string(c.a) + "," +
                 std::to_string(c.b));
    EXPECT_EQ(qsx_key_compare_interval(interval(c.k1, c.k2).data(), interval(c.a, c.b).data(), 12), c.code);
  }
}

TEST_F(Tables, AttributeLevelAcceptsAFirstKeyOfZeros) {
  ASSERT_EQ(open("AADX", 'C'), 0);
  std::vector<uint8_t> rec(256, 0);
  // The interval 0.5 to 0.6 lies wholly before 1 to 2, so appending it last breaks the ascending
  // order and must stop with BTIKI.
  std::vector<uint8_t> k0 = interval(0, 0), k1 = interval(1, 2), back = interval(0.5f, 0.6f);
  EXPECT_EQ(request("AADX", QSX_BT_APPEND, k0.data(), rec.data(), nullptr), 0);
  EXPECT_EQ(request("AADX", QSX_BT_APPEND, k1.data(), rec.data(), nullptr), 0);
  EXPECT_EQ(reasonOf([&] { (void)request("AADX", QSX_BT_APPEND, back.data(), rec.data(), nullptr); }), "BTIKI");
  std::string idx = file("kovadxp1.idx");
  EXPECT_EQ(load_u16le(reinterpret_cast<const uint8_t *>(idx.data()) + 16), 2);
  // The room of a page again: a 12-byte key and 8 more bytes make 20, and (2048 - 20) / 20 gives
  // 101.
  EXPECT_EQ(load_u16le(reinterpret_cast<const uint8_t *>(idx.data()) + 4), 101);
}

int gWrites = 0, gFailWrite = 0;
// Fails the write whose number, counted from 1, equals gFailWrite. It is installed as a plain
// function pointer and can capture nothing, hence the globals.
ptrdiff_t failingWrite(int fd, const void *buf, size_t n) {
  if (++gWrites == gFailWrite) {
    errno = EIO;
    return -1;
  }
  // This has to be the real call: the table of system calls now points at this function, and going
  // through it would recurse.
  return coRealSysCalls().write(fd, buf, n);
}

TEST_F(Tables, FailedPendingWriteAtCloseIsReported) {
  ASSERT_EQ(open("ADIX", 'C'), 0);
  uint8_t r = 0;
  qsxdsa02_write_header(&cb, "ADIX", &r, 99, 0);
  QSXTableControl *t = qsxdsa_table(&cb, "ADIX");
  // A block is filled by hand and marked pending, so the close has one write left to do, and that
  // is the one made to fail.
  store_u32le(t->block(), 1);
  store_u32le(t->block() + 4, 99);
  t->pending = true;
  gWrites = 0;
  gFailWrite = 1;
  coSysCalls().write = failingWrite;
  EXPECT_EQ(closeAll(), 8);
  saved.restore();
  // The slot is freed although the write failed, so the error is reported once and the table does
  // not stay half open.
  EXPECT_EQ(cb.dbar->slots[qsx_dbar_slot(QSX_KIND_DIX, 0)].table, nullptr);
  // A failed header write marks the table failed: it answers DS00A and 8 until closed.
  ASSERT_EQ(open("AFIX", 'C'), 0);
  // gFailWrite is still 1, so resetting the counter is enough to make the next write fail.
  gWrites = 0;
  coSysCalls().write = failingWrite;
  qsxdsa02_write_header(&cb, "AFIX", &r, 99, 0);
  saved.restore();
  EXPECT_EQ(r, 8);
  std::vector<uint8_t> buf(16384);
  EXPECT_EQ(request("AFIX", QSX_BT_READ_FIRST, nullptr, nullptr, buf.data()), 8);
  // The failure was already reported by the header write and the request, so closing the failed
  // table answers 0.
  EXPECT_EQ(closeAll(), 0);
}

} // namespace
