// The daemon of an instance: start, element requests, stop, crash and restart, the daemon
// program's own end; the element handler's attach and repair; the server environment.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/server/adminfile.h"
#include "engine/server/daemon.h"
#include "engine/server/elemhandler.h"
#include "engine/server/environment.h"
#include "engine/server/lockable.h"
#include "engine/server/procsvc.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

// Process ids of the daemons of the instance in `dir` (from /proc/*/cmdline).
std::vector<pid_t> daemonPids(const std::string &dir) {
  std::vector<pid_t> out;
  DIR *d = opendir("/proc");
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    std::string cmd = readFileBytes("/proc/" + std::string(e->d_name) + "/cmdline");
    if (cmd.find("kovsmdem") != std::string::npos && cmd.find(dir) != std::string::npos)
      out.push_back(pid);
  }
  closedir(d);
  return out;
}

bool waitNoDaemon(const std::string &dir, int ms = 8000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (daemonPids(dir).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class DaemonTest : public InstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=6\n"; }
  void SetUp() override {
    InstanceTest::SetUp();
    qsxSemTimeouts().stopPauseMs = 50;
    useBuiltPrograms();
  }
  void TearDown() override {
    if (!daemonPids(dir()).empty()) {
      auto s = settings();
      QSXDaemon d(*s);
      (void)d.stop();
    }
    EXPECT_TRUE(waitNoDaemon(dir()));
    qsxSemTimeouts() = QSXSemTimeouts();
    InstanceTest::TearDown();
  }
  // Starts the instance's daemon (or finds it running) and lets go of it.
  static void startDaemon(const QSXSettings &s) {
    QSXDaemon d(s);
    int already = 0;
    d.start(already);
  }
  // A master entry for `id` whose data path holds an administration file for it.
  void addIndex(QSXShTablesContainer &t, const std::string &id, QSXMtIndexStatus status,
                QSXShMtTable::Cursor &c) {
    std::string data = dir() + id + "/";
    mkdir(data.c_str(), 0700);
    QSXAtFile f(QSXLocation(data.c_str()), "kovadmtb.dat");
    f.create();
    QSXShAtEntry e;
    e.set_indexID(idOf(id));
    e.get_workInfo().set_primaryDocCount(7);
    ASSERT_EQ(f.write(e), 1);
    QSXShMtEntry m;
    m.set_indexID(idOf(id));
    m.set_dataPath(QSXLocation(data.c_str()));
    m.set_indexStatus(status);
    QSXLockGuard g(t.mtBase);
    ASSERT_TRUE(t.mtTable.add(m, c));
  }
  // The attached element handler of a new active index `id` (the first, slot 1).
  std::unique_ptr<QSXAtElementHandler> attachIndex(QSXShTablesContainer &t, const std::string &id) {
    QSXShMtTable::Cursor c(t.mtTable);
    addIndex(t, id, QSXACTIVE, c);
    auto h = std::make_unique<QSXAtElementHandler>(&t.atTable, &t.mtBase, &t.mtTable.elementAt(c), 1);
    h->access();
    return h;
  }
};

} // namespace

TEST_F(DaemonTest, StartCreatesTablesLoadsTheMasterFileAndTheDaemonAnswers) {
  auto s = settings();
  QSXDaemon d(*s);
  EXPECT_EQ(d.isRunning(), QSX_DAEMON_NOT_RUNNING);  // no shared tables: nothing posted
  int already = -1;
  d.start(already);
  EXPECT_EQ(already, 0);
  EXPECT_EQ(daemonPids(dir()).size(), 1u);
  std::string mf = readFileBytes(dir() + "kovmastr.dat");
  EXPECT_EQ(mf.substr(4, 8), "KOVMSTER");
  EXPECT_EQ(d.isRunning(), QSX_DAEMON_RUNNING);
  d.release();

  QSXDaemon again(*s);
  again.start(already);
  EXPECT_EQ(already, 1);
  again.release();

  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_CLIENT);
  QSXShMtTable::Cursor c(t.mtTable);
  ASSERT_TRUE(t.mtTable.findKey(idOf("$$MSTR$$"), c));
  EXPECT_EQ(c.get_position(), 0u);
  EXPECT_EQ(t.mtTable.elementAt(c).get_accessCounter(), 1);
  EXPECT_EQ(t.mtTable.numberOfElements(), 1u);
}

TEST_F(DaemonTest, ElementRequestsAddTheMissingElementsAndAFailureComesBackAsItsMessage) {
  auto s = settings();
  startDaemon(*s);
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_CLIENT);
  QSXShMtTable::Cursor c(t.mtTable);
  addIndex(t, "IDXC", QSXACTIVE, c);
  ASSERT_EQ(c.get_position(), 1u);
  {
    QSXLockGuard g(t.mtBase);  // three elements first
    qsxDaemonCall(t.mtBase, QSX_DAEMON_ELEMENT_REQUEST, "3");
  }
  EXPECT_EQ(t.atTable.numberOfElements(), 3u);
  // The index at master position 5 needs element 5: the daemon adds 2.
  QSXAtElementHandler h(&t.atTable, &t.mtBase, &t.mtTable.elementAt(c), 5);
  h.access();
  EXPECT_EQ(t.atTable.numberOfElements(), 5u);
  EXPECT_TRUE(h.get_indexID() == idOf("IDXC"));
  EXPECT_EQ(h.get_atIndexInfo().get_primaryDocCount(), 7u);
  EXPECT_EQ(t.mtTable.elementAt(c).get_adminReload(), 0);
  std::string sem = std::string("SEM32") + QSXSharedKey((dir() + "5").c_str()).get_key();
  EXPECT_TRUE(fileExists(qsxSystemObjectPath(sem + "J")));
  h.get_semHandler()->close();

  // More elements than the table holds: the daemon answers with the message number.
  QSXAtElementHandler far(&t.atTable, &t.mtBase, &t.mtTable.elementAt(c), 6);
  {
    QSXLockGuard g(t.mtBase);
    EXPECT_EQ(errorIdOf([&] { qsxDaemonCall(t.mtBase, QSX_DAEMON_ELEMENT_REQUEST, "9"); }), 1015u);
  }
  // A slot beyond the table's capacity is refused before the daemon is asked.
  QSXAtElementHandler beyond(&t.atTable, &t.mtBase, &t.mtTable.elementAt(c), 7);
  EXPECT_EQ(errorIdOf([&] { beyond.access(); }), 1044u);
}

TEST_F(DaemonTest, StopMarksEveryIndexStoppingEndsTheDaemonAndLeavesNoObject) {
  auto s = settings();
  startDaemon(*s);
  ServerPeer user(SERVER_PEER_PATH, {dir()});
  ASSERT_EQ(user.cmd("attach 1"), "ok");
  {
    QSXShTablesContainer t(*s);
    t.init(QSX_PROXY_CLIENT);
    QSXShMtTable::Cursor c(t.mtTable);
    addIndex(t, "IDXS", QSXACTIVE, c);
  }
  EXPECT_EQ(user.cmd("access 1 IDXS"), "ok");
  QSXDaemon d(*s);
  EXPECT_EQ(d.stop(), 0u);
  EXPECT_TRUE(waitNoDaemon(dir()));
  EXPECT_EQ(user.cmd("access 1 IDXS"), "E1022");  // later accesses: the service is stopping
  EXPECT_EQ(user.cmd("exit"), "bye");
  user.kill9();
  // Stopping a service whose daemon is gone goes through every step and finds nothing to fail:
  // tables that no live process holds are no error.
  QSXDaemon gone(*s);
  EXPECT_EQ(gone.stop(), 0u);
}

TEST_F(DaemonTest, AStartAfterEveryProcessWasKilledSucceeds) {
  {
    ServerPeer starter(SERVER_PEER_PATH, {dir()});
    ASSERT_EQ(starter.cmd("path " + std::string(KOV_BIN_DIR)), "ok");
    ASSERT_EQ(starter.cmd("dstart"), "ok 0");
    ASSERT_EQ(starter.cmd("attach 1"), "ok");
    ASSERT_EQ(starter.cmd("lockmaster"), "ok");
    for (pid_t p : daemonPids(dir())) kill(p, SIGKILL);
    starter.kill9();
  }
  ASSERT_TRUE(waitNoDaemon(dir()));
  auto s = settings();
  QSXDaemon d(*s);
  int already = -1;
  d.start(already);
  EXPECT_EQ(already, 0);
  EXPECT_EQ(d.isRunning(), QSX_DAEMON_RUNNING);
}

// Handles that prepare a start at the same moment, while nothing of the instance runs, take turns
// in renewing its name secrets: every one of them attaches to the same objects (as many names
// in /dev/shm as one handle alone makes), and the next time nothing runs the names are new.
TEST_F(DaemonTest, HandlesPreparingAStartAtOnceNameTheInstanceAlike) {
  // The names in /dev/shm while `n` processes hold a handle prepared for a start.
  auto namesWhileHeld = [&](int n) {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        close(ready[0]);
        close(go[1]);
        try {
          auto s = settings();
          QSXDaemon d(*s);
          d.renewNamesWhenIdle();
          if (write(ready[1], "x", 1) != 1) _exit(2);
          char c;
          while (read(go[0], &c, 1) > 0) {
          }
        } catch (...) {
          _exit(3);
        }
        _exit(0);
      }
      if (child > 0) children.push_back(child);
    }
    close(ready[1]);
    close(go[0]);
    int attached = 0;
    char c;
    while (attached < n && read(ready[0], &c, 1) == 1) ++attached;
    EXPECT_EQ(attached, n);
    std::set<std::string> names;
    std::istringstream listed(leftovers());
    for (std::string name; listed >> name;) names.insert(name);
    close(go[1]);
    close(ready[0]);
    for (pid_t child : children) {
      int status = -1;
      EXPECT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return names;
  };
  const std::set<std::string> alone = namesWhileHeld(1);
  ASSERT_FALSE(alone.empty());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::set<std::string> together = namesWhileHeld(6);
    EXPECT_EQ(together.size(), alone.size());
    for (const std::string &name : together) EXPECT_EQ(alone.count(name), 0u) << name;
  }
}

TEST_F(DaemonTest, TheDaemonEndsWhenItsInstanceIsGone) {
  auto s = settings();
  startDaemon(*s);
  ASSERT_EQ(daemonPids(dir()).size(), 1u);
  ASSERT_EQ(unlink((dir() + "kovsrv.ini").c_str()), 0);
  EXPECT_TRUE(waitNoDaemon(dir()));
  EXPECT_EQ(leftovers(), "");
  ASSERT_TRUE(writeInstanceIni(dir(), daemonSection()));
}

TEST_F(DaemonTest, RepairOfFunctionsWhoseProcessEnded) {
  auto s = settings();
  startDaemon(*s);
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_CLIENT);
  const std::unique_ptr<QSXAtElementHandler> attached = attachIndex(t, "IDXR");
  QSXAtElementHandler &h = *attached;
  auto setStarted = [&] {
    QSXLockGuard g(h);
    h.copyElement();
    h.get_workInfo().get_update()->_startTime.refresh();
    h.get_workInfo().get_autoMachine()->_p3._startTime.refresh();
    h.get_workInfo().get_autoMachine()->_running = 1;
    h.save();
  };
  setStarted();
  // Run indicators held by a live process: nothing changes.
  {
    ServerPeer runner(SERVER_PEER_PATH, {dir()});
    ASSERT_EQ(runner.cmd("atopen " + dir() + "1"), "ok");
    ASSERT_EQ(runner.cmd("atlock 0"), "ok");
    ASSERT_EQ(runner.cmd("atlock 3"), "ok");
    h.recoverFunctionStatus();
    EXPECT_FALSE(h.get_atIndexInfo().get_update()->_startTime.isReseted());
    EXPECT_EQ(h.get_atIndexInfo().get_autoMachine()->_running, 1);
    runner.kill9();  // the runner dies holding them
  }
  h.recoverFunctionStatus();
  EXPECT_TRUE(h.get_atIndexInfo().get_update()->_startTime.isReseted());
  EXPECT_TRUE(h.get_atIndexInfo().get_autoMachine()->_p3._startTime.isReseted());
  EXPECT_EQ(h.get_atIndexInfo().get_autoMachine()->_running, 0);
  EXPECT_EQ(h.get_semHandler()->element().event.wait(0), 0);  // the hand-over event was posted
  QSXShAtEntry onDisk;
  QSXAtFile f(QSXLocation((dir() + "IDXR/").c_str()), "kovadmtb.dat");
  ASSERT_EQ(f.init(), 1);
  ASSERT_EQ(f.read(onDisk), 1);
  EXPECT_TRUE(onDisk.get_atIndexInfo().get_update()->_startTime.isReseted());
  h.get_semHandler()->close();
}

// The program of a run dies after its data folder became read-only: the repair of its record
// cannot be written, yet it is committed, so that the requests that open the index (each repairs
// first) answer; the file keeps the old record until a later save.
TEST_F(DaemonTest, RepairOfAFunctionWhoseProcessEndedStandsWhenItsFileIsRefused) {
  auto s = settings();
  startDaemon(*s);
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_CLIENT);
  const std::unique_ptr<QSXAtElementHandler> attached = attachIndex(t, "IDXF");
  QSXAtElementHandler &h = *attached;
  {
    QSXLockGuard g(h);
    h.copyElement();
    h.get_workInfo().get_update()->_startTime.refresh();
    h.save();
  }
  {
    ServerPeer runner(SERVER_PEER_PATH, {dir()});
    ASSERT_EQ(runner.cmd("atopen " + dir() + "1"), "ok");
    ASSERT_EQ(runner.cmd("atlock 0"), "ok");
    runner.kill9();
  }
  static std::string refused;
  refused = dir() + "IDXF/";
  {
    KovSysCallsGuard guard;
    coSysCalls().open = [](const char *path, int flags, unsigned mode) -> int {
      if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 &&
          std::string(path).compare(0, refused.size(), refused) == 0) {
        errno = EACCES;
        return -1;
      }
      return coRealSysCalls().open(path, flags, mode);
    };
    EXPECT_TRUE(h.recoverFunctionStatus());  // the update's program was found gone
    EXPECT_TRUE(h.get_atIndexInfo().get_update()->_startTime.isReseted());
    EXPECT_FALSE(h.recoverFunctionStatus());  // repaired once: nothing left to repair
  }
  QSXShAtEntry onDisk;
  QSXAtFile f(QSXLocation(refused.c_str()), "kovadmtb.dat");
  ASSERT_EQ(f.init(), 1);
  ASSERT_EQ(f.read(onDisk), 1);
  EXPECT_FALSE(onDisk.get_atIndexInfo().get_update()->_startTime.isReseted());
  // The next save writes the repaired record.
  {
    QSXLockGuard g(h);
    h.copyElement();
    h.save();
  }
  ASSERT_EQ(f.read(onDisk), 1);
  EXPECT_TRUE(onDisk.get_atIndexInfo().get_update()->_startTime.isReseted());
  h.get_semHandler()->close();
}

TEST(UnusedEntry, OldestUnusedEntryNearestTheStartWins) {
  KovTempDir dir("kovsrv");
  ASSERT_TRUE(writeInstanceIni(dir.path(), "[Daemon]\nMaxMtEntries=5\n"));
  QSXSettings s(QSXLocation(dir.path().c_str()), 1);
  s.init();
  QSXShTablesContainer t(s);
  t.init(QSX_PROXY_SERVER);
  QSXShMtTable::Cursor c(t.mtTable);
  QSXShMtTable::Cursor pick(t.mtTable);
  QSXShMtUnusedEntryApplicator a(t.mtTable, pick);
  QSXShMtEntry e;
  e.set_accessCounter(1);
  ASSERT_TRUE(t.mtTable.add(e));
  EXPECT_EQ(a.apply(), 0);  // every entry has users
  QSXTime old(2020, 1, 1, 0, 0, 0), newer(2021, 1, 1, 0, 0, 0);
  e.set_accessCounter(0);
  e.set_lastAccessTime(newer);
  ASSERT_TRUE(t.mtTable.add(e));
  e.set_lastAccessTime(old);
  ASSERT_TRUE(t.mtTable.add(e, c));
  ASSERT_TRUE(t.mtTable.add(e));
  ASSERT_EQ(a.apply(), 1);
  EXPECT_EQ(pick.get_position(), c.get_position());
}

TEST(Environment, OneInstancePerProcess) {
  QSXSMEnvironment::deleteInstance();  // without an instance: only tracing and exceptions end
  KovTempDir dir("kovsrv");
  ASSERT_TRUE(writeInstanceIni(dir.path()));
  QSXSMEnvironment &a = QSXSMEnvironment::instance(QSXLocation(dir.path().c_str()));
  QSXSMEnvironment &b = QSXSMEnvironment::instance(QSXLocation("/elsewhere/"));
  EXPECT_EQ(&a, &b);
  a.reg("n", 1, "v", 1);
  EXPECT_EQ(errorIdOf([&] { a.init(); }), 1100u);  // nothing running: the attach fails
  EXPECT_EQ(a.isInitialized(), 0);
  QSXLingServices *ling = a.get_lingServices();
  ASSERT_NE(ling, nullptr);
  {
    QSXShTablesContainer t(a.get_settings());
    t.init(QSX_PROXY_SERVER);
    a.init();
    EXPECT_EQ(a.get_lingServices(), ling);  // created once
    EXPECT_EQ(a.registered(), 0);
    short first = 0, second = 0;
    a.get_masterLevels(first, second);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 200);
    a.doExitHandling();
    QSXSMEnvironment::deleteInstance();
  }
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
}
