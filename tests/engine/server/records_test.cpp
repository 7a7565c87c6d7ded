// Settings, master-table records and "kovmastr.dat", the counted link and the named semaphore
// sets of an element and of the master base.
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "engine/server/mtentry.h"
#include "engine/server/refcountlink.h"
#include "engine/server/semhandler.h"
#include "engine/server/settings.h"
#include "tests/engine/server/serverfixture.h"
#include "tests/support/qsxtest.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

using SettingsTest = InstanceTest;
using MasterFileTest = InstanceTest;
using SemSetTest = InstanceTest;

} // namespace

TEST_F(SettingsTest, DefaultsClampsAndBounds) {
  struct Case {
    const char *name;
    std::string daemon;
    unsigned long mt, index, fore, back, segCount;
  } cases[] = {
      {"no daemon section", "", 30, 1000, 30, 30, 3},
      {"zero raised to one", "[Daemon]\nMaxMtEntries=0\nMaxIndexEntries=0\nMaxForegroundProcesses=0\n", 1, 1, 1, 30, 3},
      {"one raised to two", "[Daemon]\nMaxMtEntries=1\nMaxIndexEntries=1\nMaxForegroundProcesses=1\nMaxBackgroundProcesses=0\n", 2, 2, 2, 0, 3},
      {"huge values bounded", "[Daemon]\nMaxMtEntries=4294967295\nMaxIndexEntries=99999999999\nMaxForegroundProcesses=70000\nMaxBackgroundProcesses=70000\n",
       QSX_SETTINGS_MAX_MT_ENTRIES, QSX_SETTINGS_MAX_INDEX_ENTRIES, QSX_SETTINGS_MAX_PROCESSES, QSX_SETTINGS_MAX_PROCESSES, 3},
      {"segment count 21", "[Buffer]\nBufferSegmentCount=21\n", 30, 1000, 30, 30, 3},
      {"segment count 20", "[Buffer]\nBufferSegmentCount=20\n", 30, 1000, 30, 30, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeInstanceIni(dir(), c.daemon));
    auto s = settings();
    EXPECT_EQ(s->MaxMtEntries, c.mt);
    EXPECT_EQ(s->MaxIndexEntries, c.index);
    EXPECT_EQ(s->MaxForegroundProcesses, c.fore);
    EXPECT_EQ(s->MaxBackgroundProcesses, c.back);
    EXPECT_EQ(s->BufferSegmentCount, c.segCount);
    EXPECT_EQ(s->BufferSegmentSize, 32000u);
    EXPECT_EQ(s->DefaultLanguage, 6011);
  }
  auto s = settings();
  EXPECT_STREQ(s->dataPath.get_value(), dir().c_str());
  EXPECT_EQ(std::string(s->workPath.get_value()), dir() + "work/");
  std::string key = dir() + "kovmastr.dat";
  for (char &ch : key)
    if (ch == '/') ch = 'j';
  const QSXSharedKey *keys[] = {&s->mtTableKey, &s->fileIndexKey, &s->atTableKey, &s->pidTableKey,
                                &s->masterMutexKey};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::string(keys[i]->get_key()), key);
    EXPECT_EQ(keys[i]->get_ID(), "ABCDE"[i]);
  }
}

TEST_F(SettingsTest, ClientKeysMissingPathsAndMissingFile) {
  ASSERT_TRUE(writeFileBytes(dir() + "client.ini",
                             "[Instance]\nKOVDATASRV=/ignored/\nKOVCONFIGCL=/cl/\nKOVWORKCL=/w/\n"
                             "KOVNLPSCL=/l/\n"));
  QSXSettings client(QSXLocation(dir().c_str()), "client.ini", 0);
  client.init();
  EXPECT_STREQ(client.dataPath.get_value(), "/cl/");

  ASSERT_TRUE(writeFileBytes(dir() + "nowork.ini", "[Instance]\nKOVNLPSSRV=/l/\n"));
  QSXSettings noWork(QSXLocation(dir().c_str()), "nowork.ini", 1);
  EXPECT_EQ(errorIdOf([&] { noWork.init(); }), 1116u);
  QSXSettings missing(QSXLocation(dir().c_str()), "absent.ini", 1);
  EXPECT_EQ(errorIdOf([&] { missing.init(); }), 1000u);
}

TEST_F(MasterFileTest, NewFileGoldenBytesRecordsAndHeaderChecks) {
  QSXLocation loc(dir().c_str());
  QSXMtFile f(loc, "kovmastr.dat");
  f.create();
  EXPECT_EQ(hexOf(readFileBytes(dir() + "kovmastr.dat")),
            "01 00 00 00 4B 4F 56 4D 53 54 45 52 02 00 C8 00 00 00 00 00 00 00 00 00");

  QSXShMtEntry e;
  e.set_indexID(idOf("IDXA"));
  e.set_dataPath(QSXLocation("/data/a/"));
  e.set_workPath(QSXLocation("/work/a/"));
  e.set_indexStatus(QSXSUSPENDED);
  e.addUser();
  e.addUser();
  f.openAppend();
  ASSERT_EQ(f.writeEntry(e), 1);
  e.set_indexID(idOf("IDXB"));
  ASSERT_EQ(f.writeEntry(e), 1);
  f.close();
  EXPECT_EQ(readFileBytes(dir() + "kovmastr.dat").size(), 24u + 2 * (4 + 1321));

  f.openRO();
  QSXShMtHeaderEntry h;
  f.readHeader(h);
  h.check();
  QSXShMtEntry r;
  r.set_adminReload(0);
  ASSERT_EQ(f.readEntry(r), 1);
  EXPECT_EQ(r.get_accessCounter(), 0);
  EXPECT_EQ(r.get_adminReload(), 0);  // reading leaves the reload flag as it was
  EXPECT_EQ(r.get_indexStatus(), QSXSUSPENDED);
  EXPECT_TRUE(r == e || r.get_indexID() == idOf("IDXA"));
  f.close();

  // Compression drops the removed first record and keeps the other.
  f.openRW();
  f.removeAt(24);
  f.close();
  f.compress();
  f.openRO();
  f.skipHeader();
  ASSERT_EQ(f.readEntry(r), 1);
  EXPECT_TRUE(r.get_indexID() == idOf("IDXB"));
  EXPECT_EQ(f.readEntry(r), 0);
  f.close();

  struct Bad {
    const char *name;
    std::string header;
  } bad[] = {
      {"eye-catcher", std::string("KOVMSTEX\x02\x00\xc8\x00", 12) + std::string(8, '\0')},
      {"release 201", std::string("KOVMSTER\x02\x00\xc9\x00", 12) + std::string(8, '\0')},
      {"version 3", std::string("KOVMSTER\x03\x00\xc8\x00", 12) + std::string(8, '\0')},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    ASSERT_TRUE(writeFileBytes(dir() + "bad.dat", std::string("\x01\0\0\0", 4) + b.header));
    QSXMtFile bf(loc, "bad.dat");
    bf.openRO();
    QSXShMtHeaderEntry bh;
    bf.readHeader(bh);
    EXPECT_EQ(errorIdOf([&] { bh.check(); }), 1004u);
    bf.close();
  }
}

TEST(MasterEntry, UsersStatusDumpAndDamagedStatus) {
  QSXShMtEntry e;
  EXPECT_EQ(e.get_reserved(), 100);
  EXPECT_EQ(e.get_adminReload(), 1);
  e.addUser();
  e.addUser();
  e.removeUser();
  EXPECT_TRUE(e.get_lastAccessTime().isReseted());
  e.removeUser();
  EXPECT_FALSE(e.get_lastAccessTime().isReseted());
  EXPECT_EQ(e.get_accessCounter(), 0);
  e.set_accessCounter(0xffff);
  EXPECT_EQ(errorIdOf([&] { e.addUser(); }), 1049u);
  e.set_indexStatus(QSXSTOPPING);
  std::ostringstream os;
  os << e;
  EXPECT_NE(os.str().find(" index status        : ERROR Unknown index status\n"), std::string::npos);
}

namespace {
struct Target : QSXRefCountTarget {
  explicit Target(int *deleted) : deleted_(deleted) {}
  virtual ~Target() { ++*deleted_; }
  int *deleted_;
};
} // namespace

TEST(RefCountLink, CountsAndDeletesWithTheLastLink) {
  int deleted = 0;
  {
    QSXRefCountLink<Target> empty(nullptr), copy(empty);
    copy = empty;
  }
  Target *a = new Target(&deleted);
  Target *b = new Target(&deleted);
  {
    QSXRefCountLink<Target> l1(a);
    {
      QSXRefCountLink<Target> l2(l1);
      EXPECT_EQ(a->get_refCount(), 2);
    }
    EXPECT_EQ(a->get_refCount(), 1);
    l1 = l1;  // self-assignment keeps the only target alive
    EXPECT_EQ(a->get_refCount(), 1);
    QSXRefCountLink<Target> lb(b);
    l1 = lb;  // a loses its last link
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(b->get_refCount(), 2);
  }
  EXPECT_EQ(deleted, 2);
}

TEST_F(SemSetTest, ElementSetCreateOpenCloseAndAFailedCreateLeavesNothingOpen) {
  std::string k = dir() + "1";
  QSXSharedKey key(k.c_str());
  QSXAtOSSemElement mine;
  QSXAtElementSemHandler h(mine);
  h.create(key);
  EXPECT_TRUE(h.isOpen());
  std::string name = std::string("SEM32") + key.get_key();
  for (char letter : std::string("ABCDEFGHIJ"))
    EXPECT_TRUE(fileExists(qsxSystemObjectPath(name + letter))) << letter;
  QSXAtOSSemElement other;
  QSXAtElementSemHandler o(other);
  o.open(key);
  o.close();
  EXPECT_FALSE(o.isOpen());
  h.close();

  // A missing set cannot be opened.
  EXPECT_EQ(errorIdOf([&] { o.open(key); }), 1068u);
  o.close();

  // An event under the name of mutex E makes the creation fail: nothing of the set stays open.
  QSXOSEventSem blocker;
  ASSERT_EQ(blocker.create(QSXSharedKey(k.c_str(), 'E')), 0);
  size_t before = qsxNamedOpenObjectCount();
  EXPECT_EQ(errorIdOf([&] { h.create(key); }), 1050u);
  EXPECT_EQ(qsxNamedOpenObjectCount(), before);
  EXPECT_FALSE(h.isOpen());
  ASSERT_EQ(blocker.close(), 0);
}

// An element opened again while this process still holds its objects gets the same objects;
// once they are gone and made anew (a restarted instance), the next open finds the new ones.
TEST_F(SemSetTest, ElementOpenedAgainFindsTheObjectsItsNameNamesNow) {
  std::string k = dir() + "4";
  QSXSharedKey key(k.c_str());
  QSXAtOSSemElement creator, user;
  QSXAtElementSemHandler c(creator), u(user);
  c.create(key);
  u.open(key);
  u.close();
  c.post2proc(QSX_AT_PROC_EVENT);
  u.open(key);
  EXPECT_EQ(user.event.wait(0), 0);  // the creator's event
  u.close();
  c.close();
  EXPECT_FALSE(fileExists(qsxSystemObjectPath(std::string("SEM32") + key.get_key() + "J")));
  c.create(key);
  c.post2proc(QSX_AT_PROC_EVENT);
  u.open(key);
  EXPECT_EQ(user.event.wait(0), 0);  // the new event, posted by the new creator
  u.close();
  c.close();
  EXPECT_FALSE(fileExists(qsxSystemObjectPath(std::string("SEM32") + key.get_key() + "A")));
}

TEST_F(SemSetTest, KeptElementsStayOpenUntilReleasedAndAFailedOpenKeepsNothing) {
  std::string k = dir() + "2";
  QSXSharedKey key(k.c_str());
  const std::string name = std::string("SEM32") + key.get_key();
  QSXAtOSSemElement creator;
  QSXAtElementSemHandler c(creator);
  c.create(key);
  qsxKeepElementSemaphores(true);
  QSXAtOSSemElement first;
  QSXAtElementSemHandler f(first);
  QSXAtOSSemElement second;
  QSXAtElementSemHandler g(second);
  f.open(key);
  g.open(key);  // a second open of the same element keeps no second set
  EXPECT_EQ(qsxKeptElementSemaphores(), 1u);
  g.close();
  f.close();
  c.close();
  // Nobody but the kept handles holds the objects now: they live on, and an open finds them
  // with the state they had (a mutex taken through one handle is held for another process).
  for (char letter : std::string("ABCDEFGHIJ"))
    EXPECT_TRUE(fileExists(qsxSystemObjectPath(name + letter))) << letter;
  f.open(key);
  f.lock(QSX_AT_FUNCTION);
  EXPECT_EQ(f.isRunning(QSX_AT_FUNCTION), 1u);
  f.unlock(QSX_AT_FUNCTION);
  f.close();
  // A forked child has none of its parent's kept handles: it opens the element with its own.
  {
    pid_t child = fork();
    if (child == 0) {
      int rc = 1;
      try {
        QSXAtOSSemElement mine;
        QSXAtElementSemHandler h(mine);
        h.open(key);
        h.lock(QSX_AT_FUNCTION);
        h.unlock(QSX_AT_FUNCTION);
        h.close();
        rc = 0;
      } catch (...) {
      }
      _exit(rc);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child used its parent's kept handles";
  }
  // A missing element is not kept.
  QSXAtOSSemElement none;
  QSXAtElementSemHandler n(none);
  std::string missing = dir() + "3";
  EXPECT_EQ(errorIdOf([&] { n.open(QSXSharedKey(missing.c_str())); }), 1068u);
  n.close();
  EXPECT_EQ(qsxKeptElementSemaphores(), 1u);
  // Released while a handler still uses the kept handles: they serve it until it closes; then
  // the last holder is gone and so are the objects.
  g.open(key);
  qsxReleaseElementSemaphores();
  EXPECT_EQ(qsxKeptElementSemaphores(), 1u);
  g.lock(QSX_AT_FUNCTION);
  EXPECT_EQ(g.isRunning(QSX_AT_FUNCTION), 1u);
  g.unlock(QSX_AT_FUNCTION);
  for (char letter : std::string("ABCDEFGHIJ"))
    EXPECT_TRUE(fileExists(qsxSystemObjectPath(name + letter))) << letter;
  g.close();
  qsxKeepElementSemaphores(false);
  EXPECT_EQ(qsxKeptElementSemaphores(), 0u);
  for (char letter : std::string("ABCDEFGHIJ"))
    EXPECT_FALSE(fileExists(qsxSystemObjectPath(name + letter))) << letter;
  // Keeping off: an open and close leaves nothing behind.
  c.create(key);
  f.open(key);
  f.close();
  EXPECT_EQ(qsxKeptElementSemaphores(), 0u);
  c.close();
  EXPECT_FALSE(fileExists(qsxSystemObjectPath(name + "A")));
}

TEST_F(SemSetTest, BaseSetCreateOpenAndFailure) {
  std::string k = dir() + "base";
  QSXSharedKey key(k.c_str());
  QSXBaseSemSet set;
  QSXBaseSemHandler h;
  h.set_semSet(&set);
  h.create(key);
  QSXBaseSemSet set2;
  QSXBaseSemHandler h2;
  h2.set_semSet(&set2);
  h2.open(key);
  h.reset(QSX_BASE_ANSWER);
  h.reset(QSX_BASE_ANSWER);  // resetting a reset event is no failure
  h2.post(QSX_BASE_ANSWER);
  h.wait(QSX_BASE_ANSWER);
  h2.lock(QSX_BASE_PROCESS);
  h2.unlock(QSX_BASE_PROCESS);
  h2.close();
  h.close();
  EXPECT_EQ(errorIdOf([&] { h2.open(key); }), 1068u);
  h2.close();

  QSXOSEventSem blocker;
  ASSERT_EQ(blocker.create(QSXSharedKey(k.c_str(), 'C')), 0);  // an event where the mutex goes
  size_t before = qsxNamedOpenObjectCount();
  EXPECT_EQ(errorIdOf([&] { h.create(key); }), 1050u);
  EXPECT_EQ(qsxNamedOpenObjectCount(), before);
  ASSERT_EQ(blocker.close(), 0);
}
