// QUER on a test index: the set-up takes the document count and the highest document number from
// the index's control values (its tables opened as the index access leaves them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "tests/engine/search/searchtest.h"
#include "tests/support/fixtureindex.h"

namespace {

std::vector<std::pair<int32_t, int32_t>> *gPasses = nullptr;

void someHits(Zebsyscb *cb, QSXParseResult *) {
  QSXSearchControl *sc = cb->sessionCb->searchControl;
  store_u32le(sc->quresult + QSXQuResult::kSecond, 1);
}
void recordPass(Zebsyscb *cb) { gPasses->push_back({cb->sliceFirst, cb->sliceEnd}); }

class FixtureQuery : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset(); // the runtime's own word lookup
    fx.addLarge(5000);
    ASSERT_EQ(fx.build(1), "");
    ASSERT_EQ(openCopyA(false), "");
  }
  void TearDown() override {
    uint8_t r;
    qsxdsa03_close_table(cb, &r);
    gPasses = nullptr;
    SearchSession::TearDown();
  }
  KovFixtureIndex fx;
};

TEST_F(FixtureQuery, ResultRecordCarriesTheIndexCounts) {
  ASSERT_EQ(query(W("nowhere")), 0);
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kDocuments), 5000u);
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), 0u);
  EXPECT_EQ(load_u16le(result() + QSXResultRecord::kQueryNumber), 1);

  // The passes cover the index's three slices, one a pass under a document limit.
  std::vector<std::pair<int32_t, int32_t>> passes;
  gPasses = &passes;
  qsx_search_steps().lookupWords = someHits;
  qsx_search_steps().execute = recordPass;
  cb->limSelection = 10;
  sc()->highestList = 0;
  ASSERT_EQ(query(W("every")), 0);
  EXPECT_EQ(passes, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}}));
}

} // namespace
