// Index creation end to end: calls and their checks, patterns of small documents, runs, X parts;
// every built index passes VLTverifyIndex.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "ngram/build/vltcreate.h"
#include "ngram/store/vltcodes.h"
#include "ngram/store/vltmaint.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"
#include "tests/ngram/build/ngindex.h"

namespace {

class VltCreateTest : public ::testing::Test {
protected:
  std::string dir() const { return tmp_.path().substr(0, tmp_.path().size() - 1); }
  VLT_CPARM cparm(int type = 2, int cp = 7, int purpose = 0, int disable = 1, int32_t block = 0, int xgram = 0) {
    VLT_CPARM c;
    std::memset(&c, 0, sizeof c);
    c.index_type = static_cast<uint8_t>(type);
    c.codepage = static_cast<uint8_t>(cp);
    c.index_purpose = static_cast<uint8_t>(purpose);
    c.disable = static_cast<uint8_t>(disable);
    c.vvglength = block;
    c.xgram_length = static_cast<uint8_t>(xgram);
    return c;
  }
  VLT_SYSPARM quiet(int32_t pool = 0) {
    VLT_SYSPARM s;
    std::memset(&s, 0, sizeof s);
    s.displaylog = 'N';
    s.poolsize = pool;
    return s;
  }
  void *init(const VLT_CPARM *c, int op = 'N', int32_t pool = 0, int32_t *cur = nullptr, const char *name = "abc") {
    void *cw = nullptr;
    VLT_SYSPARM s = quiet(pool);
    int32_t dummy;
    VLTcreateIndexInit(&cw, name, dir().c_str(), dir().c_str(), op, 'B', c, &s, cur ? cur : &dummy, &st_);
    return cw;
  }
  void doc(void *cw, const std::string &text, int32_t no, const VLT_BOUNDARY *b = nullptr) {
    int32_t sp = 0;
    VLTcreateIndexOneDoc(cw, text.data(), static_cast<int32_t>(text.size()), no, &sp, b, &st_);
  }
  void finish(void *cw, int proc = 'G') {
    VLT_createIndexLast(cw, &st_);
    ASSERT_EQ(st_.retcode, 0) << st_.errcode;
    VLT_createIndexTerm(cw, proc, &st_);
    ASSERT_EQ(st_.retcode, 0) << st_.errcode;
  }
  void verify(int flags = 0x48, const char *name = "abc") {
    VLT_DOCINFO info;
    VLT_STATUS s;
    VLTverifyIndex(name, dir().c_str(), nullptr, flags, &info, &s);
    EXPECT_EQ(s.retcode, 0) << s.errcode;
    info_ = info;
  }
  // Opens part `part` of the text files of variant `variant` of "abc"; false when it cannot.
  bool openPart(VLT_OPENPART *p, VLT_STATUS *s, int part, int variant) {
    vlt_StatusClear(s);
    vlt_SetIndexName(&p->files, "abc", dir().c_str(), 0, variant, vlt_TextLetters, s);
    p->files.part = static_cast<uint8_t>(part);
    return vlt_OpenPart(p, s) == 0;
  }
  // The documents and positions of pattern `key` in the primary part (fixed patterns).
  std::string postings(const std::vector<uint8_t> &key, int part = 0, int variant = 0) {
    VLT_OPENPART p;
    VLT_STATUS s;
    if (!openPart(&p, &s, part, variant)) return "open failed";
    std::string out;
    for (int32_t slot = 0; slot < p.hdr.fixedSlots + p.hdr.varSlots;) {
      VltPattEntry e;
      if (vlt_ReadPattEntry(&p.files, &e, slot, p.hdr, &s) != 0) break;
      slot += e.kind == 'V' && e.slots > 1 ? e.slots : 1;
      if (std::memcmp(e.key, key.data(), std::min<size_t>(6, key.size())) != 0) continue;
      if (key.size() < 6 && std::any_of(e.key + key.size(), e.key + 6, [](uint8_t b) { return b != 0; })) continue;
      VLT_POSTCURSOR c;
      vlt_PostCurOpen(&p.files, &c, e, 0, &s);
      while (true) {
        vlt_PostCurSeekDoc(&p.files, &c, c.doc + 1, &s);
        if (c.end || s.retcode) break;
        out += std::to_string(c.doc) + ":";
        while (vlt_PostCurReadOne(&p.files, &c, false, &s) == 1) out += std::to_string(c.value) + ",";
        out += " ";
      }
    }
    vlt_CloseIndexFiles(&p.files, &s);
    return out;
  }
  std::string special(int cls, int part = 0, int variant = 0) {
    VLT_OPENPART p;
    VLT_STATUS s;
    if (!openPart(&p, &s, part, variant)) return "open failed";
    std::string out;
    VLT_POSTCURSOR c;
    vlt_PostCurOpen(&p.files, &c, p.hdr.special[cls], 0, &s);
    while (!c.end) {
      vlt_PostCurSeekDoc(&p.files, &c, c.doc + 1, &s);
      if (c.end || s.retcode) break;
      out += std::to_string(c.doc) + ":";
      while (vlt_PostCurReadOne(&p.files, &c, cls == 40, &s) == 1) out += std::to_string(c.value) + ",";
      out += " ";
    }
    vlt_CloseIndexFiles(&p.files, &s);
    return out;
  }
  KovTempDir tmp_{"vltcreate"};
  VLT_STATUS st_;
  VLT_DOCINFO info_;
};

[[maybe_unused]] std::vector<uint8_t> key(const char *letters) {
  std::vector<uint8_t> k;
  for (const char *p = letters; *p; ++p) {
    k.push_back(static_cast<uint8_t>(*p == ' ' ? 0x20 : *p));
    k.push_back(static_cast<uint8_t>(*p == ' ' ? 5 : *p >= '0' && *p <= '9' ? 6 : 3));
  }
  return k;
}

TEST_F(VltCreateTest, SmallIndexVerifies) {
  VLT_CPARM c = cparm();
  void *cw = init(&c);
  ASSERT_EQ(st_.retcode, 0) << st_.errcode;
  ASSERT_NE(cw, nullptr);
  doc(cw, "Hello world. Yes 12", 1);
  ASSERT_EQ(st_.retcode, 0) << st_.errcode;
  doc(cw, "another 12 doc", 2);
  doc(cw, "x", 5);
  finish(cw);
  verify();
  EXPECT_EQ(info_.primaryCount, 3);
  EXPECT_EQ(info_.primaryLow, 1);
  EXPECT_EQ(info_.primaryHigh, 5);
  EXPECT_TRUE(fileExists(tmp_.file("abc.KEY")));
  EXPECT_TRUE(fileExists(tmp_.file("abc.LEY")));
  EXPECT_EQ(tmp_.entryCount(), 4);
}

TEST_F(VltCreateTest, CallChecks) {
  VLT_CPARM c = cparm(7);
  void *cw = init(&c);
  ASSERT_EQ(st_.retcode, 0);
  doc(cw, "abc", 1);
  finish(cw);
  VLT_CPARM got;
  int32_t docnum[2];
  VLT_STATUS s;
  EXPECT_EQ(VLTgetIndexInfo("abc", dir().c_str(), &got, docnum, nullptr, &s), 1);
  EXPECT_EQ(got.index_type, 2);  // 7 means bigrams

  VLT_CPARM u = cparm(3, 34);
  EXPECT_EQ(init(&u), nullptr);
  EXPECT_EQ(st_.retcode, 2);
  EXPECT_EQ(st_.errcode, 6);

  int32_t cur = 99;
  VLT_CPARM d = cparm();
  cw = init(&d, 'A', 0, &cur, "new");
  ASSERT_NE(cw, nullptr);
  EXPECT_EQ(cur, -1);
  VLT_createIndexTerm(cw, 'X', &st_);
  EXPECT_EQ(st_.retcode, 2);
  EXPECT_EQ(st_.errcode, 11);
  VLT_createIndexTerm(cw, 'C', &st_);  // released: a freed handle is refused, never read
  EXPECT_EQ(st_.retcode, 1);
  EXPECT_EQ(st_.errcode, 10);

  // Adding to the existing index: its highest document is the current maximum.
  cw = init(&d, 'A', 0, &cur);
  ASSERT_NE(cw, nullptr);
  EXPECT_EQ(cur, 1);
  doc(cw, "def", 1);
  EXPECT_EQ(st_.retcode, 15);
  EXPECT_EQ(st_.errcode, 15);
  doc(cw, "def", 2);
  EXPECT_EQ(st_.retcode, 0);
  finish(cw);
  verify();
  EXPECT_EQ(info_.secondaryLow, 2);
  EXPECT_EQ(info_.primaryHigh, 1);

  VLT_STATUS before;
  std::memset(&before, 0x5A, sizeof before);
  VLT_STATUS copy = before;
  int32_t processed = 0;
  VLT_DOCENTRY e;
  std::memset(&e, 0, sizeof e);
  EXPECT_EQ(VLTcreateIndexPluralDoc(&d, 0, &e, &processed, &copy), -3);
  EXPECT_EQ(std::memcmp(&copy, &before, sizeof copy), 0);
}

TEST_F(VltCreateTest, BoundariesAreCheckedAgainstTheText) {
  VLT_CPARM c = cparm();
  void *cw = init(&c);
  std::string text = "ab cd";
  const char *ptrs[1] = {text.data() + text.size()};
  int16_t nos[1] = {1};
  VLT_BOUNDARY b;
  std::memset(&b, 0, sizeof b);
  b.count = 1;
  b.delimiter_NO = nos;
  b.boundary_ptr = ptrs;
  doc(cw, text, 1, &b);
  EXPECT_EQ(st_.retcode, 0) << st_.errcode;
  ptrs[0] = text.data() + text.size() + 1;
  doc(cw, text, 2, &b);
  EXPECT_EQ(st_.retcode, 2);
  EXPECT_EQ(st_.errcode, 1009);
  doc(cw, text, 3);
  EXPECT_EQ(st_.retcode, 1);  // the creation is gone
  EXPECT_EQ(tmp_.entryCount(), 0);
}

TEST_F(VltCreateTest, ACallersSentenceEndIsRecordedOnceUnlessSentenceEndsAreNot) {
  // Delimiter 0 ends a sentence at its place, as a full stop does; where a full stop ended one
  // already, nothing more is recorded; bit 1 of disable records none at all.
  struct Case {
    const char *name;
    int disable;
    std::string text;
    size_t at;
    const char *sentenceEnds;
    const char *paragraphEnds;
  } cases[] = {
      {"no full stop", 1, "ab cd", 4, "1:4, ", "1:4, "},
      {"a full stop ended the sentence there already", 1, "ab. cd", 3, "1:4, ", "1:4, "},
      {"a line's full stop ended it there already", 1, "ab.\ncd", 3, "1:4, ", "1:4, "},
      {"no sentence ends recorded", 3, "ab cd", 4, "", "1:4, "},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    VLT_CPARM c = cparm(2, 7, 0, k.disable);
    void *cw = init(&c);
    const char *ptrs[2] = {k.text.data() + k.at, k.text.data() + k.at};
    int16_t nos[2] = {1, 0};
    VLT_BOUNDARY b;
    std::memset(&b, 0, sizeof b);
    b.count = 2;
    b.delimiter_NO = nos;
    b.boundary_ptr = ptrs;
    doc(cw, k.text, 1, &b);
    ASSERT_EQ(st_.retcode, 0) << st_.errcode;
    finish(cw);
    EXPECT_EQ(special(0), k.sentenceEnds);
    EXPECT_EQ(special(1), k.paragraphEnds);
  }
}

TEST_F(VltCreateTest, NoDocumentsLeaveNoFilesAndKeepAnExistingIndex) {
  VLT_CPARM c = cparm();
  void *cw = init(&c);
  finish(cw);
  EXPECT_EQ(tmp_.entryCount(), 0);
  cw = init(&c);
  doc(cw, "abc", 1);
  finish(cw);
  std::string before = readFileBytes(tmp_.file("abc.POS"));
  cw = init(&c, 'A');
  finish(cw);
  EXPECT_EQ(readFileBytes(tmp_.file("abc.POS")), before);
  verify();
}

TEST_F(VltCreateTest, NgramPrefixesWordsAndSentenceEnds) {
  VLT_CPARM c = cparm(2, 1);
  void *cw = init(&c);
  doc(cw, "\x88\x9F\x88\xA0", 1);
  doc(cw, "ab \x88\x9F\x88\xA0", 2);
  doc(cw, std::string(130, 'z'), 3);
  doc(cw, "Yes. No", 4);
  doc(cw, "3.5", 5);
  finish(cw);
  verify();
  std::vector<uint8_t> x = {0x88, 0x9F}, y = {0x88, 0xA0}, xy = {0x88, 0x9F, 0x88, 0xA0};
  EXPECT_EQ(postings(xy), "1:1, 2:3, ");
  EXPECT_EQ(postings(y), "1:2, 2:4, ");
  EXPECT_EQ(postings(x), "2:3, ");
  std::vector<uint8_t> z2 = key("ZZ");
  EXPECT_EQ(postings(z2), "3:129, ");  // the rest of a 130-letter word
  EXPECT_EQ(special(0), "4:5, ");      // after the full stop of "Yes."
  EXPECT_EQ(special(38), "1:2, 2:4, 3:130, 4:6, 5:3, ");
}

TEST_F(VltCreateTest, FieldsPiecesAndItems) {
  VLT_CPARM c = cparm();
  void *cw = init(&c);
  std::string text = "ab cd";
  VLT_FLDBOUNDARY f;
  std::memset(&f, 0, sizeof f);
  f.fld_number = 7;
  f.fld_start_ptr = text.data() + text.size();
  f.fld_end_ptr = text.data() + text.size();
  VLT_BOUNDARY b;
  std::memset(&b, 0, sizeof b);
  b.fld_count = 1;
  b.fld_boundary = &f;
  doc(cw, text, 1, &b);
  ASSERT_EQ(st_.retcode, 0);
  int32_t sp = 0;
  VLTcreateIndexOneDoc(cw, "abc", 3, 2, &sp, nullptr, &st_);
  EXPECT_EQ(sp, 3);
  VLTcreateIndexOneDoc(cw, "def", 3, 2, &sp, nullptr, &st_);
  EXPECT_EQ(sp, 6);
  finish(cw);
  verify();
  uint8_t nk[6];
  vlt_MakeNumberKey(7, nk);
  EXPECT_EQ(postings(std::vector<uint8_t>(nk, nk + 4)), "1:5, ");
  EXPECT_EQ(special(38), "1:4, 2:6, ");
  EXPECT_EQ(postings(key("DEF")), "2:4, ");  // the second piece continues the positions

  VLT_CPARM ic = cparm(2, 7, 3);
  cw = init(&ic, 'N', 0, nullptr, "itm");
  ASSERT_NE(cw, nullptr);
  VLT_ITEM items[3];
  std::memset(items, 0, sizeof items);
  for (int i = 0; i < 2; ++i) {
    items[i].item_number = 3;
    items[i].item_type = 'C';
    items[i].char_ptr = i ? "xy" : "ab";
    items[i].char_len = 2;
  }
  items[2].item_number = 4;
  items[2].item_type = 'N';
  items[2].num_value = 2.5;
  VLTcreateItemIndexOneDoc(cw, 1, 3, items, &st_);
  ASSERT_EQ(st_.retcode, 0) << st_.errcode;
  finish(cw);
  VLT_DOCINFO info;
  VLT_STATUS s;
  VLTverifyIndex("itm", dir().c_str(), nullptr, 0x08, &info, &s);
  EXPECT_EQ(s.retcode, 0) << s.errcode;
  EXPECT_EQ(s.processed_index, 0x40);
}

// Occurrences of one pattern recorded with positions that go back within a document are still
// written in ascending order (the writer takes each pattern's records in pool order and sorts
// only a pattern whose positions do not ascend).
TEST_F(VltCreateTest, PositionsRecordedOutOfOrderAreWrittenAscending) {
  VLT_CPARM c = cparm();
  void *cw = init(&c);
  ASSERT_NE(cw, nullptr);
  VLT_CREATWRK *w = static_cast<VLT_CREATWRK *>(cw);
  const std::vector<uint8_t> ab = key("ab"), abc = key("ABC");
  for (int32_t pos : {9, 4, 7, 4}) ASSERT_EQ(vlt_AddPattern(w, ')', ab.data(), 0, 1, pos, &st_), 0);
  for (int32_t pos : {20, 2}) ASSERT_EQ(vlt_AddPattern(w, ')', abc.data(), 3, 1, pos, &st_), 0);
  ASSERT_EQ(vlt_AddPattern(w, ')', ab.data(), 0, 2, 1, &st_), 0);
  ASSERT_EQ(vlt_AddPattern(w, '&', nullptr, 0, 2, 30, &st_), 0);
  finish(cw);
  EXPECT_EQ(postings(ab), "1:4,7,9, 2:1, ");  // the repeated position 4 once
  EXPECT_EQ(postings(abc), "1:2,20, ");
}

TEST_F(VltCreateTest, SmallPoolMakesSeveralRunsAndBlocks) {
  for (int32_t block : {0, 64}) {
    SCOPED_TRACE(block);
    VLT_CPARM c = cparm(2, 7, 0, 1, block);
    void *cw = init(&c, 'N', 8192);
    ASSERT_NE(cw, nullptr);
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::string(1, static_cast<char>('a' + i % 26)) + " 12 ";
    for (int32_t d = 0; d < 30; ++d) doc(cw, words, d);
    int32_t sp = 0;
    VLTcreateIndexOneDoc(cw, words.data(), static_cast<int32_t>(words.size()), 30, &sp, nullptr, &st_);
    VLTcreateIndexOneDoc(cw, words.data(), static_cast<int32_t>(words.size()), 30, &sp, nullptr, &st_);
    ASSERT_EQ(st_.retcode, 0);
    finish(cw);
    verify();
    EXPECT_EQ(info_.primaryCount, 31);
    EXPECT_EQ(fileExists(tmp_.file("abc.LEY")), true);
    if (block == 0) {
      EXPECT_EQ(special(40), "");
    } else {
      EXPECT_NE(special(40), "");
    }
  }
}

// More runs than the work file numbers can name at once: the merge list is merged whenever it is
// full and its numbers are reused, so creation goes on; the index verifies and holds the first
// and the last run's documents.
TEST_F(VltCreateTest, RunsBeyondTheWorkFileNumbers) {
  VLT_CPARM c = cparm();
  void *cw = init(&c, 'N', 8192);
  ASSERT_NE(cw, nullptr);
  const int32_t docs = 1500;  // about 50 records a document, 8 documents a run: 180 runs
  for (int32_t d = 1; d <= docs; ++d) {
    std::string word;  // the number in letters: no digits but those of the first and last document
    for (int32_t v = d; v > 0; v /= 26) word += static_cast<char>('a' + v % 26);
    std::string text;
    for (int k = 0; k < 8; ++k) text += "text " + word + " of some length ";
    if (d == 1) text += " 11";
    if (d == docs) text += " 99";
    doc(cw, text, d);
    ASSERT_EQ(st_.retcode, 0) << d << ": " << st_.errcode;
  }
  finish(cw);
  verify();
  EXPECT_EQ(info_.primaryCount, docs);
  EXPECT_EQ(postings(key("11")).substr(0, 2), "1:");
  EXPECT_EQ(postings(key("99")).substr(0, 5), std::to_string(docs) + ":");
}

TEST_F(VltCreateTest, XParts) {
  VLT_CPARM c = cparm(2, 7, 0, 1, 0, 2);
  void *cw = init(&c);
  doc(cw, "ABC", 1);
  finish(cw);
  verify();
  // X text S A B C E with bigrams (2-byte characters, word start 0x11, word end 0x12).
  std::vector<uint8_t> sa = {0x11, 0, 'A', 3}, ab = {'A', 3, 'B', 3}, ce = {'C', 3, 0x12, 0};
  EXPECT_EQ(postings(sa, 0, 1), "0:1, ");
  EXPECT_EQ(postings(ab, 0, 1), "0:2, ");
  EXPECT_EQ(postings(ce, 0, 1), "0:4, ");
  EXPECT_EQ(special(0, 0, 1), "0:5, ");

  VLT_CPARM c3 = cparm(2, 7, 0, 0, 0, 3);
  cw = init(&c3);
  doc(cw, "A", 1);
  doc(cw, "Ab", 2);
  finish(cw);
  verify();
  std::vector<uint8_t> sae = {0x11, 0, 'A', 1, 0x12, 0}, ae = {'A', 1, 0x12, 0}, a = {'A', 1};
  EXPECT_EQ(postings(sae, 0, 1), "0:1, ");
  EXPECT_EQ(postings(ae, 0, 1), "0:2, ");
  EXPECT_EQ(postings(a, 0, 1), "0:2, ");
  std::vector<uint8_t> sab = {0x11, 0, 'A', 1, 'B', 2}, sabFolded = {0x11, 0, 'A', 3, 'B', 3};
  EXPECT_NE(postings(sab, 0, 1), "");
  EXPECT_EQ(postings(sab, 0, 1), postings(sabFolded, 0, 1));

  VLT_CPARM ic = cparm(2, 7, 3);
  cw = init(&ic, 'N', 0, nullptr, "num");
  VLT_ITEM item;
  std::memset(&item, 0, sizeof item);
  item.item_number = 2;
  item.item_type = 'N';
  item.num_value = 1.0;
  VLTcreateItemIndexOneDoc(cw, 1, 1, &item, &st_);
  finish(cw);
  EXPECT_TRUE(fileExists(tmp_.file("num.MEY")));
  EXPECT_FALSE(fileExists(tmp_.file("num.NEY")));  // numeric items only: no X part
}

TEST_F(VltCreateTest, AddThenMergeSecondaryIntoPrimary) {
  for (int32_t block : {0, 64}) {
    SCOPED_TRACE(block);
    for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());
    VLT_CPARM c = cparm(2, 7, 0, 1, block);
    void *cw = init(&c);
    doc(cw, "alpha beta 12", 1);
    doc(cw, "gamma", 2);
    finish(cw);
    void *mw = nullptr;
    VLT_SYSPARM q = quiet();
    ASSERT_EQ(vlt_MergeIndexBody(&mw, "abc", dir().c_str(), vlt_TextLetters, dir().c_str(), &q, 1, nullptr, &st_), 0);
    ASSERT_EQ(vlt_MergeIndexFinishBody(mw, 'G', &st_), 0);  // no secondary: nothing changes
    verify();
    cw = init(&c, 'A');
    doc(cw, "delta 34 alpha", 3);
    doc(cw, "epsilon", 4);
    finish(cw);
    verify();
    EXPECT_EQ(info_.secondaryLow, 3);
    ASSERT_EQ(vlt_MergeIndexBody(&mw, "abc", dir().c_str(), vlt_TextLetters, dir().c_str(), &q, 1, nullptr, &st_), 0)
        << st_.errcode;
    ASSERT_EQ(vlt_MergeIndexFinishBody(mw, 'G', &st_), 0) << st_.errcode;
    verify();
    EXPECT_EQ(info_.primaryCount, 4);
    EXPECT_EQ(info_.secondaryCount, 0);
    EXPECT_FALSE(fileExists(tmp_.file("abc.K_Y")));
    if (block == 0) {
      EXPECT_EQ(postings(key("ALP")), "1:1, 3:8, ");  // the word ALPHA in both merged parts
    }
    EXPECT_EQ(vlt_MergeIndexFinishBody(mw, 'G', &st_), 1);  // released
  }
}

TEST_F(VltCreateTest, DefaultsAndOtherCodePages) {
  void *cw = init(nullptr);  // no creation parameters: code page 1, bigrams, default blocks
  ASSERT_NE(cw, nullptr);
  doc(cw, "abc \x88\x9F\x88\xA0\x81\x42 xyz", 1);
  doc(cw, "\x82\x60\x82\x81 12", 2);
  finish(cw);
  verify();
  EXPECT_NE(special(40), "");
  for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());
  VLT_CPARM u = cparm(2, 34, 0, 0, 0);
  cw = init(&u);
  ASSERT_NE(cw, nullptr) << st_.errcode;
  doc(cw, "Stra\xC3\x9F" "e \xE4\xB8\x80\xE4\xBA\x8C. \xEA\xB0\x80  \xEA\xB0\x81", 1);
  ASSERT_EQ(st_.retcode, 0) << st_.errcode;
  finish(cw);
  verify();
  VLT_CPARM host = cparm(3, 11, 0, 1, 0);
  cw = init(&host, 'N', 0, nullptr, "hst");
  doc(cw, "\xC1\xC2\x40\x0E\x45\x41\x45\x42\x0F", 1);
  finish(cw);
  verify(0x48, "hst");
}

CoSysCalls gSavedCalls;
int refuseNewCopy(const char *path, int flags, unsigned mode) {
  if (std::strstr(path, ".K!2")) {
    errno = EIO;
    return -1;
  }
  return gSavedCalls.open(path, flags, mode);
}

TEST_F(VltCreateTest, FailedLastCallKeepsTheAreaForCancel) {
  VLT_CPARM c = cparm();
  void *cw = init(&c);
  doc(cw, "abc def", 1);
  {
    KovSysCallsGuard calls;
    gSavedCalls = calls.saved();
    coSysCalls().open = refuseNewCopy;
    VLT_createIndexLast(cw, &st_);
  }
  EXPECT_EQ(st_.retcode, 3);
  VLT_createIndexTerm(cw, 'C', &st_);  // the area still exists and is discarded now
  EXPECT_EQ(st_.retcode, 0);
  VLT_createIndexTerm(cw, 'C', &st_);
  EXPECT_EQ(st_.retcode, 1);
  EXPECT_EQ(tmp_.entryCount(), 0);
}

// With "VLTtrc" in the current directory every creation call traces its banners, parameters
// under their names, the fields of the parameter records and the status.
TEST_F(VltCreateTest, CallsTraceTheirParametersAndRecords) {
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir().c_str()), 0);
  ASSERT_TRUE(writeFileBytes(tmp_.file("VLTtrc"), ""));
  ::testing::internal::CaptureStderr();
  VLT_CPARM c = cparm();
  void *cw = init(&c);
  const std::string text = "Yes. No";
  const char *ptrs[1] = {text.data() + 3};
  int16_t nos[1] = {5};
  VLT_FLDBOUNDARY fld;
  std::memset(&fld, 0, sizeof fld);
  fld.fld_number = 2;
  fld.fld_start_ptr = text.data();
  fld.fld_end_ptr = text.data() + 3;
  VLT_BOUNDARY b;
  std::memset(&b, 0, sizeof b);
  b.count = 1;
  b.delimiter_NO = nos;
  b.boundary_ptr = ptrs;
  b.fld_count = 1;
  b.fld_boundary = &fld;
  doc(cw, text, 1, &b);
  VLT_DOCENTRY d;
  std::memset(&d, 0, sizeof d);
  d.docmp = "more";
  d.doclen = 4;
  d.docno = 2;
  int32_t processed = 0;
  EXPECT_EQ(VLTcreateIndexPluralDoc(cw, 1, &d, &processed, &st_), 0);
  VLT_ITEM item;
  std::memset(&item, 0, sizeof item);
  item.item_number = 1;
  item.item_type = 'C';
  item.char_ptr = "x";
  item.char_len = 1;
  VLTcreateItemIndexOneDoc(cw, 3, 1, &item, &st_);  // a text index: refused, the creation is gone
  EXPECT_EQ(st_.retcode, 21);
  VLT_createIndexTerm(cw, 'C', &st_);
  std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(chdir(cwd), 0);
  for (const char *want :
       {"VLTcreateIndexInit start", "VLT_createIndexInit start", " cparm ", "VLT_createIndexInit end", " *cwpp ",
        "VLTcreateIndexInit end", "hcparmp->index_type", "hcparmp->word_rule", "sysp->poolsize", "sysp->displaylog",
        " currmaxdoc ", "VLTcreateIndexOneDoc start", " docmp ", " doclen ", " *startpos ", " *beip ",
        "beip->delimiter_NO[px]", "beip->boundary_ptr[px]", "beip->fld_boundary[fx].fld_number",
        "beip->fld_boundary[fx].fld_end_ptr", "VLTcreateIndexOneDoc end", "VLTcreateItemIndexOneDoc start",
        "item[ix].item_type", "item[ix].num_value", "RELEASE ALL", "VLT_createIndexTerm ", " proc ",
        "VLT_createIndexTerm end", "(gsp)->retcode", "(gsp)->processed_index"})
    EXPECT_NE(trace.find(want), std::string::npos) << want;
  EXPECT_EQ(trace.find("hcparmp->xgram_length"), std::string::npos);  // byte 9 is not traced
}

// Runs carry their blocks: an index written through many small runs, with one document split
// over several of them, has exactly the lists, block map and counters of one written in one run.
// The small runs fill the merge list (merged with many inputs and little read-ahead each) before
// the large document's runs, whose lists exceed that read-ahead.
TEST(VltCreateRuns, ManyRunsGiveTheSameIndexAsOne) {
  std::string digits(300000, '0');
  for (size_t i = 0; i < digits.size(); ++i) digits[i] = static_cast<char>('0' + (i * 7 + i / 10) % 10);
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::string(1, static_cast<char>('a' + i % 26)) + " 12. ";
  for (int32_t block : {0, 64}) {
    SCOPED_TRACE(block);
    std::string dumps[2];
    for (int small = 0; small < 2; ++small) {
      NgIndex ix("vltruns");
      VLT_CPARM c;
      std::memset(&c, 0, sizeof c);
      c.index_type = 2;
      c.codepage = 7;
      c.disable = 1;
      c.vvglength = block;
      VLT_SYSPARM s = NgIndex::quiet();
      s.poolsize = small ? 8192 : 0;
      s.poolsizedelta = small ? 0x200000 : 0;  // grows to about 4 MiB, then the big document splits
      void *cw = nullptr;
      int32_t cur;
      VLTcreateIndexInit(&cw, "abc", ix.dir().c_str(), ix.dir().c_str(), 'N', 'B', &c, &s, &cur, &ix.st);
      ASSERT_NE(cw, nullptr);
      const int32_t many = 250;  // about two documents a run: the merge list fills twice
      for (int32_t d = 1; d <= many; ++d) ix.text(cw, words, d);
      ix.text(cw, digits, many + 1);
      ix.text(cw, words, many + 2);
      ix.end(cw);
      std::string want;
      for (int32_t d = 1; d <= many + 2; ++d) want += std::to_string(d) + " ";
      EXPECT_EQ(ix.verify().size(), want.size());
      dumps[small] = ix.dump(0, 0);
    }
    EXPECT_GT(dumps[0].size(), 300000u);
    EXPECT_EQ(dumps[0], dumps[1]);
  }
}

CoSysCalls gRenameCalls;
std::vector<std::pair<std::string, std::string>> gRenames;
int recordRename(const char *from, const char *to) {
  gRenames.push_back({from, to});
  return gRenameCalls.rename(from, to);
}

// A creation whose documents fit one run renames that run into place instead of copying it,
// with or without blocks; adding to a secondary part merges instead.
TEST_F(VltCreateTest, OneRunIsRenamed) {
  for (int32_t block : {0, 64}) {
    SCOPED_TRACE(block);
    for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());
    VLT_CPARM c = cparm(2, 7, 0, 1, block);
    gRenames.clear();
    {
      KovSysCallsGuard calls;
      gRenameCalls = calls.saved();
      coSysCalls().rename = recordRename;
      void *cw = init(&c);
      doc(cw, "alpha beta 12", 1);
      VLT_createIndexLast(cw, &st_);
      ASSERT_EQ(st_.retcode, 0);
      calls.restore();
      VLT_createIndexTerm(cw, 'G', &st_);
      ASSERT_EQ(st_.retcode, 0);
    }
    bool renamed = false;
    for (const auto &r : gRenames) {
      auto endsWith = [](const std::string &a, const char *b) {
        size_t n = std::strlen(b);
        return a.size() >= n && a.compare(a.size() - n, n, b) == 0;
      };
      renamed = renamed || (endsWith(r.first, "/abc.K00") && endsWith(r.second, "/abc.K!2"));
    }
    EXPECT_TRUE(renamed);
    verify();
  }
}

std::string names(const KovTempDir &t) {
  std::string out;
  for (const std::string &e : dirEntries(t.path())) out += e + " ";
  return out;
}

// Fault loop: a creation with blocked runs, and one without blocks, whose Nth file call fails
// reports the failure, and after its termination the directory holds either no index or the whole
// new one (a transition left half done is completed by the next call that opens the index), never
// work files (a run rewrites its pool records in place, so a failed run leaves only termination).
TEST_F(VltCreateTest, FailedFileCallsLeaveNoIndexOrTheWholeOne) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::string(1, static_cast<char>('a' + i % 26)) + " 12 ";
  for (int32_t block : {64, 0}) {
    VLT_CPARM c = cparm(2, 7, 0, 1, block);
    int stride = 0;
    for (int n = 1;; n += stride) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(block);
      for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());
      bool fired = false, reported = false, done = false;
      std::string failedCall;
      {
        KovSysCallsGuard guard;
        KovFailNthCall::install(stride == 0 ? 0 : n);
        void *cw = init(&c, 'N', 8192);
        reported = st_.retcode != 0;
        for (int32_t d = 0; cw && !reported && d < 6; ++d) {
          doc(cw, words, d);
          reported = st_.retcode != 0;
        }
        if (cw && !reported) {
          VLT_createIndexLast(cw, &st_);
          reported = st_.retcode != 0;
        }
        if (cw) {
          VLT_createIndexTerm(cw, reported ? 'C' : 'G', &st_);
          reported = reported || st_.retcode != 0;
          done = !reported;
        }
        fired = KovFailNthCall::fired();
        failedCall = KovFailNthCall::failedCall();
      }
      if (stride == 0) {
        // The fault-free run: every call succeeds; then every call in turn fails.
        ASSERT_TRUE(done);
        stride = 1;
        continue;
      }
      if (!fired) break;
      VLT_DOCINFO info;
      VLT_STATUS s;
      VLTverifyIndex("abc", dir().c_str(), nullptr, 0x48, &info, &s);
      if (s.retcode == 0) {
        EXPECT_EQ(info.primaryCount, 6);
      } else {
        EXPECT_EQ(s.retcode, 20) << s.errcode << " " << failedCall << " " << names(tmp_);  // no index
      }
      // Deletions that fail are ignored, so a failed unlink may leave the file it was removing.
      if (failedCall != "unlink") {
        for (const std::string &e : dirEntries(tmp_.path()))
          EXPECT_TRUE(e == "abc.KEY" || e == "abc.POS" || e == "abc.LEY" || e == "abc.QOS")
              << e << " " << failedCall;
      }
      if (n > 4000) break;
    }
  }
}

// Words are ordered by their whole keys whatever their lengths: words of 1 to 20 letters over two
// letters share long prefixes (many beyond fourteen key bytes). Built in one run and in many small
// runs, the directory holds each word once, in ascending order of its whole key (a key that is a
// prefix of another first), with the documents that hold it, and the two builds list the same.
TEST_F(VltCreateTest, WordsAreOrderedByTheirWholeKeys) {
  std::vector<std::string> docs;
  std::map<std::string, std::set<int32_t>> want;
  uint32_t seed = 12345;
  auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int32_t d = 1; d <= 120; ++d) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
      std::string w;
      const uint32_t len = 1 + next() % 20;
      for (uint32_t j = 0; j < len; ++j) w += next() % 2 ? 'a' : 'b';
      if (d % 20 == 0) w = std::string("abbabaabbaababba").substr(0, static_cast<size_t>(i + 5));  // a prefix chain
      text += w + " ";
      want[w].insert(d);
    }
    docs.push_back(text);
  }
  // "whole key in hex: documents" per word pattern, in directory order; fails on a key out of order.
  auto words = [&](const char *name) {
    VLT_OPENPART p;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    vlt_SetIndexName(&p.files, name, dir().c_str(), 0, 0, vlt_TextLetters, &s);
    if (vlt_OpenPart(&p, &s) != 0) return std::string("open failed");
    std::string out, prev;
    bool first = true;
    for (int32_t slot = p.hdr.fixedSlots; slot < p.hdr.fixedSlots + p.hdr.varSlots;) {
      VltPattEntry e;
      if (vlt_ReadPattEntry(&p.files, &e, slot, p.hdr, &s) != 0) return std::string("bad entry");
      slot += e.slots > 1 ? e.slots : 1;
      std::string k(reinterpret_cast<const char *>(e.key), 6);
      if (e.slots > 1) {
        for (int c = 0; c < e.slots - 1; ++c) k.append(reinterpret_cast<const char *>(e.cont[c] + 6), 14);
        k.resize(load_u16be(e.cont[0] + 4));
      } else {
        while (!k.empty() && k.back() == 0) k.pop_back();
      }
      if (!first && !(prev < k)) ADD_FAILURE() << "out of order at slot " << slot;
      prev = k;
      first = false;
      out += hexOf(reinterpret_cast<const uint8_t *>(k.data()), k.size()) + ":";
      VLT_POSTCURSOR c;
      vlt_PostCurOpen(&p.files, &c, e, 0, &s);
      while (vlt_PostCurSeekDoc(&p.files, &c, c.doc + 1, &s) == 0 && !c.end) out += " " + std::to_string(c.doc);
      out += "\n";
    }
    vlt_CloseIndexFiles(&p.files, &s);
    return out;
  };
  std::string lists[2];
  const char *names[2] = {"one", "many"};
  for (int many = 0; many < 2; ++many) {
    VLT_CPARM c = cparm();
    void *cw = init(&c, 'N', many ? 8192 : 0, nullptr, names[many]);
    ASSERT_NE(cw, nullptr);
    for (size_t d = 0; d < docs.size(); ++d) doc(cw, docs[d], static_cast<int32_t>(d + 1));
    finish(cw);
    verify(0x48, names[many]);
    lists[many] = words(names[many]);
  }
  EXPECT_EQ(lists[0], lists[1]);
  // Each word once, with its documents.
  size_t lines = 0;
  for (char ch : lists[0]) lines += ch == '\n';
  EXPECT_EQ(lines, want.size());
  for (const auto &w : want) {
    std::vector<uint8_t> k;  // the word's key: each letter in upper case, then its class 3
    for (char ch : w.first) k.insert(k.end(), {static_cast<uint8_t>(ch - 'a' + 'A'), 3});
    std::string line = hexOf(k.data(), k.size()) + ":";
    for (int32_t d : w.second) line += " " + std::to_string(d);
    EXPECT_NE(lists[0].find(line + "\n"), std::string::npos) << w.first;
  }
}

}  // namespace
