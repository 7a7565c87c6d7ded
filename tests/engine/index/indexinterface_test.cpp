// The index object over a started instance and the file-serving library module kovdlfs: update
// runs (outcomes in the status file, the queue afterwards, the searchable copy), runs ended
// early, the reorganisation and clean-up paths, and clearing the queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/index/indexinterface.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/utilities.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/server/proxy.h"
#include "engine/update/ixengine.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/engine/index/testindex.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/engine/support/libraryinstance.h"
#include "tests/support/pipepeer.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

class IndexInterfaceTest : public LibraryInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=16\n"; }
  void SetUp() override {
    // No other process of the tests uses the index or the daemon: short pauses.
    qsxSemTimeouts().suspendPauseMs = 20;
    qsxSemTimeouts().stopPauseMs = 20;
    LibraryInstanceTest::SetUp();
    // The kernel's clock stands still: every copy of a test is stamped in one second, as copies
    // of quick runs are.
    qsx_set_clock([]() -> int64_t { return 1893456000; });
    openIndex("IDX1");
  }
  // Creates the index `id` over the module `module` (directories <id>/data/, <id>/work/, the
  // documents in <id>docs/) and opens it as `index`.
  void openIndex(const std::string &id, const char *module = "kovdlfs") {
    index.reset();
    name = id;
    data = dir() + id + "/data/";
    work = dir() + id + "/work/";
    root = dir() + id + "docs/";
    QSXIndexInfo info;
    QSXLibraryInfo lib;
    libraryIndexInfo(dir(), id, QSX_PREC, root, info, lib, module);
    ASSERT_TRUE(ok([&] { env_->get_catalog().createIndex(info, lib, nullptr, 0, static_cast<QSXCCSID>(850), nullptr); }));
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    writeDocInputTable(data);
    reopen();
  }
  // A new index object for the current index, as the next request or background run makes.
  void reopen() {
    index.reset();
    try {
      index.reset(new TestIndex(*env_, QSXIndexID(name.data(), name.size())));
    } catch (const QSXException &e) {
      FAIL() << "index not opened: " << e.errorId();
    }
    resolver.add(index->get_slot(), data, work);
  }
  void TearDown() override {
    index.reset();
    qsx_set_clock(nullptr);
    LibraryInstanceTest::TearDown();
  }
  void queue(const std::vector<std::pair<std::string, int32_t>> &requests) { scheduleRequests(*index, requests); }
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

  std::string name, data, work;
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
  // Three words a document; the one in use adds none (not the document's before it again).
  EXPECT_EQ(index->totals, (std::vector<unsigned long>{3, 6, 9, 12, 12, 15, 18, 21, 24}));
  EXPECT_EQ(queued(), (std::vector<std::pair<std::string, int32_t>>{{"d4.txt", QSX_SCHEDULE_ADD}}));
  EXPECT_FALSE(fileExists(data + "kovdocst.dat"));
  QSXUpdateCtr *u = index->get_pCEP()->get_updateCtr();
  EXPECT_EQ(u->get_flags(), 0u);
  EXPECT_TRUE(u->get_sharedRecord()->_startTime.isReseted());
}

// A request written while the clock stood an hour later than now (it was set back since, or the
// hour at the end of summer time repeats) beside a document held in use: the runs take the
// request all the same, and the run that only queues the document in use again ends.
TEST_F(IndexInterfaceTest, RunEndsBesideARequestStampedLaterAndADocumentInUse) {
  writeDocs(3);
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", "d1.txt access 101\n"));
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}});
  {
    QSXQueueCtr *queueCtr = index->get_pCEP()->get_queueCtr();
    ASSERT_TRUE(ok([&] { queueCtr->start(); }));
    QSXTime later;
    later.refresh();
    later.addSeconds(3600);
    QSXScheduledRequests q(QSXLocation(data.c_str()), QSXLocation(work.c_str()));
    ASSERT_TRUE(ok([&] {
      q.init("koviq.dat", 1);
      q.set_time(QSXTime16(later));
      QSXDIDList list;
      list.add(QSXDIDListEntry(QSXDocumentID("d2.txt"), QSX_SCHEDULE_ADD));
      q.schedule(list);
      q.endSchedule();
      queueCtr->set_queueCount(static_cast<long>(q.get_queueEntry()));
      queueCtr->stop();
    }));
  }
  QSXUpdateCtr *u = index->get_pCEP()->get_updateCtr();
  int runs = 0;
  unsigned char r = 0;
  do {
    ASSERT_TRUE(ok([&] { r = index->updateIndex(*u); }));
  } while (r != 0 && ++runs < 5);
  EXPECT_EQ(r, 0) << runs << " runs";
  EXPECT_EQ(found("common"), 2);
  EXPECT_EQ(found("word2"), 1);
  EXPECT_EQ(queued(), (std::vector<std::pair<std::string, int32_t>>{{"d1.txt", QSX_SCHEDULE_ADD}}));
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
    SCOPED_TRACE("an empty queue: controller cancelled, no collection, the count follows the file");
    // A run killed between the queue's rewrite and its controller's stop leaves the count of
    // before in the record.
    QSXQueueCtr *q = index->get_pCEP()->get_queueCtr();
    q->start();
    q->set_queueCount(7);
    q->stop();
    QSXAtIndexInfo before, after;
    index->get_pCEP()->get_atIndexInfo(before);
    ASSERT_EQ(before.get_queue()->_qsize, 7);
    { unsigned char r = 9; ASSERT_TRUE(ok([&] { r = index->updateIndex(*index->get_pCEP()->get_updateCtr()); })); EXPECT_EQ(r, 0); }
    index->get_pCEP()->get_atIndexInfo(after);
    EXPECT_EQ(before.get_primaryDB(), after.get_primaryDB());
    EXPECT_EQ(before.get_secondaryDB(), after.get_secondaryDB());
    EXPECT_EQ(index->get_pCEP()->get_updateCtr()->get_flags(), 0u);
    EXPECT_EQ(after.get_queue()->_qsize, 0);
  }
}

// Requests scheduled while a run works are not in the run's snapshot of the queue: the run ends
// asking for another slice, and the update takes them without anyone asking again.
TEST_F(IndexInterfaceTest, RequestsScheduledDuringARunAreIndexedByIt) {
  // The queue tells a run's requests from later ones by time stamp: the clock runs here.
  qsx_set_clock(nullptr);
  writeDocs(5);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}});
  index->duringRun = [&] { queue({{"d2.txt", QSX_SCHEDULE_ADD}, {"d3.txt", QSX_SCHEDULE_ADD}}); };
  {
    unsigned char r = 9;
    ASSERT_TRUE(ok([&] { r = index->updateIndex(*index->get_pCEP()->get_updateCtr()); }));
    EXPECT_EQ(r, 2);
    EXPECT_EQ(found("common"), 2);
    EXPECT_EQ(queued().size(), 2u);
    EXPECT_EQ(index->get_pCEP()->get_updateCtr()->get_flags(), 0u) << "the run has ended";
  }
  index->duringRun = [&] { queue({{"d4.txt", QSX_SCHEDULE_ADD}}); };
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(found("common"), 5);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(index->get_pCEP()->get_updateCtr()->get_flags(), 0u);
}

// A disk that fills up during a run: the run ends at once with the file and the system's reason,
// the function is stopped in error, the index answers as before and keeps every request; once
// there is room and the error is reset, the next run takes them.
TEST_F(IndexInterfaceTest, AFullDiskEndsTheRunNamingTheReasonAndLosesNothing) {
  writeDocs(6);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}, {"d2.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  ASSERT_EQ(found("common"), 3);
  queue({{"d3.txt", QSX_SCHEDULE_ADD}, {"d4.txt", QSX_SCHEDULE_ADD}, {"d5.txt", QSX_SCHEDULE_ADD}});
  QSXUpdateCtr *u = index->get_pCEP()->get_updateCtr();
  {
    // The work folder's disk is full: the run starts, and its first write of a work file fails.
    KovSysCallsGuard g;
    static std::string workFolder;
    workFolder = work;
    static const auto full = [](int fd) {
      char link[64], path[1024];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      const ssize_t n = ::readlink(link, path, sizeof path - 1);
      return n > 0 && std::string(path, static_cast<size_t>(n)).rfind(workFolder, 0) == 0;
    };
    coSysCalls().write = [](int fd, const void *b, size_t n) -> ptrdiff_t {
      if (!full(fd)) return coRealSysCalls().write(fd, b, n);
      errno = ENOSPC;
      return -1;
    };
    coSysCalls().pwrite = [](int fd, const void *b, size_t n, int64_t at) -> ptrdiff_t {
      if (!full(fd)) return coRealSysCalls().pwrite(fd, b, n, at);
      errno = ENOSPC;
      return -1;
    };
    const QSXException e = exceptionOf([&] { index->forcedUpdate(); });
    EXPECT_EQ(e.errorId(), 1003u);
    EXPECT_NE(std::string(e.insert(1) ? e.insert(1) : ""), "");
    EXPECT_EQ(std::string(e.insert(2) ? e.insert(2) : ""), "ENOSPC");
  }
  EXPECT_EQ(u->get_flags(), 0u);
  EXPECT_FALSE(u->get_sharedRecord()->_errorTime.isReseted()) << "stopped in error";
  EXPECT_TRUE(u->get_sharedRecord()->_startTime.isReseted()) << "not seen running";
  EXPECT_EQ(found("common"), 3);
  EXPECT_EQ(queued().size(), 3u);

  // What the reset of the index does for the functions the run stopped.
  u->resetError();
  index->get_pCEP()->get_queueCtr()->resetError();
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(found("common"), 6);
  EXPECT_TRUE(queued().empty());
}

// A library that cannot be reached (its folder gone) fails a run only when there is something
// to fetch: an update with nothing scheduled ends as an empty one and leaves no error.
TEST_F(IndexInterfaceTest, AnEmptyRunOverAnUnreachableLibraryLeavesNoError) {
  ASSERT_EQ(::rmdir(root.c_str()), 0);
  reopen();
  QSXUpdateCtr *u = index->get_pCEP()->get_updateCtr();
  {
    unsigned char r = 9;
    ASSERT_TRUE(ok([&] { r = index->updateIndex(*u); }));
    EXPECT_EQ(r, 0);
  }
  EXPECT_EQ(u->get_flags(), 0u);
  EXPECT_TRUE(u->get_sharedRecord()->_errorTime.isReseted());
  // With a request the missing library is the run's failure, as before.
  queue({{"d0.txt", QSX_SCHEDULE_ADD}});
  reopen();
  EXPECT_NE(exceptionOf([&] { index->forcedUpdate(); }).errorId(), 0u);
  EXPECT_FALSE(index->get_pCEP()->get_updateCtr()->get_sharedRecord()->_errorTime.isReseted());
  EXPECT_EQ(queued().size(), 1u);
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


// The error table's write at its pending limit, in the middle of a run, goes through the index:
// the proxy's error count follows the file.
TEST_F(IndexInterfaceTest, IndexingMessagesAtThePendingLimitKeepTheCount) {
  QSXDETDocEntryList none;
  ASSERT_TRUE(ok([&] { index->getIndexingMSGS(none); })); // binds the table to the index
  const unsigned long limit = QSXDocumentErrorTable::kPendingLimit;
  for (unsigned long i = 0; i < limit; ++i)
    index->get_errorTable().add(QSXDocumentID(("d" + std::to_string(i)).c_str()), nullptr, "RD213");
  EXPECT_TRUE(index->get_errorTable().get_pending().empty());
  QSXAtIndexInfo info;
  index->get_pCEP()->get_atIndexInfo(info);
  EXPECT_EQ(info.get_docErrorCount(), limit);
  QSXDETDocEntryList all;
  ASSERT_TRUE(ok([&] { index->getIndexingMSGS(all); }));
  EXPECT_EQ(all.size(), limit);
}

// A module without status delivery: indexing, clearing the queue and clearing the index work, and
// no status file is ever written.
TEST_F(IndexInterfaceTest, ModuleWithoutStatusDeliveryIndexesAndClears) {
  openIndex("IDX2", "kovdlnst");
  writeDocs(2);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(found("common"), 2);
  queue({{"d1.txt", QSX_SCHEDULE_DELETE}});
  ASSERT_TRUE(ok([&] { index->clearScheduledDocuments(); }));
  EXPECT_TRUE(queued().empty());
  ASSERT_TRUE(ok([&] { index->clear(); }));
  QSXAtIndexInfo info;
  index->get_pCEP()->get_atIndexInfo(info);
  EXPECT_EQ(info.get_primaryDB(), QSX_ACTIVE_DB_NONE);
  EXPECT_FALSE(index->get_pCEP()->isSuspended());
  EXPECT_FALSE(fileExists(data + "kovdocst.dat"));
  EXPECT_FALSE(fileExists(data + "kovdocst.bak"));
  EXPECT_TRUE(deliveredStates(readFileBytes(log)).empty());
  // The cleared index takes documents again.
  queue({{"d0.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(found("common"), 1);
}

// The update run killed at chosen steps, each round on an index of its own holding d0 and d1: the
// run to kill replaces d0, deletes d1, adds d2..d6 and meets d7 in use. After the kill the index
// is searchable, each document is there in its old or its new form (never both, never neither),
// and every request the active copies do not reflect is still queued; the next run completes.
TEST_F(IndexInterfaceTest, UpdateRunKilledAtAnyStepLosesNoRequest) {
  const int32_t add = QSX_SCHEDULE_ADD, del = QSX_SCHEDULE_DELETE;
  int round = 0;
  auto prepare = [&] {
    openIndex("K" + std::to_string(round++));
    writeDocs(8);
    ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", "d7.txt access 101\n"));
    queue({{"d0.txt", add}, {"d1.txt", add}});
    ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
    ASSERT_TRUE(writeFileBytes(root + "d0.txt", "common fresh0 text.\n"));
    std::vector<std::pair<std::string, int32_t>> requests{{"d0.txt", add}, {"d1.txt", del}};
    for (int i = 2; i < 8; ++i) requests.push_back({"d" + std::to_string(i) + ".txt", add});
    queue(requests);
    index.reset(); // the child runs the update
    ASSERT_EQ(truncate(log.c_str(), 0), 0);
  };
  // The child's answer: "done <calls>", "<eof>" when it was killed.
  auto runChild = [&](int killAt) {
    KovPipePeer child(IX_UPDATE_CHILD, {dir(), name, data, work, std::to_string(killAt)}, 60000);
    return child.started() ? child.reply() : std::string("<not started>");
  };
  auto check = [&](bool killed) {
    reopen();
    const auto q = queued();
    auto inQueue = [&](const std::string &id, int32_t state) {
      for (const auto &r : q)
        if (r.first == id && r.second == state) return true;
      return false;
    };
    const long fresh = found("fresh0"), old = found("word0");
    EXPECT_EQ(fresh + old, 1) << "d0 in one form";
    EXPECT_TRUE(fresh == 1 || inQueue("d0.txt", add));
    long present = 1;
    const long d1 = found("word1");
    EXPECT_TRUE(d1 == 0 || inQueue("d1.txt", del));
    present += d1;
    for (int i = 2; i < 7; ++i) {
      const std::string id = "d" + std::to_string(i) + ".txt";
      const long n = found("word" + std::to_string(i));
      EXPECT_TRUE(n == 1 || inQueue(id, add)) << id;
      present += n;
    }
    EXPECT_EQ(found("word7"), 0);
    EXPECT_TRUE(inQueue("d7.txt", add));
    EXPECT_EQ(found("common"), present);
    EXPECT_TRUE(killed || q.size() == 1u);
  };
  auto recover = [&] {
    ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
    EXPECT_EQ(found("common"), 6);
    EXPECT_EQ(found("fresh0"), 1);
    EXPECT_EQ(found("word0") + found("word1"), 0);
    EXPECT_EQ(queued(), (std::vector<std::pair<std::string, int32_t>>{{"d7.txt", add}}));
    EXPECT_FALSE(fileExists(data + "kovdocst.dat"));
    EXPECT_FALSE(fileExists(data + "kovdocst.bak"));
    // Every request's outcome reached the module, the killed run's committed ones included.
    std::set<std::pair<std::string, unsigned>> got;
    for (const Delivered &d : deliveredEntries(readFileBytes(log))) got.insert({d.id, d.state});
    std::set<std::pair<std::string, unsigned>> want{{"d0.txt", 1501}, {"d1.txt", 1502}, {"d7.txt", 1508}};
    for (int i = 2; i < 7; ++i) want.insert({"d" + std::to_string(i) + ".txt", 1501});
    for (const auto &w : want) EXPECT_EQ(got.count(w), 1u) << w.first << " " << w.second;
  };

  // A run that is not killed tells how many steps a run takes.
  prepare();
  const std::string whole = runChild(0);
  ASSERT_EQ(whole.compare(0, 5, "done "), 0) << whole;
  const int steps = std::stoi(whole.substr(5));
  ASSERT_GT(steps, 10);
  check(false);

  // One kill point in each of ten equal stretches of the run, placed by the seed: a fixed one,
  // so that every run kills at the same steps; KOV_TEST_SEED chooses others.
  const unsigned seed = std::getenv("KOV_TEST_SEED") ? static_cast<unsigned>(std::strtoul(std::getenv("KOV_TEST_SEED"), nullptr, 10)) : 75;
  std::printf("kill points of seed %u\n", seed);
  std::mt19937 rng(seed);
  const int kStretches = 10;
  for (int k = 0; k < kStretches && !HasFailure(); ++k) {
    const int first = steps * k / kStretches + 1, last = steps * (k + 1) / kStretches;
    const int at = std::uniform_int_distribution<int>(first, std::max(first, last))(rng);
    SCOPED_TRACE("killed at step " + std::to_string(at) + " of " + std::to_string(steps));
    prepare();
    const std::string answer = runChild(at);
    ASSERT_TRUE(answer == "<eof>" || answer.compare(0, 5, "done ") == 0) << answer;
    check(answer == "<eof>");
    recover();
  }
}
