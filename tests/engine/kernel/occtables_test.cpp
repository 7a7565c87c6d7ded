// Occurrence tables: document occurrence lists, position lists and the attribute index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/tabletest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// Search access to copies A and 1.
class Occ : public KernelTableTest {
protected:
  // With these copies the tag PDOX reads the table written as ADOX, while a write to BDOX is
  // refused; tests below rely on both.
  Occ() : KernelTableTest('Q', 'A', '1') {}

  // DOX: writes one slice record; the list address for 'Y'.
  int32_t putSlice(const char *tag, char newList, uint32_t slice, uint32_t value, const std::vector<int> &docs,
                   int expectRc = 0) {
    // One input area serves all putSlice calls of a test and is cleared before each use. An entry
    // is the slice, the value and a map of 256 bytes for the 2,048 documents of the slice.
    QSXKBlockHeader *e = entry_ ? entry_ : (entry_ = area(QSX_DOX_ENTRY));
    std::memset(data(e), 0, QSX_DOX_ENTRY);
    store_u32le(data(e), slice);
    store_u32le(data(e) + 4, value);
    // Document 0 is the highest bit of byte 0; document 9 sets 0x80 >> 1 = 0x40 in byte 1.
    for (int d : docs) data(e)[8 + d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
    e->fill = QSX_DOX_ENTRY;
    int rc = -1;
    int32_t address = -7;
    qsxdsa16_write_dox(&cb, tag, &rc, newList, e, &address);
    EXPECT_EQ(rc, expectRc);
    return address;
  }
  struct Slice {
    uint32_t slice, value;
    std::vector<int> docs;
  };
  // DOX: reads with the options until the list ends; every entry, the return codes in order.
  std::vector<Slice> readAll(const char *tag, int32_t address, int32_t lowest, std::vector<int> *rcs = nullptr,
                             uint32_t areaBytes = 20 * QSX_DOX_ENTRY, int32_t stream = 1) {
    QSXKBlockHeader *a = area(areaBytes);
    std::vector<Slice> out;
    // Option 2 is the lowest slice wanted, option 4 the stream, and 99 ends the options.
    QSXReadOption opts[] = {{2, lowest}, {4, stream}, {99, 0}};
    char cont = 'N';
    // Return code 4 means that more entries follow: the first call passes 'N', the later ones 'Y'.
    // The same area is filled again by the next call, so its entries are copied out first. The
    // bound keeps a continuation that never ends from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
      int rc = -1;
      qsxdsa15_read_dox(&cb, tag, &rc, address, cont, a, opts);
      if (rcs) rcs->push_back(rc);
      for (uint32_t i = 0; i < a->count; ++i) {
        const uint8_t *e = data(a) + i * QSX_DOX_ENTRY;
        Slice s{load_u32le(e), load_u32le(e + 4), {}};
        for (int d = 0; d < 2048; ++d)
          if (e[8 + d / 8] & (0x80 >> (d % 8))) s.docs.push_back(d);
        out.push_back(s);
      }
      if (rc != 4) break;
      cont = 'Y';
    }
    g_free(&cb, a);
    return out;
  }
  std::string fileHex(const char *name, size_t at, size_t n) {
    std::string d = readFileBytes(dirs.dir.file(name));
    return d.size() >= at + n ? hexOf(d.substr(at, n)) : "short";
  }

  QSXKBlockHeader *entry_ = nullptr;
};

// ---- DOX -------------------------------------------------------------------------------------

TEST(DoxCodec, SliceNumbersAreBigEndianInOneToThreeBytes) {
  // The top bits of the first byte give the length: 0 for 7 bits of number, 10 for 14 bits in two
  // bytes, 110 for 21 bits in three. So 0x3FFF becomes 0x80 + 0x3F, FF, and 0x4000 is the first to
  // need three bytes, C0 40 00. 0x200000 needs 22 bits and is answered with length 0.
  struct Case {
    uint32_t slice;
    const char *hex;
  } cases[] = {{0, "00"}, {0x7F, "7F"}, {0x80, "80 80"}, {0x3FFF, "BF FF"}, {0x4000, "C0 40 00"},
               {0x1FFFFF, "DF FF FF"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hex);
    uint8_t out[3];
    int n = qsx_dox_encode_slice(c.slice, out);
    EXPECT_EQ(hexOf(out, static_cast<size_t>(n)), c.hex);
  }
  uint8_t out[3];
  EXPECT_EQ(qsx_dox_encode_slice(0x200000, out), 0);
}

TEST_F(Occ, DoxListBytesAreExactAndReadBack) {
  create("ADOX");
  int32_t a = putSlice("ADOX", 'Y', 0x80, 0x11223344, {0, 9});
  // Block 0 holds the header record, so the first list starts in the second block of 2,048 bytes,
  // behind that block's 14-byte header.
  EXPECT_EQ(a, 2048 + 14);
  (void)putSlice("ADOX", 'N', 0x4000, 0xA0B0C0D0, {2047});
  // The table is reopened so that the finished block can be compared in the file. There the slice
  // stands high byte first (C0 40 00) but the value low byte first (44 33 22 11).
  reopen("ADOX", 'R');
  // E3, slice 80 80, value, 2 pairs {0: 80, 1: 40}; slice C0 40 00, value, 1 pair {255: 01}; EC.
  EXPECT_EQ(fileHex("kovdoxp1.dat", 2048, 14 + 28),
            "02 00 00 00 FA 07 20 25 00 10 10 20 30 00 "
            "E3 80 80 44 33 22 11 02 00 80 01 40 C0 40 00 D0 C0 B0 A0 01 FF 01 EC 00 00 00 00 00");
  std::vector<Slice> got = readAll("PDOX", a, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].slice, 0x80u);
  EXPECT_EQ(got[0].value, 0x11223344u);
  EXPECT_EQ(got[0].docs, (std::vector<int>{0, 9}));
  EXPECT_EQ(got[1].slice, 0x4000u);
  EXPECT_EQ(got[1].docs, (std::vector<int>{2047}));
}

TEST_F(Occ, DoxListOfSliceZeroReadsBackWhileItsBlockIsBeingWritten) {
  create("1DOX");
  const int32_t a = putSlice("1DOX", 'Y', 0, 0, {5});
  (void)putSlice("1DOX", 'N', 3, 0, {7});
  // The table is not reopened, so this last list has no end marker behind it yet. A zero byte
  // cannot serve as the end either, since a record of slice 0 starts with one; the reader has to
  // stop at the fill offset.
  const int32_t b = putSlice("1DOX", 'Y', 0, 0, {1, 2});
  std::vector<Slice> got = readAll("1DOX", a, 0);
  ASSERT_EQ(got.size(), 2u) << "a slice 0 record starts with a byte 0";
  EXPECT_EQ(got[0].docs, (std::vector<int>{5}));
  EXPECT_EQ(got[1].slice, 3u);
  got = readAll("1DOX", b, 0);
  ASSERT_EQ(got.size(), 1u) << "the list ends at the writer's fill offset";
  EXPECT_EQ(got[0].docs, (std::vector<int>{1, 2}));
}

TEST_F(Occ, DoxMapsOf127NonZeroBytesArePairsAndOf128TheFullMap) {
  create("ADOX");
  // i * 16 sets one bit in every second byte of the map. 127 pairs of index and byte take 254
  // bytes; 128 pairs would take 256, as much as the map itself, so from there on the whole map is
  // stored and the count byte is 128.
  std::vector<int> docs127, docs128;
  for (int i = 0; i < 127; ++i) docs127.push_back(i * 16);
  for (int i = 0; i < 128; ++i) docs128.push_back(i * 16);
  int32_t a = putSlice("ADOX", 'Y', 1, QSX_DOX_NO_VALUE, docs127);
  int32_t b = putSlice("ADOX", 'Y', 1, QSX_DOX_NO_VALUE, docs128);
  reopen("ADOX", 'R');
  std::string f = readFileBytes(dirs.dir.file("kovdoxp1.dat"));
  ASSERT_GT(f.size(), static_cast<size_t>(b + 3));
  EXPECT_EQ(static_cast<uint8_t>(f[static_cast<size_t>(a) + 2]), 127); // E2, slice, count
  // The first list is marker, slice, count and 254 bytes. No end marker stands between two lists
  // of a block: the marker of the second ends the first.
  EXPECT_EQ(b, a + 3 + 254);
  EXPECT_EQ(static_cast<uint8_t>(f[static_cast<size_t>(b) + 2]), 128);
  EXPECT_EQ(static_cast<uint8_t>(f[static_cast<size_t>(b) + 3 + 256]), 0xEC);
  EXPECT_EQ(readAll("ADOX", a, 0).at(0).docs, docs127);
  EXPECT_EQ(readAll("ADOX", b, 0).at(0).docs, docs128);
}

TEST_F(Occ, DoxListsRunOverBlocksAndANewListThatDoesNotFitStartsAtOffset14) {
  create("ADOX");
  std::vector<int> full;
  for (int d = 0; d < 2048; d += 8) full.push_back(d); // 256 non-zero bytes: full map
  int32_t first = putSlice("ADOX", 'Y', 1, QSX_DOX_NO_VALUE, full);
  for (uint32_t s = 2; s <= 7; ++s) (void)putSlice("ADOX", 'N', s, QSX_DOX_NO_VALUE, full); // 7 x 258 + 1
  int32_t second = putSlice("ADOX", 'Y', 9, QSX_DOX_NO_VALUE, full);
  int32_t third = putSlice("ADOX", 'Y', 3, QSX_DOX_NO_VALUE, {5});
  EXPECT_EQ(first, 2048 + 14);
  EXPECT_EQ(second, 2 * 2048 + 14); // 14 + 1807 + 259 > 2047: the block ends with EC
  EXPECT_EQ(third, second + 259);
  // While written, the list is read from the block being written.
  EXPECT_EQ(readAll("ADOX", third, 0).size(), 1u);
  reopen("ADOX", 'R');
  EXPECT_EQ(fileHex("kovdoxp1.dat", 2048 + 14 + 1807, 1), "EC");
  std::vector<Slice> got = readAll("ADOX", first, 0);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[6].slice, 7u);
  EXPECT_EQ(got[6].docs.size(), 256u);
  EXPECT_EQ(readAll("ADOX", second, 0).size(), 1u);
}

TEST_F(Occ, DoxContinuationMarkerCarriesAListIntoTheNextBlock) {
  create("ADOX");
  std::vector<int> full;
  for (int d = 0; d < 2048; d += 8) full.push_back(d);
  // With a value a full slice takes 1 + 4 + 1 + 256 = 262 bytes. Behind the list marker seven of
  // them fit the 2,034 bytes of a block (1,835 used), so slices 8 to 12 have to be found in the
  // next block.
  int32_t a = putSlice("ADOX", 'Y', 1, 77, full);
  for (uint32_t s = 2; s <= 12; ++s) (void)putSlice("ADOX", 'N', s, 77 + s, full);
  reopen("ADOX", 'R');
  std::vector<Slice> got = readAll("ADOX", a, 0);
  ASSERT_EQ(got.size(), 12u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(got[i].slice, i + 1);
  EXPECT_EQ(got[11].value, 89u);
}

TEST_F(Occ, ListsReadInTurnOnOneStreamComeBackWhole) {
  // Each list runs over blocks of its own; read in turn on one stream, every read finds the
  // blocks it needs (taken back from those the stream left) and answers what the first did.
  create("ADOX");
  std::vector<int> full;
  for (int d = 0; d < 2048; d += 8) full.push_back(d);
  std::vector<int32_t> lists;
  for (uint32_t l = 0; l < 3; ++l) {
    lists.push_back(putSlice("ADOX", 'Y', 1, 100 * l, full));
    // Odd slices take 262 bytes and even ones 8, a list 1 + 5 x 262 + 4 x 8 = 1,343, so the second
    // and the third list each cross a block border.
    for (uint32_t s = 2; s <= 9; ++s) (void)putSlice("ADOX", 'N', s, 100 * l + s, s % 2 ? full : std::vector<int>{int(l)});
  }
  reopen("ADOX", 'R');
  std::vector<std::vector<Slice>> first;
  for (int32_t a : lists) first.push_back(readAll("ADOX", a, 0));
  for (int round = 0; round < 3; ++round)
    for (size_t l = 0; l < lists.size(); ++l) {
      std::vector<Slice> again = readAll("ADOX", lists[l], 0);
      ASSERT_EQ(again.size(), 9u);
      for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].value, first[l][i].value);
        EXPECT_EQ(again[i].docs, first[l][i].docs);
      }
      EXPECT_EQ(again[8].value, 100 * l + 9);
    }
}

TEST_F(Occ, DoxReadingRows) {
  create("ADOX");
  int32_t a = putSlice("ADOX", 'Y', 1, QSX_DOX_NO_VALUE, {1});
  for (uint32_t s : {9u, 10u, 20u}) (void)putSlice("ADOX", 'N', s, QSX_DOX_NO_VALUE, {static_cast<int>(s)});
  int32_t two = putSlice("ADOX", 'Y', 4, QSX_DOX_NO_VALUE, {4});
  (void)putSlice("ADOX", 'N', 5, QSX_DOX_NO_VALUE, {5});
  reopen("ADOX", 'R');
  std::vector<Slice> got = readAll("ADOX", a, 10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].slice, 10u);
  EXPECT_EQ(got[1].slice, 20u);
  std::vector<int> rcs;
  got = readAll("ADOX", two, 0, &rcs, QSX_DOX_ENTRY); // a 296-byte area holds one entry
  // The code is 4 after the first entry and 0 together with the second: the reader already knows
  // that nothing follows, so there is no empty last call.
  EXPECT_EQ(rcs, (std::vector<int>{4, 0}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].slice, 5u);
  rcs.clear();
  // The address -1 stands for no list: an empty result with return code 0, not a failure.
  EXPECT_TRUE(readAll("ADOX", -1, 0, &rcs).empty());
  EXPECT_EQ(rcs, (std::vector<int>{0}));
}

TEST_F(Occ, DoxRestartingPerSliceReturnsWhatFreshReadsReturn) {
  create("ADOX");
  int32_t a = putSlice("ADOX", 'Y', 2, 500, {1});
  std::vector<int> full;
  for (int d = 0; d < 2048; d += 8) full.push_back(d);
  // The list holds slice 2 and then 3, 6, 9 and so on to 57, the odd ones with a full map and the
  // even ones with one document, so the records differ in length.
  for (uint32_t s = 3; s < 60; s += 3) (void)putSlice("ADOX", 'N', s, 500 + s, s % 2 ? full : std::vector<int>{int(s)});
  reopen("ADOX", 'R');
  QSXKBlockHeader *ar = area(QSX_DOX_ENTRY);
  for (int32_t lowest = 0; lowest < 64; ++lowest) {
    SCOPED_TRACE(lowest);
    // The restart on stream 1 goes on from its checkpoint; stream 2 reads each list afresh.
    QSXReadOption o1[] = {{2, lowest}, {4, 1}, {99, 0}};
    int rc = -1;
    qsxdsa15_read_dox(&cb, "ADOX", &rc, a, 'N', ar, o1);
    ASSERT_NE(rc, 8);
    // The area holds one entry, so what is compared is the first slice at or above the lowest: 6
    // for lowest 4. From 58 on there is none, and both sides become 0xFFFFFFFF.
    uint32_t restarted = ar->count ? load_u32le(data(ar)) : 0xFFFFFFFFu;
    // A fresh stream of another list in between, then the fresh answer on stream 2.
    std::vector<Slice> fresh = readAll("ADOX", a, lowest, nullptr, QSX_DOX_ENTRY, 2);
    EXPECT_EQ(restarted, fresh.empty() ? 0xFFFFFFFFu : fresh[0].slice);
  }
  // A lower lowest slice after higher ones starts from the list head again.
  QSXReadOption o[] = {{2, 0}, {4, 1}, {99, 0}};
  int rc = -1;
  qsxdsa15_read_dox(&cb, "ADOX", &rc, a, 'N', ar, o);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(load_u32le(data(ar)), 2u);
}

TEST_F(Occ, DoxWriterAndReaderRefusals) {
  create("ADOX");
  EXPECT_EQ(reasonOf([&] { (void)putSlice("ADOX", 'N', 1, QSX_DOX_NO_VALUE, {1}); }), "DS017");
  (void)putSlice("ADOX", 'Y', 5, 9, {1});
  // A list has a value in all its slices or in none, as its marker E3 or E2 holds for the whole
  // list. The abends here leave the list open: slice 5 is still its last one when it is sent again
  // below and gets return code 8.
  EXPECT_EQ(reasonOf([&] { (void)putSlice("ADOX", 'N', 6, QSX_DOX_NO_VALUE, {1}); }), "DS017");
  EXPECT_EQ(reasonOf([&] { (void)putSlice("ADOX", 'N', 0x200000, 9, {1}); }), "DS016");
  EXPECT_EQ(reasonOf([&] { (void)putSlice("ADOX", 'X', 6, 9, {1}); }), "DS001");
  (void)putSlice("ADOX", 'N', 5, 9, {1}, 8); // not ascending: DS16A
  EXPECT_EQ(reasonOf([&] { (void)putSlice("BDOX", 'Y', 6, 9, {1}); }), "DS004");
  QSXKBlockHeader *small = area(200);
  QSXKBlockHeader *a = area(QSX_DOX_ENTRY);
  int rc = 0;
  EXPECT_EQ(reasonOf([&] { qsxdsa15_read_dox(&cb, "ADOX", &rc, 2062, 'N', small, nullptr); }), "DS006");
  EXPECT_EQ(reasonOf([&] { qsxdsa15_read_dox(&cb, "ADOX", &rc, 2062, 'Y', a, nullptr); }), "DS015");
  { // a stop names the line that found it, not one line for every stop of the module
    const QSXException late = exceptionOf([&] { qsxdsa15_read_dox(&cb, "ADOX", &rc, 2062, 'Y', a, nullptr); });
    const QSXException early = exceptionOf([&] { qsxdsa15_read_dox(&cb, "ADOX", &rc, 2062, 'N', small, nullptr); });
    ASSERT_TRUE(late.insert(2) && early.insert(2));
    EXPECT_STRNE(late.insert(2), early.insert(2));
  }
  EXPECT_EQ(reasonOf([&] { qsxdsa15_read_dox(&cb, "AFIX", &rc, 2062, 'N', a, nullptr); }), "DS001");
  QSXReadOption badSlice[] = {{2, 0x200000}, {99, 0}};
  EXPECT_EQ(reasonOf([&] { qsxdsa15_read_dox(&cb, "ADOX", &rc, 2062, 'N', a, badSlice); }), "DS016");
  // These rows are answered with return code 8 and no abend: an address inside the header record,
  // one in the middle of a list, option 3, and stream numbers outside the range.
  struct Row {
    const char *name;
    int32_t address;
    QSXReadOption opt;
  } rows[] = {{"header record", 100, {99, 0}},
              {"no list header", 2062 + 1, {99, 0}},
              {"group", 2062, {3, 1}},
              {"stream 0", 2062, {4, 0}},
              {"stream 7", 2062, {4, 7}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    QSXReadOption opts[] = {r.opt, {99, 0}};
    rc = 0;
    qsxdsa15_read_dox(&cb, "ADOX", &rc, r.address, 'N', a, opts);
    EXPECT_EQ(rc, 8);
  }
}

TEST_F(Occ, DoxDamagedListsFailWithoutReadingPastTheBlock) {
  create("ADOX");
  int32_t a = putSlice("ADOX", 'Y', 3, QSX_DOX_NO_VALUE, {1, 100});
  (void)putSlice("ADOX", 'N', 4, QSX_DOX_NO_VALUE, {2});
  reopen("ADOX", 'R');
  std::string good = readFileBytes(dirs.dir.file("kovdoxp1.dat"));
  size_t at = static_cast<size_t>(a); // E2 03 02 00 40 0C 08 04 01 00 20 EC
  // Offset 2 is the count of slice 3, offset 7 the start of slice 4, offset 8 its count and offset
  // 11 the end marker. Slice 2 behind slice 3 breaks the order, and E8 sends the reader on to a
  // block that the file does not have.
  struct Case {
    const char *name;
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {{"count above 128", at + 2, {129}},
               {"unknown marker", at + 7, {0xE9}},
               {"slices not ascending", at + 7, {0x02}},
               {"pairs past the block", at + 7, {0x04, 0x7F}},
               {"full map past the block", at + 7, {0x04, 0x80}},
               {"continuation into a missing block", at + 11, {0xE8}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    for (size_t i = 0; i < c.bytes.size(); ++i) bad[c.offset + i] = static_cast<char>(c.bytes[i]);
    if (std::string(c.name).find("past the block") != std::string::npos) {
      // Move the list to the end of the block so that the map runs past it.
      std::string list = bad.substr(at, 12);
      std::memset(&bad[at], 0, 12);
      // The list's first nine bytes go to the end of the block, so that the count of slice 4 is
      // the block's last byte and its 127 pairs or 256 map bytes would lie wholly outside.
      size_t end = 2 * 2048 - 9;
      bad.replace(end, 9, list.substr(0, 9));
      a = static_cast<int32_t>(end);
    } else {
      a = static_cast<int32_t>(at);
    }
    writeFileBytes(dirs.dir.file("kovdoxp1.dat"), bad);
    reopen("ADOX", 'R');
    std::vector<int> rcs;
    (void)readAll("ADOX", a, 0, &rcs);
    EXPECT_EQ(rcs.back(), 8);
    int rc = 0;
    QSXKBlockHeader *ar = area(QSX_DOX_ENTRY);
    qsxdsa15_read_dox(&cb, "ADOX", &rc, static_cast<int32_t>(at), 'N', ar, nullptr);
    EXPECT_EQ(rc, 8); // the copy is broken now: DS00A
  }
}

// ---- COX -------------------------------------------------------------------------------------

TEST(CoxCodec, PositionsTakeTwoToFiveBytes) {
  // s, t and u are paragraph, sentence and word. Two bytes serve up to 0x7F, 7 and 15: the
  // paragraph, then sentence x 16 + word, so 5, 1, 2 is 05 12. Three bytes, marked by the bits 10,
  // serve up to 0x7FF, 15 and 63 and end with the paragraph's low byte, as 80 00 80 for paragraph
  // 0x80 shows. Up to 0x1FFF the paragraph goes into two bytes marked 110, with a byte each for
  // sentence and word; above that E0 comes before all of them.
  struct Case {
    uint32_t s, t, u;
    const char *hex;
  } cases[] = {{5, 1, 2, "05 12"}, {0x7FF, 15, 63, "BF 7F FF"}, {0x1FFF, 200, 127, "DF FF C8 7F"},
               {0x2000, 0, 0, "E0 20 00 00 00"}, {0x7F, 7, 15, "7F 7F"}, {0x80, 0, 0, "80 00 80"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hex);
    uint8_t out[5];
    int n = qsx_cox_encode(c.s, c.t, c.u, 0, out);
    EXPECT_EQ(hexOf(out, static_cast<size_t>(n)), c.hex);
  }
}

// The writer's input has paragraph, sentence and word at 2, 4 and 5, the reader's output has word,
// sentence and paragraph at 2, 3 and 4. Pos lets the tests compare the two.
struct Pos {
  uint16_t doc, para;
  uint8_t sent, word;
  bool operator==(const Pos &o) const {
    return doc == o.doc && para == o.para && sent == o.sent && word == o.word;
  }
};

class Cox : public Occ {
protected:
  int32_t put(char newList, const std::vector<Pos> &ps, int expectRc = 0) {
    QSXKBlockHeader *in = area(static_cast<uint32_t>(8 * ps.size() + 8));
    for (size_t i = 0; i < ps.size(); ++i) {
      uint8_t *e = data(in) + 8 * i;
      store_u16le(e, ps[i].doc);
      store_u16le(e + 2, ps[i].para);
      e[4] = ps[i].sent;
      e[5] = ps[i].word;
    }
    in->count = static_cast<uint16_t>(ps.size());
    in->fill = static_cast<uint32_t>(8 * ps.size());
    int rc = -1;
    int32_t address = -7;
    qsxdsa17_write_cox(&cb, "ACOX", &rc, newList, 'N', in, &address);
    EXPECT_EQ(rc, expectRc);
    g_free(&cb, in);
    return address;
  }
  // `then`: the lowest document of the continuations (-1: the first read's).
  // `wanted`: the documents wanted (option 10), when given. `place`: the place sought in the
  // lowest document (option 11, every call), when not negative.
  std::vector<Pos> read(int32_t address, const std::vector<int> &docs, int lowest = 0, uint16_t capacity = 100,
                        std::vector<int> *rcs = nullptr, int then = -1, const std::vector<int> *wanted = nullptr,
                        int32_t place = -1) {
    uint8_t map[256] = {}, want[256] = {};
    for (int d : docs) map[d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
    if (wanted)
      for (int d : *wanted) want[d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
    QSXKBlockHeader *out = area(8u * capacity);
    // On input the field zero carries the area's room in entries of 8 bytes; count comes back with
    // the entries delivered.
    out->zero = capacity;
    QSXReadOption opts[5] = {{2, lowest}, {7, 0, map}};
    int n = 2;
    if (wanted) opts[n++] = {10, 0, want};
    if (place >= 0) opts[n++] = {11, place};
    opts[n] = {99, 0};
    std::vector<Pos> got;
    char cont = 'N';
    for (int guard = 0; guard < 10000; ++guard) {
      int rc = -1;
      qsxdsa18_read_cox(&cb, "ACOX", &rc, address, cont, out, opts);
      if (rcs) rcs->push_back(rc);
      for (uint32_t i = 0; i < out->count; ++i) {
        const uint8_t *e = data(out) + 8 * i;
        got.push_back({load_u16le(e), load_u16le(e + 4), e[3], e[2]});
      }
      if (rc != 4) break;
      cont = 'Y';
      if (then >= 0) opts[0].value = then;
    }
    g_free(&cb, out);
    return got;
  }
};

TEST_F(Cox, GroupsByDocumentComeBackThroughTheMap) {
  create("ACOX");
  // Groups carry no document number. The reader deals them out in ascending order to the documents
  // set in the map of option 7, so the map has to match the list: here the first group goes to 3
  // and the second to 7.
  int32_t a = put('Y', {{3, 5, 1, 2}, {3, 5, 1, 2}, {3, 0x7FF, 15, 63}, {7, 0x2000, 0, 0}});
  int32_t b = put('Y', {{0, 1, 1, 1}});
  EXPECT_EQ(a, 16384 + 14);
  reopen("ACOX", 'R');
  // Group f=1 of 5 bytes (equal positions stored once), group f=1 of 5 bytes, F9, next list, FB.
  EXPECT_EQ(fileHex("kovcoxp1.dat", static_cast<size_t>(a), 15),
            "45 05 12 BF 7F FF 45 E0 20 00 00 00 F9 42 01");
  // Two groups of 6 bytes and F9 make 13. A header byte here is 0x40 (f = 1) plus the length, so
  // 45 is a group of 5 bytes.
  EXPECT_EQ(b, a + 13);
  std::vector<Pos> got = read(a, {3, 7});
  EXPECT_EQ(got, (std::vector<Pos>{{3, 5, 1, 2}, {3, 0x7FF, 15, 63}, {7, 0x2000, 0, 0}}));
  EXPECT_EQ(read(a, {3, 7}, 4), (std::vector<Pos>{{7, 0x2000, 0, 0}})); // document 3 skipped
  std::vector<int> rcs;
  EXPECT_EQ(read(a, {3, 7}, 0, 1, &rcs).size(), 3u); // one entry a call
  EXPECT_EQ(rcs, (std::vector<int>{4, 4, 0}));
  rcs.clear();
  EXPECT_TRUE(read(-1, {}, 0, 1, &rcs).empty());
  EXPECT_EQ(rcs, (std::vector<int>{0}));
  rcs.clear();
  (void)read(b, {0, 1}, 0, 10, &rcs); // the map expects a document the list lacks
  EXPECT_EQ(rcs.back(), 8);
}

// A list written in several calls goes on where the call before stopped: the open group and the
// last position carry over (a position equal to the last is stored once, a group goes on in the
// same document), and a call refused at an entry keeps the entries before it.
TEST_F(Cox, ListWrittenInSeveralCallsGoesOnWhereTheLastStopped) {
  create("ACOX");
  // In the file the header 44 counts 4 bytes, 05 12 from this call and 06 11 from the next, so a
  // group's length is settled only when the group closes.
  int32_t a = put('Y', {{3, 5, 1, 2}});
  (void)put('N', {{3, 5, 1, 2}, {3, 6, 1, 1}});                 // equal to the last: once
  (void)put('N', {{4, 1, 1, 1}, {4, 2, 1, 1}, {4, 1, 1, 1}}, 8); // refused at the third (DS17B)
  (void)put('N', {{4, 3, 1, 1}, {0x800, 1, 1, 1}}, 8);          // refused at the second (DS17A)
  (void)put('N', {{6, 7, 1, 1}});
  reopen("ACOX", 'R');
  // Document 3: one group of two positions; document 4: one group of three; document 6: one.
  EXPECT_EQ(fileHex("kovcoxp1.dat", static_cast<size_t>(a), 15), "44 05 12 06 11 46 01 11 02 11 03 11 42 07 11");
  EXPECT_EQ(read(a, {3, 4, 6}),
            (std::vector<Pos>{{3, 5, 1, 2}, {3, 6, 1, 1}, {4, 1, 1, 1}, {4, 2, 1, 1}, {4, 3, 1, 1}, {6, 7, 1, 1}}));
}

// A continuation with a higher lowest document passes the documents below it over, also the
// rest of a document begun; a lower one never goes back. The list still ends cleanly.
TEST_F(Cox, AContinuationSkipsAheadToItsLowestDocument) {
  create("ACOX");
  const int32_t a = put('Y', {{1, 1, 1, 1}, {1, 1, 1, 2}, {1, 1, 1, 3}, {2, 1, 1, 1}, {4, 1, 1, 1}, {6, 1, 1, 1}});
  reopen("ACOX", 'R');
  std::vector<int> rcs;
  // Two entries of document 1 fill the first call. The continuation asks from document 4 on, so
  // the third entry of document 1 and all of document 2 are dropped.
  EXPECT_EQ(read(a, {1, 2, 4, 6}, 0, 2, &rcs, 4),
            (std::vector<Pos>{{1, 1, 1, 1}, {1, 1, 1, 2}, {4, 1, 1, 1}, {6, 1, 1, 1}}));
  EXPECT_EQ(rcs.back(), 0);
  // The continuation's lowest document 0 lies behind the place already reached and changes
  // nothing; document 1, below the first call's lowest, does not come back.
  EXPECT_EQ(read(a, {1, 2, 4, 6}, 2, 1, nullptr, 0), (std::vector<Pos>{{2, 1, 1, 1}, {4, 1, 1, 1}, {6, 1, 1, 1}}));
}

// With the documents wanted, the others' groups are passed over (a document of several groups
// too) and the read ends behind the last document wanted, also across continuations.
TEST_F(Cox, OnlyTheDocumentsWantedAreDecoded) {
  create("ACOX");
  std::vector<Pos> in = {{1, 1, 1, 1}, {1, 1, 1, 2}, {2, 1, 1, 1}};
  for (uint8_t w = 1; w <= 40; ++w) in.push_back({3, 1, 1, w}); // 80 bytes: two groups
  in.insert(in.end(), {{4, 1, 1, 1}, {6, 1, 1, 1}, {6, 1, 1, 2}});
  const int32_t a = put('Y', in);
  reopen("ACOX", 'R');
  // The map of option 7 still names all documents of the list, since the groups are matched
  // against it; the wanted ones are a second map in option 10.
  const std::vector<int> docs = {1, 2, 3, 4, 6};
  struct Case {
    const char *name;
    std::vector<int> wanted;
    int lowest;
    uint16_t capacity;
    std::vector<Pos> expected;
  } cases[] = {
      {"around a document of two groups", {2, 4}, 0, 100, {{2, 1, 1, 1}, {4, 1, 1, 1}}},
      {"one entry a call", {1, 6}, 0, 1, {{1, 1, 1, 1}, {1, 1, 1, 2}, {6, 1, 1, 1}, {6, 1, 1, 2}}},
      {"from the lowest document", {1, 2, 6}, 2, 100, {{2, 1, 1, 1}, {6, 1, 1, 1}, {6, 1, 1, 2}}},
      {"none of the list's", {5}, 0, 100, {}},
      {"none at or above the lowest", {1}, 2, 100, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> rcs;
    // Asking for document 5, which the list lacks, or for 1 below the lowest document 2 gives an
    // empty result that ends with 0 and not with a failure.
    EXPECT_EQ(read(a, docs, c.lowest, c.capacity, &rcs, -1, &c.wanted), c.expected);
    EXPECT_EQ(rcs.back(), 0);
  }
}

// A place sought in the lowest document: over a list of many blocks and positions of every
// width, the reads deliver what a whole read delivers from that place on, a group at a time in
// the document sought (4 behind the group that held the place, the rest on continuation). Words
// mostly follow each other, so that a group often ends just before the next one's first place.
TEST_F(Cox, APlaceSoughtInADocumentDeliversTheListFromThere) {
  create("ACOX");
  std::vector<Pos> in;
  std::vector<int> docs;
  // A fixed seed gives the same list in every run, so a failure can be repeated. next(n) returns 0
  // to n - 1.
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
  for (int d = 0; d < 2048; d += 1 + static_cast<int>(next(3))) {
    docs.push_back(d);
    uint16_t para = 1;
    uint8_t sent = 1;
    uint8_t word = 0;
    for (int k = 0, n = 1 + static_cast<int>(next(90)); k < n; ++k) {
      word = static_cast<uint8_t>(word + (next(4) == 0 ? 1 + next(9) : 1));
      // A word past 127 starts again at 1 in a later sentence, a sentence past 200 in a later
      // paragraph. That keeps the positions of a document ascending, as the writer demands, and
      // the sums within a byte: 127 + 9 and 200 + 20 stay below 256.
      if (word > 127) word = 1, sent = static_cast<uint8_t>(sent + 1 + next(20));
      if (sent > 200) sent = 1, para = static_cast<uint16_t>(para + 1 + next(2000));
      in.push_back({static_cast<uint16_t>(d), para, sent, word});
    }
  }
  const int32_t a = put('Y', in);
  ASSERT_GT(put('Y', {{0, 1, 1, 1}}) - a, 4 * 16384); // the list runs over more than four blocks
  reopen("ACOX", 'R');
  const std::vector<Pos> whole = read(a, docs, 0, 100);
  ASSERT_EQ(whole.size(), in.size());
  // A place is one number with paragraph, sentence and word from high to low, so comparing numbers
  // compares positions: 1, 2, 3 is 0x10203.
  auto unit = [](const Pos &p) { return static_cast<uint32_t>(p.para) << 16 | p.sent << 8 | p.word; };
  auto expectFrom = [&](int doc, uint32_t place) {
    SCOPED_TRACE(std::to_string(doc) + " " + std::to_string(place));
    std::vector<Pos> expected;
    for (const Pos &p : whole)
      if (p.doc > doc || (p.doc == doc && unit(p) >= place)) expected.push_back(p);
    std::vector<int> rcs;
    EXPECT_EQ(read(a, docs, doc, 37, &rcs, -1, nullptr, static_cast<int32_t>(place)), expected);
    EXPECT_EQ(rcs.back(), 0);
    return expected;
  };
  for (size_t k = 0; k < docs.size(); k += 1 + next(300)) {
    const int doc = docs[k];
    (void)expectFrom(doc, 0);
    for (const Pos &p : in)
      if (p.doc == doc)
        for (uint32_t place : {unit(p), unit(p) + 1}) (void)expectFrom(doc, place);
  }
  // A continuation seeking further within the document the stream stands in ends behind the
  // group it delivered from, however much room the area has left.
  int most = 0;
  std::map<int, int> perDoc;
  for (const Pos &p : in)
    if (++perDoc[p.doc] > perDoc[most]) most = p.doc;
  // A group takes at most 31 positions of 2 bytes, two groups 62, so more than 70 need a third.
  ASSERT_GT(perDoc[most], 70); // three groups at least
  uint8_t map[256] = {};
  for (int d : docs) map[d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
  QSXKBlockHeader *out = area(8u * 100);
  // Place 1 lies before every position, as the paragraphs start at 1 (0x10000): it skips nothing
  // but makes this a read that seeks a place.
  QSXReadOption opts[] = {{2, most}, {7, 0, map}, {11, 1}, {99, 0}};
  out->zero = 1;
  int rc = -1;
  qsxdsa18_read_cox(&cb, "ACOX", &rc, a, 'N', out, opts);
  ASSERT_EQ(rc, 4);
  ASSERT_EQ(out->count, 1);
  // There is room for 100 entries now, so a count of 31 or less comes from stopping at the end of
  // the group and not from a full area.
  out->zero = 100;
  qsxdsa18_read_cox(&cb, "ACOX", &rc, a, 'Y', out, opts);
  EXPECT_EQ(rc, 4);
  EXPECT_GE(out->count, 1);
  EXPECT_LE(out->count, 31); // one group of two-byte positions at most
  EXPECT_EQ(load_u16le(data(out) + 8 * (out->count - 1)), most);
  g_free(&cb, out);
}

TEST_F(Cox, AGroupThatDoesNotFitMovesWholeAndTheBlockEndsWithFA) {
  create("ACOX");
  // 2-byte positions: each document's group holds 31 positions (62 bytes) per 63-byte group.
  std::vector<Pos> ps;
  // Ten positions of 2 bytes make a group of 20 bytes and a header byte, 21 a document. The 300
  // documents of the first call stay within one block; the second call passes its end.
  for (uint16_t doc = 0; doc < 300; ++doc)
    for (uint8_t w = 0; w < 10; ++w) ps.push_back({doc, 1, 1, w});
  int32_t a = put('Y', ps); // 300 groups of 21 bytes = 6300 bytes a block holds
  std::vector<Pos> more;
  for (uint16_t doc = 300; doc < 900; ++doc)
    for (uint8_t w = 0; w < 10; ++w) more.push_back({doc, 1, 1, w});
  (void)put('N', more);
  reopen("ACOX", 'R');
  std::string f = readFileBytes(dirs.dir.file("kovcoxp1.dat"));
  // 14 + 780 x 21 = 16394 > 16383: group 780 moves; the old block ends with FA at 14 + 779 x 21.
  ASSERT_GE(f.size(), 3u * 16384);
  EXPECT_EQ(static_cast<uint8_t>(f[16384 + 14 + 779 * 21]), 0xFA);
  // 0x54 is 0x40 + 20, a group header: the moved group begins right behind the new block's header,
  // with none of it left in the old block.
  EXPECT_EQ(static_cast<uint8_t>(f[2 * 16384 + 14]), 0x54); // f = 1, 20 bytes
  std::vector<int> docs;
  for (int d = 0; d < 900; ++d) docs.push_back(d);
  std::vector<Pos> all = ps;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(read(a, docs, 0, 2000), all);
}

TEST_F(Cox, RawFormCopiesWholeGroups) {
  create("ACOX");
  int32_t a = put('Y', {{1, 1, 1, 1}, {1, 2, 1, 1}, {4, 3, 1, 1}, {9, 4, 1, 1}});
  reopen("ACOX", 'R');
  QSXKBlockHeader *out = area(64);
  // Option 6 with 'Y' asks for the groups as stored, which needs no map. Option 8 passes over one
  // document and option 9 takes one, so the group of document 4, 42 03 11, comes alone.
  QSXReadOption opts[] = {{6, 'Y'}, {8, 1}, {9, 1}, {99, 0}};
  int rc = -1;
  qsxdsa18_read_cox(&cb, "ACOX", &rc, a, 'N', out, opts);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(hexOf(data(out), out->fill), "42 03 11");
  // Five bytes hold the first group exactly. The next two have 3 bytes each and 6 do not fit, so
  // each comes in a call of its own instead of being split.
  QSXKBlockHeader *tiny = area(5);
  QSXReadOption all[] = {{6, 'Y'}, {99, 0}};
  std::string bytes;
  char cont = 'N';
  for (int i = 0; i < 10; ++i) {
    qsxdsa18_read_cox(&cb, "ACOX", &rc, a, cont, tiny, all);
    bytes += hexOf(data(tiny), tiny->fill) + "|";
    if (rc != 4) break;
    cont = 'Y';
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(bytes, "44 01 11 02 11|42 03 11|42 04 11|");
}

TEST_F(Cox, WriterAndReaderRefusals) {
  create("ACOX");
  EXPECT_EQ(reasonOf([&] { (void)put('N', {{1, 1, 1, 1}}); }), "DS001");
  (void)put('Y', {{5, 1, 1, 1}});
  (void)put('N', {{0x800, 1, 1, 1}}, 8);
  (void)put('N', {{4, 1, 1, 1}}, 8);
  int rc = 0;
  QSXKBlockHeader *small = area(4);
  // The lowest document is checked before the area: the same area of 4 bytes gives DS018 with
  // document 0x800 and DS006 without it.
  QSXReadOption lowest[] = {{2, 0x800}, {99, 0}};
  EXPECT_EQ(reasonOf([&] { qsxdsa18_read_cox(&cb, "ACOX", &rc, 16398, 'N', small, lowest); }), "DS018");
  EXPECT_EQ(reasonOf([&] { qsxdsa18_read_cox(&cb, "ACOX", &rc, 16398, 'N', small, nullptr); }), "DS006");
  QSXKBlockHeader *out = area(80);
  EXPECT_EQ(reasonOf([&] { qsxdsa18_read_cox(&cb, "ACOX", &rc, 16398, 'Y', out, nullptr); }), "DS015");
  // 0x04 in byte 0 is document 5. Outside the raw form the reader needs this map and ends with
  // DS001 when it is missing.
  uint8_t map[256] = {0x04};
  QSXReadOption withMap[] = {{7, 0, map}, {99, 0}};
  EXPECT_EQ(reasonOf([&] { qsxdsa18_read_cox(&cb, "ACOX", &rc, 16398, 'N', out, nullptr); }), "DS001");
  rc = 0;
  qsxdsa18_read_cox(&cb, "ACOX", &rc, 100, 'N', out, withMap);
  EXPECT_EQ(rc, 8); // inside the header record: DS18B
}

TEST_F(Cox, DamagedListsFailWithoutReadingPastTheBlock) {
  create("ACOX");
  int32_t a = put('Y', {{1, 1, 1, 1}, {1, 2, 1, 1}, {4, 3, 1, 1}}); // 44 01 11 02 11 42 03 11 FB
  reopen("ACOX", 'R');
  std::string good = readFileBytes(dirs.dir.file("kovcoxp1.dat"));
  size_t at = static_cast<size_t>(a);
  // Length 3 in header 43 ends the group in the middle of its second position, and 7F three bytes
  // before the block's end claims 63 bytes. In the markers bit 1 ends the list (F9) and bit 2
  // leads to the next block (FA); F8 has neither, and FA points to a block the file lacks.
  struct Case {
    const char *name;
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {{"header byte C0", at + 5, {0xC5}},
               {"position past its group", at, {0x43}},
               {"group past the block", 2 * 16384 - 3, {0x7F}},
               {"marker without end or block bit", at + 8, {0xF8}},
               {"continuation into a missing block", at + 8, {0xFA}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    int32_t address = a;
    for (size_t i = 0; i < c.bytes.size(); ++i) bad[c.offset + i] = static_cast<char>(c.bytes[i]);
    if (c.offset == 2 * 16384 - 3) address = 2 * 16384 - 3;
    writeFileBytes(dirs.dir.file("kovcoxp1.dat"), bad);
    reopen("ACOX", 'R');
    std::vector<int> rcs;
    (void)read(address, {1, 4, 9}, 0, 100, &rcs);
    EXPECT_EQ(rcs.back(), 8);
  }
}

// ---- ADX -------------------------------------------------------------------------------------

class Adx : public Occ {
protected:
  QSXAdxDescriptor d{{'1', 'A', 'D', 'X'}, '1'};
  // Address of the next record; the first stands behind the 256-byte header record. append moves
  // it on only after inserting the key, since the key has to name the record just written.
  int32_t next = 256;
  std::vector<uint8_t> valueRecord(float v, const std::vector<std::pair<uint16_t, uint32_t>> &items) {
    // A value record has 8 fixed bytes (length, value, item count) and 10 for each item, a range
    // record 12 fixed bytes, as it stores two limits. The last digit of the length therefore tells
    // the kinds apart: 18 is a value with one item, 22 a range with one item.
    std::vector<uint8_t> r(8 + 10 * items.size());
    store_u16le(r.data(), static_cast<uint16_t>(r.size()));
    uint32_t w;
    std::memcpy(&w, &v, 4);
    store_u32le(r.data() + 2, w);
    store_u16le(r.data() + 6, static_cast<uint16_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      store_u16le(r.data() + 8 + 10 * i, items[i].first);
      store_u32le(r.data() + 10 + 10 * i, items[i].second);
      store_u32le(r.data() + 14 + 10 * i, 0xAB);
    }
    return r;
  }
  std::vector<uint8_t> rangeRecord(float lo, float hi, const std::vector<std::pair<uint16_t, uint32_t>> &items) {
    std::vector<uint8_t> v = valueRecord(lo, items);
    std::vector<uint8_t> r(12 + 10 * items.size());
    store_u16le(r.data(), static_cast<uint16_t>(r.size()));
    std::memcpy(r.data() + 2, v.data() + 2, 4);
    uint32_t w;
    std::memcpy(&w, &hi, 4);
    store_u32le(r.data() + 6, w);
    store_u16le(r.data() + 10, static_cast<uint16_t>(items.size()));
    std::memcpy(r.data() + 12, v.data() + 8, v.size() - 8);
    return r;
  }
  void append(const std::vector<uint8_t> &r, bool keyed) {
    int rc = -1;
    // A keyed range takes one call that enters its key as well; a value record is written first
    // and its key [v, v] inserted separately.
    if (keyed && (r.size() - 12) % 10 == 0) {
      qsxdsa26_read_adx(&cb, r.data(), &d, 0, &rc);
    } else {
      qsxdsa26_access_adx(&cb, r.data(), &d, &rc);
      if (keyed) { // a value record keyed by [v, v]
        uint8_t key[12] = {};
        std::memcpy(key, r.data() + 2, 4);
        std::memcpy(key + 4, r.data() + 2, 4);
        int r2 = -1;
        qsxdsa27_insert_adx(&cb, key, next, &d, &r2);
        EXPECT_EQ(r2, 0);
      }
    }
    EXPECT_EQ(rc, 0);
    next += static_cast<int32_t>(r.size());
  }
  std::vector<uint32_t> lookup(float lo, float hi, uint16_t section, int *rcOut = nullptr, int *foundOut = nullptr) {
    int found = -1, rc = -1;
    QSXKBlockHeader *list = nullptr;
    qsxdsa27_read_adx(&cb, &found, &rc, lo, hi, &d, section, &list);
    if (rcOut) *rcOut = rc;
    if (foundOut) *foundOut = found;
    std::vector<uint32_t> refs;
    const uint8_t *h = data(list);
    for (uint32_t i = 0; i < load_u32le(h + 16); ++i) refs.push_back(load_u32le(h + QSX_ADX_LIST_HEAD + 12 * i + 4));
    std::sort(refs.begin(), refs.end());
    return refs;
  }
};

TEST_F(Adx, RangeLookupFindsValuesAndRangesIncludingZeroAndNegatives) {
  create("1ADX");
  append(valueRecord(-2.5f, {{1, 1}}), true);
  append(valueRecord(0.0f, {{1, 2}}), true);
  append(valueRecord(3.0f, {{1, 3}}), true);
  append(rangeRecord(4.0f, 10.0f, {{1, 4}}), true);
  // 5 and 7 lie in the range 4 to 10 and are written without keys right behind its record. A
  // lookup of [5, 5] finds the range by its key and the value 5 by reading on, which gives
  // references 4 and 5.
  append(valueRecord(5.0f, {{1, 5}, {2, 50}}), false);
  append(valueRecord(7.0f, {{1, 7}}), false);
  append(rangeRecord(20.0f, 30.0f, {{1, 20}}), true);
  append({0, 0}, false);
  reopen("1ADX", 'R');
  struct Case {
    const char *name;
    float lo, hi;
    uint16_t section;
    std::vector<uint32_t> refs;
  } cases[] = {{"[5, 5]", 5, 5, 1, {4, 5}},
               {"[0, 0]", 0, 0, 1, {2}},
               {"[-1, 1]", -1, 1, 1, {2}},
               {"negative", -3, -2, 1, {1}},
               {"overlapping", 6, 8, 1, {4, 7}},
               {"wide", -10, 100, 1, {1, 2, 3, 4, 5, 7, 20}},
               {"other section", 5, 5, 2, {50}},
               {"range end", 30, 31, 1, {20}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int rc = -1, found = -1;
    EXPECT_EQ(lookup(c.lo, c.hi, c.section, &rc, &found), c.refs);
    EXPECT_EQ(rc, 0);
  }
  int rc = -1, found = -1;
  // Section 3 has no item although the value 5 exists: found is 1 while the return code is 4.
  EXPECT_TRUE(lookup(5, 5, 3, &rc, &found).empty());
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(lookup(40, 50, 1, &rc, &found).empty());
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(reasonOf([&] { (void)lookup(2, 1, 1); }), "DS001");
}

TEST_F(Adx, AKeyWhoseRecordCarriesAnotherRangeAbends) {
  create("1ADX");
  append(rangeRecord(1.0f, 3.0f, {{1, 1}}), false);
  uint8_t key[12] = {};
  float lo = 1.0f, hi = 2.0f;
  // The key says [1, 2] while the record at 256 holds [1, 3]; 1.5 lies in both, so the lookup
  // reaches the record and notices the difference.
  std::memcpy(key, &lo, 4);
  std::memcpy(key + 4, &hi, 4);
  int rc = -1;
  qsxdsa27_insert_adx(&cb, key, 256, &d, &rc);
  EXPECT_EQ(rc, 0);
  reopen("1ADX", 'R');
  EXPECT_EQ(reasonOf([&] { (void)lookup(1.5f, 1.5f, 1); }), "DS157");
}

TEST_F(Adx, RecordStreamReturnsRecordsWholeAcrossTheBufferEnd) {
  create("1ADX");
  std::vector<std::pair<uint16_t, uint32_t>> items;
  for (uint32_t i = 0; i < 6000; ++i) items.push_back({1, i});
  append(valueRecord(1.0f, items), false); // 60,008 bytes
  items.resize(1000);
  append(valueRecord(2.0f, items), false); // straddles the 65,535-byte buffer's end
  items.assign(6500, {2, 9});
  append(valueRecord(3.0f, items), false); // 65,008 bytes, read after a second refill
  append({0, 0}, false);
  reopen("1ADX", 'R');
  const uint8_t *view = nullptr;
  int32_t address = 0;
  int rc = -1;
  const uint8_t *r = qsxdsa27_first_adx(&cb, &d, &view, &address, &rc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(address, 256);
  EXPECT_EQ(view, r + 8);
  r = qsxdsa27_next_adx_free(&cb, &d, &view, &address, &rc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(address, 256 + 60008);
  EXPECT_EQ(load_u16le(r + 6), 1000);
  // The records of 60,008 and 10,008 bytes together pass 65,535, so this one begins inside the
  // first buffer and ends outside it. Its last reference, 999, shows that the refill kept the
  // record whole.
  EXPECT_EQ(load_u32le(r + 8 + 10 * 999 + 2), 999u);
  r = qsxdsa27_next_adx_value(&cb, &d, &view, &rc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(load_u16le(r), 65008);
  EXPECT_EQ(load_u32le(r + 8 + 10 * 6499 + 2), 9u);
  // Null with return code 0 is the regular end, reached at the record of length 0; a damaged
  // record gives null with 8.
  EXPECT_EQ(qsxdsa27_next_adx_value(&cb, &d, &view, &rc), nullptr);
  EXPECT_EQ(rc, 0);
  r = qsxdsa27_adx_value_at(&cb, &d, 256 + 60008, &view, &rc); // back inside the buffer
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(load_u16le(r + 6), 1000);
}

TEST_F(Adx, DamagedRecordsFailTheRead) {
  create("1ADX");
  append(valueRecord(1.0f, {{1, 1}}), false);
  append({0, 0}, false);
  reopen("1ADX", 'R');
  std::string good = readFileBytes(dirs.dir.file("kovadxu1.dat"));
  // The good record has 18 bytes. Length 4 is below the 8 fixed bytes; two items would need 28; 19
  // is neither 8 nor 12 plus a multiple of 10; and a length of 28 would reach 284, though the
  // records end at 256 + 18 + 2 = 276.
  struct Case {
    const char *name;
    std::vector<uint8_t> head; // replaces the record's first bytes
  } cases[] = {{"below the fixed part", {4, 0}},
               {"count does not match", {18, 0, 0, 0, 0x80, 0x3F, 2, 0}},
               {"length of neither kind", {19, 0}},
               {"past the end of the file", {28, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    for (size_t i = 0; i < c.head.size(); ++i) bad[256 + i] = static_cast<char>(c.head[i]);
    writeFileBytes(dirs.dir.file("kovadxu1.dat"), bad);
    reopen("1ADX", 'R');
    const uint8_t *view = nullptr;
    int32_t address = 0;
    int rc = -1;
    EXPECT_EQ(qsxdsa27_first_adx(&cb, &d, &view, &address, &rc), nullptr);
    EXPECT_EQ(rc, 8);
  }
}

} // namespace
