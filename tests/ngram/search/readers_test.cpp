// Readers of the combination step: term hit readers over a spilled intermediate set, field
// readers over an index with fields, and the ranked output of a result set.
#include <algorithm>
#include <cstring>

#include "ngram/search/vltmix.h"
#include "tests/ngram/search/searchfix.h"

namespace {

class VltReaderTest : public VltSearchFixture {
protected:
  VltReaderTest() { vlt_StatusClear(&st_); }
  ~VltReaderTest() override {
    vlt_CloseSearchIndex(&h_);
    vlt_HitReadersClose(&rs_);
    vlt_ResSetFree(&set_);
  }
  // Adds the hits of one document (doc, positions first..first+n-1).
  void add(int32_t doc, int n, int32_t first = 1) {
    std::vector<VLT_OCC> v;
    for (int i = 0; i < n; ++i) v.push_back(VLT_OCC{static_cast<uint32_t>(doc), first + i, 2, 100, 0, 0});
    ASSERT_EQ(vlt_ResSetAdd(&set_, v.data(), n, &st_), 0);
  }
  static std::string str(const VLT_OCC &o) { return std::to_string(o.occ_doc) + ":" + std::to_string(o.occ_pos); }
  VLT_SEARCHHANDLE h_{};
  VLT_HITREADERS rs_;
  VLT_RESSET set_;
  VLT_STATUS st_;
};

TEST_F(VltReaderTest, HitReadersShareOneWindowOverTheSpillFile) {
  ASSERT_EQ(vlt_ResSetInit(&set_, dir().c_str(), 0, 0, nullptr, nullptr, nullptr, &st_), 0);
  set_.ceiling = 4;  // spill early
  set_.readBufLimit = 5;
  // Term 0: documents 1-3 (2 hits each); term 1: documents 2-9 (3 hits each); term 2: none.
  for (int32_t d = 1; d <= 3; ++d) add(d, 2);
  for (int32_t d = 2; d <= 9; ++d) add(d, 3, 10);
  ASSERT_EQ(set_.kind, 'F');
  ASSERT_EQ(vlt_ResSetCloseFile(&set_, &st_), 0);
  VLT_HITREADER r[3];
  r[0].first = 0, r[0].end = 6;
  r[1].first = 6, r[1].end = 30;
  r[2].first = 30, r[2].end = 30;
  ASSERT_EQ(vlt_HitReadersOpen(&rs_, r, 3, &set_, &st_), 0) << st_.retcode << "/" << st_.errcode;
  EXPECT_LE(r[0].winCap + r[1].winCap, 5);
  // Reading term 1 whole and term 0 interleaved gives every hit once, in order.
  std::string t0, t1;
  while (true) {
    ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[1], 1, 0, 0, &st_), 0);
    if (r[1].atEnd) break;
    t1 += str(r[1].cur) + " ";
    if (!r[0].atEnd) {
      ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[0], 1, 0, 0, &st_), 0);
      if (!r[0].atEnd) t0 += str(r[0].cur) + " ";
    }
  }
  EXPECT_EQ(t0, "1:1 1:2 2:1 2:2 3:1 3:2 ");
  std::string want;
  for (int d = 2; d <= 9; ++d)
    for (int p = 10; p < 13; ++p) want += std::to_string(d) + ":" + std::to_string(p) + " ";
  EXPECT_EQ(t1, want);
  ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[2], 1, 0, 0, &st_), 0);
  EXPECT_TRUE(r[2].atEnd);
  // Seeking: from the start again, first hit at or after (5, 11), then after document 7, then the
  // skip point.
  vlt_HitReadersClose(&rs_);
  ASSERT_EQ(vlt_HitReadersOpen(&rs_, r, 3, &set_, &st_), 0);
  ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[1], 2, 5, 11, &st_), 0);
  EXPECT_EQ(str(r[1].cur), "5:11");
  ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[1], 3, 7, 0, &st_), 0);
  EXPECT_EQ(str(r[1].cur), "8:10");
  r[1].skipDoc = 9, r[1].skipPos = 12;
  ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[1], 4, 0, 0, &st_), 0);
  EXPECT_EQ(str(r[1].cur), "9:12");
  ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[1], 1, 0, 0, &st_), 0);
  EXPECT_TRUE(r[1].atEnd);
}

// A document's run of hits is read in one go from memory, across into the spill file and from
// a window; it leaves the reader where hit-by-hit reading would.
TEST_F(VltReaderTest, DocumentRunsReadLikeSingleHits) {
  ASSERT_EQ(vlt_ResSetInit(&set_, dir().c_str(), 0, 0, nullptr, nullptr, nullptr, &st_), 0);
  set_.ceiling = 4;  // documents 1 and 2 partly in memory, the rest spilled
  set_.readBufLimit = 5;
  add(1, 3);
  add(2, 4, 7);
  for (int32_t d = 3; d <= 6; ++d) add(d, d == 4 ? 7 : 2);
  ASSERT_EQ(vlt_ResSetCloseFile(&set_, &st_), 0);
  VLT_HITREADER r[1];
  r[0].first = 1, r[0].end = set_.hits;  // from the second hit of document 1
  ASSERT_EQ(vlt_HitReadersOpen(&rs_, r, 1, &set_, &st_), 0);
  ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[0], 1, 0, 0, &st_), 0);
  std::string got;
  std::vector<VLT_OCC> run;
  while (!r[0].atEnd) {
    run.clear();
    ASSERT_EQ(vlt_HitReaderDocRun(&rs_, &r[0], &run, &st_), 0) << st_.retcode << "/" << st_.errcode;
    for (const VLT_OCC &o : run) got += str(o) + " ";
    got += "| ";
  }
  EXPECT_EQ(got, "1:2 1:3 | 2:7 2:8 2:9 2:10 | 3:1 3:2 | 4:1 4:2 4:3 4:4 4:5 4:6 4:7 | 5:1 5:2 | 6:1 6:2 | ");
  run.clear();
  ASSERT_EQ(vlt_HitReaderDocRun(&rs_, &r[0], &run, &st_), 0);
  EXPECT_TRUE(run.empty());
}

TEST_F(VltReaderTest, FieldCheckKeepsHitsInsideOneOccurrence) {
  // Document 1: field 3 over "beta gamma" and over "zeta"; document 2 has no field.
  fields(1, {{3, 6, 16}, {3, 23, 27}});
  ASSERT_NO_FATAL_FAILURE(build({{1, "alpha beta gamma delta zeta"}, {2, "beta"}}));
  ASSERT_EQ(vlt_OpenSearchIndex(&h_, "abc", dir().c_str(), vlt_TextLetters, &st_), 0);
  // Word positions: alpha 1, beta 6, gamma 10, delta 15, zeta 20 (fields from 6 to 15, 20 to 24).
  VLT_FIELDREADER fr;
  ASSERT_EQ(vlt_FieldReaderOpen(&h_.part[0], &fr, 3, &st_), 0);
  EXPECT_EQ(fr.absent, 'N');
  struct Case {
    uint32_t doc;
    int32_t pos;
    uint16_t len;
    bool pass;
  } cases[] = {{1, 1, 5, false}, {1, 6, 4, true},  {1, 6, 9, true},  {1, 10, 6, false},
               {1, 15, 5, false}, {1, 20, 4, true}, {2, 1, 4, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.doc) + ":" + std::to_string(k.pos));
    VLT_OCC o{k.doc, k.pos, k.len, 100, 0, 0};
    bool pass = !k.pass;
    ASSERT_EQ(vlt_FieldCheck(&h_.part[0], &fr, o, &pass, &st_), 0);
    EXPECT_EQ(pass, k.pass);
  }
  VLT_FIELDREADER none;
  ASSERT_EQ(vlt_FieldReaderOpen(&h_.part[0], &none, 4, &st_), 0);
  EXPECT_EQ(none.absent, 'Y');
}

TEST_F(VltReaderTest, RankedOutputStoresDocumentsInRankOrder) {
  VLT_RANKINFO rank;
  std::memset(&rank, 0, sizeof rank);
  VLT_RANKENTRY out[2];
  rank.rankcount = 2;
  rank.rankdoc = out;
  VLT_RESULT res;
  std::memset(&res, 0, sizeof res);
  res.res_type = 2;
  ASSERT_EQ(vlt_ResSetInit(&set_, nullptr, 0, 0, &res, &rank, nullptr, &st_), 0);
  ASSERT_EQ(set_.kind, 'M');
  add(1, 2);
  add(4, 1);
  add(6, 3);
  set_.rank = {{6, 0.9f, 3, 3}, {1, 0.5f, 0, 2}};
  ASSERT_EQ(vlt_ResSetWrite(&set_, nullptr, &res, &rank, &st_), 0) << st_.retcode << "/" << st_.errcode;
  EXPECT_EQ(res.result_docnum, 2);
  EXPECT_EQ(res.result_occnum, 5);
  VLT_RESULTHANDLE *b = static_cast<VLT_RESULTHANDLE *>(res.res_handle);
  ASSERT_NE(b, nullptr);
  std::string got;
  for (int32_t i = 0; i < b->inMemory; ++i) got += str(b->mem[static_cast<size_t>(i)]) + " ";
  EXPECT_EQ(got, "6:1 6:2 6:3 1:1 1:2 ");
  ASSERT_EQ(b->scores.size(), 2u);
  EXPECT_FLOAT_EQ(b->scores[0], 0.9f);
  EXPECT_EQ(out[0].doc, 6);
  EXPECT_EQ(out[0].first, 0);
  EXPECT_EQ(out[1].doc, 1);
  EXPECT_EQ(out[1].first, 3);
  vlt_ResultBodyFree(b);
  // A rank entry outside the hits is refused.
  VLT_RESSET bad;
  ASSERT_EQ(vlt_ResSetInit(&bad, nullptr, 0, 0, &res, &rank, nullptr, &st_), 0);
  VLT_OCC one{1, 1, 1, 100, 0, 0};
  ASSERT_EQ(vlt_ResSetAdd(&bad, &one, 1, &st_), 0);
  bad.rank = {{1, 1.0f, 0, 2}};
  EXPECT_EQ(vlt_ResSetWrite(&bad, nullptr, &res, &rank, &st_), 17);
  EXPECT_EQ(st_.errcode, 279);
  vlt_ResSetFree(&bad);
}

}  // namespace

namespace {

// A blocked part: hits of word searches are (block, offset); the block map turns them into
// (document, position) and document numbers of BACKREF hits into block offsets.
TEST_F(VltReaderTest, BlockedPartMapsHitsThroughTheBlockMap) {
  block_ = 40;
  std::vector<std::pair<int32_t, std::string>> docs;
  for (int32_t d = 1; d <= 6; ++d) docs.push_back({d, d % 2 ? "alpha beta gamma" : "delta alpha"});
  bounds(3, {6}, 2);
  build(docs);
  ASSERT_EQ(vlt_OpenSearchIndex(&h_, "abc", dir().c_str(), vlt_TextLetters, &st_), 0);
  VLT_OPENPART *p = &h_.part[VLT_PART_PRIM];
  ASSERT_GT(p->hdr.blockLength, 0);
  VLT_OPENPART *x = h_.present[VLT_PART_PRIMX] ? &h_.part[VLT_PART_PRIMX] : nullptr;
  auto located = [&](VLT_RESSET *s) {
    VLT_BLOCKMAP bm;
    std::string out;
    for (int32_t i = 0; i < s->hits; ++i) {
      VLT_OCC o;
      VLT_DOCANSWER a;
      if (vlt_ResSetGet(s, i, &o, &st_) != 0 || vlt_DocLocate(p, &bm, o, &a, &st_) != 0) return out + "failed";
      out += std::to_string(a.doc) + ":" + std::to_string(a.pos) + " ";
    }
    vlt_BlockMapClose(&bm);
    return out;
  };
  std::vector<vlt_uchar> w;
  VLT_TERM t = word(&w, "alpha");
  t.charWidth = 2;
  ASSERT_EQ(vlt_ResSetInit(&set_, nullptr, 0, 0, nullptr, nullptr, nullptr, &st_), 0);
  ASSERT_EQ(ExactMix(&t, p, x, &set_, &st_), 0) << st_.retcode << "/" << st_.errcode;
  EXPECT_EQ(located(&set_), "1:1 2:6 3:1 4:6 5:1 6:6 ");
  // A search's part keeps its map decoded after the first search; read block by block, as other
  // parts read it, the map answers alike, for hits and for documents asked in any order.
  EXPECT_TRUE(p->blockCache.usable());
  std::string kept;
  for (const bool keep : {true, false}) {
    p->keepBlockMap = keep;
    if (!keep) {
      EXPECT_EQ(located(&set_), "1:1 2:6 3:1 4:6 5:1 6:6 ");
    }
    VLT_BLOCKMAP fm;
    std::string where;
    for (int32_t doc : {5, 2, 6, 9, 1, 1, 4}) {
      bool found = false;
      int32_t block = -1, base = -1;
      ASSERT_EQ(vlt_BlockMapFindDoc(p, &fm, doc, &found, &block, &base, &st_), 0);
      where += found ? std::to_string(block) + "/" + std::to_string(base) + " " : "- ";
    }
    vlt_BlockMapClose(&fm);
    if (keep) {
      kept = where;
    } else {
      EXPECT_EQ(where, kept);
    }
  }
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '-'), 1) << kept;  // document 9 only is missing
  p->keepBlockMap = true;
  VLT_OCC second;
  ASSERT_EQ(vlt_ResSetGet(&set_, 1, &second, &st_), 0);
  EXPECT_GT(second.occ_pos, 32 + 6);  // document 2 lies behind document 1 in its block
  vlt_ResSetFree(&set_);
  // Whole documents: one hit per document at its position 1.
  VLT_TERM d;
  std::memset(&d, 0, sizeof d);
  d.type = 'D';
  ASSERT_EQ(vlt_ResSetInit(&set_, nullptr, 0, 0, nullptr, nullptr, nullptr, &st_), 0);
  ASSERT_EQ(vlt_TermWholeDoc(&d, p, &set_, &st_), 0);
  EXPECT_EQ(located(&set_), "1:1 2:1 3:1 4:1 5:1 6:1 ");
  vlt_ResSetFree(&set_);
  // Units of a boundary list of document numbers: document 3 has a boundary at position 6. A list
  // of another kind is read by block and block offset, counting only the document's boundaries.
  // Both read the same list here: for the second, "document 3" stands for block 3.
  struct UnitCase {
    const char *name;
    uint8_t kind;
    VLT_OCC hit;
    VLT_DOCANSWER where;
    const char *unit;
  } units[] = {
      {"by document, after the boundary", 'D', {0, 200, 1, 100, 0, 0}, {0, 190, 230, 3, 7}, "2[6,1073741823)"},
      {"by document, before it", 'D', {0, 195, 1, 100, 0, 0}, {0, 190, 230, 3, 5}, "1[1,6)"},
      {"by block, inside the document", 'F', {3, 7, 1, 100, 0, 0}, {3, 2, 20, 9, 5}, "2[4,18)"},
      {"by block, before the boundary", 'F', {3, 5, 1, 100, 0, 0}, {3, 2, 20, 9, 3}, "1[1,4)"},
      {"by block, the boundary in an earlier document", 'F', {3, 9, 1, 100, 0, 0}, {3, 6, 20, 9, 3}, "1[1,14)"},
  };
  const uint8_t kind = p->hdr.special[2].kind;
  for (const UnitCase &c : units) {
    SCOPED_TRACE(c.name);
    p->hdr.special[2].kind = c.kind;
    VLT_UNITREADER u;
    ASSERT_EQ(vlt_UnitReaderOpen(p, &u, 2, &st_), 0);
    ASSERT_EQ(vlt_UnitBounds(p, &u, c.hit, &c.where, &st_), 0) << st_.errcode;
    EXPECT_EQ(std::to_string(u.unit) + "[" + std::to_string(u.start) + "," + std::to_string(u.end) + ")", c.unit);
    EXPECT_EQ(vlt_UnitBounds(p, &u, c.hit, nullptr, &st_), 17);
  }
  p->hdr.special[2].kind = kind;
  vlt_StatusClear(&st_);
  // BACKREF hits (documents 2 and 5) read through a hit reader come out in block space.
  ASSERT_EQ(vlt_ResSetInit(&set_, nullptr, 0, 0, nullptr, nullptr, nullptr, &st_), 0);
  add(2, 1, 6);
  add(5, 1, 1);
  add(9, 1, 1);  // not in this part: skipped
  VLT_HITREADER r[1];
  r[0].first = 0, r[0].end = 3;
  VLT_BLOCKMAP bm;
  ASSERT_EQ(vlt_HitReadersOpen(&rs_, r, 1, &set_, &st_), 0);
  r[0].blockedPart = p;
  r[0].blockMap = &bm;
  std::string got;
  VLT_BLOCKMAP loc;
  for (;;) {
    ASSERT_EQ(vlt_HitReaderNext(&rs_, &r[0], 1, 0, 0, &st_), 0) << st_.errcode;
    if (r[0].atEnd) break;
    VLT_DOCANSWER a;
    ASSERT_EQ(vlt_DocLocate(p, &loc, r[0].cur, &a, &st_), 0);
    got += std::to_string(a.doc) + ":" + std::to_string(a.pos) + " ";
  }
  EXPECT_EQ(got, "2:6 5:1 ");
  // A block the map does not hold is index damage.
  VLT_DOCANSWER a;
  VLT_OCC bad{999, 1, 1, 100, 0, 0};
  EXPECT_EQ(vlt_DocLocate(p, &loc, bad, &a, &st_), 16);
  EXPECT_EQ(st_.errcode, 260);
}

}  // namespace
