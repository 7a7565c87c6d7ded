// Table control values and the FIX and CAN tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/tabletest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"

namespace {

// Update access to copies A and 1.
class ControlValues : public KernelTableTest {
protected:
  ControlValues() : KernelTableTest('A', 'A', '1') {}
};

// Values are written under update access and read back after a reopen, so the checks see what was
// stored and not what the open table still held in memory.
TEST_F(ControlValues, DoxValuesAreSetFromTheRecordReadInTheSameCall) {
  create("1DOX");
  reopen("1DOX", 'U');
  uint32_t w12 = 12, w14 = 4095, w17 = 7, w20 = 20;
  uint16_t w16 = 16;
  int rc = -1;
  // Each pair names a value by number and points to its storage, and 99 ends the list. The
  // pointers carry no width, so the caller must match it: 16 is a 16-bit value, the others here
  // are 32-bit.
  qsxdsa20_set_values(&cb, "1DOX", &rc, {{12, &w12}, {14, &w14}, {16, &w16}, {17, &w17}, {20, &w20}, {99, nullptr}});
  ASSERT_EQ(rc, 0);
  // A set without a preceding read changes only its own value.
  uint32_t highest = 5000;
  qsxdsa20_set_values(&cb, "1DOX", &rc, {{14, &highest}, {99, nullptr}});
  ASSERT_EQ(rc, 0);
  reopen("1DOX", 'R');
  uint32_t r12 = 0, r14 = 0, r17 = 0, r20 = 0, untouched = 0xABCD;
  uint16_t r16 = 0;
  uint8_t stamp[8], id[8];
  // UDOX reaches the copy opened as 1DOX. The null entry for 18 is passed over and the entries
  // after it are still filled, while 21 must leave the caller's variable alone, hence its preset
  // 0xABCD.
  qsxdsa19_get_values(&cb, "UDOX", &rc,
                      {{10, id}, {11, stamp}, {12, &r12}, {18, nullptr}, {14, &r14}, {16, &r16},
                       {17, &r17}, {20, &r20}, {21, &untouched}, {99, nullptr}});
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r12, 12u);
  EXPECT_EQ(r14, 5000u);
  EXPECT_EQ(r16, 16);
  EXPECT_EQ(r17, 7u);
  EXPECT_EQ(r20, 20u);
  EXPECT_EQ(untouched, 0xABCDu); // DOX carries no separator
  EXPECT_EQ(std::string(reinterpret_cast<char *>(id), 8), "IDX1    ");
  EXPECT_EQ(hexOf(stamp, 8), "20 26 00 10 10 20 30 00");
  // The table is now open for reading, so a set ends in an exception and not in a result code.
  EXPECT_EQ(reasonOf([&] { qsxdsa20_set_values(&cb, "1DOX", &rc, {{14, &w14}, {99, nullptr}}); }), "DS005");
}

TEST_F(ControlValues, TheCopyIsProvedByIdentifierVersionAndTag) {
  create("AADX");
  reopen("PADX", 'R');
  int rc = -1;
  qsxdsa19_get_values(&cb, "PADX", &rc, {{99, nullptr}});
  EXPECT_EQ(rc, 0);
  // Changing the identifier in memory makes the open table belong to another index, which the next
  // get reports as result 8, unlike the wrong table letters below, which raise.
  std::memcpy(cb.dbar->listKey + 2, "OTHER   ", 8);
  qsxdsa19_get_values(&cb, "AADX", &rc, {{99, nullptr}});
  EXPECT_EQ(rc, 8); // DS19A
  EXPECT_EQ(reasonOf([&] { qsxdsa19_get_values(&cb, "BADX", &rc, {{99, nullptr}}); }), "DS003");
  EXPECT_EQ(reasonOf([&] { qsxdsa19_get_values(&cb, "XADX", &rc, {{99, nullptr}}); }), "DS001");
  // Trailing 0xFF bytes of the stored identifier count as blanks in families 1 and 2 only.
  uint8_t r = 0;
  qsxdsa03_close_table(&cb, &r);
  for (uint8_t family : {0, 1, 2}) {
    SCOPED_TRACE(int(family));
    cb.indexFamily = family;
    // The table is created under an identifier padded with 0xFF and read under one padded with
    // blanks, so result 0 needs the two paddings to count as equal.
    std::memcpy(cb.dbar->listKey + 2, "ABCD\xFF\xFF\xFF\xFF", 8);
    create("ACAN");
    std::memcpy(cb.dbar->listKey + 2, "ABCD    ", 8);
    reopen("ACAN", 'R');
    qsxdsa19_get_values(&cb, "ACAN", &rc, {{99, nullptr}});
    EXPECT_EQ(rc, family == 0 ? 8 : 0);
    qsxdsa03_close_table(&cb, &r);
  }
}

// Record numbers start at 1, slots at 0 and record blocks at 2. With 163 records to a block,
// record 400 gives 399 / 163 = 2 remainder 73, hence block 4, slot 73.
TEST(FixPlacement, RecordsAndBlocks) {
  struct Case {
    int32_t k, p, block, slot;
  } cases[] = {{163, 163, 2, 162}, {164, 163, 3, 0}, {1, 163, 2, 0}, {326, 163, 3, 162}, {400, 163, 4, 73}};
  for (const Case &c : cases) {
    int32_t b, s;
    qsx_fix_place(c.k, c.p, &b, &s);
    EXPECT_EQ(b, c.block) << c.k;
    EXPECT_EQ(s, c.slot) << c.k;
  }
}

// Only transfers of exactly 16384 bytes are counted, so that reads and writes of other sizes do
// not disturb the expected numbers.
int gReads = 0, gWrites = 0;
ptrdiff_t countingRead(int fd, void *buf, size_t n) {
  if (n == 16384) ++gReads;
  // Forwards to the real call, since going through coSysCalls() would enter this function again
  // while it is installed.
  return coRealSysCalls().read(fd, buf, n);
}
ptrdiff_t countingWrite(int fd, const void *buf, size_t n) {
  if (n == 16384) ++gWrites;
  return coRealSysCalls().write(fd, buf, n);
}

TEST_F(ControlValues, FixFillReadAndUpdateInPlace) {
  create("AFIX", 100);
  int rc = -1;
  qsxdsa22_write(&cb, "AFIX", &rc, 20);
  ASSERT_EQ(rc, 0);
  reopen("AFIX", 'U');
  EXPECT_EQ(readFileBytes(dirs.dir.file("kovfixp1.dat")).size(), 4u * 16384); // 400 records, 3 blocks
  uint8_t table[257];
  qsxdsa19_get_values(&cb, "AFIX", &rc, {{19, table}, {99, nullptr}});
  ASSERT_EQ(rc, 0);
  QSXKBlockHeader *src = area(100);
  uint8_t *d = reinterpret_cast<uint8_t *>(src) + QSX_BLOCK_DATA;
  std::memcpy(d, "HDR", 3);
  std::memset(d + 3, 'b', 97);
  src->fill = 100;
  gReads = gWrites = 0;
  coSysCalls().read = countingRead;
  coSysCalls().write = countingWrite;
  // Source bytes 11 and 17 are 'b' as well, yet the read below expects zeros there: only "HDR" and
  // the five bytes at 12 to 16 may show, so copying the whole record would fail the test.
  qsxdsa23_write(&cb, "AFIX", &rc, src, 0, 0, 100, 10, 5, 20);
  ASSERT_EQ(rc, 0);
  // The second record is number 2 or 21, whichever index runs faster, and both lie in block 2 with
  // the first. One read therefore serves both writes, and the changed block stays in memory.
  qsxdsa23_write(&cb, "AFIX", &rc, src, 0, 1, 100, 0, 0, 20);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(gReads, 1);
  EXPECT_EQ(gWrites, 0);
  // Closing the table writes the changed block, so the counters must stay installed until this
  // reopen is done.
  reopen("AFIX", 'R');
  EXPECT_EQ(gWrites, 1);
  saved.restore();
  QSXKBlockHeader *out = area(100);
  qsxdsa21_read(&cb, "PFIX", &rc, out, 20, 0, 0);
  ASSERT_EQ(rc, 0);
  const uint8_t *o = reinterpret_cast<uint8_t *>(out) + QSX_BLOCK_DATA;
  EXPECT_EQ(out->fill, 100u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(o), 3), "HDR");
  EXPECT_EQ(o[11], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(o) + 12, 5), "bbbbb");
  EXPECT_EQ(o[17], 0);
  // Both indexes run from 0 to 19. The pair 19, 19 is record 400, the last one, and leaves block 4
  // in hand for the stamp check below.
  qsxdsa21_read(&cb, "AFIX", &rc, out, 20, 19, 19);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(reasonOf([&] { qsxdsa21_read(&cb, "AFIX", &rc, out, 20, 20, 0); }), "DS021");
  EXPECT_EQ(reasonOf([&] { qsxdsa21_read(&cb, "AFIX", &rc, out, 20, 0, 20); }), "DS021");
  // A block stamped for another copy is refused.
  std::memcpy(cb.dbar->primaryStamp, "\x20\x27\x00\x10\x10\x20\x30\x00", 8);
  qsxdsa21_read(&cb, "AFIX", &rc, out, 20, 5, 0); // another block: read and checked
  EXPECT_EQ(rc, 8);
}

TEST_F(ControlValues, CanBlocksByNumber) {
  create("ACAN");
  QSXKBlockHeader *src = area(16370);
  uint8_t *d = reinterpret_cast<uint8_t *>(src) + QSX_BLOCK_DATA;
  int rc = -1;
  for (char c : {'x', 'y'}) {
    std::memset(d, c, 16370);
    src->fill = 16370;
    qsxdsa25_write_can(&cb, "ACAN", &rc, src);
    ASSERT_EQ(rc, 0);
  }
  reopen("ACAN", 'R');
  // The count includes the block in front of the data, so two written blocks give 3 and the valid
  // block numbers are 1 and 2.
  EXPECT_EQ(qsxdsa_table(&cb, "ACAN")->recordCount, 3);
  QSXKBlockHeader *out = area(16370);
  qsxdsa24_read_can(&cb, "PCAN", &rc, out, 2);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out->fill, 16370u);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(out)[QSX_BLOCK_DATA + 16369], 'y');
  qsxdsa24_read_can(&cb, "ACAN", &rc, out, 3);
  EXPECT_EQ(rc, 8); // past the last block: the copy is broken from now on
  // Block 1 exists and would be readable, so this result comes from the failed read before it.
  qsxdsa24_read_can(&cb, "ACAN", &rc, out, 1);
  EXPECT_EQ(rc, 8); // DS00A
}

} // namespace

namespace {

TEST_F(ControlValues, DoxFlushWritesThePendingBlockOnly) {
  create("ADOX");
  EXPECT_EQ(qsxdsa05_flush_dox(&cb, "ADOX"), 0); // nothing pending: nothing written
  EXPECT_EQ(readFileBytes(dirs.dir.file("kovdoxp1.dat")).size(), 2048u);
  QSXTableControl *t = qsxdsa_table(&cb, "ADOX");
  uint8_t *b = t->block();
  // Builds a pending block by hand: number 2 at the start, one data byte at offset 14, and a fill
  // of 15, the next free offset.
  std::memset(b, 0, 2048);
  store_u32le(b, 2);
  b[14] = 0xE2;
  t->fill = 15;
  t->pending = true;
  EXPECT_EQ(qsxdsa05_flush_dox(&cb, "ADOX"), 0);
  std::string data = readFileBytes(dirs.dir.file("kovdoxp1.dat"));
  ASSERT_EQ(data.size(), 4096u);
  // Block 2 starts at file offset 2048. The flush itself adds the EC at the fill position,
  // directly behind the last data byte.
  EXPECT_EQ(hexOf(data.substr(2048 + 14, 2)), "E2 EC");
  EXPECT_FALSE(t->pending);
  // The fill returns to 14, where data begins, while the block number stays 2.
  EXPECT_EQ(t->fill, 14);
  EXPECT_EQ(load_u32le(t->block()), 2u);
  // The letter P, which the reading calls above accept, is refused for a flush.
  EXPECT_EQ(reasonOf([&] { (void)qsxdsa05_flush_dox(&cb, "PDOX"); }), "DS001");
  EXPECT_EQ(reasonOf([&] { (void)qsxdsa05_flush_dox(&cb, "BDOX"); }), "DS004");
}

} // namespace
