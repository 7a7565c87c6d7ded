// Search control and the query set-up: request checks, the result record and QURESULT, query
// numbers, the evaluation passes with their limits, and SOFF.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/buffer/qsxsvst.h"
#include "tests/engine/search/searchtest.h"

namespace {

// What the steps saw: the lookup gives the query `found` hits, the execution records its slice
// windows and adds `perPass` documents to QURESULT.
struct Steps {
  // The default of 1 is enough to carry a QUER past the lookup into evaluation; with no hits it
  // ends there.
  int32_t found = 1;
  int16_t lists = 0;
  int32_t perPass = 3;
  std::vector<std::pair<int32_t, int32_t>> passes;
  std::vector<std::string> browse;
  int collections = 0;
};
// The steps are plain functions without a context argument, so they reach the running test's
// record through this pointer.
Steps *gSteps = nullptr;

void lookupHits(Zebsyscb *cb, QSXParseResult *) {
  QSXSearchControl *sc = cb->sessionCb->searchControl;
  store_u32le(sc->quresult + QSXQuResult::kFound, static_cast<uint32_t>(gSteps->found));
  store_u32le(sc->quresult + QSXQuResult::kSecond, static_cast<uint32_t>(gSteps->found));
  sc->highestList = gSteps->lists;
}
void executePass(Zebsyscb *cb) {
  // The end is exclusive: {0, 2} stands for slices 0 and 1.
  gSteps->passes.push_back({cb->sliceFirst, cb->sliceEnd});
  QSXSearchControl *sc = cb->sessionCb->searchControl;
  // The counts are stored, not added up: a result of 9 after three passes of 3 is summed outside
  // this step.
  store_u32le(sc->quresult + QSXQuResult::kFound, static_cast<uint32_t>(gSteps->perPass));
  store_u32le(sc->quresult + QSXQuResult::kSecond, static_cast<uint32_t>(gSteps->perPass));
}
void buildCollection(Zebsyscb *cb) {
  ++gSteps->collections;
  executePass(cb);
}
int browse(Zebsyscb *, const char *code, char mode) {
  gSteps->browse.push_back(std::string(code, 4) + mode);
  return 0;
}

class Setup : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    gSteps = &steps;
  }
  void TearDown() override {
    // No step runs between this and the base TearDown, which restores the step table before it
    // signs off.
    gSteps = nullptr;
    SearchSession::TearDown();
  }
  // Without these steps the base fixture's lookup finds nothing and a QUER ends before its first
  // pass, so tests of the passes call this first.
  void evaluateWithHits() {
    QSXSearchSteps &t = qsx_search_steps();
    t.lookupWords = lookupHits;
    t.execute = executePass;
    t.buildCollection = buildCollection;
    t.releaseBrowse = browse;
  }
  std::vector<std::pair<int32_t, int32_t>> passes(int32_t highest, const std::string &code = "QUER") {
    // Clears the windows of earlier queries; the collection counter runs on over several calls.
    steps.passes.clear();
    setIndex(100, highest);
    EXPECT_LE(query(W("a"), code.c_str()), 4);
    return steps.passes;
  }
  Steps steps;
};

TEST_F(Setup, RequestChecksAndTheirMessages) {
  struct Case {
    const char *name;
    std::string parms;
    int32_t documents;
    const char *id;
    std::string insert;
  } cases[] = {
      {"empty data area", "", 100, "SR011", "QUER"},
      {"only blanks", "   ", 100, "SR012", "QUER"},
      {"only the index name", "IDX1", 100, "SR017", ""},
      {"index name and (XR)", "IDX1 (XR) ", 100, "SR017", ""},
      {"no documents", "IDX1 " + W("a"), 0, "SR014", "IDX1    "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setIndex(c.documents, 4095);
    EXPECT_EQ(engine.call("QUER", c.parms), 8);
    EXPECT_EQ(msgId(), c.id);
    if (!c.insert.empty()) {
      EXPECT_EQ(msgText().substr(0, c.insert.size()), c.insert);
    }
  }
}

TEST_F(Setup, EmptyDataAreaChangesOnlyTheStoredCodeAndReturnCode) {
  ASSERT_LE(query(W("a")), 4);
  // A copy by value, since sc() points at the live control that the next call changes.
  QSXSearchControl before = *sc();
  EXPECT_EQ(engine.call("QUER", ""), 8);
  EXPECT_EQ(std::string(sc()->lastCode, 4), "QUER");
  EXPECT_EQ(sc()->lastRc, 8);
  EXPECT_EQ(sc()->phase, before.phase);
  EXPECT_EQ(std::memcmp(sc()->queryId, before.queryId, 8), 0);
  EXPECT_EQ(sc()->quresult, before.quresult);
}

TEST_F(Setup, QueryWithoutHitsEndsWithItsResultRecordUnevaluated) {
  // Installed so that an evaluation would leave a trace in steps.passes, which has to stay empty.
  qsx_search_steps().execute = executePass;
  for (int q = 1; q <= 2; ++q) {
    SCOPED_TRACE(q);
    ASSERT_EQ(query(W("a")), 0);
    const uint8_t *r = result();
    EXPECT_EQ(load_u16le(r + QSXResultRecord::kLength), 32);
    EXPECT_EQ(load_u16le(r + QSXResultRecord::kQueryNumber), q);
    EXPECT_EQ(r[QSXResultRecord::kMark], 'R');
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + QSXResultRecord::kQueryId), 8), "IDX1    ");
    EXPECT_EQ(load_u32le(r + QSXResultRecord::kDocuments), 100u);
    EXPECT_EQ(load_u32le(r + QSXResultRecord::kFound), 0u);
    EXPECT_EQ(cb->sessionCb->lastQuery, q);
    EXPECT_EQ(sc()->phase, 'M');
  }
  EXPECT_TRUE(steps.passes.empty());
  // QURESULT of query 2 is in the query dataset.
  ListReader lr(cb, "");
  std::vector<uint8_t> qr = lr.record(2, "QURESULT", 0);
  EXPECT_EQ(load_u16le(qr.data()), 56);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(qr.data() + 10), 8), "QURESULT");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(qr.data() + 35), 8), "IDX1    ");
}

TEST_F(Setup, FailedQueryLeavesItsNumberFreeAndEarlierListsAlone) {
  ASSERT_EQ(query(W("a")), 0);
  ASSERT_EQ(query(W("a") + " )"), 8);
  // The failed query does not use up a number: lastQuery stays 1 and the next query becomes number
  // 2.
  EXPECT_EQ(cb->sessionCb->lastQuery, 1);
  EXPECT_EQ(sc()->phase, 0);
  ListReader lr(cb, "");
  EXPECT_EQ(lr.record(1, "QUARGUML", 0)[10], 'Q'); // query 1's arguments are still there
  ASSERT_EQ(query(W("b")), 0);
  EXPECT_EQ(load_u16le(result() + QSXResultRecord::kQueryNumber), 2);
}

TEST_F(Setup, SlicesAndPassWidths) {
  evaluateWithHits();
  using Passes = std::vector<std::pair<int32_t, int32_t>>;
  // Without a limit one pass covers all slices, and a slice spans 2048 document numbers: highest 0
  // still needs one slice, 4095 / 2048 + 1 gives two.
  EXPECT_EQ(passes(0), (Passes{{0, 1}}));
  EXPECT_EQ(passes(4095), (Passes{{0, 2}}));
  // A time limit and 100 intermediate lists: passes of min(n/4 + 1, 5) slices.
  cb->limStartTime = g_lim_now();
  cb->limTime = 600.0;
  steps.lists = 100;
  // For 20 slices 20 / 4 + 1 is 6, cut to 5, so four passes; for 8 slices 8 / 4 + 1 is 3, so the
  // third pass has just two slices left.
  EXPECT_EQ(passes(20 * 2048 - 1), (Passes{{0, 5}, {5, 10}, {10, 15}, {15, 20}}));
  EXPECT_EQ(passes(8 * 2048 - 1), (Passes{{0, 3}, {3, 6}, {6, 8}}));
  // QUEF: one pass over every slice.
  EXPECT_EQ(passes(20 * 2048 - 1, "QUEF"), (Passes{{0, 20}}));
  // Counts the QUEF alone: the QUER calls above went to executePass directly.
  EXPECT_EQ(steps.collections, 1);

  struct Width {
    uint32_t n;
    bool limited;
    int16_t lists;
    bool quef;
    uint32_t w;
  } widths[] = {{7, false, 500, false, 7},  {7, true, 9, false, 25},  {30, true, 10, false, 10},
                {7, true, 99, false, 4},    {30, true, 100, false, 5}, {7, true, 999, false, 2},
                {7, true, 1000, false, 1},  {7, true, 1000, true, 7}};
  // The width may exceed the slice count, as 25 for 7 slices shows, while 1000 lists bring it down
  // to one slice unless the query is a QUEF, which takes all 7.
  for (const Width &w : widths) EXPECT_EQ(qsxsr00_pass_width(w.n, w.limited, w.lists, w.quef), w.w);
  EXPECT_EQ(qsxsr00_slice_count(0), 1u);
  EXPECT_EQ(qsxsr00_slice_count(2047), 1u);
  EXPECT_EQ(qsxsr00_slice_count(2048), 2u);
  // The largest number gives 4294967295 / 2048 + 1 = 2097152; adding 1 before the division would
  // wrap to 0 in 32 bits.
  EXPECT_EQ(qsxsr00_slice_count(0xFFFFFFFFu), 2097152u);
}

TEST_F(Setup, BrowseReleasesAroundThePasses) {
  evaluateWithHits();
  // A maximum counts as a limit and so splits the work: three slices with 200 lists take 3 / 4 + 1
  // = 1 slice a pass. The 9 documents found stay below 1000, which leaves limFlag2 at 0.
  cb->limSelection = 1000;
  steps.lists = 200;
  setIndex(100, 3 * 2048 - 1);
  ASSERT_EQ(query(W("a")), 0);
  EXPECT_EQ(steps.browse,
            (std::vector<std::string>{"CRELO", "CRELP", "CRELP", "CRELP", "CRELC"}));
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), 9u); // 3 documents a pass
  EXPECT_EQ(cb->limFlag2, 0);
}

TEST_F(Setup, TimeLimitKeepsTheCountsOfThePassesDoneAndWarns) {
  evaluateWithHits();
  steps.lists = 200; // one slice a pass
  setIndex(100, 4 * 2048 - 1);
  // The start is set back by 100 against a limit of 2.5, so the time is used up before the first
  // pass; that pass still runs and its 3 documents are reported with a warning.
  cb->limStartTime = g_lim_now() - 100;
  cb->limTime = 2.5;
  EXPECT_EQ(query(W("a")), 4);
  EXPECT_EQ(msgId(), "SR001");
  EXPECT_EQ(steps.passes.size(), 1u); // the limit is tested from the second pass on
  EXPECT_EQ(cb->limFlag1, 1);
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), 3u);
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kSecond), 3u);
  EXPECT_EQ(sc()->phase, 'M');
}

TEST_F(Setup, MaximumStopsFurtherPasses) {
  evaluateWithHits();
  steps.lists = 200;
  setIndex(100, 4 * 2048 - 1);
  // After the first pass 3 is below 5, after the second 6 is not. The result keeps all 6 documents
  // rather than cutting them to the maximum.
  cb->limSelection = 5;
  EXPECT_EQ(query(W("a")), 0);
  EXPECT_EQ(steps.passes.size(), 2u); // 3 then 6 documents: the maximum stops the third pass
  EXPECT_EQ(cb->limFlag2, 1);
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), 6u);
}

TEST_F(Setup, QuefIsEvaluatedWithoutHits) {
  // The lookup still finds nothing here; a QUER would end at this point, but QUEF builds its
  // collection regardless.
  qsx_search_steps().buildCollection = buildCollection;
  EXPECT_EQ(query(W("a"), "QUEF"), 0);
  EXPECT_EQ(steps.collections, 1);
}

TEST_F(Setup, ResultRetrievalLeavesTheSetUpAndWordRetrievalFieldsAlone) {
  ASSERT_EQ(query(W("a")), 0);
  // Recognisable values that neither GETL nor PURQ may overwrite.
  sc()->getwRecord = 3;
  sc()->getwOffset = 44;
  uint8_t docl[60] = {}; // an empty result document list of query 1
  qsx_list_header(docl, 1, "QURYDOCL", 0, 60);
  ASSERT_EQ(qsxsd03_put_record(cb, docl), 0);
  EXPECT_EQ(engine.call("GETL", "1 1-5"), 0);
  (void)engine.call("PURQ", "1");
  EXPECT_EQ(sc()->getwRecord, 3);
  EXPECT_EQ(sc()->getwOffset, 44);
  EXPECT_EQ(sc()->evaluationWanted, 'Y');
  EXPECT_EQ(sc()->operatorStack, nullptr);
  int16_t purged = cb->sessionCb->lastQuery; // PURQ of the newest query gives its number back
  ASSERT_EQ(query(W("b")), 0);                // the next query starts as usual
  EXPECT_EQ(load_u16le(result() + QSXResultRecord::kQueryNumber), purged + 1);
}

TEST_F(Setup, ResultListOptionAndSignOff) {
  ASSERT_EQ(query(W("a", 7), "QUER", true), 0);
  EXPECT_EQ(sc()->resultOption, 'Y');
  // The option belongs to one query: without (XR) the next query sets it back to N.
  ASSERT_EQ(query(W("a")), 0);
  EXPECT_EQ(sc()->resultOption, 'N');
  EXPECT_NE(sc()->quresult, nullptr);
  EXPECT_EQ(engine.call("SOFF"), 0);
  EXPECT_EQ(cb->sessionCb, nullptr);
  ASSERT_EQ(engine.call("SIGN"), 0);
  // A new session starts without search control; sign-on alone does not create it.
  EXPECT_EQ(cb->sessionCb->searchControl, nullptr);
}

} // namespace

namespace {

// Sessions of several threads start their first searches and sign off at the same time: each
// keeps its own work files and lists, and every sign-off releases its session's search state.
TEST(SearchThreads, SessionsOfSeveralThreadsSearchAndSignOffAtOnce) {
  // The step table is shared by the threads, so it is set before they start and reset after the
  // last join.
  qsx_search_steps().lookupWords = qsxTestNoWords;
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<SignedOnEngine>> engines;
  for (int i = 0; i < kThreads; ++i) {
    engines.emplace_back(new SignedOnEngine);
    ASSERT_TRUE(engines.back()->signedOn);
    Zebsyscb *cb = engines.back()->cb;
    ASSERT_EQ(qsx_dbar_create(cb, "IDX1    "), 0);
    cb->dbar->cv17 = 100;
    cb->dbar->primaryHighest = cb->dbar->updateHighest = 4095;
  }
  // Sized in advance, so that each thread writes just its own element and no lock is needed. A -1
  // left over means that the thread stored nothing, a -2 that lastQuery was not 2 after two
  // queries.
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      SignedOnEngine &e = *engines[static_cast<size_t>(i)];
      int rc = e.call("QUER", "IDX1 " + W("a"));
      if (rc == 0) rc = e.call("QUER", "IDX1 " + W("b"));
      if (rc == 0 && e.cb->sessionCb->lastQuery != 2) rc = -2;
      if (rc == 0) rc = e.call("SOFF");
      results[static_cast<size_t>(i)] = rc;
    });
  for (std::thread &t : threads) t.join();
  qsx_search_steps_reset();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[static_cast<size_t>(i)], 0);
    EXPECT_EQ(engines[static_cast<size_t>(i)]->cb->sessionCb, nullptr);
    // Sign-off has to remove the session's work files as well, so its work directory ends up
    // empty.
    EXPECT_EQ(dirEntries(engines[static_cast<size_t>(i)]->dirs.work()).size(), 0u);
  }
}

}  // namespace
