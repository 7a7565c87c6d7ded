// Index access of a search and term search by kind, over small indexes built by the creation calls.
#include <cstring>
#include <algorithm>
#include <map>

#include "tests/ngram/search/searchfix.h"

namespace {

// Each test builds small indexes through the fixture, opens them into the shared handle h_, and
// compares the text that run() returns with a literal. The settings made by bounds(), fields() and
// codepage_ are read while building, so they come before build(), and open() must succeed before
// run() looks at h_.part.
class VltSearchTest : public VltSearchFixture {
protected:
  // Runs after an early ASSERT return too, and on handles that were never opened, as in the
  // back-reference tests. That is why h_ starts zeroed.
  ~VltSearchTest() override { vlt_CloseSearchIndex(&h_); }
  int open() {
    vlt_StatusClear(&st_);
    return vlt_OpenSearchIndex(&h_, "abc", dir().c_str(), vlt_TextLetters, &st_);
  }
  // Runs a term on the primary part into a fresh memory set; the set's dump, or "error r/e".
  std::string run(VLT_TERM t, int32_t limit = 0, uint8_t *stop = nullptr, int part = VLT_PART_PRIM) {
    VLT_RESSET set;
    vlt_StatusClear(&st_);
    // A limit of 0 means no limit: the hit limit test gets all six hits that way with the stop
    // flag left at 0.
    EXPECT_EQ(vlt_ResSetInit(&set, nullptr, limit, 0, nullptr, nullptr, nullptr, &st_), 0);
    std::string out;
    // A failure becomes text as well, so a case can expect an error in the same string that would
    // hold hits.
    if (vlt_TermSearch(&t, &h_.part[part], &set, &st_) != 0)
      out = "error " + std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode);
    else
      out = dump(&set);
    // The flag belongs to the set, so it is copied before the set is freed, and on every call,
    // which lets callers reuse one variable.
    if (stop) *stop = set.stop;
    vlt_ResSetFree(&set);
    return out;
  }
  VLT_SEARCHHANDLE h_{};
  VLT_STATUS st_;
};

TEST_F(VltSearchTest, OpensPrimaryAloneAndReportsAMissingIndex) {
  EXPECT_EQ(open(), 20);
  EXPECT_EQ(st_.errcode, 0);
  build({{1, "hello world"}, {2, "other words"}});
  ASSERT_EQ(open(), 0) << st_.retcode << "/" << st_.errcode;
  EXPECT_TRUE(h_.present[VLT_PART_PRIM]);
  EXPECT_FALSE(h_.present[VLT_PART_SEC]);
  EXPECT_EQ(h_.part[0].hdr.ngram, 2);
  // Two characters per key at two bytes each, the form internal() produces for a word.
  EXPECT_EQ(h_.part[0].keyLen, 4);
  // The added document goes to a secondary part, and the same handle is opened again without a
  // close in between.
  build({{3, "more text"}}, 'A');
  ASSERT_EQ(open(), 0) << st_.retcode << "/" << st_.errcode;
  EXPECT_TRUE(h_.present[VLT_PART_SEC]);
}

TEST_F(VltSearchTest, ReusedHandleReadsSparseIndexesOnceUntilHeadersChange) {
  std::vector<std::pair<int32_t, std::string>> docs;
  // The number in front moves the word: in "7 9876" it starts at position 3, in "12 9876" at 4,
  // which is what the expected string below computes.
  for (int32_t d = 1; d <= 40; ++d) docs.push_back({d, std::to_string(d) + " 9876 alpha beta gamma delta"});
  build(docs);
  ASSERT_EQ(open(), 0);
  int32_t first = h_.sparseReads;
  EXPECT_GE(first, 1);
  vlt_CloseSearchIndex(&h_);
  ASSERT_EQ(open(), 0);
  // The count has not grown across close and reopen, so the handle keeps what it read. The search
  // that follows shows the kept data still finds every document.
  EXPECT_EQ(h_.sparseReads, first);
  std::vector<uint8_t> t;
  EXPECT_EQ(run(word(&t, "9876")), [] {
    std::string s;
    for (int d = 1; d <= 40; ++d) s += std::to_string(d) + ":" + std::to_string(d < 10 ? 3 : 4) + "/4 ";
    return s;
  }());
  vlt_CloseSearchIndex(&h_);
  docs.push_back({41, "epsilon"});
  build(docs);  // a new index: the headers differ
  ASSERT_EQ(open(), 0);
  // The handle was closed, not cleared, so the count goes on from first. Doubling it also relies
  // on the rebuilt index needing as many reads as the old one.
  EXPECT_EQ(h_.sparseReads, 2 * first);
}

// Runs without letters are n-grams of the text part (2-grams here).
TEST_F(VltSearchTest, WordsByKeys) {
  // The near misses depend on these texts. In 12345 the pair 12 starts at 1 and 45 at 4, three
  // apart, while 1245 needs them two apart. In document 2 the 99 stands before the 12, so 1299
  // fails, and 77 occurs nowhere.
  build({{1, "12345 345"}, {2, "99 12345 12345"}, {3, "45123"}, {4, "123 45"}, {7, "1212 121212"}});
  ASSERT_EQ(open(), 0);
  struct Case {
    const char *name;
    const char *word;
    int precision;
    const char *hits;
  } cases[] = {
      {"exact word of several keys", "12345", 100, "1:1/5 2:4/5 2:10/5 "},
      {"inside a longer run", "2345", 100, "1:2/4 2:5/4 2:11/4 "},
      {"one key length with precision 60 is exact", "45", 60, "1:4/2 1:8/2 2:7/2 2:13/2 3:1/2 4:5/2 "},
      {"keys present, never at consistent positions", "1245", 100, ""},
      {"keys present in one document, apart", "1299", 100, ""},
      {"a missing key", "1277", 100, ""},
      {"overlapping repeats", "1212", 100, "7:1/4 7:6/4 7:8/4 "},
      {"short word: every key starting with it", "5", 100, "1:5/1 1:9/1 2:8/1 2:14/1 3:2/1 4:6/1 "},
      {"short word in no key", "8", 100, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The term only points into this buffer, so it has to outlive the run() call.
    std::vector<uint8_t> store;
    EXPECT_EQ(run(word(&store, c.word, c.precision)), c.hits);
  }
}

TEST_F(VltSearchTest, FuzzyChainsOfKeys) {
  // Documents 1 and 2 differ by one zero between 1234 and 56. With three zeros a single hit spans
  // positions 1 to 9; with four, 1234 at 1 and 56 at 9 become separate chains.
  build({{1, "123400056"}, {2, "1234000056"}, {3, "123456"}, {4, "99"}});
  ASSERT_EQ(open(), 0);
  // Weights of lone chains follow the share of the word they cover, cut to whole percent: 1234 is
  // 4 of 6 characters, 66, and 56 is 2 of 6, 33. Precision 50 therefore drops the second chain and
  // 30 keeps it.
  struct Case {
    const char *name;
    int precision;
    const char *hits;
  } cases[] = {
      {"precision 100 takes the exact path", 100, "3:1/6 "},
      {"a gap of 3 keeps one chain; a gap of 4 ends it", 50, "1:1/9w83 2:1/4w66 3:1/6 "},
      {"a low precision lets the second chain count", 30, "1:1/9w83 2:1/4w66 2:9/2w33 3:1/6 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> store;
    EXPECT_EQ(run(word(&store, "123456", c.precision)), c.hits);
  }
}

// Words without letters with alternative characters and the word-start mark, on a Hangul code
// page where delimiter 39 marks the characters that begin a word.
TEST_F(VltSearchTest, AlternativesAndWordStarts) {
  codepage_ = 3;
  // Offsets count bytes from 0 and hits count positions from 1, so 0 and 4 mark the 1 and the 4 of
  // "123 456". Document 6 gets no marks and so drops out of every word-start case.
  bounds(1, {0, 4}, 39, 1);
  bounds(2, {0}, 39, 1);
  bounds(3, {0}, 39, 1);
  bounds(5, {0}, 39, 1);
  build({{1, "123 456"}, {2, "9123"}, {3, "153"}, {5, "12356"}, {6, "12456"}});
  ASSERT_EQ(open(), 0) << st_.retcode << "/" << st_.errcode;
  auto alt = [](char c, int weight) {
    VLT_ALTSLOT a{};
    a.ch[0] = static_cast<vlt_uchar>(c);
    // The same second byte that internal() gives digits, so this helper suits digit alternatives
    // only.
    a.ch[1] = 6;
    a.weight = static_cast<int16_t>(weight);
    return a;
  };
  // Worked weight: 12356 with 4 allowed for the 3 at weight 80 meets 12456 as
  // (100+100+80+100+100)/5 = 96, against 73 without the alternative. On the exact path a hit
  // through an alternative still shows weight 100.
  struct Case {
    const char *name;
    const char *word;
    int precision;
    int altAt;  // character with one alternative, -1 none
    char altChar;
    bool start;
    const char *hits;
  } cases[] = {
      {"short word", "1", 100, -1, 0, false, "1:1/1 2:2/1 3:1/1 5:1/1 6:1/1 "},
      {"short word at word starts", "1", 100, -1, 0, true, "1:1/1 3:1/1 5:1/1 "},
      {"short word with an alternative, at word starts", "1", 100, 0, '4', true, "1:1/1 1:5/1 3:1/1 5:1/1 "},
      {"short word prefix with an alternative", "5", 100, 0, '2', false,
       "1:2/1 1:6/1 2:3/1 3:2/1 5:2/1 5:4/1 6:2/1 6:4/1 "},
      {"exact with an alternative", "153", 100, 1, '2', false, "1:1/3 2:2/3 3:1/3 5:1/3 "},
      {"exact at word starts", "123", 100, -1, 0, true, "1:1/3 5:1/3 "},
      {"fuzzy, plain", "12356", 70, -1, 0, false, "1:1/7w86 5:1/5 6:1/5w73 "},
      {"fuzzy with an alternative of weight 80", "12356", 70, 2, '4', false, "1:1/7w90 5:1/5 6:1/5w96 "},
      {"fuzzy with an alternative, at word starts", "12356", 70, 2, '4', true, "1:1/7w90 5:1/5 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> store;
    VLT_TERM t = word(&store, c.word, c.precision);
    // One entry per character, not per byte of the internal word, which is twice as long. Zeroed
    // entries have count 0, meaning no alternative there.
    std::vector<VLT_ALTENTRY> alts(std::strlen(c.word));
    std::memset(alts.data(), 0, alts.size() * sizeof(VLT_ALTENTRY));
    if (c.altAt >= 0) {
      alts[static_cast<size_t>(c.altAt)].count = 1;
      alts[static_cast<size_t>(c.altAt)].slot[0] = alt(c.altChar, 80);
      t.alternatives = alts.data();
      t.altCount = static_cast<int32_t>(alts.size());
    }
    t.start_option = c.start ? 'S' : 0;
    EXPECT_EQ(run(t), c.hits);
  }
}

TEST_F(VltSearchTest, HitLimitRaisesTheStopFlag) {
  build({{1, "11 11 11"}, {2, "11"}, {3, "11 11"}});
  ASSERT_EQ(open(), 0);
  std::vector<uint8_t> t;
  uint8_t stop = 0;
  // Three hits come from document 1 and one from document 2, so the limit can cut a document
  // short.
  EXPECT_EQ(run(word(&t, "11"), 4, &stop), "1:1/2 1:4/2 1:7/2 2:1/2 ");
  EXPECT_EQ(stop, 'Y');
  // A short word keeps at most twice the limit in pairs before it sorts; two are written.
  std::string shortHits = run(word(&t, "1"), 2, &stop);
  // Each dumped hit ends in one space, so this counts hits without fixing which two are kept.
  EXPECT_EQ(std::count(shortHits.begin(), shortHits.end(), ' '), 2) << shortHits;
  EXPECT_EQ(stop, 'Y');
  EXPECT_EQ(run(word(&t, "11"), 0, &stop), "1:1/2 1:4/2 1:7/2 2:1/2 3:1/2 3:4/2 ");
  EXPECT_EQ(stop, 0);
}

TEST_F(VltSearchTest, WholeDocumentGivesOneHitPerDocument) {
  build({{1, "x"}, {4, "some text"}, {9, "more"}});
  ASSERT_EQ(open(), 0);
  VLT_TERM t;
  std::memset(&t, 0, sizeof t);
  t.type = 'D';
  EXPECT_EQ(run(t), "1:1/0 4:1/0 9:1/0 ");
  uint8_t stop = 0;
  EXPECT_EQ(run(t, 2, &stop), "1:1/0 4:1/0 ");
  EXPECT_EQ(stop, 'Y');
}

// With field boundaries every document also gets a hit per field it holds, at field + 1.
TEST_F(VltSearchTest, WholeDocumentWithFieldsGivesAHitPerField) {
  // Field 7 gives a hit at position 8 and field 3 one at 4. They come out by position, not in the
  // order given here.
  fields(2, {{7, 0, 4}, {3, 5, 9}});
  fields(5, {{3, 0, 2}});
  build({{1, "plain"}, {2, "some text"}, {5, "xy"}});
  ASSERT_EQ(open(), 0);
  VLT_TERM t;
  std::memset(&t, 0, sizeof t);
  t.type = 'D';
  EXPECT_EQ(run(t), "1:1/0 2:1/0 2:4/0 2:8/0 5:1/0 5:4/0 ");
  uint8_t stop = 0;
  // The limit counts hits, not documents: it stops inside document 2, before its hit for field 7.
  EXPECT_EQ(run(t, 3, &stop), "1:1/0 2:1/0 2:4/0 ");
  EXPECT_EQ(stop, 'Y');
}

TEST_F(VltSearchTest, UnitsBetweenBoundaries) {
  bounds(1, {4, 8}, 3);  // the writer records them at positions 4 and 7
  build({{1, "aaa bbb ccc ddd"}, {2, "eee fff"}});
  ASSERT_EQ(open(), 0);
  VLT_UNITREADER u;
  ASSERT_EQ(vlt_UnitReaderOpen(&h_.part[0], &u, 3, &st_), 0);
  // One reader serves all cases, so their order matters: position 2 after position 13 makes it go
  // back within document 1. A unit's end is exclusive, and the last unit runs to 1073741823.
  struct Case {
    uint32_t doc;
    int32_t pos;
    const char *unit;
  } cases[] = {
      {1, 1, "1[1,4)"},         {1, 3, "1[1,4)"},  {1, 4, "2[4,7)"}, {1, 6, "2[4,7)"},
      {1, 13, "3[7,1073741823)"}, {1, 2, "1[1,4)"},  // an earlier position of the same document
      {2, 5, "1[1,1073741823)"},  // no boundary entry: unit 1 as a whole
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.doc) + ":" + std::to_string(c.pos));
    VLT_OCC o{c.doc, c.pos, 1, 100, 0, 0};
    ASSERT_EQ(vlt_UnitBounds(&h_.part[0], &u, o, nullptr, &st_), 0) << st_.errcode;
    EXPECT_EQ(std::to_string(u.unit) + "[" + std::to_string(u.start) + "," + std::to_string(u.end) + ")", c.unit);
  }
  VLT_UNITREADER none;
  // No document has delimiter 5, yet opening succeeds and the whole document counts as unit 1.
  ASSERT_EQ(vlt_UnitReaderOpen(&h_.part[0], &none, 5, &st_), 0);
  VLT_OCC o{1, 6, 1, 100, 0, 0};
  ASSERT_EQ(vlt_UnitBounds(&h_.part[0], &none, o, nullptr, &st_), 0);
  EXPECT_EQ(none.unit, 1);
}

// ---- BACKREF -----------------------------------------------------------------------------------

class VltBackrefTest : public VltSearchTest {
protected:
  // Writes one 16-byte record per occurrence, in the order given. Extra zero bytes make a length
  // that is no multiple of 16, and the counter keeps several files of one test apart.
  std::string file(const std::vector<VLT_OCC> &occ, size_t extra = 0) {
    std::string bytes;
    for (const VLT_OCC &o : occ) {
      uint8_t b[16];
      vlt_EncodeOcc(o, b);
      bytes.append(reinterpret_cast<const char *>(b), 16);
    }
    bytes.append(extra, '\0');
    std::string name = tmp_.file("backref" + std::to_string(++files_));
    writeFileBytes(name, bytes);
    return name;
  }
  std::string search(const std::string &name, int32_t limit = 0, int32_t low = 0, int32_t high = VLT_DOC_LIMIT,
                     uint8_t *stop = nullptr) {
    // The term's word is the file name in plain bytes, not the two-byte form of index words.
    std::vector<vlt_uchar> n(name.begin(), name.end());
    VLT_TERM t;
    std::memset(&t, 0, sizeof t);
    t.type = 'B';
    t.wordp = n.data();
    t.wordlen = static_cast<int16_t>(n.size());
    VLT_RESSET set;
    vlt_StatusClear(&st_);
    EXPECT_EQ(vlt_ResSetInit(&set, nullptr, limit, 0, nullptr, nullptr, nullptr, &st_), 0);
    VLT_OCC before{1, 1, 1, 100, 0, 0};
    EXPECT_EQ(vlt_ResSetAdd(&set, &before, 1, &st_), 0);  // an earlier term's hit stays
    // The window is set after the earlier hit went in, so that hit stays even when its document 1
    // lies outside.
    set.docLow = low;
    set.docHigh = high;
    std::string out;
    if (vlt_TermSearch(&t, nullptr, &set, &st_) != 0)
      out = "error " + std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode);
    else
      out = dump(&set) + "docs " + std::to_string(set.documents);
    if (stop) *stop = set.stop;
    vlt_ResSetFree(&set);
    return out;
  }
  int files_ = 0;
};

TEST_F(VltBackrefTest, RecordsAreCheckedAndSorted) {
  auto occ = [](uint32_t d, int32_t p, uint16_t l) { return VLT_OCC{d, p, l, 100, 0, 0}; };
  // Valid positions run from 1 to 0x3FFFFFFF. Disordered records are sorted by document, position
  // and length, duplicates stay, and a bad record found after the disorder still fails the whole
  // search.
  struct Case {
    const char *name;
    std::vector<VLT_OCC> occ;
    size_t extra;
    const char *expect;
  } cases[] = {
      {"sorted", {occ(2, 1, 3), occ(2, 5, 1), occ(4, 2, 2)}, 0, "1:1/1 2:1/3 2:5/1 4:2/2 docs 3"},
      {"empty", {}, 0, "1:1/1 docs 1"},
      {"17 bytes", {occ(2, 1, 3)}, 1, "error 107/188"},
      {"position 0", {occ(2, 1, 3), occ(3, 0, 1)}, 0, "error 22/153"},
      {"position above the largest", {occ(2, 0x40000000, 1)}, 0, "error 22/153"},
      {"document above the largest", {occ(0x10000000, 1, 1)}, 0, "error 22/153"},
      {"out of order: sorted and read whole",
       {occ(5, 1, 1), occ(2, 9, 1), occ(2, 3, 4), occ(2, 3, 2), occ(5, 1, 1)},
       0,
       "1:1/1 2:3/2 2:3/4 2:9/1 5:1/1 5:1/1 docs 3"},
      {"out of order with a bad record late", {occ(5, 1, 1), occ(2, 9, 1), occ(3, 0, 1)}, 0, "error 22/153"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search(file(c.occ, c.extra)), c.expect);
  }
  EXPECT_EQ(search(tmp_.file("none")), "error 3/186");
}

TEST_F(VltBackrefTest, WindowAndLimit) {
  std::vector<VLT_OCC> v = {{9, 1, 1, 100, 0, 0}, {3, 1, 1, 100, 0, 0}, {3, 2, 1, 100, 0, 0},
                            {5, 1, 1, 100, 0, 0}, {7, 1, 1, 100, 0, 0}};
  std::string unsorted = file(v);
  std::sort(v.begin(), v.end(), [](const VLT_OCC &a, const VLT_OCC &b) { return a.occ_doc < b.occ_doc; });
  std::string sorted = file(v);
  // Record order must not change the result: window 4 to 8 keeps documents 5 and 7 either way.
  for (const std::string &f : {unsorted, sorted}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(search(f, 0, 4, 8), "1:1/1 5:1/1 7:1/1 docs 3");
    uint8_t stop = 0;
    // The limit of 2 leaves out the earlier term's hit, so three are listed. Document 9 leads the
    // unsorted file but document 3 is kept, so sorting comes before the cut.
    EXPECT_EQ(search(f, 2, 0, VLT_DOC_LIMIT, &stop), "1:1/1 3:1/1 3:2/1 docs 2");
    EXPECT_EQ(stop, 'Y');
  }
}

}  // namespace
