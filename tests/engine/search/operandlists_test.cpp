// The query evaluation: slice bitmap operations, the compressed occurrence tuple, the layout of
// the query occurrence lists, and hand-built execution lists evaluated over a fixture index
// through QUER (results compared with the fixture's word-to-document map).
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "engine/search/oprtable.h"
#include "engine/search/operandlists.h"
#include "engine/search/operandreaders.h"
#include "tests/engine/search/searchtest.h"
#include "tests/engine/search/wordfixture.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"

namespace {

// Two lower-case digits a byte with single blanks between and none at the end, so expected layouts
// can be written as plain strings.
std::string hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Clears the whole slice first, so a buffer can be used again without documents left from an
// earlier call. Document 9 becomes bit 0x40 of byte 1.
void setDocs(uint8_t *bits, const std::vector<int> &docs) {
  std::memset(bits, 0, QSX_SLICE_BYTES);
  for (int d : docs) bits[d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
}

// ---- Bitmaps and tuples -------------------------------------------------------------------------

TEST(SliceBitmaps, OperationsAndCounts) {
  QSXSlice a, b;
  setDocs(a.bits, {0, 9, 100, 2047});
  setDocs(b.bits, {9, 100, 101});
  uint8_t t[QSX_SLICE_BYTES];
  auto docs = [](const uint8_t *bits) {
    std::vector<int> v;
    for (int d = 0; d < QSX_SLICE_DOCS; ++d)
      if (bits[d / 8] & (0x80 >> (d % 8))) v.push_back(d);
    return v;
  };
  // The operations change their first argument in place, so each case copies its start value into
  // t again and doesn't depend on the case before.
  struct Case {
    const char *name;
    std::function<void()> op;
    std::vector<int> want;
  } cases[] = {
      {"and", [&] { std::memcpy(t, a.bits, 256); qsx_slice_and(t, b.bits); }, {9, 100}},
      {"or", [&] { std::memcpy(t, a.bits, 256); qsx_slice_or(t, b.bits); }, {0, 9, 100, 101, 2047}},
      {"xor with itself", [&] { std::memcpy(t, a.bits, 256); qsx_slice_xor(t, a.bits); }, {}},
      {"and not", [&] { std::memcpy(t, a.bits, 256); qsx_slice_andnot(t, b.bits); }, {0, 2047}},
      {"and not all", [&] { std::memcpy(t, a.bits, 256); qsx_slice_andnot(t, qsx_slice_ones()); }, {}},
      // and of agreement: keeps the documents of the target on which a and b agree.
      {"and masked", [&] { std::memset(t, 0xFF, 256); qsx_slice_and_masked(t, a.bits, b.bits, qsx_slice_ones()); },
       [&] {
         // Documents 0 and 2047 are only in a and 101 is only in b, so these three fall out. 9 and
         // 100 are in both and stay, as do the documents that are in neither.
         std::vector<int> v;
         for (int d = 0; d < 2048; ++d)
           if (d != 0 && d != 101 && d != 2047) v.push_back(d);
         return v;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.op();
    EXPECT_EQ(docs(t), c.want);
  }
  // The index of the last byte that has a bit set: document 2047 lies in byte 255, document 101 in
  // byte 12. An empty slice gives -1, which keeps it apart from a slice using only byte 0.
  EXPECT_EQ(qsx_slice_last_byte(a.bits), 255);
  EXPECT_EQ(qsx_slice_last_byte(b.bits), 12);
  uint8_t zero[256] = {};
  EXPECT_EQ(qsx_slice_last_byte(zero), -1);
  EXPECT_FALSE(qsx_slice_any(zero));
  EXPECT_TRUE(qsx_slice_any(b.bits));
  // Counts: '0' none, '1' a full slice (2048), 'X' its bits up to the last used byte.
  a.d.kind = 'X';
  a.d.lastByte = 255;
  EXPECT_EQ(qsx_slice_count(a), 4);
  // Byte 12 holds document 100, so 0, 9 and 100 are counted and 2047 in byte 255 is left out
  // although its bit is still set.
  a.d.lastByte = 12;
  EXPECT_EQ(qsx_slice_count(a), 3);
  a.d.kind = '1';
  // The kind alone decides here: the bitmap still holds four documents, yet '1' counts 2048 and
  // '0' counts none.
  EXPECT_EQ(qsx_slice_count(a), 2048);
  a.d.kind = '0';
  EXPECT_EQ(qsx_slice_count(a), 0);
  // Every byte value once (1,024 bits), and every bit: the counts of whole words and of the
  // bytes behind the last whole word.
  QSXSlice c;
  c.d.kind = 'X';
  for (int i = 0; i < QSX_SLICE_BYTES; ++i) c.bits[i] = static_cast<uint8_t>(i);
  c.d.lastByte = 255;
  EXPECT_EQ(qsx_slice_count(c), 1024);
  // Eleven bytes are a multiple of neither 4 nor 8, so some bytes remain behind the last whole
  // word and must be counted singly.
  c.d.lastByte = 10; // bytes 0..10: 0+1+1+2+1+2+2+3+1+2+2
  EXPECT_EQ(qsx_slice_count(c), 17);
  std::memset(c.bits, 0xFF, QSX_SLICE_BYTES);
  c.d.lastByte = 255;
  EXPECT_EQ(qsx_slice_count(c), 2048);
}

QSXOccTuple tup(int doc, int word, int sentence, int paragraph, int flag = 0, int spare = 0) {
  QSXOccTuple t;
  t.document = static_cast<int16_t>(doc);
  t.word = static_cast<uint8_t>(word);
  t.sentence = static_cast<uint8_t>(sentence);
  t.paragraph = static_cast<int16_t>(paragraph);
  t.flag = static_cast<uint8_t>(flag);
  t.spare = static_cast<uint8_t>(spare);
  return t;
}

TEST(OccurrenceTuples, CompressedFormAgainstThePreviousTuple) {
  // In the lead byte 0x80 marks a document given as a distance of 0 to 7 in the low three bits;
  // without it those bits are the top of the document number and its low byte follows. The bits of
  // 0x78 mark sentence, paragraph, flag and spare as repeated. The word is written each time. So
  // "ff 04" is distance 7, all four repeated, word 4, and "78 12 04" is document 18 in full.
  struct Case {
    const char *name;
    QSXOccTuple t, prev;
    std::string bytes;
  } cases[] = {
      {"first tuple of document 0", tup(0, 1, 1, 1), QSXOccTuple{}, "98 01 01 01 00"},
      {"delta 7, all repeated: two bytes", tup(17, 4, 2, 3, 5, 6), tup(10, 9, 2, 3, 5, 6), "ff 04"},
      {"delta 8: document in two bytes", tup(18, 4, 2, 3, 5, 6), tup(10, 9, 2, 3, 5, 6), "78 12 04"},
      {"highest document, new fields", tup(2047, 255, 7, 0x1234, 9, 1), tup(3, 1, 1, 1), "07 ff ff 07 34 12 09 01"},
      {"backwards document", tup(2, 1, 1, 1), tup(9, 1, 1, 1), "78 02 01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Eight bytes hold the longest form: lead byte, low document byte, word, sentence, two
    // paragraph bytes, flag and spare, as in the case of the highest document.
    uint8_t out[8];
    int n = qsx_pack_position(c.t, c.prev, out);
    EXPECT_EQ(hex(out, static_cast<size_t>(n)), c.bytes);
    QSXOccTuple back;
    EXPECT_EQ(qsx_unpack_position(out, out + n, c.prev, &back), n);
    EXPECT_EQ(qsx_tuple_compare(back, c.t), 0);
    EXPECT_EQ(back.flag, c.t.flag);
    EXPECT_EQ(back.spare, c.t.spare);
    // A tuple cut off at any length must unpack to 0, which tells the reader that the data ended;
    // a partial tuple is never reported as read.
    for (int cut = 0; cut < n; ++cut) EXPECT_EQ(qsx_unpack_position(out, out + cut, c.prev, &back), 0) << cut;
  }
  // Order: document, paragraph, sentence, word; flag and spare take no part.
  EXPECT_LT(qsx_tuple_compare(tup(1, 9, 9, 1), tup(1, 1, 1, 2)), 0);
  EXPECT_LT(qsx_tuple_compare(tup(1, 9, 1, 2), tup(1, 1, 2, 2)), 0);
  EXPECT_EQ(qsx_tuple_compare(tup(1, 1, 1, 1, 3, 4), tup(1, 1, 1, 1)), 0);
  // Paragraph numbers count unsigned, as the position lists store them in ascending order: a
  // paragraph above 32767 lies behind paragraph 1, never before it. A negative document (a
  // request for the bitmap only) lies before every document.
  EXPECT_GT(qsx_tuple_compare(tup(1, 1, 1, 40000), tup(1, 1, 1, 1)), 0);
  EXPECT_LT(qsx_tuple_compare(tup(-1, 1, 1, 1), tup(0, 0, 0, 0)), 0);
  // Document 0x7FFF sorts behind the last document of a slice even with the highest paragraph,
  // sentence and word, so it can serve as an end mark in comparisons.
  EXPECT_GT(qsx_tuple_compare(tup(0x7FFF, 0, 0, 0), tup(2047, 255, 255, 0xFFFF)), 0);
}

// ---- The writer's layout ------------------------------------------------------------------------

class OccurrenceList : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    oc = new QSXOperandCommon;
    oc->slotCount = 2;
    oc->slots[1].kind = 'R';
    oc->slots[1].subKind = 'R';
  }
  // The writer's and the readers' storage is released while both oc and the control block still
  // exist; deleting oc first would lose the slots that refer to it.
  void TearDown() override {
    qsx_writer_free(cb, oc);
    for (QSXOperandSlot &s : oc->slots) qsx_reader_free(cb, &s);
    delete oc;
    SearchSession::TearDown();
  }
  // Starts a new list for the slices from first up to but not including end. The closing false
  // means that no stored list is continued.
  void start(int32_t first, int32_t end) { qsx_writer_start(cb, oc, kList, "QURYOCCL", 'F', 10, first, end, false); }
  // Hands one result to the writer through slot 1. Section 0 is the whole document and is taken
  // from the eval bitmap, a numbered section from the read bitmap; the cursor tells the writer
  // which. An empty document list is passed as kind '0'. With positions being collected, rcIn 0
  // adds the slot's current tuple and rcIn 4 delivers the section's final bitmap.
  uint8_t write(int16_t section, const std::vector<int> &docs, uint8_t rcIn) {
    QSXOperandSlot &s = oc->slots[1];
    oc->cursor = section;
    QSXSlice &d = section == 0 ? s.eval : s.read;
    setDocs(d.bits, docs);
    d.d.kind = docs.empty() ? '0' : 'X';
    d.d.section = section;
    uint8_t rc = rcIn;
    qsxsr43b_write_result_item(cb, &rc, oc, 1, nullptr);
    return rc;
  }
  void flush() {
    // State -1 makes the same entry point finish the list and put out what it still holds; the
    // records can be read back only after that.
    oc->writerState = -1;
    uint8_t rc = 0;
    qsxsr43b_write_result_item(cb, &rc, oc, 1, nullptr);
    EXPECT_LE(rc, 4);
  }
  std::vector<uint8_t> rec(int16_t seq) {
    uint8_t key[12];
    qsx_list_key(key, kList, "QURYOCCL", seq);
    std::vector<uint8_t> r(1024, 0);
    uint8_t *buf = r.data();
    EXPECT_EQ(qsxsd02_get_record(cb, key, &buf, 1024, 24), 0) << seq;
    // The first two bytes of a record hold its used length, so the size of the vector is the used
    // length that the layout tests compare.
    r.resize(load_u16le(r.data()));
    return r;
  }
  // A reader slot on the list written.
  QSXOperandSlot &reader() {
    // Slot 2 keeps the reader apart from slot 1, from which the writer takes its results.
    QSXOperandSlot &s = oc->slots[2];
    s.kind = 'I';
    s.subKind = 'R';
    s.listNumber = kList;
    qsx_reader_open(cb, &s, 1);
    return s;
  }
  static constexpr int16_t kList = 77;
  QSXOperandCommon *oc = nullptr;
};

TEST_F(OccurrenceList, ItemsBytesAndDirectory) {
  start(0, 2);
  oc->slice = 0;
  EXPECT_EQ(write(0, {0}, 0), 0); // only the first byte set: last-byte index 0
  oc->slice = 1;
  std::vector<int> all;
  for (int d = 0; d < 2048; ++d) all.push_back(d);
  EXPECT_EQ(write(0, all, 0), 0); // every document: a '1' item of 11 bytes
  flush();
  std::vector<uint8_t> r0 = rec(0);
  // Descriptor: 'F', unit 10, index id, int16 0, first directory (0, 50).
  EXPECT_EQ(hex(r0.data() + 32, 18), "46 0a 00 00 49 44 58 31 20 20 20 20 00 00 00 00 32 00");
  EXPECT_EQ(load_u16le(r0.data() + 28), 0);
  // Directory: 2 entries, no next block; room for the two slices.
  EXPECT_EQ(hex(r0.data() + 50, 8), "02 00 00 00 00 00 00 00");
  // A directory entry is the slice's first document, the record and offset of its first item, and
  // the item count. The directory begins at 50 and takes 8 + 2 * 12 bytes, so the first item
  // stands at 82 (0x52).
  EXPECT_EQ(hex(r0.data() + 58, 12), "00 00 00 00 00 00 52 00 01 00 00 00");
  // Base 0x800 is document 2048. The item follows the 13 bytes of the first one: 82 + 13 = 95
  // (0x5f).
  EXPECT_EQ(hex(r0.data() + 70, 12), "00 08 00 00 00 00 5f 00 01 00 00 00");
  // An item has ten leading bytes, beginning with the section, then its kind. An 'X' item adds the
  // index of its last used byte and the bitmap up to there: 10 + 1 + 1 + 1 = 13 bytes. Four bytes
  // of ff mean that no position data belong to it.
  EXPECT_EQ(hex(r0.data() + 82, 13), "00 00 00 00 00 00 ff ff ff ff 58 00 80");
  EXPECT_EQ(hex(r0.data() + 95, 11), "00 00 00 00 00 00 ff ff ff ff 31");
  EXPECT_EQ(r0.size(), 106u);
  // The kernel's page-list reader (the result browse) reads it back.
  QSXPageListReader pr(cb, kList, "QURYOCCL");
  QSXPageEntry e;
  ASSERT_EQ(pr.next(&e), 0);
  EXPECT_EQ(e.page, 0);
  EXPECT_EQ(e.state, 'X');
  ASSERT_EQ(pr.next(&e), 0);
  EXPECT_EQ(e.state, '1');
  EXPECT_EQ(pr.next(&e), 1);
}

TEST_F(OccurrenceList, EmptyResultWritesOnlyTheFirstRecord) {
  start(0, 3);
  for (int b = 0; b < 3; ++b) {
    oc->slice = b;
    EXPECT_EQ(write(0, {}, 0), 0);
  }
  flush();
  std::vector<uint8_t> r0 = rec(0);
  // Empty slices leave no directory entry, and the record ends behind the 8-byte block header: 50
  // + 8 = 58. The room for three entries isn't kept.
  EXPECT_EQ(r0.size(), 58u);
  EXPECT_EQ(load_u16le(r0.data() + 28), 0);
  EXPECT_EQ(hex(r0.data() + 46, 12), "00 00 32 00 00 00 00 00 00 00 00 00");
  QSXPageListReader pr(cb, kList, "QURYOCCL");
  QSXPageEntry e;
  EXPECT_EQ(pr.next(&e), 1);
}

TEST_F(OccurrenceList, SectionItemsFollowTheWholeDocumentItem) {
  start(0, 1);
  oc->slice = 0;
  // Section items come first, in ascending order, and the whole-document item closes the slice; it
  // can then carry the location of the first section item.
  EXPECT_EQ(write(1, {3, 4}, 4), 0);
  EXPECT_EQ(write(3, {4, 40}, 4), 0);
  EXPECT_EQ(write(0, {3, 4, 40}, 0), 0);
  flush();
  std::vector<uint8_t> r0 = rec(0);
  // One entry: first item = the whole-document item (at 58 + 12 + 13 + 18 = 101), 3 items.
  EXPECT_EQ(hex(r0.data() + 58, 12), "00 00 00 00 00 00 65 00 03 00 00 00");
  // Documents 3 and 4 are bits 0x10 and 0x08 of byte 0, together 0x18.
  EXPECT_EQ(hex(r0.data() + 70, 13), "01 00 00 00 00 00 ff ff ff ff 58 00 18");
  // Document 40 lies in byte 5, so six bitmap bytes are stored and the item takes 10 + 1 + 1 + 6 =
  // 18 bytes.
  EXPECT_EQ(hex(r0.data() + 83, 18), "03 00 00 00 00 00 ff ff ff ff 58 05 08 00 00 00 00 80");
  // The whole-document item links to the section 1 item at (0, 70).
  EXPECT_EQ(hex(r0.data() + 101, 12), "00 00 00 00 00 00 00 00 46 00 58 05");
  QSXOperandSlot &s = reader();
  struct Case {
    int16_t section;
    std::vector<int> docs;
    // The section of the following item, as the reader reports it after the request. Section 2 has
    // no item: its bitmap is empty and the reader already names 3. Behind section 3 comes the end
    // mark, and section 0 leads to section 1.
    int16_t next;
  } cases[] = {{1, {3, 4}, 3}, {2, {}, 3}, {3, {4, 40}, QSX_NO_SECTION}, {0, {3, 4, 40}, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    qsx_reader_slice(cb, &s, 0, c.section);
    uint8_t want[256];
    setDocs(want, c.docs);
    EXPECT_EQ(std::memcmp(s.read.bits, want, 256), 0);
    EXPECT_EQ(s.nextSection, c.next);
  }
}

TEST_F(OccurrenceList, ThirtyThirdSliceOpensADirectoryBlockInANewRecord) {
  start(0, 40);
  for (int b = 0; b < 40; ++b) {
    oc->slice = b;
    EXPECT_EQ(write(0, {b}, 0), 0);
  }
  flush();
  std::vector<uint8_t> r0 = rec(0), r1 = rec(1);
  EXPECT_EQ(load_u16le(r0.data() + 28), 1);
  // First block: 32 entries, next block at (1, 32); the second holds the other 8 slices.
  EXPECT_EQ(hex(r0.data() + 50, 8), "20 00 01 00 20 00 00 00");
  EXPECT_EQ(hex(r1.data() + 32, 8), "08 00 00 00 00 00 00 00");
  // The second block's first entry is slice 32, and its item lies in the same record 1, behind the
  // block header and the room for all eight remaining entries: 32 + 8 + 96 = 136.
  EXPECT_EQ(load_u32le(r1.data() + 40), 32u * 2048);
  EXPECT_EQ(load_u16le(r1.data() + 44), 1);
  EXPECT_EQ(load_u16le(r1.data() + 46), 32 + 8 + 8 * 12);
  QSXPageListReader pr(cb, kList, "QURYOCCL");
  QSXPageEntry e;
  for (int b = 0; b < 40; ++b) {
    ASSERT_EQ(pr.next(&e), 0) << b;
    EXPECT_EQ(e.page, b);
    ASSERT_EQ(e.state, 'X');
    // The count of an 'X' page is the index of its last stored byte, not a number of bytes: slice
    // 39 holds document 39 in byte 4 and so has five bytes.
    EXPECT_EQ(e.count, b / 8);
    EXPECT_EQ(e.bytes[b / 8], 0x80 >> (b % 8));
  }
  EXPECT_EQ(pr.next(&e), 1);
  // A reader by slice walks the directory forward.
  QSXOperandSlot &s = reader();
  // Slices 31 and 32 lie on both sides of the change of directory block. The requests ascend
  // because the reader only moves forward.
  for (int b : {0, 31, 32, 39}) {
    qsx_reader_slice(cb, &s, b, 0);
    EXPECT_EQ(s.read.bits[b / 8], 0x80 >> (b % 8)) << b;
  }
}

TEST_F(OccurrenceList, PositionsAndWithdrawnItems) {
  start(0, 2);
  oc->slice = 0;
  oc->collectPositions = true;
  QSXOperandSlot &r = oc->slots[1];
  r.read.d.posRecord = r.read.d.posOffset = 1; // the result carries position data
  QSXOccTuple prev = QSXOccTuple{};
  r.tuple = tup(5, 1, 1, 1);
  // The first tuple has no predecessor, so it is packed against an empty one: distance 5, word,
  // sentence and paragraph give 9d 01 01 01 00.
  EXPECT_EQ(write(1, {5, 12}, 0), 0);
  r.tuple = tup(12, 2, 1, 1);
  prev = tup(5, 1, 1, 1);
  uint8_t rc = 0;
  oc->cursor = 1;
  // Called directly because write() passes no previous tuple. With document 5 as predecessor,
  // document 12 is distance 7 and only the word follows: ff 02.
  qsxsr43b_write_result_item(cb, &rc, oc, 1, &prev);
  EXPECT_EQ(rc, 0);
  // The matcher left document 12 only: the item's bitmap is replaced.
  EXPECT_EQ(write(1, {12}, 4), 0);
  EXPECT_EQ(write(0, {12}, 0), 0);
  // Slice 1: an item written and then emptied is withdrawn with its directory entry.
  oc->slice = 1;
  r.tuple = tup(7, 1, 1, 1);
  // The item gets a position first and is emptied only afterwards, as happens when a matcher
  // rejects its last document; the writer then has to take back an entry it has already made.
  EXPECT_EQ(write(1, {7}, 0), 0);
  EXPECT_EQ(write(1, {}, 4), 0);
  flush();
  std::vector<uint8_t> r0 = rec(0), r1 = rec(1);
  EXPECT_EQ(load_u16le(r0.data() + 50), 1); // slice 1 left no entry
  // Section item: positions at (1, 32) of the position record.
  EXPECT_EQ(hex(r0.data() + 82, 14), "01 00 00 00 00 00 01 00 20 00 58 01 00 08");
  EXPECT_EQ(hex(r1.data() + 32, 4 + 5 + 2), "02 00 00 00 9d 01 01 01 00 ff 02");
  // The reader follows the item to its tuples.
  QSXOperandSlot &s = reader();
  qsx_reader_slice(cb, &s, 0, 1);
  // Asks for the first tuple not before document 6. The tuple of document 5 is passed over and
  // document 12, word 2 is found.
  qsx_reader_tuple(cb, &s, tup(6, 0, 0, 0));
  EXPECT_EQ(qsx_tuple_compare(s.tuple, tup(12, 2, 1, 1)), 0);
  qsx_reader_tuple(cb, &s, tup(12, 3, 1, 1));
  // Word 3 lies behind the last tuple, so the slot gets the end mark as its document.
  EXPECT_EQ(s.tuple.document, QSX_NO_SECTION);
}

TEST_F(OccurrenceList, DamagedListsAndRecordNumbersEndInAbends) {
  // Writes a first record whose single directory entry points wherever the case wants, with the
  // used length and the highest record number chosen freely, so that the reader's checks can be
  // tried without the writer.
  auto putRecord0 = [&](uint16_t used, int16_t highest, int16_t itemRec, int16_t itemOff) {
    uint8_t r[1024] = {};
    qsx_list_header(r, kList, "QURYOCCL", 0, used);
    store_u16le(r + 28, static_cast<uint16_t>(highest));
    r[32] = 'F';
    store_u16le(r + 48, 50);
    store_u16le(r + 50, 1);                      // one directory entry
    store_u32le(r + 58, 0);                      // slice 0
    store_u16le(r + 62, static_cast<uint16_t>(itemRec));
    store_u16le(r + 64, static_cast<uint16_t>(itemOff));
    ASSERT_LE(qsxsd03_put_record(cb, r), 4);
  };
  auto reasonOf = [&](const std::function<void()> &f) { return std::string(reasexc::getReasonCode(errorIdOf(f))); };
  // The record's used length is 70, just behind the one entry at 58. Offset 1000 lies beyond it,
  // offset 4 within the record header, and record 5 above the highest record number 0.
  struct Case {
    const char *name;
    int16_t itemRec, itemOff;
  } cases[] = {{"item beyond the used length", 0, 1000}, {"item in the header", 0, 4}, {"item in a missing record", 5, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    putRecord0(70, 0, c.itemRec, c.itemOff);
    QSXOperandSlot &s = reader();
    EXPECT_EQ(reasonOf([&] { qsx_reader_slice(cb, &s, 0, 0); }), "SR890");
  }
  // A list whose last record number is 32767 cannot take one more record: abend, never a wrap.
  putRecord0(70, 32767, 0, 70);
  // The closing true continues the stored list, which needs a record number above 32767; as an
  // int16 that would turn negative.
  EXPECT_EQ(reasonOf([&] { qsx_writer_start(cb, oc, kList, "QURYOCCL", 'F', 10, 0, 1, true); }), "SR43B");
}

// ---- Execution lists over a fixture index --------------------------------------------------------

constexpr int kPrev = -1;   // the result of the header before
constexpr int kDel = -2;    // the deleted-documents argument
constexpr int kPart = -100; // the partial result of the list's own node (same list number)
// Also the base for the node's list number: kDone - 900 is -1100, and executeLists gets 900 back
// as kDone - op. Every code that is not an argument or one of the three above is read this way.
constexpr int kDone = -200; // an intermediate node resolved by an earlier list

// One operator of a list. The operand order counts for letters such as '^' and 'L', which keep the
// first operand without the second; sections are used only by letters whose header is a section
// list.
struct HSpec {
  HSpec(char l, std::vector<int> o, std::vector<int16_t> s = {}) : letter(l), ops(std::move(o)), sections(std::move(s)) {}
  char letter;
  std::vector<int> ops; // argument index (parse order) or one of the codes above
  std::vector<int16_t> sections;
};
// One evaluation. Several entries with the same intermediate number build up one node, and a later
// list can use it only once it has been evaluated.
struct LSpec {
  bool final;      // the query result; else an intermediate node
  int16_t list;    // intermediate list number
  std::vector<HSpec> headers;
};

std::vector<LSpec> *gLists = nullptr;
// The step hook is a plain function without a context argument, so the fixture passes its list to
// executeLists through this pointer.
QSXExecList *gExec = nullptr;

// Row 0 means that no operator has the letter; 255 is then returned. That covers prevLetter 0, as
// when the first header asks for a result before it.
uint8_t unitOf(char letter) {
  int row = qsx_operator_row_of(letter);
  return row ? qsx_operator_row(row)->unitLevel : 255;
}

// A pending entry (20 bytes) at e.
void pending(uint8_t *e, char state, char eval, uint8_t level, int16_t list) {
  std::memset(e, 0, QSXPendEntry::kSize);
  e[0] = static_cast<uint8_t>(state);
  e[1] = static_cast<uint8_t>(eval);
  e[2] = level;
  store_u16le(e + QSXPendEntry::kListNumber, static_cast<uint16_t>(list));
}

// Builds each list of gLists from the query's arguments and evaluates it.
void executeLists(Zebsyscb *cb) {
  QSXSearchControl *sc = cb->sessionCb->searchControl;
  // While the query runs, lastQuery still names the one before, so its own lists stand under the
  // next number.
  const int16_t q = static_cast<int16_t>(cb->sessionCb->lastQuery + 1);
  uint8_t key[12];
  qsx_list_key(key, q, "QUARGUML", 0);
  uint8_t r[1024];
  uint8_t *buf = r;
  ASSERT_EQ(qsxsd02_get_record(cb, key, &buf, sizeof r, 24), 0);
  std::vector<const uint8_t *> words;
  const uint8_t *del = nullptr;
  for (int i = 0; i < load_u16le(r + QSXArgEntry::kCountAll); ++i) {
    const uint8_t *e = r + QSXArgEntry::kHeader + QSXArgEntry::kSize * i;
    // The deletion argument is kept apart, so the operand indexes count the words alone, in query
    // order. The pointers lead into r, which must live until the last list is evaluated.
    if (e[0] == 'D') del = e;
    else if (e[0] == 'W') words.push_back(e);
  }
  for (const LSpec &ls : *gLists) {
    // Resetting the execution list would lose its operand area; the pointer is carried over so
    // that the next evaluation can use it and TearDown can release it.
    QSXOperandCommon *keep = gExec->operandCommon;
    *gExec = QSXExecList{};
    gExec->operandCommon = keep;
    int16_t list = ls.final ? q : ls.list;
    char prevLetter = 0;
    for (const HSpec &hs : ls.headers) {
      QSXExecHeader &h = gExec->headers[gExec->headerCount++];
      h.letter = hs.letter;
      for (int op : hs.ops) {
        QSXExecStep &st = gExec->steps[gExec->stepCount++];
        if (op >= 0) {
          st.kind = 'A';
          std::memcpy(st.entry, words.at(static_cast<size_t>(op)), QSX_EXEC_ENTRY);
        } else if (op == kDel) {
          st.kind = 'A';
          ASSERT_NE(del, nullptr);
          std::memcpy(st.entry, del, QSX_EXEC_ENTRY);
        } else if (op == kPrev) {
          st.kind = 'I';
          // The header before is described only by its unit level; list number 0 says that its
          // result isn't in a stored list.
          pending(st.entry, 'I', 'I', unitOf(prevLetter), 0);
        } else if (op == kPart) {
          st.kind = 'X';
          // The node's own list number again: the evaluation reads what the earlier list stored
          // there and writes the extended result under the same number.
          pending(st.entry, ls.final ? 'R' : 'I', 'I', unitOf(hs.letter), list);
        } else {
          st.kind = 'I';
          pending(st.entry, 'I', 'R', 10, static_cast<int16_t>(kDone - op));
        }
        h.steps[h.count++] = &st;
      }
      // For a section list the header's count means section numbers, so it replaces the operand
      // count from the loop above. The operand stays in steps[0]: a 'P' over sections {1, 4} ends
      // with count 2 and one step.
      if (h.isSectionList()) {
        h.count = static_cast<int16_t>(hs.sections.size());
        for (size_t k = 0; k < hs.sections.size(); ++k) h.sections[k] = hs.sections[k];
      }
      prevLetter = hs.letter;
    }
    // The last header decides the unit level of the whole result, and the target says whether it
    // goes to the query's own list or to the node's.
    pending(gExec->target, ls.final ? 'R' : 'I', 'I', unitOf(ls.headers.back().letter), list);
    sc->executionList = gExec;
    qsxsr43_evaluate_operands(cb, &gExec->operandCommon);
    // The control must not keep a pointer to the fixture's list once the evaluation is over.
    sc->executionList = nullptr;
  }
}

// Counts the 2,048-byte block reads of the document occurrence table by file offset.
std::map<int64_t, int> *gDoxReads = nullptr;
// The hooks see only a descriptor, so the file name is taken from its /proc link. One byte of the
// buffer is kept back because readlink adds no terminator.
bool isDox(int fd) {
  char link[64], target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t l = ::readlink(link, target, sizeof target - 1);
  if (l <= 0) return false;
  target[l] = 0;
  return std::strstr(target, "dox") != nullptr;
}
ptrdiff_t countRead(int fd, void *b, size_t n) {
  // A plain read carries no offset, so the file position is asked for before the real read moves
  // it.
  if (n == 2048 && gDoxReads && isDox(fd)) ++(*gDoxReads)[::lseek(fd, 0, SEEK_CUR)];
  return coRealSysCalls().read(fd, b, n);
}
ptrdiff_t countPread(int fd, void *b, size_t n, int64_t off) {
  if (n == 2048 && gDoxReads && isDox(fd)) ++(*gDoxReads)[off];
  return coRealSysCalls().pread(fd, b, n, off);
}

// A query word: its text in two-byte units.
std::string word(const std::string &text) { return W(WordIndex::units(text, false)); }

const char *const kWords[] = {"wa", "wb", "wc", "wd", "we", "wf", "wg", "wh"};
const int kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19};

// Runs a query through the real word lookup but puts executeLists in place of the execution step.
// The query text therefore only supplies the arguments, and the lists of the test decide how they
// are combined.
class Evaluation : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset(); // the runtime's own word lookup
    qsx_search_steps().execute = executeLists;
    gExec = &exec;
  }
  void TearDown() override {
    // Released while the control block and the fixture's exec are still there; the globals are
    // cleared because exec ends with the fixture.
    qsxsr43_release_operand_lists(cb, &exec.operandCommon);
    uint8_t r = 0;
    qsxdsa03_close_table(cb, &r);
    gLists = nullptr;
    gExec = nullptr;
    gDoxReads = nullptr;
    SearchSession::TearDown();
  }
  // Document k holds word i when k is a multiple of kPrimes[i].
  static std::string textOf(uint32_t k) {
    std::string t;
    // Document 30 becomes "wa wb wc", being divisible by 2, 3 and 5. A number with none of the
    // eight primes, such as 23, gets the word "none" and so still exists in the index.
    for (int i = 0; i < 8; ++i)
      if (k % kPrimes[i] == 0) t += std::string(t.empty() ? "" : " ") + kWords[i];
    return t.empty() ? "none" : t;
  }
  void build(uint32_t primary, uint32_t update, const std::vector<uint32_t> &deleted) {
    for (uint32_t k = 1; k <= primary; ++k) ASSERT_EQ(fx.add("p" + std::to_string(k), textOf(k)), k);
    // Update documents begin at the next slice boundary, so no slice is shared by the two copies:
    // 4100 primary documents end in slice 2 and the updates start at 6144.
    uint32_t firstUpdate = (primary / 2048 + 1) * 2048;
    for (uint32_t k = 0; k < update; ++k) {
      KovFixtureDocument d;
      d.id = "u" + std::to_string(k);
      d.number = firstUpdate + k;
      // The text follows from the document number, not from k, so has() gives the right answer for
      // both copies.
      std::string t = textOf(d.number);
      size_t at = 0;
      uint8_t w = 1;
      // Splits at blanks. For the last word sp is the text's size, at becomes one more, and the
      // loop ends. Word numbers count from 1 within the document.
      while (at <= t.size()) {
        size_t sp = t.find(' ', at);
        if (sp == std::string::npos) sp = t.size();
        d.words.push_back({t.substr(at, sp - at), 1, 1, 1, w++});
        at = sp + 1;
      }
      fx.addUpdate(d);
    }
    for (uint32_t n : deleted) ASSERT_TRUE(fx.markDeleted(n));
    open(deleted);
  }
  void open(const std::vector<uint32_t> &deleted) {
    ASSERT_EQ(fx.build(1), "");
    std::vector<const char *> tags = {"ADIC", "ADOX", "ACOX", "ADIX", "ADEX", "ACAN", "AFIX"};
    if (fx.hasUpdate())
      for (const char *t : {"1DIC", "1DOX", "1COX", "1CAN", "1FIX"}) tags.push_back(t);
    ASSERT_EQ(openTables(fx.hasUpdate(), tags), "");
    QSXDBAR *d = cb->dbar;
    d->canFixOpen = 'Y';
    setIndex(static_cast<int32_t>(fx.documents(0).size() + fx.documents(1).size()),
             static_cast<int32_t>(fx.hasUpdate() ? fx.updateHighest() : fx.primaryHighest()));
    d->primaryHighest = static_cast<int32_t>(fx.primaryHighest());
    // Raises the primary limit to the last document of its slice, 4100 to 6143, directly below the
    // first update document.
    if (fx.hasUpdate()) d->primaryHighest |= 2047;
    // The deletion list of the index access.
    QSXPageListWriter w(d->accessListNumber, "ACCSDELS", "IDX1    ");
    std::map<int32_t, std::vector<uint8_t>> pages;
    for (uint32_t n : deleted) {
      std::vector<uint8_t> &m = pages[static_cast<int32_t>(n / 2048)];
      // Fills with zeros at the page's first document and changes nothing at later ones, so
      // several deleted documents of a slice add up.
      m.resize(256);
      m[(n % 2048) / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    }
    for (auto &p : pages) ASSERT_TRUE(w.addPage(p.first, p.second.data()));
    ASSERT_LE(w.write(cb), 4);
  }
  // The documents of the query's occurrence list.
  std::set<uint32_t> resultDocs() {
    std::set<uint32_t> out;
    // The query has ended, so lastQuery is now its own number, unlike in executeLists.
    QSXPageListReader pr(cb, static_cast<int16_t>(cb->sessionCb->lastQuery), "QURYOCCL");
    QSXPageEntry e;
    while (pr.next(&e) == 0) {
      if (e.state == '1') {
        for (uint32_t d = 0; d < 2048; ++d) out.insert(static_cast<uint32_t>(e.page) * 2048 + d);
      } else if (e.state == 'X') {
        for (int j = 0; j <= e.count; ++j)
          for (int k = 0; k < 8; ++k)
            if (e.bytes[j] & (0x80 >> k)) out.insert(static_cast<uint32_t>(e.page) * 2048 + 8 * j + k);
      }
    }
    return out;
  }
  // Filters the documents that exist, so a negated condition can't bring in unused numbers such as
  // 0 or those between the two copies.
  std::set<uint32_t> expected(const std::function<bool(uint32_t)> &f) {
    std::set<uint32_t> out;
    for (int c = 0; c < 2; ++c)
      for (const KovFixtureDocument &d : fx.documents(c))
        if (f(d.number)) out.insert(d.number);
    return out;
  }
  // Joins the first n words with '|', which makes argument i the word kWords[i]; the operand
  // indexes of the cases rely on that order.
  std::string allWords(int n) {
    std::string q;
    for (int i = 0; i < n; ++i) q += (i ? " | " : "") + word(kWords[i]);
    return q;
  }
  KovFixtureIndex fx;
  QSXExecList exec;
};

bool has(uint32_t n, int i) { return n % static_cast<uint32_t>(kPrimes[i]) == 0; }

TEST_F(Evaluation, ListsReturnTheDocumentsOfTheWordMap) {
  // Deleted documents lie in both copies (6150 is an update document). They drop out only where a
  // list names kDel; the other cases expect them in the result, document 6 in "and" for example.
  const std::vector<uint32_t> deleted = {6, 30, 2100, 4000, 6150};
  build(4100, 300, deleted);
  std::set<uint32_t> del(deleted.begin(), deleted.end());
  struct Case {
    const char *name;
    std::vector<LSpec> lists;
    std::function<bool(uint32_t)> want;
  } cases[] = {
      {"and", {{true, 0, {{'+', {0, 1}}}}}, [](uint32_t n) { return has(n, 0) && has(n, 1); }},
      {"or", {{true, 0, {{'|', {0, 1}}}}}, [](uint32_t n) { return has(n, 0) || has(n, 1); }},
      {"and not", {{true, 0, {{'^', {0, 1}}}}}, [](uint32_t n) { return has(n, 0) && !has(n, 1); }},
      {"exclusive or", {{true, 0, {{'X', {0, 1}}}}}, [](uint32_t n) { return has(n, 0) != has(n, 1); }},
      {"same section", {{true, 0, {{'K', {0, 1, 2}}}}},
       [](uint32_t n) { return has(n, 0) && has(n, 1) && has(n, 2); }},
      {"not in the section", {{true, 0, {{'L', {1, 0}}}}}, [](uint32_t n) { return has(n, 1) && !has(n, 0); }},
      {"six operands", {{true, 0, {{'|', {0, 1, 2, 3, 4, 5}}}}},
       [](uint32_t n) { return has(n, 0) || has(n, 1) || has(n, 2) || has(n, 3) || has(n, 4) || has(n, 5); }},
      {"nested", {{true, 0, {{'|', {1, 2}}, {'+', {kPrev, 0}}}}},
       [](uint32_t n) { return (has(n, 1) || has(n, 2)) && has(n, 0); }},
      {"nested as second operand", {{true, 0, {{'+', {0, 1}}, {'^', {2, kPrev}}}}},
       [](uint32_t n) { return has(n, 2) && !(has(n, 0) && has(n, 1)); }},
      {"deleted documents left out", {{true, 0, {{'|', {0, 1}}, {'L', {kPrev, kDel}}}}},
       [&](uint32_t n) { return (has(n, 0) || has(n, 1)) && !del.count(n); }},
      {"listed section", {{true, 0, {{'K', {0, 1}}, {'P', {kPrev}, {1, 4}}}}},
       [](uint32_t n) { return has(n, 0) && has(n, 1); }},
      {"section not listed", {{true, 0, {{'K', {0, 1}}, {'P', {kPrev}, {2}}}}}, [](uint32_t) { return false; }},
      {"document and within a section", {{true, 0, {{'+', {0, 1}}, {'P', {kPrev}, {1}}}}},
       [](uint32_t n) { return has(n, 0) && has(n, 1); }},
      {"document and in an unlisted section", {{true, 0, {{'+', {0, 1}}, {'P', {kPrev}, {3}}}}},
       [](uint32_t) { return false; }},
      {"outside the sections", {{true, 0, {{'|', {0}}, {'Q', {kPrev}, {2, 3}}}}},
       [](uint32_t n) { return has(n, 0); }},
      {"inside excluded sections", {{true, 0, {{'|', {0}}, {'Q', {kPrev}, {1}}}}}, [](uint32_t) { return false; }},
      // Eight operands in two lists of one node, then the query over the node's list.
      {"continued node", {{false, 900, {{'|', {0, 1, 2, 3, 4, 5}}}},
                          {false, 900, {{'|', {kPart, 6, 7}}}},
                          {true, 0, {{'+', {kDone - 900, 0}}}}},
       [](uint32_t n) { return has(n, 0); }},
      {"continued node, all", {{false, 901, {{'|', {0, 1, 2, 3, 4, 5}}}},
                               {false, 901, {{'|', {kPart, 6, 7}}}},
                               {true, 0, {{'|', {kDone - 901}}}}},
       [](uint32_t n) {
         for (int i = 0; i < 8; ++i)
           if (has(n, i)) return true;
         return false;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // gLists takes a pointer to a changeable vector, so the constant case is copied; the copy
    // lives until the query returns.
    std::vector<LSpec> lists = c.lists;
    gLists = &lists;
    ASSERT_LE(query(allWords(8)), 4) << msgId();
    std::set<uint32_t> want = expected(c.want);
    EXPECT_EQ(resultDocs(), want);
    EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), want.size());
  }
}

TEST_F(Evaluation, IntermediateOperandsMustMatchTheGroups) {
  build(100, 0, {});
  struct Case {
    const char *name;
    // An intermediate operand has nothing to refer to in the first group, and each later group
    // must take up the result before it, which would otherwise be lost. Both break the same rule
    // and give the same reason.
    std::vector<HSpec> headers;
  } cases[] = {
      {"intermediate operand in the first group", {{'+', {kPrev, 0}}}},
      {"two groups without an intermediate operand", {{'+', {0, 1}}, {'|', {2, 3}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LSpec> lists = {{true, 0, c.headers}};
    gLists = &lists;
    EXPECT_EQ(reasexc::getReasonCode(errorIdOf([&] { (void)query(allWords(4)); })), std::string("SR430"));
  }
}

TEST_F(Evaluation, AWordOverFortySlicesReadsEachBlockOnce) {
  // 128 documents in each of 40 slices: every slice record carries a full 256-byte map, so the
  // word's list spans several DOX blocks.
  for (uint32_t s = 0; s < 40; ++s)
    for (uint32_t j = 0; j < 128; ++j) {
      KovFixtureDocument d;
      d.id = "d" + std::to_string(s) + "_" + std::to_string(j);
      // One document in every eighth place: slice 2 with j = 3 gives 4096 + 24 + 1 = 4121.
      d.number = s * 2048 + 8 * j + 1;
      d.words.push_back({"wa", 1, 1, 1, 1});
      fx.add(d);
    }
  open({});
  std::map<int64_t, int> reads;
  std::vector<LSpec> lists = {{true, 0, {{'|', {0}}}}};
  gLists = &lists;
  // The counting hooks are set after the index is built and opened, so only reads made by the
  // query are counted.
  KovSysCallsGuard guard;
  coSysCalls().read = countRead;
  coSysCalls().pread = countPread;
  gDoxReads = &reads;
  ASSERT_LE(query(word("wa")), 4) << msgId();
  gDoxReads = nullptr;
  guard.restore();
  EXPECT_EQ(resultDocs().size(), 40u * 128);
  // At least five different blocks must be seen; with a single block the check below would say
  // little about a list that runs over several.
  EXPECT_GE(reads.size(), 5u);
  for (const auto &r : reads) EXPECT_EQ(r.second, 1) << "block at " << r.first;
}

} // namespace
