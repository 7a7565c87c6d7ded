// The index catalog against a started instance: create, list, entry, suspend, resume, clear,
// delete and register; path checks; proxy statuses; the administration object; the opened
// index; the index list's items; the background hand-over through kovsmbck.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/os/process.h"
#include "engine/server/administration.h"
#include "engine/server/bgprocess.h"
#include "engine/server/controllers.h"
#include "engine/server/daemon.h"
#include "engine/server/environment.h"
#include "engine/server/indexlist.h"
#include "engine/server/lockable.h"
#include "engine/server/procsvc.h"
#include "engine/server/srchindex.h"
#include "services/buffer/buffer.h"
#include "services/config/zylconfig.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

// A started instance with this process's server environment attached.
class CatalogTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void SetUp() override {
    QSXSemTimeouts &t = qsxSemTimeouts();
    t.stopPauseMs = 20;
    t.suspendPauseMs = 20;
    t.handOverMs = 8000;
    StartedInstanceTest::SetUp();
  }
  void TearDown() override {
    StartedInstanceTest::TearDown();
    unsetenv("KOVDBGPGM");
    unsetenv("KOVDBGMOD");
  }
  QSXIndexInfo info(const std::string &id, unsigned type = 7) {
    QSXIndexInfo i(idOf(id));
    i.set_dataPath(QSXLocation((dir() + id + "/data/").c_str()));
    i.set_workPath(QSXLocation((dir() + id + "/work/").c_str()));
    i.set_indexType(static_cast<QSXIndexType>(type));
    return i;
  }
  QSXLibraryInfo lib(const std::string &libId = "") {
    QSXLibraryInfo l;
    l.set_clientLS(QSXLibraryService("CLIENT", 6));
    l.set_serverLS(QSXLibraryService("SERVER", 6));
    l.set_id(QSXLibID(libId.c_str(), libId.size()));
    return l;
  }
  void create(const std::string &id, const std::string &libId = "") {
    env_->get_catalog().createIndex(info(id), lib(libId), nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
  }
  std::unique_ptr<QSXIndexCatalogEntryProxy> entry(const std::string &id) {
    long rc = -1;
    std::unique_ptr<QSXIndexCatalogEntryProxy> p(env_->get_catalog().get_entry(idOf(id), rc, QSX_FOREGROUND));
    return p;
  }
};

} // namespace

TEST_F(CatalogTest, CreateListEntrySuspendResumeClearDelete) {
  create("IDXA", "LIBRARY-A");
  QSXIndexCatalog &cat = env_->get_catalog();
  std::string data = dir() + "IDXA/data/", work = dir() + "IDXA/work/";
  EXPECT_TRUE(fileExists(work + "kovkeep.it"));
  EXPECT_EQ(readFileBytes(data + "kovadmtb.dat").size(), 788u);
  EXPECT_EQ(readFileBytes(data + "kovadmtb.inf"), readFileBytes(data + "kovadmtb.dat"));
  EXPECT_TRUE(fileExists(data + "kovdocin.dat"));
  writeFileBytes(data + "foreign.txt", "not ours");

  QSXIndexList list;
  cat.listIndexes(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list.at(0).get_indexID() == idOf("IDXA"));

  {
    auto p = entry("IDXA");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->get_slot(), 2u);  // slot 1 is the daemon's own entry
    EXPECT_EQ(p->status(), 0);
    EXPECT_EQ(p->get_indexType(), 7);
    QSXLibraryInfo li;
    p->get_libraryInfo(li);
    EXPECT_EQ(std::string(li.get_serverLS().get_value(), 6), "SERVER");
    p->suspend();
    EXPECT_EQ(p->status(), 1);
    EXPECT_EQ(errorIdOf([&] { p->suspend(); }), 1048u);
    EXPECT_EQ(errorIdOf([&] { p->suspendReadOnly(); }), 1048u);
    p->resume();
    EXPECT_EQ(p->status(), 0);
    p->resume();  // resuming an active index does nothing
    p->suspendReadOnly();
    EXPECT_EQ(errorIdOf([&] { p->suspendReadOnly(); }), 1047u);
    p->resume();
    {
      QSXLockGuard g(*p->get_handler());
      p->get_handler()->copyElement();
      p->get_handler()->get_workInfo().set_primaryDB(QSX_ACTIVE_DB_1);
      p->get_handler()->get_workInfo().set_primaryDocCount(5);
      p->get_handler()->save();
    }
    p->clear();
    unsigned long primary = 9, secondary = 9;
    p->get_documentCounts(primary, secondary);
    EXPECT_EQ(primary, 0u);
    EXPECT_EQ(p->status(), 0);
  }
  // The proxy gave back its user count and process-table entry.
  EXPECT_EQ(cat.get_tables().pidTable.get_numberOfForeProcesses(), 0u);

  cat.deleteIndex(idOf("IDXA"), nullptr);
  for (const char *f : {"kovadmtb.dat", "kovadmtb.inf", "kovdocin.dat", "kovzyl.tcf"})
    EXPECT_FALSE(fileExists(data + f)) << f;
  EXPECT_FALSE(fileExists(work + "kovkeep.it"));
  EXPECT_TRUE(fileExists(data + "foreign.txt"));  // only the index's own files are removed
  QSXIndexList after;
  cat.listIndexes(after);
  EXPECT_EQ(after.size(), 0u);
  long rc = 0;
  EXPECT_EQ(cat.get_entry(idOf("IDXA"), rc, QSX_FOREGROUND), nullptr);
  EXPECT_EQ(rc, 2);
}

TEST_F(CatalogTest, ReservedNameAndPathChecks) {
  QSXIndexCatalog &cat = env_->get_catalog();
  long rc = 0;
  EXPECT_EQ(errorIdOf([&] { cat.get_entry(idOf("$$MSTR$$"), rc, QSX_FOREGROUND); }), 1013u);
  EXPECT_EQ(errorIdOf([&] { create("$$MSTR$$"); }), 1013u);
  EXPECT_EQ(errorIdOf([&] { cat.deregisterIndex(idOf("$$MSTR$$")); }), 1013u);
  EXPECT_EQ(errorIdOf([&] { cat.deleteIndex(idOf("$$MSTR$$"), nullptr); }), 1013u);

  struct Case {
    const char *name;
    std::string data, work;
    unsigned long error;
  } cases[] = {
      {"relative", "rel/data/", dir() + "w/", 1021},
      {"dot-dot", dir() + "x/../data/", dir() + "w/", 1021},
      {"dot", dir() + "./data/", dir() + "w/", 1021},
      {"empty component", dir() + "a//b/", dir() + "w/", 1021},
      {"identical", dir() + "same/", dir() + "same/", 1012},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXIndexInfo i(idOf("BAD"));
    i.set_dataPath(QSXLocation(c.data.c_str()));
    i.set_workPath(QSXLocation(c.work.c_str()));
    EXPECT_EQ(errorIdOf([&] { cat.createIndex(i, lib(), nullptr, 0, static_cast<QSXCCSID>(850), nullptr); }), c.error);
  }
  create("IDXA");
  QSXIndexInfo clash = info("IDXB");
  clash.set_workPath(info("IDXA").get_workPath());
  EXPECT_EQ(errorIdOf([&] { cat.createIndex(clash, lib(), nullptr, 0, static_cast<QSXCCSID>(850), nullptr); }), 1011u);
  EXPECT_EQ(errorIdOf([&] { create("IDXA"); }), 1010u);
  EXPECT_FALSE(fileExists(dir() + "IDXB/data/kovadmtb.dat"));  // a failed create leaves nothing
  QSXIndexList list;
  cat.listIndexes(list);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(CatalogTest, DeregisterKeepsFilesAndRegisterTakesTheIdFromTheAdministrationFile) {
  create("IDXR");
  QSXIndexCatalog &cat = env_->get_catalog();
  cat.deregisterIndex(idOf("IDXR"));
  std::string data = dir() + "IDXR/data/";
  EXPECT_TRUE(fileExists(data + "kovadmtb.dat"));
  EXPECT_FALSE(fileExists(dir() + "IDXR/work/kovkeep.it"));
  QSXIndexInfo i = info("OTHER");
  i.set_dataPath(QSXLocation(data.c_str()));
  i.set_workPath(QSXLocation((dir() + "IDXR/work/").c_str()));
  cat.registerIndex(i, lib(), nullptr);
  EXPECT_TRUE(i.get_indexID() == idOf("IDXR"));
  auto p = entry("IDXR");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status(), 0);
  QSXIndexInfo none = info("NONE");
  EXPECT_EQ(exceptionOf([&] { cat.registerIndex(none, lib(), nullptr); }).errorId(), 1000u);
}

TEST_F(CatalogTest, ProxyStatusForEveryMasterStatus) {
  create("IDXS");
  auto p = entry("IDXS");
  ASSERT_TRUE(p);
  QSXShMtEntry *e = p->get_entry();
  struct Case {
    QSXMtIndexStatus status;
    int result;
    unsigned long error;
  } cases[] = {{QSXACTIVE, 0, 0},       {QSXSUSPENDED, 1, 0},   {QSXQUERIES_YES, 2, 0},
               {QSXFAMILYZQN, 2, 0},    {QSXFAMILYZQK, 2, 0},   {QSXACTIVE_SOON, 0, 1037},
               {QSXPREPARED, 0, 1037},  {QSXSTOPPING, 0, 1022}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.status));
    e->set_indexStatus(c.status);
    if (c.error)
      EXPECT_EQ(errorIdOf([&] { p->status(); }), c.error);
    else
      EXPECT_EQ(p->status(), c.result);
  }
  e->set_indexStatus(QSXSTOPPING);
  long rc = 0;
  EXPECT_EQ(errorIdOf([&] { env_->get_catalog().get_entry(idOf("IDXS"), rc, QSX_FOREGROUND); }), 1022u);
  e->set_indexStatus(QSXACTIVE_SOON);
  EXPECT_EQ(env_->get_catalog().get_entry(idOf("IDXS"), rc, QSX_FOREGROUND), nullptr);
  EXPECT_EQ(rc, 2);
  e->set_indexStatus(QSXACTIVE);
  EXPECT_TRUE(p->isIndexFlagSet(0) == false);
  p->releaseBackgroundProxy();  // without a reservation: nothing
  p->prepareBackgroundProxy();
  p->prepareBackgroundProxy();  // limit 30: two reservations
  EXPECT_EQ(env_->get_catalog().get_tables().pidTable.get_numberOfBackProcesses(), 2u);
  p.reset();  // gives back both reservations
  EXPECT_EQ(env_->get_catalog().get_tables().pidTable.get_numberOfBackProcesses(), 0u);
}

TEST_F(CatalogTest, AdministrationObjectMergesOnlyChangedStates) {
  create("IDXM");
  QSXAdministration a(*env_, idOf("IDXM"));
  a.init();
  EXPECT_EQ(a.get_functionStatus(static_cast<QSXEnumFctCode>(6)), nullptr);
  a.refresh();
  std::string adm = dir() + "IDXM/data/kovadmtb.dat";
  struct stat before;
  ASSERT_EQ(stat(adm.c_str(), &before), 0);
  a.set();  // nothing changed: the file is not rewritten
  struct stat same;
  ASSERT_EQ(stat(adm.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);
  {
    // Another process's change of the counts meanwhile survives the merge.
    auto p = entry("IDXM");
    p->access();
    QSXLockGuard g(*p->get_handler());
    p->get_handler()->copyElement();
    p->get_handler()->get_workInfo().set_primaryDocCount(42);
    p->get_handler()->save();
  }
  a.get_functionStatus(QSX_FCT_SEARCH)->disable();
  a.set();
  a.refresh();
  EXPECT_FALSE(a.get_functionStatus(QSX_FCT_SEARCH)->isEnabled());
  unsigned long primary = 0, secondary = 0;
  a.get_documentCounts(primary, secondary);
  EXPECT_EQ(primary, 42u);
  EXPECT_EQ(a.status(), 0);
  QSXAdministration unknown(*env_, idOf("NOPE"));
  EXPECT_EQ(errorIdOf([&] { unknown.access_proxy(); }), 1017u);
}

TEST_F(CatalogTest, OpenedIndexOfASuspendedIndexRefusesSearches) {
  create("IDXO");
  {
    auto p = entry("IDXO");
    p->suspend();
  }
  QSXRefCountLink<QSXSrchIndex> idx(new QSXSrchIndex(*env_, idOf("IDXO"), QSX_FOREGROUND));
  long rc = 0;
  EXPECT_FALSE(idx->isSearchAllowed(rc));
  EXPECT_EQ(rc, 113);
  rc = 0;
  EXPECT_FALSE(idx->startSearch(rc));
  EXPECT_EQ(rc, 113);
  EXPECT_EQ(idx->get_documentModel(), nullptr);
  EXPECT_EQ(errorIdOf([&] { QSXSrchIndex x(*env_, idOf("NOPE"), QSX_FOREGROUND); }), 1017u);
}

TEST(IndexList, WritesTheSpecifiedItems) {
  QSXIndexList list;
  list.add(new QSXIndexListEntry(QSXIndexID("A1", 2), QSXLibID("LB", 2)));
  list.add(new QSXIndexListEntry(QSXIndexID("B2", 2), QSXLibID()));
  QSXNormalBuffer buffer;
  list.put(buffer);
  buffer.setEndToPosition();
  std::string bytes(buffer.getCurrentLength(), '\0');
  buffer.resetPosition();
  buffer.Get(&bytes[0], bytes.size());
  EXPECT_EQ(hexOf(bytes),
            "00 05 00 32 E2 00 07 00 3C C1 41 31 00 07 00 41 C1 4C 42 00 05 00 32 C5 "
            "00 05 00 32 E2 00 07 00 3C C1 42 32 00 05 00 32 C5");
}

// A dead update run with requests still scheduled: the index creation that notices it (every
// search's does) only starts the program that restarts the update and never waits for it, once
// per death; an update request that notices it starts nothing extra (its own start restarts).
TEST_F(CatalogTest, ADeadUpdateRunIsRestartedWithoutAWait) {
  create("IDXD");
  auto p = entry("IDXD");
  ASSERT_TRUE(p);
  auto dieWhileRunning = [&] {
    QSXAtElementHandler &h = *p->get_handler();
    if (!h.hasSemHandler()) h.access();
    QSXLockGuard g(h, 1);
    h.copyElement();
    h.get_workInfo().get_update()->_startTime.refresh();
    h.get_workInfo().get_queue()->_qsize = 3;
    h.save();
  };
  // In place of kovsmbck: records its function and index, then takes long and never posts.
  const std::string calls = dir() + "restart-calls";
  const std::string slow = dir() + "slow.sh";
  ASSERT_TRUE(writeFileBytes(slow, "#!/bin/sh\nshift\necho \"$2 $3\" >>'" + calls + "'\nsleep 3\n"));
  ASSERT_EQ(chmod(slow.c_str(), 0755), 0);
  setenv("KOVDBGPGM", slow.c_str(), 1);
  setenv("KOVDBGMOD", "*", 1);
  auto refreshTime = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    QSXAdministration admin(*env_, idOf("IDXD"));
    admin.init();
    admin.refresh();
    return std::chrono::steady_clock::now() - t0;
  };
  dieWhileRunning();
  EXPECT_LT(refreshTime(), std::chrono::milliseconds(500));
  EXPECT_LT(refreshTime(), std::chrono::milliseconds(500));  // the death is noticed once
  {
    QSXUpdateRequestScope updateRequest;
    dieWhileRunning();
    EXPECT_LT(refreshTime(), std::chrono::milliseconds(500));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(readFileBytes(calls), "RESTART IDXD\n");
}

TEST_F(CatalogTest, BackgroundHandOverThroughTheBackgroundProgram) {
  create("IDXB");
  auto p = entry("IDXB");
  ASSERT_TRUE(p);
  {
    QSXBackgroundUpdate bg(*env_, *p);
    bg.prepare();
    EXPECT_EQ(env_->get_catalog().get_tables().pidTable.get_numberOfBackProcesses(), 1u);
    bg.start();
  }
  // The program took the reservation over and gave it back when it ended.
  auto backgroundEnded = [&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (env_->get_catalog().get_tables().pidTable.get_numberOfBackProcesses() != 0 &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return env_->get_catalog().get_tables().pidTable.get_numberOfBackProcesses() == 0;
  };
  EXPECT_TRUE(backgroundEnded());

  // A program that ends before it takes the function over (killed while it starts) is replaced
  // once: the start answers, and the program in its place runs the function.
  p->get_updateCtr()->resetError();
  const std::string marker = dir() + "ended-once";
  const std::string runs = dir() + "runs";
  const std::string endsOnce = dir() + "endsonce.sh";
  ASSERT_TRUE(writeFileBytes(endsOnce, "#!/bin/sh\nshift\n[ -e '" + marker + "' ] || { : >'" + marker +
                                           "'; exit 9; }\necho \"$2\" >>'" + runs + "'\nexec '" KOV_BIN_DIR
                                           "/kovsmbck' \"$@\"\n"));
  ASSERT_EQ(chmod(endsOnce.c_str(), 0755), 0);
  setenv("KOVDBGPGM", endsOnce.c_str(), 1);
  setenv("KOVDBGMOD", "*", 1);
  {
    QSXBackgroundUpdate bg(*env_, *p);
    bg.prepare();
    EXPECT_EQ(errorIdOf([&] { bg.start(); }), 0u);
  }
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << "the first program ended before it posted";
  EXPECT_TRUE(backgroundEnded());
  EXPECT_EQ(readFileBytes(runs), "UPDATE\n") << "the program in its place ran the update";

  // Programs that always end without posting: an error long before the time-out after the one
  // replacement, nothing left held.
  setenv("KOVDBGPGM", "/bin/false", 1);
  auto t0 = std::chrono::steady_clock::now();
  {
    QSXBackgroundCleanUp bg(*env_, *p);
    bg.prepare();
    EXPECT_EQ(errorIdOf([&] { bg.start(); }), 1062u);
  }
  unsetenv("KOVDBGPGM");
  unsetenv("KOVDBGMOD");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
  EXPECT_EQ(env_->get_catalog().get_tables().pidTable.get_numberOfBackProcesses(), 0u);
  EXPECT_EQ(p->get_handler()->get_semHandler()->isRunning(QSX_AT_FUNCTION), 0u);
  ServerPeer other(SERVER_PEER_PATH, {dir()});
  ASSERT_EQ(other.cmd("atopen " + dir() + "1"), "ok");
  EXPECT_EQ(other.cmd("atlock 1"), "ok");  // the hand-over mutex is free
}

TEST_F(CatalogTest, ClearControllerReleasesItsMutexOnEveryPath) {
  create("IDXC");
  auto p = entry("IDXC");
  QSXClearCtr *c = p->get_clearCtr();
  ServerPeer watcher(SERVER_PEER_PATH, {dir()});
  ASSERT_EQ(watcher.cmd("atopen " + dir() + "1"), "ok");
  c->cancel();  // never started: nothing
  c->start();
  EXPECT_EQ(watcher.cmd("atrunning 0"), "1");
  EXPECT_EQ(errorIdOf([&] { p->get_cleanCtr()->check(); }), 1032u);
  c->continues();
  c->stop(QSXReason("ER001", 5));
  EXPECT_EQ(watcher.cmd("atrunning 0"), "0");
  QSXAtIndexInfo info;
  p->get_atIndexInfo(info);
  EXPECT_FALSE(info.get_clear()->_errorTime.isReseted());
  EXPECT_EQ(std::string(info.get_clear()->_reason.get_value(), 5), "ER001");
  EXPECT_EQ(errorIdOf([&] { c->start(); }), 1031u);  // in error now
  EXPECT_EQ(watcher.cmd("atrunning 0"), "0");
  c->resetError();
  c->disable();
  EXPECT_EQ(errorIdOf([&] { c->start(); }), 1030u);
  c->enable();
  c->start();
  c->stop();
  EXPECT_EQ(watcher.cmd("atrunning 0"), "0");
  p->get_atIndexInfo(info);
  EXPECT_FALSE(info.get_clear()->_lastStopTime.isReseted());
}

namespace {

// Two foreground processes at most.
class TwoForegroundTest : public CatalogTest {
protected:
  std::string daemonSection() const override {
    return "[Daemon]\nMaxMtEntries=8\nMaxForegroundProcesses=2\n";
  }
};

}  // namespace

// Killed processes leave no use behind: the next get_entry finds their process-table entries
// gone (a process with the same pid but another start time counts as gone too) and their user
// counts given back.
TEST_F(TwoForegroundTest, EntriesOfProcessesThatNoLongerExistAreGivenBack) {
  create("IDXK");
  QSXIndexCatalog &cat = env_->get_catalog();
  QSXShTablesContainer &t = cat.get_tables();
  auto users = [&] {
    QSXShMtTable::Cursor c(t.mtTable);
    return t.mtTable.findKey(idOf("IDXK"), c) ? t.mtTable.elementAt(c).get_accessCounter() : -1;
  };
  {
    ServerPeer a(SERVER_PEER_PATH, {dir()}), b(SERVER_PEER_PATH, {dir()});
    for (ServerPeer *p : {&a, &b}) {
      ASSERT_EQ(p->cmd("env"), "ok");
      ASSERT_EQ(p->cmd("proxy IDXK"), "ok");
    }
    EXPECT_EQ(t.pidTable.get_numberOfForeProcesses(), 2u);
    a.kill9();
    b.kill9();
  }
  EXPECT_EQ(users(), 2);
  {
    auto p = entry("IDXK");
    ASSERT_TRUE(p);
    EXPECT_EQ(users(), 1);
    EXPECT_EQ(t.pidTable.get_numberOfForeProcesses(), 1u);
  }
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(t.pidTable.get_numberOfForeProcesses(), 0u);

  // Entries under this process's own pid, left by an earlier process that had it.
  {
    QSXLockGuard g(t.mtBase, 1);
    QSXShMtTable::Cursor c(t.mtTable);
    ASSERT_TRUE(t.mtTable.findKey(idOf("IDXK"), c));
    for (int i = 0; i < 2; ++i) {
      QSXShPidEntry e;
      e.set_position(c.get_position() + 1);
      e.set_pid(static_cast<int32_t>(getpid()));
      e.set_startTime(1);
      e.set_indexID(idOf("IDXK"));
      e.set_tid(OsClThreadProperty().getId());
      ASSERT_TRUE(t.pidTable.add(e));
      t.mtTable.elementAt(c).addUser();
    }
  }
  {
    auto p = entry("IDXK");
    ASSERT_TRUE(p);
    EXPECT_EQ(users(), 1);
  }
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(t.pidTable.get_numberOfForeProcesses(), 0u);
}

// A proxy whose index was deregistered never follows its slot to the index that takes it next:
// it refuses every use with 1041, and deleting it gives back nothing of the new index.
TEST_F(CatalogTest, ProxyNeverFollowsItsSlotToAnotherIndex) {
  QSXIndexCatalog &cat = env_->get_catalog();
  QSXShTablesContainer &t = cat.get_tables();
  const std::string old = "IDXO";
  create(old);
  for (const std::string next : {"IDXN", "IDXO"}) {  // another index, then the same one again
    SCOPED_TRACE(next);
    auto stale = entry(old);
    ASSERT_TRUE(stale);
    const uint32_t slot = stale->get_slot();
    EXPECT_TRUE(stale->isRegistered());
    cat.deregisterIndex(idOf(old));
    if (next == old) {
      QSXIndexInfo again = info(old);
      cat.registerIndex(again, lib(), nullptr);
    } else {
      create(next);
    }
    auto fresh = entry(next);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->get_slot(), slot);  // the freed slot was taken again
    EXPECT_FALSE(stale->isRegistered());
    EXPECT_EQ(errorIdOf([&] { stale->get_indexID(); }), 1041u);
    EXPECT_EQ(errorIdOf([&] { stale->status(); }), 1041u);
    EXPECT_EQ(errorIdOf([&] { stale->get_dataPath(); }), 1041u);
    EXPECT_EQ(errorIdOf([&] { stale->get_indexType(); }), 1041u);
    EXPECT_EQ(errorIdOf([&] { stale->suspend(); }), 1041u);
    EXPECT_EQ(errorIdOf([&] { stale->prepareBackgroundProxy(); }), 1041u);
    EXPECT_EQ(fresh->status(), 0);
    EXPECT_EQ(fresh->get_entry()->get_accessCounter(), 1u);
    EXPECT_EQ(t.pidTable.get_numberOfForeProcesses(), 2u);
    stale.reset();
    // The stale proxy gave back its own process-table entry and nothing of the new index.
    EXPECT_EQ(fresh->get_entry()->get_accessCounter(), 1u);
    EXPECT_EQ(t.pidTable.get_numberOfForeProcesses(), 1u);
    fresh.reset();
    EXPECT_EQ(t.pidTable.get_numberOfForeProcesses(), 0u);
    if (next != old) {
      cat.deleteIndex(idOf(next), nullptr);
      QSXIndexInfo again = info(old);
      cat.registerIndex(again, lib(), nullptr);
    }
  }
  cat.deleteIndex(idOf(old), nullptr);
}
