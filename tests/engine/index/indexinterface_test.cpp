// The index object over a started instance and the file-serving library module kovdlfs: update
// runs (outcomes in the status file, the queue afterwards, the searchable copy), runs ended
// early, the reorganisation and clean-up paths, and clearing the queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/querymode.h"
#include "common/base/coding.h"
#include "engine/index/indexinterface.h"
#include "engine/kernel/ixengine.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/utilities.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/server/proxy.h"
#include "engine/update/indexingengine.h"
#include "engine/update/wordsplitter.h"
#include "formats/document.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// A concrete index for the tests: documents are split by the plain word splitter into word
// entries of the native engine; the slots are counted and continueUpdate answers from a script.
class TestIndex : public QSXIndexInterface {
public:
  TestIndex(QSXSMEnvironment &env, const QSXIndexID &id)
      : QSXIndexInterface(env, id, new QSXIndexingEngine, QSX_FOREGROUND) {}

  void forcedUpdate() override {
    ++calls["forcedUpdate"];
    while (updateIndex(*get_pCEP()->get_updateCtr()) != 0) {
    }
  }
  void prepareUpdate(QSXUpdateCtr &) override {
    ++calls["prepareUpdate"];
  }
  unsigned char continueUpdate(unsigned long, bool) override {
    ++calls["continueUpdate"];
    return stopAfter && calls["continueUpdate"] == stopAfter ? 1 : 0;
  }
  void prepareReorg(QSXReorgCtr &) override { ++calls["prepareReorg"]; }
  unsigned short processDocument(QSXDocument &doc, unsigned long *reason) override {
    auto *engine = static_cast<QSXIndexingEngine *>(get_engine());
    engine->startDocument(doc.get_documentID());
    try {
      doc.extractDocumentText(get_parserFactory());
    } catch (const QSXWarningException &e) {
      engine->cancelDocument();
      *reason = e.errorId();
      return 1503;
    }
    // The plain word splitter over each paragraph's bytes, counters carried across paragraphs.
    QSXSplitCounters counters;
    QSXWordEntry entry;
    unsigned long words = 0;
    while (!doc.isAnalysisReady()) {
      unsigned char *text = nullptr;
      unsigned long length = 0;
      QSXEnumLanguage language;
      QSXEnumCCSID ccsid;
      unsigned short section = 1;
      doc.getNextParagraph(text, &length, language, ccsid, section);
      if (!text || length == 0) break;
      words += qsx_split_words(length, QSXWordEntry::kMaxWord, counters,
                               [&](size_t i) -> uint32_t { return text[i]; },
                               [&](size_t first, uint32_t n, const QSXSplitCounters &c) {
                                 entry.Doc = static_cast<uint32_t>(engine->get_documentNumber());
                                 entry.SecId = section;
                                 entry.Lang = 6011;
                                 std::memcpy(entry.word, text + first, n);
                                 entry.WLen = static_cast<uint8_t>(n);
                                 entry.compacted = 1;
                                 entry.paragraphCounter = c.paragraph;
                                 entry.sentenceCounter = c.sentence;
                                 entry.wordCounter = c.word;
                                 (void)engine->putWordEntry(entry);
                               });
    }
    engine->set_documentWords(static_cast<int32_t>(words));
    engine->endDocument();
    return 1501;
  }

  std::map<std::string, int> calls;
  int stopAfter = 0;
};

// The kernel's clock for the copy stamps: a second later at every reading, so that runs following
// each other within one second still write copies stamped in order.
int64_t gClock = 1893456000;
int64_t steppingClock() { return ++gClock; }

class IndexInterfaceTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void SetUp() override {
    StartedInstanceTest::SetUp();
    qsx_set_clock(steppingClock);
    data = dir() + "IDX1/data/";
    work = dir() + "IDX1/work/";
    root = dir() + "docs/";
    log = dir() + "calls.log";
    setenv("KOVDLFS_LOG", log.c_str(), 1);
    QSXIndexInfo info(QSXIndexID("IDX1", 4));
    info.set_dataPath(QSXLocation(data.c_str()));
    info.set_workPath(QSXLocation(work.c_str()));
    info.set_indexType(QSX_PREC);
    QSXLibraryInfo lib;
    lib.set_serverLS(QSXLibraryService("kovdlfs", 7));
    lib.set_id(QSXLibID(root.data(), root.size()));
    env_->get_catalog().createIndex(info, lib, nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    std::string entry = QSXDefaultDitEntry("\xFF\xFF\xFF", 0x000E, 850, 6011).encode();
    std::string t = "KOVDOCIN";
    put_u16le(t, static_cast<uint16_t>(entry.size()));
    ASSERT_TRUE(writeFileBytes(data + "kovdocin.dat", t + entry));
    try {
      index.reset(new TestIndex(*env_, QSXIndexID("IDX1", 4)));
    } catch (const QSXException &e) {
      FAIL() << "index not opened: " << e.errorId();
    }
    resolver.add(index->get_slot(), data, work);
  }
  void TearDown() override {
    index.reset();
    unsetenv("KOVDLFS_LOG");
    qsx_set_clock(nullptr);
    StartedInstanceTest::TearDown();
  }
  // Documents d0.txt .. d<n-1>.txt, each with the word "common" and its own word.
  void writeDocs(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(writeFileBytes(root + "d" + std::to_string(i) + ".txt", "common word" + std::to_string(i) + " text.\n"));
  }
  void queue(const std::vector<std::pair<std::string, int32_t>> &requests) {
    QSXDIDList list;
    for (const auto &r : requests) list.add(QSXDIDListEntry(QSXDocumentID(r.first.c_str()), r.second));
    ASSERT_TRUE(ok([&] { index->schedule(list); }));
  }
  // The requests left in the queue, in queue order.
  std::vector<std::pair<std::string, int32_t>> queued() {
    QSXScheduledRequests q(QSXLocation(data.c_str()), QSXLocation(work.c_str()));
    q.init("koviq.dat", 1);
    q.set_time(QSXTime16("9999123123595999")); // every request
    q.read();
    q.sort();
    std::vector<std::pair<std::string, int32_t>> out;
    QSXDIDListEntry e;
    while (q.getNextDIDListEntry(e)) out.push_back({std::string(e.get_DID().get_data(), e.get_DID().get_length()), e.status()});
    return out;
  }
  unsigned long number(const char *reason) { return reasexc::getExcID(reason); }

  long found(const std::string &word) { return kernelFound(*index, word); }

  std::string data, work, root, log;
  TestResolver resolver;
  std::unique_ptr<TestIndex> index;
};

} // namespace

// Ten requests: eight documents indexed, one in use (requeued as an add), one delete.
TEST_F(IndexInterfaceTest, UpdateRunIndexesReportsAndRequeues) {
  writeDocs(9);
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", "d4.txt access 101\n"));
  std::vector<std::pair<std::string, int32_t>> requests;
  for (int i = 0; i < 9; ++i) requests.push_back({"d" + std::to_string(i) + ".txt", QSX_SCHEDULE_ADD});
  requests.push_back({"gone.txt", QSX_SCHEDULE_DELETE});
  queue(requests);

  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));

  EXPECT_EQ(found("common"), 8);
  EXPECT_EQ(found("word4"), 0);
  EXPECT_EQ(found("word7"), 1);
  const auto states = deliveredStates(readFileBytes(log));
  EXPECT_EQ(states.count({1501, 0}), 8u);
  EXPECT_EQ(states.count({1502, 0}), 1u);
  EXPECT_EQ(states.count({1508, number("RD220")}), 1u);
  EXPECT_EQ(states.size(), 10u);
  EXPECT_EQ(queued(), (std::vector<std::pair<std::string, int32_t>>{{"d4.txt", QSX_SCHEDULE_ADD}}));
  EXPECT_FALSE(fileExists(data + "kovdocst.dat"));
  QSXUpdateCtr *u = index->get_pCEP()->get_updateCtr();
  EXPECT_EQ(u->get_flags(), 0u);
  EXPECT_TRUE(u->get_sharedRecord()->_startTime.isReseted());
}

TEST_F(IndexInterfaceTest, RunsEndedEarlyOrWithoutAdds) {
  writeDocs(10);
  {
    SCOPED_TRACE("continueUpdate ends the run after the third document");
    std::vector<std::pair<std::string, int32_t>> requests;
    for (int i = 0; i < 10; ++i) requests.push_back({"d" + std::to_string(i) + ".txt", QSX_SCHEDULE_ADD});
    queue(requests);
    index->stopAfter = 3;
    { unsigned char r = 9; ASSERT_TRUE(ok([&] { r = index->updateIndex(*index->get_pCEP()->get_updateCtr()); })); EXPECT_EQ(r, 1); }
    EXPECT_EQ(queued().size(), 7u);
    EXPECT_EQ(found("common"), 3);
    // The next runs take the rest.
    index->stopAfter = 0;
    { unsigned char r = 9; ASSERT_TRUE(ok([&] { r = index->updateIndex(*index->get_pCEP()->get_updateCtr()); })); EXPECT_EQ(r, 0); }
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(found("common"), 10);
  }
  {
    SCOPED_TRACE("a queue of deletes never asks continueUpdate");
    index->calls.clear();
    queue({{"d1.txt", QSX_SCHEDULE_DELETE}, {"d2.txt", QSX_SCHEDULE_DELETE}});
    { unsigned char r = 9; ASSERT_TRUE(ok([&] { r = index->updateIndex(*index->get_pCEP()->get_updateCtr()); })); EXPECT_EQ(r, 0); }
    EXPECT_EQ(index->calls["continueUpdate"], 0);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(found("common"), 8);
  }
  {
    SCOPED_TRACE("an empty queue: controller cancelled, no collection");
    QSXAtIndexInfo before, after;
    index->get_pCEP()->get_atIndexInfo(before);
    { unsigned char r = 9; ASSERT_TRUE(ok([&] { r = index->updateIndex(*index->get_pCEP()->get_updateCtr()); })); EXPECT_EQ(r, 0); }
    index->get_pCEP()->get_atIndexInfo(after);
    EXPECT_EQ(before.get_primaryDB(), after.get_primaryDB());
    EXPECT_EQ(before.get_secondaryDB(), after.get_secondaryDB());
    EXPECT_EQ(index->get_pCEP()->get_updateCtr()->get_flags(), 0u);
  }
}

TEST_F(IndexInterfaceTest, ClearScheduledDocumentsReportsEveryDroppedRequest) {
  {
    SCOPED_TRACE("an empty queue writes nothing");
    ASSERT_TRUE(ok([&] { index->clearScheduledDocuments(); }));
    EXPECT_TRUE(deliveredStates(readFileBytes(log)).empty());
    EXPECT_EQ(index->get_pCEP()->get_queueCtr()->get_flags(), 0u);
  }
  queue({{"a.txt", QSX_SCHEDULE_ADD}, {"b.txt", QSX_SCHEDULE_DELETE}, {"c.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->clearScheduledDocuments(); }));
  const auto states = deliveredStates(readFileBytes(log));
  EXPECT_EQ(states.count({1505, 0}), 2u);
  EXPECT_EQ(states.count({1506, 0}), 1u);
  EXPECT_TRUE(queued().empty());
}

TEST_F(IndexInterfaceTest, ReorganisationAndCleanUpPaths) {
  {
    SCOPED_TRACE("an empty index is not reorganised");
    ASSERT_TRUE(ok([&] { index->forcedReorg(); }));
    EXPECT_EQ(index->calls["prepareReorg"], 0);
    EXPECT_EQ(index->get_pCEP()->get_reorgCtr()->get_flags(), 0u);
  }
  writeDocs(3);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  {
    SCOPED_TRACE("a primary copy without an update copy is not reorganised");
    ASSERT_TRUE(ok([&] { index->forcedReorg(); }));
    EXPECT_EQ(index->calls["prepareReorg"], 0);
  }
  queue({{"d2.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  {
    SCOPED_TRACE("primary and update copy fold into a new primary");
    ASSERT_TRUE(ok([&] { index->forcedReorg(); }));
    EXPECT_EQ(index->calls["prepareReorg"], 1);
    QSXAtIndexInfo info;
    index->get_pCEP()->get_atIndexInfo(info);
    EXPECT_EQ(info.get_secondaryDB(), QSX_ACTIVE_DB_NONE);
    EXPECT_EQ(found("common"), 3);
  }
  {
    SCOPED_TRACE("a clean-up that finds removed documents updates in the same call");
    ASSERT_EQ(unlink((root + "d1.txt").c_str()), 0);
    index->calls.clear();
    ASSERT_TRUE(ok([&] { index->forcedCleanUp(); }));
    EXPECT_EQ(index->calls["forcedUpdate"], 1);
    EXPECT_EQ(found("common"), 2);
    EXPECT_EQ(found("word1"), 0);
  }
}

TEST_F(IndexInterfaceTest, ClearEmptiesTheIndexAndReportsItsDocuments) {
  writeDocs(2);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  ASSERT_EQ(found("common"), 2);
  truncate(log.c_str(), 0);
  ASSERT_TRUE(ok([&] { index->clear(); }));
  QSXAtIndexInfo info;
  index->get_pCEP()->get_atIndexInfo(info);
  EXPECT_EQ(info.get_primaryDB(), QSX_ACTIVE_DB_NONE);
  EXPECT_FALSE(index->get_pCEP()->isSuspended());
  EXPECT_EQ(deliveredStates(readFileBytes(log)).size(), 2u);
}

