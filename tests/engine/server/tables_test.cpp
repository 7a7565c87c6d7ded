// Shared tables of an instance: the sequence template, the container, the master base, the
// process table and two-process attach, kill and recovery.
#include <unistd.h>

#include <string>

#include "engine/server/lockable.h"
#include "engine/server/tables.h"
#include "tests/engine/server/serverfixture.h"
#include "tests/support/qsxtest.h"

namespace {

// Tests the shared tables from both sides: through a container attached in the test process, and
// through peer processes that are driven by text commands. A container is built from the
// instance's settings; its init either creates the tables as server or attaches to existing ones
// as client, so a server has to come first. The sequence, process table and master base are then
// used as members of that container. Cursors name slots, and the tests check positions as well as
// contents, because a removal leaves the other entries where they are.
QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

QSXShMtEntry mtEntry(const std::string &id) {
  QSXShMtEntry e;
  e.set_indexID(idOf(id));
  return e;
}

// Joins the ids in slot order, not in order of insertion, so an entry that reuses a low slot is
// listed before older ones. An empty table gives an empty string.
std::string ids(QSXShMtTable &t) {
  std::string out;
  QSXShMtTable::Cursor c(t);
  for (bool more = t.setToFirst(c); more; more = t.setToNext(c)) {
    const QSXIndexID &id = t.elementAt(c).get_indexID();
    if (!out.empty()) out += ' ';
    out += std::string(id.get_value(), id.get_length());
  }
  return out;
}

class TablesTest : public InstanceTest {
protected:
  // The tests count on these small limits: five sequence slots can be filled by hand, and a third
  // foreground or second background process is already one too many.
  std::string daemonSection() const override {
    return "[Daemon]\nMaxMtEntries=5\nMaxForegroundProcesses=2\nMaxBackgroundProcesses=1\n";
  }
};

} // namespace

TEST_F(TablesTest, SequenceSlotsAreReusedAndCursorMovesSkipFreeSlots) {
  auto s = settings();
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_SERVER);
  QSXShMtTable &mt = t.mtTable;
  EXPECT_EQ(mt.maxNumberOfElements(), 5u);
  // The high water mark is not a count of elements: it is 1 while the table is still empty, and 5
  // once all five slots have been filled.
  EXPECT_EQ(mt.highWater(), 1u);
  EXPECT_TRUE(mt.isEmpty());
  QSXShMtTable::Cursor c(mt);
  EXPECT_FALSE(mt.setToFirst(c));
  EXPECT_FALSE(mt.setToLast(c));
  EXPECT_EQ(errorIdOf([&] { mt.elementAt(c); }), 1120u);

  // Each add leaves the cursor on the slot it filled, here 0 to 4 in turn.
  for (const char *id : {"A0", "A1", "A2", "A3", "A4"}) ASSERT_TRUE(mt.add(mtEntry(id), c));
  EXPECT_EQ(c.get_position(), 4u);
  EXPECT_EQ(mt.highWater(), 5u);
  EXPECT_FALSE(mt.add(mtEntry("X")));  // full: nothing changes
  EXPECT_EQ(ids(mt), "A0 A1 A2 A3 A4");

  c.set_position(2);
  mt.removeAt(c);
  EXPECT_EQ(errorIdOf([&] { mt.removeAt(c); }), 1120u);    // a second removal is refused
  EXPECT_EQ(errorIdOf([&] { mt.elementAt(c); }), 1120u);   // a free slot has no element
  EXPECT_EQ(errorIdOf([&] { mt.replaceAt(mtEntry("R"), c); }), 1120u);
  EXPECT_EQ(mt.numberOfElements(), 4u);
  // Slot 2 is free now, so the step back from 3 passes over it and ends at 1.
  c.set_position(3);
  ASSERT_TRUE(mt.setToPrevious(c));
  EXPECT_EQ(c.get_position(), 1u);
  c.set_position(0);
  EXPECT_FALSE(mt.setToPrevious(c));
  ASSERT_TRUE(mt.setToLast(c));
  // A failed move leaves the cursor where it was, on the last element.
  EXPECT_FALSE(mt.setToNext(c));
  EXPECT_EQ(c.get_position(), 4u);

  // Slot 2 is the only free one, so the new entry lands there and the high water mark need not
  // rise.
  ASSERT_TRUE(mt.add(mtEntry("B2"), c));
  EXPECT_EQ(c.get_position(), 2u);
  EXPECT_EQ(mt.highWater(), 5u);
  ASSERT_TRUE(mt.findKey(idOf("A3"), c));
  EXPECT_EQ(c.get_position(), 3u);
  EXPECT_FALSE(mt.findNextKey(idOf("A3"), c));
  ASSERT_TRUE(mt.findElement(mtEntry("B2"), c));
  EXPECT_EQ(c.get_position(), 2u);

  // Returning false from applyTo ends the walk and becomes the result of forEach. The slots now
  // hold A0, A1, B2, A3, A4, so the walk stops at its third element.
  struct StopAt : QSXShSeqIterator<QSXShMtEntry> {
    int seen = 0;
    bool applyTo(QSXShMtEntry &e) override {
      ++seen;
      return !(e.get_indexID() == idOf("B2"));
    }
  } it;
  EXPECT_FALSE(mt.forEach(it));
  EXPECT_EQ(it.seen, 3);

  // Another mode attaches nothing and throws nothing.
  QSXShMtTable other(s->mtTableKey, 5);
  other.init(static_cast<QSXProxySrvAccessMode>(7));
  EXPECT_FALSE(other.isAttached());
}

TEST_F(TablesTest, ProcessTableHasRoomForTheCommunicationProcesses) {
  struct Case {
    long maxTasks;
    unsigned long capacity;
  } cases[] = {{10, 2 + 1 + 10}, {0, 3}, {-4, 3}, {1L << 40, 3 + QSX_SETTINGS_MAX_PROCESSES}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.maxTasks);
    auto s = settings();
    s->set_commProcesses(c.maxTasks);
    QSXShTablesContainer t(*s);
    t.init(QSX_PROXY_SERVER);
    EXPECT_EQ(t.pidTable.maxNumberOfElements(), c.capacity);
    // The limits of the two kinds stay as set.
    EXPECT_EQ(t.pidTable.get_maxForeProcesses(), 2u);
    EXPECT_EQ(t.pidTable.get_maxBackProcesses(), 1u);
  }
}

TEST_F(TablesTest, TwoProcessesShareOneSequenceAndTheCreatorsCapacityWins) {
  ServerPeer creator(SERVER_PEER_PATH, {dir()});
  ASSERT_TRUE(creator.started());
  ASSERT_EQ(creator.cmd("attach 0"), "ok");
  EXPECT_EQ(creator.cmd("mtadd IDXA"), "ok 0");
  EXPECT_EQ(creator.cmd("mtadd IDXB"), "ok 1");

  // This process reads settings with another capacity: the segment's wins.
  ASSERT_TRUE(writeInstanceIni(dir(), "[Daemon]\nMaxMtEntries=40\nMaxForegroundProcesses=9\n"));
  auto s = settings();
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_CLIENT);
  EXPECT_EQ(t.mtTable.maxNumberOfElements(), 5u);
  EXPECT_EQ(t.pidTable.get_maxForeProcesses(), 2u);
  EXPECT_EQ(ids(t.mtTable), "IDXA IDXB");
  {
    // Find, remove and add belong together under the master lock: the slot is free in between, and
    // another process that takes the lock could otherwise fill it. IDXA's slot 0 is the first free
    // one, so MINE goes there and is listed before IDXB.
    QSXLockGuard g(t.mtBase);
    QSXShMtTable::Cursor c(t.mtTable);
    ASSERT_TRUE(t.mtTable.findKey(idOf("IDXA"), c));
    t.mtTable.removeAt(c);
    ASSERT_TRUE(t.mtTable.add(mtEntry("MINE"), c));
    EXPECT_EQ(c.get_position(), 0u);
  }
  EXPECT_EQ(creator.cmd("mtlist"), "MINE IDXB");
  EXPECT_EQ(creator.cmd("mtremove IDXB"), "ok");
  EXPECT_EQ(ids(t.mtTable), "MINE");
}

TEST_F(TablesTest, AttachWithNothingRunningFailsAndASecondCreateIsRefused) {
  auto s = settings();
  EXPECT_FALSE(QSXMtBase::isDaemonRunning(*s));
  {
    QSXShTablesContainer t(*s);
    // The failed attach must leave the container uninitialised, not half attached.
    EXPECT_EQ(errorIdOf([&] { t.init(QSX_PROXY_CLIENT); }), 1100u);
    EXPECT_FALSE(t.isInitialised());
  }
  QSXShTablesContainer first(*s);
  first.init(QSX_PROXY_SERVER);
  EXPECT_TRUE(first.isInitialised());
  EXPECT_TRUE(QSXMtBase::isDaemonRunning(*s));
  // The first container stays attached here; its live tables are what makes the second create
  // fail.
  QSXShTablesContainer second(*s);
  EXPECT_EQ(errorIdOf([&] { second.init(QSX_PROXY_SERVER); }), 1101u);
}

TEST_F(TablesTest, TablesOfAKilledProcessAreRecoveredByTheNextStart) {
  {
    ServerPeer creator(SERVER_PEER_PATH, {dir()});
    ASSERT_EQ(creator.cmd("attach 0"), "ok");
    EXPECT_EQ(creator.cmd("mtadd IDXA"), "ok 0");
    EXPECT_EQ(creator.cmd("lockmaster"), "ok");  // dies holding the master lock
    // A kill gives the peer no chance to release the lock or remove its tables, so both are left
    // for the next start to deal with.
    creator.kill9();
  }
  auto s = settings();
  EXPECT_FALSE(QSXMtBase::isDaemonRunning(*s));
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_SERVER);
  // The new server starts with an empty sequence; IDXA is not carried over.
  EXPECT_TRUE(t.mtTable.isEmpty());
  QSXLockGuard g(t.mtBase);  // the abandoned lock of the dead process is not in the way
  // A count of 1 shows that the dead owner's hold was not added to this one.
  EXPECT_EQ(g.get_lockCount(), 1);
}

TEST_F(TablesTest, MasterBaseLockCountsAndDaemonMailbox) {
  auto s = settings();
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_SERVER);
  QSXMtBase &b = t.mtBase;
  // The lock nests within its owner: two locks and one unlock leave a count of 1, and it takes the
  // second unlock to let go.
  b.lock();
  b.lock();
  b.unlock();
  EXPECT_EQ(b.get_lockCount(), 1);
  b.unlock();
  short version = 0, release = 0;
  b.get_version(version, release);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(release, 200);
  EXPECT_EQ(b.get_daemonAction(), QSX_DAEMON_PING);
  b.set_daemonAction(QSX_DAEMON_ELEMENT_REQUEST);
  b.set_daemonActionValue(QSXShFixEntry<8>("2", 1));

  QSXShTablesContainer client(*s);
  client.init(QSX_PROXY_CLIENT);
  EXPECT_EQ(client.mtBase.get_daemonAction(), QSX_DAEMON_ELEMENT_REQUEST);
  EXPECT_EQ(std::string(client.mtBase.get_daemonActionValue().get_value(), 1), "2");
  // The base events reach the other attachment.
  client.mtBase.get_semHandler().reset(QSX_BASE_ANSWER);
  // The order matters in a single thread: the reset clears any earlier post, and the post must
  // come before the wait, which would otherwise block. The wait does not use up the post, so the
  // query still gives 1.
  b.get_semHandler().post(QSX_BASE_ANSWER);
  client.mtBase.get_semHandler().wait(QSX_BASE_ANSWER);
  EXPECT_EQ(client.mtBase.get_semHandler().query(QSX_BASE_ANSWER), 1u);
}

TEST_F(TablesTest, ProcessTableLimitsAcrossProcesses) {
  ServerPeer p1(SERVER_PEER_PATH, {dir()});
  ServerPeer p2(SERVER_PEER_PATH, {dir()});
  ASSERT_EQ(p1.cmd("attach 0"), "ok");
  ASSERT_EQ(p2.cmd("attach 1"), "ok");
  EXPECT_EQ(p1.cmd("pidadd 0 IDXA"), "ok 0");
  EXPECT_EQ(p2.cmd("pidadd 0 IDXA"), "ok 1");
  // Foreground count first, then background.
  EXPECT_EQ(p2.cmd("counts"), "2 0");

  auto s = settings();
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_CLIENT);
  QSXLockGuard g(t.mtBase);
  QSXShPidEntryList &pt = t.pidTable;
  // No process type is set on this entry, and the table treats it as a foreground process.
  QSXShPidEntry fg;
  fg.set_pid(static_cast<int32_t>(getpid()));
  fg.set_indexID(idOf("IDXA"));
  EXPECT_EQ(errorIdOf([&] { pt.add(fg); }), 1110u);  // third foreground process over two

  QSXShPidEntry bg = fg;
  bg.set_processType(QSX_PID_BACKGROUND);
  EXPECT_EQ(errorIdOf([&] { pt.add(bg); }), 1113u);  // no reservation for the index
  QSXShPidEntry res = fg;
  res.set_processType(QSX_PID_BACKGROUND_RESERVED);
  QSXShPidEntryList::Cursor rc(pt);
  ASSERT_TRUE(pt.add(res, rc));
  EXPECT_EQ(pt.get_numberOfBackProcesses(), 1u);
  // A reservation already counts towards the background limit, before any background process has
  // taken it over.
  EXPECT_EQ(errorIdOf([&] { pt.add(res); }), 1111u);  // background limit 1
  QSXShPidEntryList::Cursor bc(pt);
  bg.set_tid(77);
  ASSERT_TRUE(pt.add(bg, bc));
  EXPECT_EQ(bc.get_position(), rc.get_position());  // the reservation is taken over in place
  EXPECT_EQ(pt.elementAt(bc).get_processType(), QSX_PID_BACKGROUND);
  // Still 1, not 2: the reservation was counted when it was added, and taking it over only changes
  // the entry's type.
  EXPECT_EQ(pt.get_numberOfBackProcesses(), 1u);
  pt.removeAt(bc);
  EXPECT_EQ(pt.get_numberOfBackProcesses(), 0u);
  // Giving back a reservation lowers the count again.
  ASSERT_TRUE(pt.add(res, rc));
  pt.removeAt(rc);
  EXPECT_EQ(pt.get_numberOfBackProcesses(), 0u);
  // The two entries of the peers remain; neither the refused adds nor the background entries
  // changed the foreground count.
  EXPECT_EQ(pt.get_numberOfForeProcesses(), 2u);
}
