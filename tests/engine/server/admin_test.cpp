// Administration data of an index: the entry's persistent form and "kovadmtb.dat", crash-safe
// rewrites, the element semaphores across processes, in-use counters, function status, index
// info and the lock guard.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "common/base/syscalls.h"
#include "engine/server/adminfile.h"
#include "engine/server/atentry.h"
#include "engine/server/funcstatus.h"
#include "engine/server/indexinfo.h"
#include "engine/server/lockable.h"
#include "engine/server/semhandler.h"
#include "tests/engine/server/serverfixture.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"

namespace {

std::string hex(const std::string &bytes, size_t from, size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = from; i < from + n && i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

uint32_t le32(const std::string &b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

QSXShAtEntry sampleEntry() {
  QSXShAtEntry e;
  e.set_indexID(QSXIndexID("IDXA", 4));
  QSXAtIndexInfo &w = e.get_workInfo();
  w.set_indexType(static_cast<QSXIndexType>(7));
  w.set_indexFlags(0x8001);
  w.set_primaryDB(QSX_ACTIVE_DB_2);
  w.set_primaryDocCount(12);
  w.set_ccsid(850);
  w.get_clear()->_reason.set_value("CL001", 5);
  w.get_clear()->_errorTime.refresh();
  w.get_autoMachine()->_running = 2;
  return e;
}

using AdminFileTest = InstanceTest;
using ElementSemTest = InstanceTest;

} // namespace

TEST_F(AdminFileTest, ByteExactRoundTripAndCommittedInfo) {
  QSXLocation loc(dir().c_str());
  QSXAtFile f(loc, "kovadmtb.dat");
  EXPECT_EQ(f.init(), 0);  // missing: 0, no exception
  f.create();
  QSXShAtEntry e = sampleEntry();
  ASSERT_EQ(f.write(e), 1);
  EXPECT_FALSE(fileExists(dir() + "kovadmtb.bak"));
  std::string b = readFileBytes(dir() + "kovadmtb.dat");
  ASSERT_EQ(b.size(), 788u);
  EXPECT_EQ(hex(b, 0, 4), "C8 00 02 00");
  EXPECT_EQ(le32(b, 4 + 0), 2u);            // primary
  EXPECT_EQ(le32(b, 4 + 16), 12u);          // primary documents
  EXPECT_EQ(le32(b, 4 + 24), 0x80010007u);  // type 7, flags 0x8001
  EXPECT_EQ(le32(b, 4 + 28), 850u);
  EXPECT_EQ(le32(b, 4 + 722 + 40), 5u);     // clear record: reason length behind five times
  EXPECT_EQ(b.substr(4 + 722 + 44, 5), "CL001");
  EXPECT_EQ(b[4 + 771], '\0');
  EXPECT_EQ(le32(b, 4 + 772), 4u);          // index ID length
  EXPECT_EQ(b.substr(4 + 776, 8), "IDXA    ");

  QSXAtFile g(loc, "kovadmtb.dat");
  ASSERT_EQ(g.init(), 1);
  QSXShAtEntry r;
  r.get_atIndexInfo().get_autoMachine()->_running = 3;
  ASSERT_EQ(g.read(r), 1);
  const QSXAtIndexInfo &c = r.get_atIndexInfo();
  EXPECT_EQ(c.get_indexType(), 7);
  EXPECT_EQ(c.get_indexFlags(), 0x8001);
  EXPECT_EQ(c.get_primaryDB(), QSX_ACTIVE_DB_2);
  EXPECT_EQ(c.get_ccsid(), 850);
  EXPECT_FALSE(const_cast<QSXAtIndexInfo &>(c).get_clear()->_errorTime.isReseted());
  EXPECT_EQ(c.get_autoMachine()->_running, 3);  // the marker is not in the file
  EXPECT_EQ(r.get_workInfo().get_indexType(), 1);  // working info untouched
  EXPECT_TRUE(r.get_indexID() == QSXIndexID("IDXA", 4));

  std::ostringstream os;
  os << QSXShAtEntry();
  EXPECT_NE(os.str().find("_type : 1\n"), std::string::npos);
  EXPECT_NE(os.str().find("_ccsid: 100\n"), std::string::npos);

  // Another version is not accepted.
  ASSERT_TRUE(writeFileBytes(dir() + "kovadmtb.dat", std::string("\xc8\x00\x01\x00", 4) + b.substr(4)));
  EXPECT_EQ(QSXAtFile(loc, "kovadmtb.dat").init(), 0);
}

TEST_F(AdminFileTest, FailedRewriteKeepsTheOldFileAndTheBackupIsTakenBackWhenTheFileIsLost) {
  QSXLocation loc(dir().c_str());
  QSXAtFile f(loc, "kovadmtb.dat");
  f.create();
  QSXShAtEntry e = sampleEntry();
  ASSERT_EQ(f.write(e), 1);
  std::string old = readFileBytes(dir() + "kovadmtb.dat");

  KovSysCallsGuard saved;
  coSysCalls().rename = [](const char *, const char *) -> int { return -1; };
  e.get_workInfo().set_primaryDocCount(99);
  EXPECT_EQ(f.write(e), 0);
  saved.restore();
  EXPECT_EQ(readFileBytes(dir() + "kovadmtb.dat"), old);
  std::string bak = readFileBytes(dir() + "kovadmtb.bak");
  ASSERT_EQ(bak.size(), 788u);  // the complete new entry
  EXPECT_EQ(le32(bak, 4 + 16), 99u);

  // A damaged file beside a complete backup: the backup is taken back.
  ASSERT_TRUE(writeFileBytes(dir() + "kovadmtb.dat", old.substr(0, 100)));
  QSXAtFile g(loc, "kovadmtb.dat");
  ASSERT_EQ(g.init(), 1);
  QSXShAtEntry r;
  ASSERT_EQ(g.read(r), 1);
  EXPECT_EQ(r.get_atIndexInfo().get_primaryDocCount(), 99u);
  EXPECT_FALSE(fileExists(dir() + "kovadmtb.bak"));
}

TEST_F(AdminFileTest, AProcessKilledInTheMiddleOfRewritesLeavesAFileThatOpens) {
  QSXLocation loc(dir().c_str());
  QSXAtFile f(loc, "kovadmtb.dat");
  f.create();
  // The starting record has equal counts too: a writer killed before its first write leaves it.
  QSXShAtEntry e = sampleEntry();
  e.get_workInfo().set_secondaryDocCount(e.get_workInfo().get_primaryDocCount());
  ASSERT_EQ(f.write(e), 1);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    {
      ServerPeer writer(SERVER_PEER_PATH, {dir()});
      ASSERT_EQ(writer.cmd("adminloop " + dir()), "go");
      usleep(static_cast<useconds_t>(20000 + round * 7000));
      writer.kill9();
    }
    QSXAtFile g(loc, "kovadmtb.dat");
    ASSERT_EQ(g.init(), 1);
    QSXShAtEntry r;
    ASSERT_EQ(g.read(r), 1);
    const QSXAtIndexInfo &c = r.get_atIndexInfo();
    EXPECT_EQ(c.get_primaryDocCount(), c.get_secondaryDocCount());  // one whole write or the other
    EXPECT_EQ(readFileBytes(dir() + "kovadmtb.dat").size(), 788u);
  }
}

TEST_F(ElementSemTest, RunIndicatorsAcrossProcessesAndAbandonedHolders) {
  std::string key = dir() + "1";
  QSXAtOSSemElement element;
  QSXAtElementSemHandler h(element);
  h.create(QSXSharedKey(key.c_str()));
  {
    ServerPeer holder(SERVER_PEER_PATH, {dir()});
    ASSERT_EQ(holder.cmd("atopen " + key), "ok");
    ASSERT_EQ(holder.cmd("atlock 0"), "ok");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(errorIdOf([&] { h.lock(QSX_AT_FUNCTION); }), 1052u);  // one try, at once
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(h.isRunning(QSX_AT_FUNCTION), 1u);
    EXPECT_EQ(h.isRunning(QSX_AT_DBRESERVE), 0u);
    ASSERT_EQ(holder.cmd("atlock 8"), "ok");
    EXPECT_EQ(h.isRunning(QSX_AT_DBRESERVE), 1u);
    ASSERT_EQ(holder.cmd("atlock 7"), "ok");
    qsxSemTimeouts().lockMs = 200;
    EXPECT_EQ(errorIdOf([&] { h.lock(QSX_AT_ELEMENT); }), 1061u);  // a waiting lock runs out
    qsxSemTimeouts() = QSXSemTimeouts();
    holder.kill9();
  }
  EXPECT_EQ(h.isRunning(QSX_AT_FUNCTION), 0u);  // the holder died: free
  h.lock(QSX_AT_FUNCTION);
  EXPECT_EQ(h.isRunning(QSX_AT_FUNCTION), 1u);
  h.unlock(QSX_AT_FUNCTION);
  h.lock(QSX_AT_ELEMENT);  // the abandoned element lock goes to the next requester
  h.unlock(QSX_AT_ELEMENT);
  EXPECT_EQ(h.isRunning(QSX_AT_HANDOVER), 0u);
  h.close();
}

TEST_F(ElementSemTest, HandOverWaitTimesOutAndFreesTheHandOverMutex) {
  std::string key = dir() + "2";
  QSXAtOSSemElement element;
  QSXAtElementSemHandler h(element);
  h.create(QSXSharedKey(key.c_str()));
  qsxSemTimeouts().handOverMs = 300;
  h.reset2Proc(QSX_AT_PROC_EVENT);
  EXPECT_EQ(errorIdOf([&] { h.wait2Proc(QSX_AT_PROC_EVENT); }), 1061u);
  ServerPeer other(SERVER_PEER_PATH, {dir()});
  ASSERT_EQ(other.cmd("atopen " + key), "ok");
  ASSERT_EQ(other.cmd("handover 300"), "ok");
  EXPECT_EQ(other.cmd("atlock 1"), "ok");  // mutex 1 is free again
  EXPECT_EQ(other.cmd("atunlock 1"), "ok");

  // A post before the wait is seen; a waiter whose poster is gone gives up with 1062.
  h.reset2Proc(QSX_AT_PROC_EVENT);
  h.post2proc(QSX_AT_PROC_EVENT);
  h.wait2Proc(QSX_AT_PROC_EVENT);
  qsxSemTimeouts().handOverMs = 60000;
  h.reset2Proc(QSX_AT_PROC_EVENT);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(errorIdOf([&] { h.wait2Proc(QSX_AT_PROC_EVENT, [](void *) { return false; }, nullptr, 50); }), 1062u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  qsxSemTimeouts() = QSXSemTimeouts();
  h.close();
}

TEST(InUseCounter, CountsAndDatabaseWaits) {
  QSXAtOSSemElement element;
  QSXAtElementSemHandler h(element);
  EXPECT_EQ(exceptionOf([&] { h.decrease(QSX_DB_U1); }).errorId(), 1056u);
  EXPECT_EQ(insertOf([&] { h.decrease(QSX_DB_U1); }), "-1");
  EXPECT_EQ(element.counters[QSX_DB_U1].get_count(), 0);
  h.increase(QSX_DB_P2);
  h.increase(QSX_DB_P2);
  h.decrease(QSX_DB_P2);
  EXPECT_EQ(element.counters[QSX_DB_P2].get_count(), 1);
  h.waitForDB(QSX_DB_P1);  // zero: at once
  QSXSemTimeouts &t = qsxSemTimeouts();
  t.dbPauseSeconds = 0;
  t.dbWaitSeconds = 0;
  EXPECT_EQ(errorIdOf([&] { h.waitForDB(QSX_DB_P2); }), 1061u);
  t = QSXSemTimeouts();
  QSXInUseCounter c;
  EXPECT_EQ(c.decrement(), -1);
  EXPECT_EQ(c.waitForZero(-1), 0u);
  c.increment();
  EXPECT_EQ(c.waitForZero(-1), 258u);
  EXPECT_EQ(c.waitForZero(0, 0), 258u);
}

TEST(FunctionStatus, ChangeFlagsAndStates) {
  QSXAtCtr rec;
  rec.reset();
  QSXFunctionStatus s(&rec);
  EXPECT_TRUE(s.isEnabled());
  s.disable();
  EXPECT_FALSE(s.isEnabled());
  s.enable();
  EXPECT_TRUE(s.isEnabled());
  EXPECT_EQ(s.get_flags(), 1u);
  s.resetError();  // not in error: the flag is set all the same
  EXPECT_EQ(s.get_flags(), 3u);
  EXPECT_FALSE(s.isInError());
  EXPECT_FALSE(s.isInProcess());
  s.clearFlags();
  EXPECT_EQ(s.get_flags(), 0u);
}

TEST(IndexInfo, DefaultsPathsAndProperties) {
  QSXIndexInfo i;
  EXPECT_EQ(i.get_indexType(), 1);
  EXPECT_EQ(i.get_indexFlags(), 0);
  EXPECT_EQ(i.get_ccsid(), 100);
  EXPECT_FALSE(i.hasPaths());
  i.set_dataPath(QSXLocation("/d/"));
  EXPECT_FALSE(i.hasPaths());
  i.set_workPath(QSXLocation("/w/"));
  EXPECT_TRUE(i.hasPaths());
  QSXAtIndexInfo info;
  QSXIndexProperties p(&info);
  p.set_libraryServices(QSXLibraryService("CLI", 3), QSXLibraryService("SRV", 3));
  QSXLibraryService c, s;
  p.get_libraryServices(c, s);
  EXPECT_EQ(std::string(c.get_value(), c.get_length()), "CLI");
  EXPECT_EQ(std::string(s.get_value(), s.get_length()), "SRV");
  QSXIndexType t = static_cast<QSXIndexType>(5);
  p.changeIndexType(static_cast<QSXIndexType>(3));
  EXPECT_EQ(p.get_pendingIndexType(t), 1);
  EXPECT_EQ(t, 5);
}

namespace {
struct CountingLock : QSXLockable {
  int held = 0;
  bool fail = false;
  void lock() override {
    if (fail) throw QSXException(1061);
    ++held;
  }
  void unlock() override { --held; }
  int get_lockCount() const override { return held; }
};
} // namespace

TEST(LockGuard, GivesBackExactlyWhatItTook) {
  CountingLock l;
  {
    QSXLockGuard g(l, 1);
    g.lock();
    EXPECT_EQ(l.held, 2);
  }
  EXPECT_EQ(l.held, 0);
  {
    QSXLockGuard g(l, 1);
    g.unlock();  // a temporary release: nothing left to give back
  }
  EXPECT_EQ(l.held, 0);
  l.fail = true;
  {
    QSXLockGuard g(l, 0);  // mode 0: the failure is dropped
    EXPECT_EQ(g.get_lockCount(), 0);
  }
  EXPECT_EQ(l.held, 0);
  EXPECT_EQ(errorIdOf([&] { QSXLockGuard g(l, 1); }), 1061u);
}
