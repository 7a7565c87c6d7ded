// Ranking data of "(XR)" queries on a test index: the term frequencies collected into
// "RANKOCCL" and read back as the ranking data handles of the result document list.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/fs/filename.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/resultlist.h"
#include "engine/search/ranking.h"
#include "services/config/docmodel.h"
#include "tests/engine/search/searchtest.h"
#include "tests/engine/search/wordfixture.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"

namespace {

std::set<uint32_t> *gResult = nullptr; // the documents the stand-in evaluation finds

// Stand-in for the evaluation: the query result list holds the documents of gResult; then the
// ranking data is collected as the execution driver does at its end when the query asks for it.
void evaluate(Zebsyscb *cb) {
  const int16_t list = static_cast<int16_t>(cb->sessionCb->lastQuery + 1);
  QSXPageListWriter w(list, "QURYOCCL", "IDX1    ");
  uint8_t map[QSX_PAGE_BYTES] = {};
  int32_t page = -1;
  for (uint32_t d : *gResult) {
    if (page >= 0 && static_cast<int32_t>(d / 2048) != page) {
      ASSERT_TRUE(w.addPage(page, map));
      std::memset(map, 0, sizeof map);
    }
    page = static_cast<int32_t>(d / 2048);
    map[(d % 2048) / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
  }
  if (page >= 0) {
    ASSERT_TRUE(w.addPage(page, map));
  }
  ASSERT_EQ(w.write(cb), 0);
  if (cb->sessionCb->searchControl->resultOption == 'Y') qsxsr43r_collect_ranking_data(cb);
}

std::string word(const std::string &text, int term) { return W(WordIndex::units(text, false), term); }

class Ranking : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset();
    qsx_search_steps().execute = evaluate;
    gResult = &result_;
    fx.add("d1", "alpha beta alpha");
    fx.add("d2", "beta gamma");
    fx.add("d3", "gamma alpha");
    fx.add("d4", "delta");
    std::string all;
    for (int i = 0; i < 130; ++i) all += (i ? " w" : "w") + std::to_string(1000 + i);
    for (int k = 0; k < 9; ++k) fx.add("big" + std::to_string(k), all + (k == 8 ? " alpha" : ""));
    ASSERT_EQ(fx.build(1), "");
    for (uint32_t d = 1; d <= 13; ++d) result_.insert(d);
  }
  // Opens the index with its position tables used; without `withPositions` the position table
  // stays closed, so that every position read fails.
  void open(bool withPositions = true) { ASSERT_EQ(openCopyA(true, withPositions ? nullptr : "ACOX"), ""); }
  void TearDown() override {
    uint8_t r;
    qsxdsa03_close_table(cb, &r);
    gResult = nullptr;
    SearchSession::TearDown();
  }
  // The ranking items of every entry of the result document list, as "document:c1,c2,..." with
  // the occurrence counts in term order ("document:-" without items).
  std::vector<std::string> items() {
    std::vector<std::string> out;
    const int16_t list = cb->sessionCb->lastQuery;
    for (int16_t n = 1;; ++n) {
      uint8_t key[12];
      qsx_list_key(key, list, "QURYDOCL", n);
      std::vector<uint8_t> rec(QSX_DOCL_RECORD);
      uint8_t *buf = rec.data();
      if (qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(rec.size()), 24) != 0) break;
      for (uint16_t i = 0; i < load_u16le(rec.data() + 30); ++i) {
        const uint8_t *e = rec.data() + 32 + 12 * i;
        std::string s = std::to_string(load_u32le(e)) + ":";
        const uint32_t h = load_u32le(e + 4);
        uint32_t length = 0;
        const uint8_t *b = static_cast<const uint8_t *>(qsx_block_of(cb, h, QSX_BLOCK_RANKING, 8, &length));
        if (!h || !b) {
          s += "-";
        } else {
          for (uint32_t k = 0; 8 * (k + 1) <= length && load_u32le(b + 8 * k + 4) != 0; ++k)
            s += (k ? "," : "") + std::to_string(load_u32le(b + 8 * k + 4));
          EXPECT_EQ(load_u32le(b + length - 4), 0u); // the zero item ends the block
        }
        out.push_back(s);
      }
    }
    return out;
  }
  std::vector<uint8_t> rankRecord(int16_t seq) {
    uint8_t key[12];
    qsx_list_key(key, 0, "RANKOCCL", seq);
    std::vector<uint8_t> rec(QSX_RANK_RECORD);
    uint8_t *buf = rec.data();
    if (qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(rec.size()), 24) != 0) return {};
    rec.resize(load_u16le(rec.data()));
    return rec;
  }
  std::string allWords() {
    std::string q;
    for (int i = 0; i < 130; ++i) q += (i ? " | " : "") + word("w" + std::to_string(1000 + i), i + 10);
    return q;
  }

  KovFixtureIndex fx;
  std::set<uint32_t> result_;
};

TEST_F(Ranking, TermCountsPerDocumentInTermOrder) {
  open();
  ASSERT_LE(query(word("alpha", 1) + " | " + word("beta", 2) + " | " + word("gamma", 3), "QUER", true), 4)
      << msgId();
  std::vector<std::string> got = items();
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got[0], "1:2,1");  // alpha twice, beta once
  EXPECT_EQ(got[1], "2:1,1");
  EXPECT_EQ(got[2], "3:1,1");
  EXPECT_EQ(got[3], "4:-");    // no query term
  EXPECT_EQ(got[12], "13:1");
  // A query without "(XR)" keeps no ranking data.
  ASSERT_LE(query(W(WordIndex::units("alpha", false))), 4) << msgId();
  EXPECT_EQ(items()[0], "1:-");
}

// The same counts when the query runs through the runtime's own evaluation, whose driver
// collects the ranking data at its end.
TEST_F(Ranking, TheDriverCollectsTheRankingDataOfARankedQuery) {
  qsx_search_steps_reset();
  open();
  ASSERT_LE(query(word("alpha", 1) + " | " + word("beta", 2) + " | " + word("gamma", 3), "QUER", true), 4)
      << msgId();
  std::vector<std::string> got = items();
  ASSERT_EQ(got.size(), 4u); // d1, d2, d3 and the big document holding alpha
  EXPECT_EQ(got[0], "1:2,1");
  EXPECT_EQ(got[1], "2:1,1");
  EXPECT_EQ(got[2], "3:1,1");
  EXPECT_EQ(got[3], "13:1");
}

TEST_F(Ranking, DocumentsKeep127TermsAndEntriesNeverSpanRecords) {
  open();
  ASSERT_LE(query(allWords(), "QUER", true), 4) << msgId();
  std::vector<std::string> got = items();
  ASSERT_EQ(got.size(), 13u);
  std::string ones;
  for (int i = 0; i < 127; ++i) ones += i ? ",1" : "1";
  for (int d = 5; d <= 13; ++d) EXPECT_EQ(got[static_cast<size_t>(d - 1)], std::to_string(d) + ":" + ones);
  // Record 0: documents 5 to 12 (34 + 8 x 1,024 bytes); the ninth 1,024-byte entry no longer
  // fits the 66 bytes left and begins record 1.
  std::vector<uint8_t> r0 = rankRecord(0), r1 = rankRecord(1);
  ASSERT_EQ(r0.size(), 34u + 8 * 1024);
  EXPECT_EQ(load_u32le(r0.data() + 34), 5u);
  ASSERT_EQ(r1.size(), 34u + 1024);
  EXPECT_EQ(load_u32le(r1.data() + 34), 13u);
  EXPECT_EQ(load_u32le(r1.data() + 38), 127u);
  // A later ranked query first drops these records: nothing stale is read back.
  result_ = {1, 13};
  ASSERT_LE(query(word("alpha", 1), "QUER", true), 4);
  EXPECT_EQ(items(), (std::vector<std::string>{"1:2", "13:1"}));
  EXPECT_TRUE(rankRecord(1).empty());
}

TEST_F(Ranking, ATermInTwoSectionsTakesOneEntryWithTheSum) {
  std::string file = engine.dirs.dir.file("kovmodel.ini");
  writeFileBytes(file, "[MODELS]\nmodelname = m\n\n[m]\ntitle = title\nbody = body\n");
  QSXDocumentModel model(OsClFilename(file.c_str()));
  unsigned short ids[4];
  ASSERT_EQ(model.getSectionID("m/title", ids, 4), 1);
  const uint16_t title = ids[0];
  ASSERT_EQ(model.getSectionID("m/body", ids, 4), 1);
  const uint16_t body = ids[0];
  KovFixtureDocument doc;
  doc.id = "two";
  doc.words = {{"alpha", title, 1, 1, 1}, {"alpha", body, 1, 1, 1}, {"beta", body, 1, 1, 2},
               {"alpha", body, 1, 1, 3}};
  const uint32_t n = fx.add(doc);
  ASSERT_EQ(fx.build(1), "");
  result_ = {1, n};
  cb->docModel = &model;
  open();
  ASSERT_LE(query(word("alpha", 1) + " | " + word("beta", 2), "QUER", true), 4) << msgId();
  EXPECT_EQ(items(), (std::vector<std::string>{"1:2,1", std::to_string(n) + ":3,1"}));
  cb->docModel = nullptr;
}

TEST_F(Ranking, FailedPositionReadEndsTheRequestWithAnError) {
  open(false); // the position table is not open: every position read fails
  EXPECT_EQ(query(word("alpha", 1), "QUER", true), 8);
  EXPECT_EQ(msgId(), "SR43R");
  for (const std::string &s : items()) EXPECT_EQ(s.back(), '-') << s;
}

} // namespace
