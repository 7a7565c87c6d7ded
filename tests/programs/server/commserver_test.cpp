// The communication server's supervision pass with fake workers: the ages, liveness, starts and
// kills are the fixture's, the client table and its entry semaphores are real.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch/clienttable.h"
#include "engine/dispatch/comsem.h"
#include "programs/server/commserver.h"
#include "services/shm/namedobject.h"
#include "tests/support/testutil.h"
#include "tests/engine/server/serverfixture.h"

namespace {

class FakeServer : public QSXCommServer {
public:
  using QSXCommServer::QSXCommServer;
  std::map<int, int64_t> age;     // by position; 0 when not given
  std::set<int> gone;             // positions whose worker no longer holds its mutex
  std::vector<int> started;       // slots, in start order
  std::vector<int> killed;        // pids
  std::vector<int> slept;
  std::set<int> ended;            // pids of processes that no longer run
  int isClientGone(int p) override { return gone.count(p) ? 1 : 0; }

protected:
  int64_t ageOf(const QSXShClientEntry &e) const override {
    int p = 0;
    QSXShGlobalEntryList::Cursor c(*get_table());
    for (bool ok = get_table()->setToFirst(c); ok; ok = get_table()->setToNext(c), ++p)
      if (&get_table()->elementAt(c) == &e) break;
    auto it = age.find(p);
    return it == age.end() ? 0 : it->second;
  }
  long launchWorker(int slot) override {
    started.push_back(slot);
    return 50000 + slot;
  }
  bool processRuns(int pid) override { return ended.count(pid) == 0; }
  void sleepSeconds(int s) override {
    slept.push_back(s);
    if (onSleep) onSleep();
  }

public:
  std::function<void()> onSleep;

protected:
  bool killPid(int pid) override {
    killed.push_back(pid);
    return true;
  }
};

class CommServerTest : public InstanceTest {
protected:
  void build(int tasks, int maxTasks, int loopTimeOut = 1200) {
    location_.reset(new QSXLocation(dir().c_str()));
    QSXCfgEntry record;
    record.set_commType(QSX_COMM_TCPIP);
    record.set_availTasks(tasks);
    record.set_maxTasks(maxTasks);
    record.set_loopTimeOut(loopTimeOut);
    table_.reset(new QSXShGlobalEntryList(QSXShGlobalEntryList::tableKey(*location_), *location_,
                                          maxTasks));
    table_->init(QSX_PROXY_SERVER, &record);
    server_.reset(new FakeServer(*location_));
    server_->openTable();
    server_->createEntrySems();
  }
  void stopServer() {
    if (!server_ || stopped_) return;
    stopped_ = true;
    // The fake pids name no worker of ours: nothing for shutdown to kill.
    for (int p = 0; p < table_->get_maxTasks(); ++p) at(p).set_taskID(0);
    QSXCommServerTimes t;
    t.killPause = 0;
    server_->set_times(t);
    server_->shutdown();
  }
  void TearDown() override {
    stopServer();
    if (server_) server_->get_table()->handleSemaphore(1, 4);
    server_.reset();
    stopped_ = false;
    if (table_) {
      QSXComEntrySemHandler sems(QSXSharedKey(location_->get_value()), *table_,
                                 table_->get_maxTasks());
      sems.init();
      sems.tryOpen();
      sems.close();
      sems.remove();
      table_->handleSemaphore(1, 4);
    }
    table_.reset();
    InstanceTest::TearDown();
  }
  QSXShClientEntry &at(int p) {
    QSXShGlobalEntryList::Cursor c(*table_);
    c.set_position(static_cast<uint32_t>(p));
    return table_->elementAt(c);
  }
  // Every started worker attaches and goes to `status`.
  void attachAll(QSXCommStatus status) {
    for (int p = 0; p < table_->get_maxTasks(); ++p)
      if (at(p).get_status() != QSX_COMM_FREE) at(p).set_status(status);
  }
  bool pass() { return server_->pass(growth_); }

  std::unique_ptr<QSXLocation> location_;
  std::unique_ptr<QSXShGlobalEntryList> table_;
  std::unique_ptr<FakeServer> server_;
  int growth_ = 0;
  bool stopped_ = false;
};

TEST_F(CommServerTest, GrowsWhenAllServeAndRetiresWhenFewerServe) {
  build(3, 10);
  EXPECT_EQ(table_->get_serverStatus(), QSX_SRV_STARTING);
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->started, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(table_->get_aftCount(), 3);
  EXPECT_EQ(table_->get_serverStatus(), QSX_SRV_RUNNING);
  EXPECT_EQ(at(0).get_taskID(), 50001);  // the server records the pid it started
  // All three serve: a fourth in the first free slot.
  attachAll(QSX_COMM_SERVING);
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->started, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(growth_, 1);
  // Fewer than three serve: one serving or idle worker is marked for retirement.
  attachAll(QSX_COMM_IDLE);
  at(1).set_status(QSX_COMM_SERVING);
  EXPECT_FALSE(pass());
  EXPECT_EQ(growth_, 0);
  EXPECT_EQ(at(0).get_retireMark(), 7);
  for (int p = 1; p < 4; ++p) EXPECT_EQ(at(p).get_retireMark(), 0) << p;
  // The retired worker ends after its conversation: its slot is freed and not refilled (four
  // were started, three remain).
  at(0).set_status(QSX_COMM_ENDED);
  server_->gone.insert(0);
  EXPECT_FALSE(pass());
  EXPECT_EQ(at(0).get_status(), QSX_COMM_FREE);
  EXPECT_EQ(at(0).get_retireMark(), 0);
  EXPECT_EQ(table_->get_aftCount(), 3);
  EXPECT_EQ(server_->started.size(), 4u);
  EXPECT_TRUE(server_->killed.empty());
}

// Another user (nobody) puts empty files at the names of two worker slots' entry mutexes before
// the server gets to them. Those slots are skipped and logged, the pool fills and grows through
// the other slots, and nothing ends the server; once the names are free again the rested slots
// serve as before.
TEST_F(CommServerTest, ASlotWhoseMutexNameIsTakenIsSkippedAndTheServerGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  build(3, 10);
  const char *oldConfig = ::getenv("KOVCONFIGSRV");
  const std::string saved = oldConfig ? oldConfig : "";
  ::setenv("KOVCONFIGSRV", dir().c_str(), 1);
  std::vector<std::string> squatted;
  for (int position : {1, 3}) {
    QSXSharedKey key(location_->get_value());
    QSXComEntrySem::generate_key(key, position);
    squatted.push_back(qsxSystemObjectPath(key.semaphoreName()));
  }
  ASSERT_TRUE(createFilesAsUser(65534, squatted));

  bool ended = true;
  EXPECT_NO_THROW(ended = pass());
  EXPECT_FALSE(ended);
  EXPECT_EQ(server_->started, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(table_->get_aftCount(), 3);
  EXPECT_EQ(table_->get_serverStatus(), QSX_SRV_RUNNING);
  for (int p : {1, 3}) EXPECT_EQ(at(p).get_status(), QSX_COMM_FREE) << p;
  const std::string log = readFileBytes(dir() + "kovdiag.log");
  EXPECT_NE(log.find("worker slot refused"), std::string::npos) << log;
  EXPECT_NE(log.find("slot 2 "), std::string::npos) << log;
  EXPECT_NE(log.find("slot 4 "), std::string::npos) << log;
  // Every worker serves: the pool grows past the resting slots.
  attachAll(QSX_COMM_SERVING);
  EXPECT_NO_THROW(ended = pass());
  EXPECT_FALSE(ended);
  EXPECT_EQ(server_->started, (std::vector<int>{1, 3, 5, 6}));
  EXPECT_EQ(growth_, 1);
  for (const std::string &path : squatted) ::unlink(path.c_str());
  if (oldConfig) ::setenv("KOVCONFIGSRV", saved.c_str(), 1);
  else ::unsetenv("KOVCONFIGSRV");
}

TEST_F(CommServerTest, StartUpLimitKillsByTaskIdEvenWithoutTheMutex) {
  struct Case {
    int tasks;
    int64_t spared, killed;
  } cases[] = {{8, 80, 81}, {7, 60, 61}, {3, 60, 61}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tasks);
    build(c.tasks, 10);
    EXPECT_FALSE(pass());
    server_->gone.insert(0);  // never took its entry mutex
    server_->age[0] = c.spared;
    EXPECT_FALSE(pass());
    EXPECT_EQ(at(0).get_status(), QSX_COMM_STARTED);
    EXPECT_TRUE(server_->killed.empty());
    server_->age[0] = c.killed;
    server_->age.erase(1);
    EXPECT_FALSE(pass());
    EXPECT_EQ(server_->killed, std::vector<int>{50001});
    // Freed and refilled in the same pass.
    EXPECT_EQ(server_->started.back(), 1);
    EXPECT_EQ(table_->get_aftCount(), c.tasks);
    TearDown();
    InstanceTest::SetUp();
    growth_ = 0;
  }
}

// A worker that ended in its start-up (killed before it took its entry mutex) is replaced at the
// next pass, not at the start-up limit; one that still runs is left to start.
TEST_F(CommServerTest, AWorkerEndedInItsStartUpIsReplacedAtOnce) {
  build(2, 10);
  EXPECT_FALSE(pass());
  server_->gone = {0, 1};  // neither took its entry mutex yet
  server_->ended.insert(50001);
  EXPECT_FALSE(pass());
  EXPECT_TRUE(server_->killed.empty());
  EXPECT_EQ(server_->started, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(at(1).get_status(), QSX_COMM_STARTED);
  EXPECT_EQ(table_->get_aftCount(), 2);
}

TEST_F(CommServerTest, DeadOrHangingServingWorkersAreReplaced) {
  build(3, 10, 100);
  EXPECT_FALSE(pass());
  attachAll(QSX_COMM_IDLE);
  at(1).set_status(QSX_COMM_SERVING);
  // Killed while serving: freed and refilled in the next pass, nobody is killed.
  server_->gone.insert(1);
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->started, (std::vector<int>{1, 2, 3, 2}));
  EXPECT_TRUE(server_->killed.empty());
  server_->gone.clear();
  // Serving past the loop time-out: killed by its task id, freed and refilled.
  at(2).set_status(QSX_COMM_SERVING);
  server_->age[2] = 100;
  EXPECT_FALSE(pass());
  EXPECT_TRUE(server_->killed.empty());
  server_->age[2] = 101;
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->killed, std::vector<int>{50003});
  EXPECT_EQ(server_->started.back(), 3);
  server_->age.erase(2);  // the new worker is young
  // A retired idle worker is killed only after the retirement age, with the kill pause.
  at(0).set_status(QSX_COMM_IDLE);
  at(0).set_retireMark(7);
  server_->age[0] = 1800;
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->killed.size(), 1u);
  server_->age[0] = 1801;
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->killed.back(), 50001);
  EXPECT_EQ(server_->slept, std::vector<int>{2});
  EXPECT_EQ(at(0).get_retireMark(), 0);
  EXPECT_EQ(table_->get_aftCount(), 3);
}

TEST_F(CommServerTest, KillByteEndsThePassWithStatusFour) {
  build(3, 10);
  table_->set_killByte(1);
  EXPECT_TRUE(pass());
  // The entry being processed is finished (slot 1 started), then the pass ends.
  EXPECT_EQ(server_->started, std::vector<int>{1});
  EXPECT_EQ(table_->get_serverStatus(), QSX_SRV_STOPPING);
  stopServer();
  EXPECT_EQ(table_->get_serverStatus(), QSX_SRV_STOPPED);
}

TEST_F(CommServerTest, SuperviseWaitsPausesAndEndsOnKillByteThenShutdownStops) {
  build(3, 10);
  QSXCommServerTimes t;
  t.eventWait = 1;
  t.passPause = 3;
  server_->set_times(t);
  int pauses = 0;
  server_->onSleep = [&] {
    // Each pause wakes the next wait at once; the second one brings the stop.
    table_->get_semaphores().post();
    if (++pauses == 2) table_->set_killByte(1);
  };
  server_->supervise();
  EXPECT_EQ(server_->slept, (std::vector<int>{3, 3}));
  // Two passes: the first started the pool, the second found nothing to do.
  EXPECT_EQ(server_->started, (std::vector<int>{1, 2, 3}));
  // killByte seen after the pause ends the loop without a further pass.
  EXPECT_EQ(table_->get_serverStatus(), QSX_SRV_RUNNING);
  stopServer();
  EXPECT_EQ(table_->get_serverStatus(), QSX_SRV_STOPPED);
}

}  // namespace
