// The function controllers across processes and their database bookkeeping.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/server/controllers.h"
#include "engine/server/daemon.h"
#include "engine/server/environment.h"
#include "engine/server/lockable.h"
#include "engine/server/procsvc.h"
#include "engine/server/proxy.h"
#include "services/config/zylconfig.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

// A started instance with one index "IDX" and this process's proxy on it.
class ControllerTest : public StartedInstanceTest {
protected:
  void SetUp() override {
    QSXSemTimeouts &t = qsxSemTimeouts();
    t.stopPauseMs = 20;
    t.suspendPauseMs = 20;
    t.queuePauseMs = 20;
    t.dbPauseSeconds = 0;
    t.dbWaitSeconds = 0;
    StartedInstanceTest::SetUp();
    if (HasFatalFailure()) return;
    QSXIndexInfo info(idOf("IDX"));
    info.set_dataPath(QSXLocation((dir() + "IDX/data/").c_str()));
    info.set_workPath(QSXLocation((dir() + "IDX/work/").c_str()));
    info.set_indexType(static_cast<QSXIndexType>(7));
    env_->get_catalog().createIndex(info, QSXLibraryInfo(), nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
    long rc = 0;
    proxy_.reset(env_->get_catalog().get_entry(idOf("IDX"), rc, QSX_FOREGROUND));
    ASSERT_TRUE(proxy_);
    proxy_->access();
  }
  void TearDown() override {
    proxy_.reset();
    StartedInstanceTest::TearDown();
  }
  std::unique_ptr<ServerPeer> peer() {
    std::unique_ptr<ServerPeer> p(new ServerPeer(SERVER_PEER_PATH, {dir()}));
    EXPECT_EQ(p->cmd("env"), "ok");
    EXPECT_EQ(p->cmd("proxy IDX"), "ok");
    return p;
  }
  QSXAtIndexInfo shared() {
    QSXAtIndexInfo i;
    proxy_->get_atIndexInfo(i);
    return i;
  }
  void setDatabases(QSXActiveDB p, QSXActiveDB s, unsigned long pc, unsigned long sc) {
    QSXAtElementHandler &h = *proxy_->get_handler();
    QSXLockGuard g(h);
    h.copyElement();
    h.get_workInfo().set_primaryDB(p);
    h.get_workInfo().set_secondaryDB(s);
    h.get_workInfo().set_primaryDocCount(pc);
    h.get_workInfo().set_secondaryDocCount(sc);
    h.save();
  }

  std::unique_ptr<QSXIndexCatalogEntryProxy> proxy_;
};

} // namespace

TEST_F(ControllerTest, AnUpdateInAnotherProcessBlocksCleanUpAndItsDeathIsRecovered) {
  auto updater = peer();
  ASSERT_EQ(updater->cmd("ctr update start"), "ok");
  QSXCleanCtr *clean = proxy_->get_cleanCtr();
  EXPECT_EQ(errorIdOf([&] { clean->check(); }), 1032u);
  EXPECT_EQ(errorIdOf([&] { proxy_->get_updateCtr()->check(); }), 1032u);
  EXPECT_EQ(errorIdOf([&] { proxy_->get_pCleanCtr()->check(); }), 1032u);
  EXPECT_FALSE(shared().get_update()->_startTime.isReseted());

  proxy_->get_handler()->get_semHandler()->element().event.reset();
  updater->kill9();
  clean->recover();
  QSXAtIndexInfo after = shared();
  EXPECT_TRUE(after.get_update()->_startTime.isReseted());
  EXPECT_EQ(proxy_->get_handler()->get_semHandler()->element().event.wait(0), 0);  // posted
  clean->check();  // admitted now
  clean->start();
  clean->stop();
  EXPECT_FALSE(shared().get_cleanUp()->_lastStopTime.isReseted());
}

TEST_F(ControllerTest, SearchIsRefusedWhileTheDatabasesAreReservedAndCountsItsSnapshot) {
  QSXSearchCtr *search = proxy_->get_searchCtr();
  EXPECT_EQ(errorIdOf([&] { search->check(); }), 1036u);  // empty index
  setDatabases(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, 3, 0);
  auto updater = peer();
  ASSERT_EQ(updater->cmd("ctr update start"), "ok");
  ASSERT_EQ(updater->cmd("ctr update reserve"), "ok");
  EXPECT_EQ(errorIdOf([&] { search->start(); }), 1029u);
  QSXAtOSSemElement &el = proxy_->get_handler()->get_semHandler()->element();
  long refusal = 0;
  EXPECT_FALSE(search->tryStart(refusal));  // answered, not raised, and nothing counted
  EXPECT_EQ(refusal, QSXException(1029).getServerRC());
  EXPECT_EQ(el.counters[QSX_DB_P1].get_count(), 0);
  search->stop();  // not started: nothing
  EXPECT_EQ(el.counters[QSX_DB_P1].get_count(), 0);
  ASSERT_EQ(updater->cmd("ctr update cancel"), "ok");
  search->start();
  EXPECT_EQ(el.counters[QSX_DB_P1].get_count(), 1);
  EXPECT_EQ(el.counters[QSX_DB_U1].get_count(), 0);  // no update database: one counter only
  setDatabases(QSX_ACTIVE_DB_2, QSX_ACTIVE_DB_1, 3, 1);
  QSXActiveDB p, s;
  search->get_currentDB(p, s);
  EXPECT_EQ(p, QSX_ACTIVE_DB_1);  // the snapshot of the start
  search->stop();
  EXPECT_EQ(el.counters[QSX_DB_P1].get_count(), 0);
  search->get_currentDB(p, s);
  EXPECT_EQ(p, QSX_ACTIVE_DB_2);
  search->stop();  // not started: nothing
  // An update of this process waits for its own running searches only within the bound.
  search->start();
  QSXUpdateCtr *update = proxy_->get_updateCtr();
  update->start();
  EXPECT_EQ(errorIdOf([&] { update->reserveDB(); }), 1061u);
  update->cancel();
  search->stop();
  EXPECT_EQ(proxy_->get_handler()->get_semHandler()->isRunning(QSX_AT_DBRESERVE), 0u);
}

TEST_F(ControllerTest, ASearchWaitsOutAnotherProcesssTestOfTheReservation) {
  setDatabases(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, 3, 0);
  // Another search in the middle of its test: it holds the element lock and, for the moment of
  // the test, the reservation. This search waits for the element lock instead of taking the
  // test for a reservation.
  ServerPeer other(SERVER_PEER_PATH, {dir()});
  ASSERT_EQ(other.cmd("atopen " + dir() + "1"), "ok");
  ASSERT_EQ(other.cmd("atlock 7"), "ok");
  ASSERT_EQ(other.cmd("atlock 8"), "ok");
  QSXSearchCtr *search = proxy_->get_searchCtr();
  unsigned long failure = 0;
  std::thread searching([&] { failure = errorIdOf([&] { search->check(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(other.cmd("atunlock 8"), "ok");
  EXPECT_EQ(other.cmd("atunlock 7"), "ok");
  searching.join();
  EXPECT_EQ(failure, 0u);
  // A reservation held without the element lock still refuses the search.
  ASSERT_EQ(other.cmd("atlock 8"), "ok");
  EXPECT_EQ(errorIdOf([&] { search->check(); }), 1029u);
}

TEST_F(ControllerTest, UpdatePassesSwitchTheDatabases) {
  QSXUpdateCtr *u = proxy_->get_updateCtr();
  u->start();
  u->set_counts(5, 0);
  u->stop();
  QSXAtIndexInfo i = shared();
  EXPECT_EQ(i.get_primaryDB(), QSX_ACTIVE_DB_1);  // first update of an empty index
  EXPECT_EQ(i.get_secondaryDB(), QSX_ACTIVE_DB_NONE);
  EXPECT_EQ(i.get_primaryDocCount(), 5u);
  EXPECT_TRUE(i.get_update()->_startTime.isReseted());
  EXPECT_EQ(proxy_->get_handler()->get_semHandler()->isRunning(QSX_AT_FUNCTION), 0u);

  // A continued update: the record stays running, a restart keeps the first pass's start.
  u->start();
  QSXTime first = shared().get_update()->_startTime;
  u->set_counts(5, 2);
  u->continues();
  i = shared();
  EXPECT_EQ(i.get_secondaryDB(), QSX_ACTIVE_DB_1);
  EXPECT_FALSE(i.get_update()->_contTime.isReseted());
  u->isReady();  // continuing: no 1032
  auto other = peer();
  EXPECT_EQ(other->cmd("ctr clean check"), "E1032");  // mutex 0 stays held between passes
  // A reorganisation inside the continued update: admitted, and mutex 0 stays the update's.
  QSXReorgCtr *r = proxy_->get_reorgCtr();
  r->start();
  r->set_docCounts(7, 0);
  r->stop();
  i = shared();
  EXPECT_EQ(i.get_primaryDB(), QSX_ACTIVE_DB_2);  // reorganisation from primary 1 gives 2
  EXPECT_EQ(i.get_secondaryDB(), QSX_ACTIVE_DB_NONE);
  EXPECT_EQ(other->cmd("ctr clean check"), "E1032");
  u->start();
  EXPECT_TRUE(shared().get_update()->_startTime == first);
  u->set_counts(0, 0);
  u->stop();
  i = shared();
  EXPECT_EQ(i.get_primaryDB(), QSX_ACTIVE_DB_NONE);  // both counts 0: nothing active
  EXPECT_TRUE(i.get_update()->_contTime.isReseted());
  EXPECT_EQ(other->cmd("ctr clean check"), "ok");
}

TEST_F(ControllerTest, AnArmedControllerPostsTheHandOverOnceItsFunctionHasStarted) {
  // The background program's hand-over: not posted while the function is only armed or refused,
  // posted by the start that took the run indicator, and once only.
  setDatabases(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, 4, 0);
  QSXAtElementSemHandler &sem = *proxy_->get_handler()->get_semHandler();
  const int handOverMs = qsxSemTimeouts().handOverMs;
  qsxSemTimeouts().handOverMs = 50;
  auto posted = [&] {
    return errorIdOf([&] { sem.wait2Proc(QSX_AT_PROC_EVENT); }) == 0;
  };
  auto other = peer();
  const struct {
    const char *name;
    QSXIdxFunctionController *ctr;
  } cases[] = {{"update", proxy_->get_updateCtr()},
               {"reorganisation", proxy_->get_reorgCtr()},
               {"clean-up", proxy_->get_cleanCtr()}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.ctr->handOverAtStart();
    sem.reset2Proc(QSX_AT_PROC_EVENT);
    EXPECT_FALSE(posted());
    c.ctr->disable();
    sem.reset2Proc(QSX_AT_PROC_EVENT);
    EXPECT_EQ(errorIdOf([&] { c.ctr->start(); }), 1030u);
    EXPECT_TRUE(c.ctr->handOverPending());
    EXPECT_FALSE(posted());
    c.ctr->enable();
    sem.reset2Proc(QSX_AT_PROC_EVENT);
    c.ctr->start();
    EXPECT_FALSE(c.ctr->handOverPending());
    EXPECT_TRUE(posted());
    EXPECT_EQ(other->cmd("ctr clean check"), "E1032") << "posted with the run indicator taken";
    c.ctr->cancel();
    sem.reset2Proc(QSX_AT_PROC_EVENT);
    c.ctr->start();
    EXPECT_FALSE(posted());
    c.ctr->cancel();
  }
  qsxSemTimeouts().handOverMs = handOverMs;
}

TEST_F(ControllerTest, ReorganisationCancelAndFailureReleaseOnlyItsOwnIndicator) {
  setDatabases(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, 4, 0);
  QSXReorgCtr *r = proxy_->get_reorgCtr();
  r->start();
  r->cancel();
  auto other = peer();
  EXPECT_EQ(other->cmd("ctr clean check"), "ok");  // its own mutex 0 given back
  QSXUpdateCtr *u = proxy_->get_updateCtr();
  u->start();
  u->set_counts(4, 1);
  u->continues();
  r->start();  // runs under the update's run indicator
  r->cancel();
  EXPECT_EQ(other->cmd("ctr clean check"), "E1032");  // the update's mutex 0 is untouched
  u->cancel();
  EXPECT_EQ(other->cmd("ctr clean check"), "ok");
  r->disable();
  EXPECT_EQ(errorIdOf([&] { r->start(); }), 1030u);
  r->enable();
}

TEST_F(ControllerTest, PeriodicMarkerAdmitsTheMatchingBackgroundFunction) {
  auto periodic = peer();
  ASSERT_EQ(periodic->cmd("ctr pclean start"), "ok");
  ASSERT_EQ(periodic->cmd("ctr pclean activate"), "ok");
  EXPECT_EQ(shared().get_autoMachine()->_running, 3);
  proxy_->get_cleanCtr()->check();  // admitted while periodic marker 3 runs
  EXPECT_EQ(errorIdOf([&] { proxy_->get_updateCtr()->check(); }), 1032u);
  EXPECT_EQ(errorIdOf([&] { proxy_->get_pReorgCtr()->check(); }), 1032u);
  ASSERT_EQ(periodic->cmd("ctr pclean stop"), "ok");
  EXPECT_EQ(shared().get_autoMachine()->_running, 0);
  proxy_->get_updateCtr()->check();

  // A periodic update by identifier: a new cycle during the run keeps times B and C unset.
  QSXPUpdateGIDCtr *gid = proxy_->get_pUpdateGIDCtr();
  QSXTime b(2020, 2, 2, 2, 2, 2);
  gid->set_timeB(b);
  gid->set_timeC(b);
  gid->start();
  gid->stop();
  EXPECT_TRUE(shared().get_autoMachine()->_p3._timeB == b);
  gid->start();
  gid->beginCycle();
  gid->stop();
  EXPECT_TRUE(shared().get_autoMachine()->_p3._timeB.isReseted());
}

TEST_F(ControllerTest, QueueAutomaticAndStopWithReason) {
  QSXQueueCtr *q = proxy_->get_queueCtr();
  q->start();
  q->set_queueCount(12);
  q->stop();
  EXPECT_EQ(shared().get_queue()->_qsize, 12);
  q->start();
  q->set_queueCount(99);
  q->cancel();
  EXPECT_EQ(shared().get_queue()->_qsize, 12);  // a cancelled run restores the count
  auto holder = peer();
  ASSERT_EQ(holder->cmd("ctr queue start"), "ok");
  EXPECT_EQ(errorIdOf([&] { q->start(); }), 1061u);  // busy for four tries
  ASSERT_EQ(holder->cmd("ctr queue stop"), "ok");

  QSXAutoCtr *a = proxy_->get_autoCtr();
  a->setAutoFlag();
  a->start();
  EXPECT_EQ(a->get_autoFlag(), 0);
  a->setAutoFlag();
  a->disable();
  a->cancel();  // the flag and the disabling made during the run stay
  EXPECT_EQ(a->get_autoFlag(), 1);
  EXPECT_FALSE(shared().get_autoMachine()->_auto._disableTime.isReseted());
  a->enable();

  QSXCleanCtr *c = proxy_->get_cleanCtr();
  c->start();
  c->stop(QSXReason("CU001", 5));
  QSXAtIndexInfo i = shared();
  EXPECT_FALSE(i.get_cleanUp()->_errorTime.isReseted());
  EXPECT_TRUE(i.get_cleanUp()->_lastStopTime.isReseted());  // a stop with reason keeps them
  EXPECT_EQ(errorIdOf([&] { c->start(); }), 1031u);
  c->resetError();
  c->start();
  c->cancel();
}
