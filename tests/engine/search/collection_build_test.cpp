// QUEF on a test index: the collection (the first query's result list, else the access list less
// the deletions), its registration limit, the ranked result list and the result kind 'F'. The
// Boolean pass's list 1 and the access lists are written here by hand in their list layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "engine/search/collection.h"
#include "services/error/reqparms.h"
#include "tests/engine/search/searchtest.h"
#include "tests/support/fixtureindex.h"

namespace {

// A query word in the 2-byte units the dictionary holds.
std::string word(const std::string &text, int term = -1) {
  std::string units;
  for (char ch : text) {
    units.push_back('\0');
    units.push_back(ch);
  }
  return W(units, term);
}

class CollectionQuery : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset(); // the runtime's own word lookup
  }
  // Builds the index and opens its tables as a search access does.
  void open() {
    ASSERT_EQ(fx.build(1), "");
    ASSERT_EQ(openCopyA(true), "");
  }
  void TearDown() override {
    uint8_t r;
    qsxdsa03_close_table(cb, &r);
    SearchSession::TearDown();
  }
  // Writes a page list of the given documents.
  void writeList(int16_t number, const char *name, const std::set<int32_t> &documents) {
    QSXPageListWriter w(number, name, "IDX1    ");
    std::vector<uint8_t> map(QSX_PAGE_BYTES, 0);
    int32_t page = documents.empty() ? -1 : *documents.begin() / QSX_PAGE_DOCS;
    for (int32_t d : documents) {
      if (d / QSX_PAGE_DOCS != page) {
        ASSERT_TRUE(w.addPage(page, map.data()));
        std::fill(map.begin(), map.end(), 0);
        page = d / QSX_PAGE_DOCS;
      }
      map[(d % QSX_PAGE_DOCS) / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
    }
    if (page >= 0) {
      ASSERT_TRUE(w.addPage(page, map.data()));
    }
    ASSERT_EQ(w.write(cb), 0);
  }
  // The documents of a query's result document list, with their flag bytes.
  std::vector<std::pair<uint32_t, uint8_t>> resultList(int16_t query) {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    for (int16_t seq = 1;; ++seq) {
      uint8_t key[12];
      qsx_list_key(key, query, "QURYDOCL", seq);
      std::vector<uint8_t> r(QSX_DOCL_RECORD, 0);
      uint8_t *buf = r.data();
      if (qsxsd02_get_record(cb, key, &buf, QSX_DOCL_RECORD, 24) != 0) break;
      const int n = load_u16le(r.data() + 30);
      for (int k = 0; k < n; ++k) out.push_back({load_u32le(r.data() + 32 + 12 * k), r[32 + 12 * k + 8]});
    }
    return out;
  }
  static std::vector<uint32_t> numbers(const std::vector<std::pair<uint32_t, uint8_t>> &list) {
    std::vector<uint32_t> v;
    for (const auto &e : list) v.push_back(e.first);
    return v;
  }
  std::string twoTerms() const { return word("alpha", 1) + " | " + word("beta", 2); }

  KovFixtureIndex fx;
};

TEST_F(CollectionQuery, RanksTheFirstQuerysResultThenQuefListsTheBestWithKindF) {
  fx.add("d1", "alpha alpha beta");
  fx.add("d2", "alpha gamma");
  fx.add("d3", "gamma");
  fx.add("d4", "beta");
  open();
  ASSERT_LE(query(word("gamma")), 4); // the Boolean pass: query 1
  writeList(1, "QURYOCCL", {1, 2, 3});
  ASSERT_EQ(query(twoTerms(), "QUEF", true), 0) << msgId() << msgText();
  EXPECT_EQ(load_u16le(result() + QSXResultRecord::kQueryNumber), 2);
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), 2u);
  EXPECT_EQ(sc()->resultOption, 'F');
  const auto list = resultList(2);
  EXPECT_EQ(numbers(list), (std::vector<uint32_t>{1, 2})); // d4 lies outside the collection
  // The best document keeps its score (about 100 and more), every other lies below it.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].second, list[1].second);
}

TEST_F(CollectionQuery, WithoutAFirstResultTheAccessListLessDeletionsIsRanked) {
  fx.add("d1", "alpha");
  fx.add("d2", "alpha beta");
  fx.add("d3", "gamma");
  fx.add("d4", "beta");
  open();
  std::set<int32_t> all;
  for (int32_t d = 0; d < 2048; ++d) all.insert(d);
  writeList(cb->dbar->accessListNumber, "ACCSOCCL", all);
  writeList(cb->dbar->accessListNumber, "ACCSDELS", {2});
  ASSERT_EQ(query(twoTerms(), "QUEF", true), 0) << msgId() << msgText();
  EXPECT_EQ(numbers(resultList(1)), (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), 2u);

  // A query whose terms have no documents writes no list and finds nothing.
  ASSERT_EQ(query(word("nowhere", 1) + " | " + word("never", 2), "QUEF", true), 0);
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), 0u);
  EXPECT_TRUE(resultList(2).empty());
}

TEST_F(CollectionQuery, RegistrationStopsPastFiftyThousandWithAWarning) {
  for (uint32_t n : {5u, 50000u, 53183u, 53184u}) {
    KovFixtureDocument doc;
    doc.id = "n" + std::to_string(n);
    doc.number = n;
    doc.words.push_back({"alpha"});
    fx.add(doc);
  }
  open();
  struct Case {
    int32_t documents;
    int rc;
    std::vector<uint32_t> ranked;
  } cases[] = {{60000, 4, {5, 50000, 53183}}, {50001, 0, {5, 50000}}};
  int16_t queryNumber = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.documents);
    ASSERT_LE(query(word("alpha")), 4); // query 1 is the Boolean pass; later ones are QUEF
    ++queryNumber;
    std::set<int32_t> docs;
    for (int32_t d = 0; d < c.documents; ++d) docs.insert(d);
    writeList(1, "QURYOCCL", docs);
    EXPECT_EQ(query(word("alpha", 1) + " | " + word("absent", 2), "QUEF", true), c.rc);
    ++queryNumber;
    if (c.rc == 4) {
      EXPECT_EQ(msgId(), "GU001");
      EXPECT_NE(msgText().find("53184"), std::string::npos) << msgText();
    }
    EXPECT_EQ(numbers(resultList(queryNumber)), c.ranked);
  }
}

TEST_F(CollectionQuery, AnArgumentOutsideTheSessionsQueriesAbends) {
  fx.add("d1", "alpha");
  open();
  ASSERT_LE(query(word("alpha")), 4);
  ReqParms *p = ReqParms::Create();
  ASSERT_NE(p, nullptr);
  ReqParms *saved = cb->dataArea;
  cb->dataArea = p;
  for (const char *text : {"0", "2", "x"}) {
    SCOPED_TRACE(text);
    p->length = static_cast<uint16_t>(std::strlen(text));
    std::memcpy(p->text, text, p->length);
    EXPECT_THROW(qsxgu00_build_collection(cb), QSXException);
  }
  cb->dataArea = saved;
  ReqParms::Delete(p);
}

} // namespace
