// The word and attribute work files: record and header bytes, the merge stream in word order,
// the attribute order and the checked opens, writes, reads, closes and sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "engine/update/attributehandler.h"
#include "engine/update/wordhandler.h"
#include "engine/update/workfiles.h"
#include "services/records/attribute.h"
#include "tests/engine/update/updatetest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"

namespace {

std::string padded(const std::string &name, size_t n) { return name + std::string(n - name.size(), ' '); }

std::string bytesOf(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

float floatBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

} // namespace

TEST(WordFiles, RecordsGoToTheirLengthClassAsGoldenBytes) {
  struct Row {
    int length;
    bool compacted;
    int file;
  };
  const Row rows[] = {{1, true, 0},   {4, true, 0},   {5, true, 1},    {9, true, 5},   {10, true, 6},
                      {18, true, 6},  {19, true, 7},  {37, true, 8},   {254, true, 8}, {4, false, 9},
                      {5, false, 10}, {6, false, 10}, {8, false, 11}, {23, false, 16}, {254, false, 17}, {255, true, -1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.length) + (r.compacted ? " compacted" : " 16-bit"));
    QSXWordEntry e;
    e.WLen = static_cast<uint8_t>(r.length);
    e.compacted = r.compacted ? 1 : 0;
    EXPECT_EQ(QSXWordHandler::fileFor(e), r.file);
  }

  UpdateSession u;
  ASSERT_TRUE(u.ok);
  QSXWordHandler h;
  h.openAndInitWordFiles(u.cb());
  QSXWordEntry c = wordEntry("hello", true, 0x0102, 0x01020304, 0x0506, 7, 8, 6011);
  c.reserved = 0x5A;
  h.putWord(c);
  QSXWordEntry w = wordEntry(bytesOf({1, 2, 3, 4, 5, 6, 7, 8}), false, 3, 9, 1, 2, 3, 7);
  h.putWord(w);
  unsigned long maxSize = 0;
  h.closeWordFiles(maxSize);
  EXPECT_EQ(maxSize, 269u); // the header of "kovwor9" is the largest file
  ASSERT_EQ(h.get_dataCount(), 2);
  EXPECT_EQ(h.get_dataFile(0), 1);
  EXPECT_EQ(h.get_dataFile(1), 11);
  EXPECT_EQ(hexOf(u.bytes("kovwor2")),
            hexOf(padded("kovwor2", 20) + "hello" +
                  bytesOf({5, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0x7B, 0x17, 0x5A, 1})));
  EXPECT_EQ(hexOf(u.bytes("kovuwor3")),
            hexOf(padded("kovuwor3", 23) + bytesOf({1, 2, 3, 4, 5, 6, 7, 8}) +
                  bytesOf({8, 0, 3, 0, 0, 0, 9, 0, 1, 2, 3, 7, 0, 0, 0})));
  // Files that hold only their header are removed at the close; without 16-bit words only the
  // compacted files would stay.
  for (const char *gone : {"kovwor1", "kovwor3", "kovwor9", "kovuwor1", "kovuwor9"}) {
    SCOPED_TRACE(gone);
    EXPECT_FALSE(u.exists(gone));
  }
}

TEST(WordFiles, EntryPositionsAndTrace) {
  QSXWordEntry e;
  e.paragraphCounter = 65535; // wraps to 0, stored as 1
  e.sentenceCounter = 256;    // low byte 0: where a long sentence runs on
  e.wordCounter = 300;
  e.setPosition();
  EXPECT_EQ(e.Par, 1);
  EXPECT_EQ(e.Sen, 0);
  EXPECT_EQ(e.WorNo, 44);
  e.paragraphCounter = 65536;
  e.sentenceCounter = 257;
  e.setPosition();
  EXPECT_EQ(e.Par, 1);
  EXPECT_EQ(e.Sen, 1);
  e.paragraphCounter = 70000;
  e.sentenceCounter = 9;
  e.setPosition();
  EXPECT_EQ(e.Par, 70000 - 65535);
  EXPECT_EQ(e.Sen, 9);
  EXPECT_EQ(wordEntry("abc", true, 2, 7, 3, 4, 5, 6011).dump(),
            "Doc:7 Par:3 Sen:4 WorNo:5 SecId:2 Lang:6011 WLen:3 Compacted word: \"abc\"");
  EXPECT_EQ(wordEntry(bytesOf({1, 0}), false, 1, 1).dump(),
            "Doc:1 Par:1 Sen:1 WorNo:1 SecId:1 Lang:6011 WLen:2 Word: 1 0 ");
}

// Entries spread over compacted and 16-bit files come back in word order (a compacted word
// compared widened against a 16-bit one), each word's entries by section, document and position;
// with the same-word flag set only the position fields are copied.
TEST(WordFiles, MergeStreamComesBackInWordOrder) {
  UpdateSession u;
  ASSERT_TRUE(u.ok);
  const std::vector<std::pair<std::string, bool>> words = {
      {"a", true},           {"ab", true},         {"abcdefghij", true}, {"b", true},
      {std::string(40, 'z'), true},                {bytesOf({0, 'a', 1, 0}), false},
      {bytesOf({0, 'a', 0, 'b', 0x30, 0}), false}, {bytesOf({1, 0}), false},
      {bytesOf({0, 'b', 0, 'b', 0, 'b', 0, 'b', 0, 'b', 0x20, 0}), false}};
  struct Want {
    std::string widened;
    std::string word;
    bool compacted;
    std::tuple<uint16_t, uint32_t, uint16_t, uint8_t, uint8_t> position;
  };
  std::vector<Want> want;
  std::vector<QSXWordEntry> entries;
  std::mt19937 random(4711);
  for (const auto &w : words)
    for (int k = 0; k < 40; ++k) {
      const uint16_t section = static_cast<uint16_t>(1 + random() % 3);
      const uint32_t doc = static_cast<uint32_t>(random() % 5000);
      const uint16_t par = static_cast<uint16_t>(1 + k); // positions are distinct
      entries.push_back(wordEntry(w.first, w.second, section, doc, par, 1, 1));
      std::string widened = w.first;
      if (w.second) {
        widened.clear();
        for (char ch : w.first) widened += std::string(1, '\0') + ch;
      }
      want.push_back({widened, w.first, w.second, {section, doc, par, 1, 1}});
    }
  std::shuffle(entries.begin(), entries.end(), random);
  std::stable_sort(want.begin(), want.end(), [](const Want &a, const Want &b) {
    if (a.widened != b.widened) return a.widened < b.widened;
    return a.position < b.position;
  });

  QSXWordHandler h;
  for (int collection = 0; collection < 2; ++collection) { // a second collection, same handler
    SCOPED_TRACE(collection);
    h.openAndInitWordFiles(u.cb());
    for (const QSXWordEntry &e : entries) h.putWord(e);
    h.sortWords(u.cb());
    QSXWordEntry got;
    size_t i = 0;
    bool same = false;
    for (; i < want.size() + 1; ++i) {
      got.wordCounter = 77; // copied with a whole entry, kept when only the positions are
      if (h.getWord(got) != 0) break;
      ASSERT_LT(i, want.size());
      EXPECT_EQ(got.wordCounter, same ? 77u : 0u);
      EXPECT_EQ(got.compacted, want[i].compacted ? 1 : 0);
      ASSERT_EQ(wordOf(got), want[i].word) << i;
      EXPECT_EQ(std::make_tuple(got.SecId, got.Doc, got.Par, got.Sen, got.WorNo), want[i].position) << i;
      EXPECT_EQ(got.Lang, 6011);
      same = h.get_sameWord();
      EXPECT_EQ(same, i + 1 < want.size() && want[i + 1].word == want[i].word) << i;
    }
    EXPECT_EQ(i, want.size());
    EXPECT_EQ(h.getWord(got), 1);
    EXPECT_EQ(h.getWord(got), 1);
    for (const char *gone : {"kovswo1", "kovwor1", "kovuswo3"}) EXPECT_FALSE(u.exists(gone)) << gone;
  }
}

// Two words of one file that agree on all but one byte follow each other: the same-word flag
// is set only between the entries of one word, wherever the byte that tells them apart lies
// (the first eight bytes, the next eight, or beyond sixteen), and the second word comes whole.
TEST(WordFiles, SameWordFlagLooksAtEveryByteOfTheWord) {
  UpdateSession u;
  ASSERT_TRUE(u.ok);
  struct Row {
    const char *name;
    std::string first, second;
    bool compacted;
  };
  const std::string sixteenBit = bytesOf({0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g'});
  const Row rows[] = {
      {"byte 0 of 1", "a", "b", true},
      {"byte 3 of 4", "abcd", "abce", true},
      {"byte 7 of 8", "abcdefgh", "abcdefgi", true},
      {"byte 8 of 9", "abcdefghi", "abcdefghj", true},
      {"byte 12 of 13", "abcdefghijklm", "abcdefghijkln", true},
      {"byte 15 of 16", "abcdefghijklmnop", "abcdefghijklmnoq", true},
      {"byte 16 of 17", "abcdefghijklmnopq", "abcdefghijklmnopr", true},
      {"byte 20 of 21", "abcdefghijklmnopqrstu", "abcdefghijklmnopqrstv", true},
      {"16-bit, byte 15 of 16", sixteenBit + bytesOf({0, 'h'}), sixteenBit + bytesOf({0, 'i'}), false},
      {"16-bit, byte 9 of 14", sixteenBit.substr(0, 9) + bytesOf({1, 0, 'f', 0, 'g'}), sixteenBit.substr(0, 9) + bytesOf({2, 0, 'f', 0, 'g'}), false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    QSXWordHandler h;
    h.openAndInitWordFiles(u.cb());
    h.putWord(wordEntry(r.second, r.compacted, 1, 1));
    h.putWord(wordEntry(r.first, r.compacted, 1, 1));
    h.putWord(wordEntry(r.first, r.compacted, 1, 2));
    h.sortWords(u.cb());
    ASSERT_EQ(h.get_dataCount(), 1);
    const std::string want[] = {r.first, r.first, r.second};
    const bool same[] = {true, false, false};
    QSXWordEntry got;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(h.getWord(got), 0) << i;
      EXPECT_EQ(wordOf(got), want[i]) << i;
      EXPECT_EQ(h.get_sameWord(), same[i]) << i;
    }
    EXPECT_EQ(h.getWord(got), 1);
  }
}

// The records of a collection are sorted in memory and written once, each file as sorted runs
// merged as getWord reads them: no sorted file is made, a work file goes when its last record is
// read, and the stream is in word order among the records of the other files. Words arrive
// document by document; the mix of word lengths changes on the way, so the files' regions of
// the record area grow, shrink and move while they hold records.
TEST(WordFiles, RunsWrittenFromMemoryMergeAsTheyAreRead) {
  UpdateSession u;
  ASSERT_TRUE(u.ok);
  struct Want {
    std::string word;
    uint32_t doc;
    uint16_t par;
    bool operator<(const Want &o) const { return std::tie(word, doc, par) < std::tie(o.word, o.doc, o.par); }
  };
  std::vector<Want> want;
  QSXWordHandler h;
  h.openAndInitWordFiles(u.cb());
  std::mt19937 random(99);
  // 550,000 records, beyond the area: 6-byte words ("kovwor3") alone first, then mostly 4-byte
  // words ("kovwor1") with 6-byte and 20-byte words ("kovwor8").
  for (uint32_t doc = 1; doc <= 5000; ++doc)
    for (uint16_t par = 1; par <= 110; ++par) {
      const uint32_t v = static_cast<uint32_t>(random() % 700);
      std::string word = {static_cast<char>('a' + v % 26), static_cast<char>('a' + v / 26 % 26), 'x',
                          static_cast<char>('0' + v % 7)};
      if (doc <= 1500 || par % 10 == 0) word += "yz";
      else if (par % 10 == 5) word += "0123456789abcdef";
      h.putWord(wordEntry(word, true, 1, doc, par));
      want.push_back({word, doc, par});
    }
  h.sortWords(u.cb());
  EXPECT_GT(h.descriptor(0).runCount(), 1);
  EXPECT_GT(h.descriptor(2).runCount(), 1);
  for (const char *sorted : {"kovswo1", "kovswo3", "kovswo8"}) EXPECT_FALSE(u.exists(sorted)) << sorted;
  for (const char *work : {"kovwor1", "kovwor3", "kovwor8"}) EXPECT_TRUE(u.exists(work)) << work;
  std::sort(want.begin(), want.end());
  QSXWordEntry got;
  size_t i = 0;
  for (; i <= want.size() && h.getWord(got) == 0; ++i) {
    ASSERT_LT(i, want.size());
    ASSERT_EQ(wordOf(got), want[i].word) << i;
    ASSERT_EQ(got.Doc, want[i].doc) << i;
    ASSERT_EQ(got.Par, want[i].par) << i;
  }
  EXPECT_EQ(i, want.size());
  for (const char *work : {"kovwor1", "kovwor3", "kovwor8"}) EXPECT_FALSE(u.exists(work)) << work;
}

// The further positions of a word come in batches as getWord would hand them out one by one:
// the same positions in the same order, each batch inside one word, and after a batch the
// same-word flag of the entry behind it, whatever the batch size; across the runs of a file, from
// file to file and at the end of a file.
TEST(WordFiles, SameWordBatchesGoOnAsGetWord) {
  UpdateSession u;
  ASSERT_TRUE(u.ok);
  struct Want {
    bool wide;
    std::string word;
    uint32_t doc;
    uint16_t par;
    bool operator<(const Want &o) const { return std::tie(wide, word, doc, par) < std::tie(o.wide, o.word, o.doc, o.par); }
  };
  std::vector<Want> want;
  std::vector<QSXWordEntry> entries;
  std::mt19937 random(5);
  // 480,000 records over "kovwor1", "kovwor3" and "kovuwor3", beyond the record area: each file
  // gets several runs. The 16-bit words sort behind every compacted one.
  for (uint32_t doc = 1; doc <= 4000; ++doc)
    for (uint16_t par = 1; par <= 120; ++par) {
      const uint32_t v = static_cast<uint32_t>(random() % 300);
      std::string word = {static_cast<char>('a' + v % 26), static_cast<char>('a' + v / 26 % 12), 'q', 'x'};
      bool wide = false;
      if (par % 7 == 0) word += "yz";
      else if (par % 11 == 0) {
        word = bytesOf({1, 'a', 1, static_cast<int>('a' + v % 5), 1, 'c', 1, 'd'});
        wide = true;
      }
      QSXWordEntry e = wordEntry(word, !wide, 1, doc, par, static_cast<uint8_t>(1 + par % 9), static_cast<uint8_t>(par % 13),
                                 static_cast<uint16_t>(6011 + v % 2));
      e.reserved = static_cast<uint8_t>(v);
      entries.push_back(e);
      want.push_back({wide, word, doc, par});
    }
  std::sort(want.begin(), want.end());
  const int capacities[] = {1, 5, 256};
  for (int capacity : capacities) {
    SCOPED_TRACE(capacity);
    QSXWordHandler h;
    h.openAndInitWordFiles(u.cb());
    for (const QSXWordEntry &e : entries) h.putWord(e);
    h.sortWords(u.cb());
    ASSERT_GT(h.descriptor(0).runCount(), 1);
    ASSERT_GT(h.descriptor(11).runCount(), 1);
    // What came out, as {word, document, paragraph, sentence, word number, language, reserved},
    // and the batches whose same-word flag afterwards was not that of the entry behind them.
    using Out = std::tuple<std::string, uint32_t, uint16_t, uint8_t, uint8_t, uint16_t, uint8_t>;
    std::vector<Out> out;
    out.reserve(want.size());
    size_t wrongFlags = 0, wrongSizes = 0, wrongSections = 0;
    QSXWordEntry got;
    std::vector<QSXWordPosition> batch(static_cast<size_t>(capacity));
    while (h.getWord(got) == 0) {
      const std::string word = wordOf(got);
      out.emplace_back(word, got.Doc, got.Par, got.Sen, got.WorNo, got.Lang, got.reserved);
      while (h.get_sameWord()) {
        const int n = h.getSameWord(batch.data(), capacity);
        if (n < 1 || n > capacity) {
          ++wrongSizes;
          break;
        }
        for (int k = 0; k < n; ++k) {
          const QSXWordPosition &p = batch[static_cast<size_t>(k)];
          if (p.SecId != 1) ++wrongSections;
          out.emplace_back(word, p.Doc, p.Par, p.Sen, p.WorNo, p.Lang, p.reserved);
        }
        const size_t i = out.size();
        if (h.get_sameWord() != (i < want.size() && want[i].word == word)) ++wrongFlags;
      }
    }
    EXPECT_EQ(wrongSizes, 0u);
    EXPECT_EQ(wrongFlags, 0u);
    EXPECT_EQ(wrongSections, 0u);
    ASSERT_EQ(out.size(), want.size());
    size_t mismatch = 0;
    while (mismatch < want.size()) {
      const Want &w = want[mismatch];
      const QSXWordEntry &e = entries[(w.doc - 1) * 120 + w.par - 1];
      if (out[mismatch] != Out(w.word, w.doc, w.par, e.Sen, e.WorNo, e.Lang, e.reserved)) break;
      ++mismatch;
    }
    EXPECT_EQ(mismatch, want.size()) << "the first entry that differs";
    EXPECT_EQ(h.getSameWord(batch.data(), capacity), 0);
  }
}

// Every check of the work files: opens, writes, closes, reads and sorts give their message with
// the name of the file in hand; where the system refused a write or a close (a full disk), the
// file's path and the system's reason.
TEST(WordFiles, FailuresNameTheFile) {
  UpdateSession u;
  ASSERT_TRUE(u.ok);
  struct Row {
    const char *name;
    std::function<void()> run;
    unsigned long message;
    std::string insert;
    std::string reason = {}; // the second insert, when the system gave one
  };
  auto failingCloses = [] {
    coSysCalls().close = [](int fd) {
      (void)coRealSysCalls().close(fd);
      errno = EIO;
      return -1;
    };
  };
  auto failingWrites = [] {
    coSysCalls().write = [](int, const void *, size_t) -> ptrdiff_t {
      errno = ENOSPC;
      return -1;
    };
  };
  const std::string header1 = padded("kovwor1", 19);
  const std::vector<Row> rows = {
      {"open without a registry",
       [&] {
         BareSession bare;
         QSXWordHandler h;
         h.openAndInitWordFiles(&bare.cb);
       },
       632, "kovwor1"},
      {"failed close",
       [&] {
         QSXWordHandler h;
         h.openAndInitWordFiles(u.cb());
         KovSysCallsGuard g;
         failingCloses();
         unsigned long m = 0;
         h.closeWordFiles(m);
       },
       1003, u.path("kovwor1"), "EIO"},
      {"failed write of a run when the area is full",
       [&] {
         QSXWordHandler h;
         h.openAndInitWordFiles(u.cb());
         KovSysCallsGuard g;
         failingWrites();
         for (int i = 0; i < 2000000; ++i) h.putWord(wordEntry("hello", true, 1, static_cast<uint32_t>(i)));
       },
       1003, u.path("kovwor2"), "ENOSPC"},
      {"failed write of a run still on its way at the close",
       [&] {
         QSXWordHandler h;
         h.openAndInitWordFiles(u.cb());
         KovSysCallsGuard g;
         failingWrites();
         // One half of the area goes to the files while the other half fills, then the close.
         for (int i = 0; i < 300000; ++i) h.putWord(wordEntry("hello", true, 1, static_cast<uint32_t>(i)));
         unsigned long m = 0;
         h.closeWordFiles(m);
       },
       1003, u.path("kovwor2"), "ENOSPC"},
      {"failed write of the last run at the close",
       [&] {
         QSXWordHandler h;
         h.openAndInitWordFiles(u.cb());
         for (int i = 0; i < 2000; ++i) h.putWord(wordEntry("hello", true, 1, static_cast<uint32_t>(i)));
         KovSysCallsGuard g;
         failingWrites();
         unsigned long m = 0;
         h.closeWordFiles(m);
       },
       1003, u.path("kovwor2"), "ENOSPC"},
      {"a word before the files are open",
       [&] {
         QSXWordHandler h;
         h.putWord(wordEntry("hello", true, 1, 1));
       },
       634, "kovwor2"},
      {"a word over 254 bytes",
       [&] {
         QSXWordHandler h;
         h.openAndInitWordFiles(u.cb());
         QSXWordEntry e;
         e.WLen = 255;
         e.compacted = 1;
         h.putWord(e);
       },
       634, "kovuwor9"},
      {"sorted file cut inside a record",
       [&] {
         ASSERT_TRUE(writeFileBytes(u.path("kovswo1"), header1 + std::string(19, 'a') + std::string(7, 'b')));
         QSXWorkFileDescriptor d("kovwor1", "kovswo1", 4, 19);
         d.close();
         d.open(u.cb());
         EXPECT_NE(d.next(), nullptr);
         (void)d.next();
       },
       635, "kovswo1"},
      {"sorted header of another file",
       [&] {
         ASSERT_TRUE(writeFileBytes(u.path("kovswo1"), padded("kovwor2", 19) + std::string(19, 'a')));
         QSXWorkFileDescriptor d("kovwor1", "kovswo1", 4, 19);
         d.close();
         d.open(u.cb());
       },
       636, "kovswo1"},
      {"sorted header cut short",
       [&] {
         ASSERT_TRUE(writeFileBytes(u.path("kovswo1"), header1.substr(0, 10)));
         QSXWorkFileDescriptor d("kovwor1", "kovswo1", 4, 19);
         d.close();
         d.open(u.cb());
       },
       636, "kovswo1"},
      {"work file gone before its sort",
       [&] {
         QSXWorkFileDescriptor d("kovwor1", "kovswo1", 4, 19);
         d.open(u.cb());
         d.write(reinterpret_cast<const uint8_t *>(header1.data()));
         (void)d.closeFile();
         ASSERT_EQ(::unlink(u.path("kovwor1").c_str()), 0);
         std::vector<uint8_t> a(1000), b(1000);
         d.sort(1000, a.data(), b.data(), qsx_work_record_compare(19));
       },
       687, "kovwor1"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    QSXException e = exceptionOf(r.run);
    EXPECT_EQ(e.errorId(), r.message);
    EXPECT_EQ(std::string(e.insert(1) ? e.insert(1) : ""), r.insert);
    if (!r.reason.empty()) {
      EXPECT_EQ(std::string(e.insert(2) ? e.insert(2) : ""), r.reason);
    }
  }
}

TEST(AttributeFile, RecordsAndSortedOrder) {
  UpdateSession u;
  ASSERT_TRUE(u.ok);
  QSXAttributeHandler h;
  h.openAndInitAttributeFiles(u.cb());
  EXPECT_EQ(h.writeAttribute(QSXAttributeDate("2024-03-15"), 0x0203, 0x01020304), 0);
  EXPECT_EQ(h.writeAttribute(QSXAttributeDate(""), 5, 6), 0); // no value: one entry of 0
  struct Untyped : QSXAttribute {
    QSXAttrType getAttrType() const override { return QSX_ATTR_NONE; }
  } untyped;
  untyped.addValue(3);
  EXPECT_EQ(h.writeAttribute(untyped, 1, 1), 1);
  h.closeAttributeFiles();
  const float date = 2024 * 512 + 3 * 32 + 15;
  uint32_t bits;
  std::memcpy(&bits, &date, 4);
  std::string rec(4, '\0');
  store_u32le(reinterpret_cast<uint8_t *>(&rec[0]), bits);
  EXPECT_EQ(hexOf(u.bytes("kovadt")),
            hexOf(padded("kovadt", 10) + rec + bytesOf({2, 3, 1, 2, 3, 4}) +
                  bytesOf({0, 0, 0, 0, 0, 5, 0, 0, 0, 6})));
  const QSXAttributeEntry dated{date, 0x0203, 0x01020304};
  EXPECT_EQ(dated.dump(true), "AttributeValue: 20240315 Doc:16909060 SecID:515\n");

  // A second collection with the same handler: values in one order, sorted by value, then
  // section and document; -0.0 and 0.0 are one value.
  h.openAndInitAttributeFiles(u.cb());
  const std::vector<QSXAttributeEntry> in = {{5, 2, 1}, {5, 1, 9}, {-1, 3, 1}, {5, 1, 3},
                                             {0.0f, 2, 2}, {-0.0f, 1, 4}, {floatBits(0x7FC00000), 1, 1}};
  for (const QSXAttributeEntry &e : in) h.writeAttributeEntry(e);
  h.sortAttributes(u.cb());
  EXPECT_FALSE(u.exists("kovadt"));
  std::vector<std::tuple<float, uint16_t, uint32_t>> got;
  QSXAttributeEntry e;
  EXPECT_EQ(h.getAttribute(e, 3), 1) << "only kind 2 has a file";
  while (h.getAttribute(e, 2) == 0) got.emplace_back(e.value, e.sectionId, e.documentNumber);
  ASSERT_EQ(got.size(), 7u);
  got.pop_back(); // NaN last
  EXPECT_EQ(got, (std::vector<std::tuple<float, uint16_t, uint32_t>>{
                     {-1, 3, 1}, {-0.0f, 1, 4}, {0.0f, 2, 2}, {5, 1, 3}, {5, 1, 9}, {5, 2, 1}}));
  EXPECT_EQ(h.getAttribute(e, 2), 1);
  EXPECT_FALSE(u.exists("kovsadt"));
}

TEST(AttributeFile, WithoutValuesTheFileIsRemovedAndReadingEndsAtOnce) {
  UpdateSession u;
  ASSERT_TRUE(u.ok);
  QSXAttributeHandler h;
  h.openAndInitAttributeFiles(u.cb());
  EXPECT_TRUE(u.exists("kovadt"));
  h.sortAttributes(u.cb());
  EXPECT_FALSE(u.exists("kovadt"));
  EXPECT_FALSE(u.exists("kovsadt"));
  EXPECT_FALSE(h.hasFile());
  QSXAttributeEntry e;
  EXPECT_EQ(h.getAttribute(e, 2), 1);
  EXPECT_EQ(errorIdOf([&] { h.writeAttributeEntry(e); }), 634u) << "no file outside a collection";
}
