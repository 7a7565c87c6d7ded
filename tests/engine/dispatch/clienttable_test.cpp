// Shared client table and communication semaphores: segment layout, creation and opening,
// entries, server semaphores and entry mutexes across processes.
#include <dirent.h>
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "engine/dispatch/clienttable.h"
#include "engine/dispatch/comsem.h"
#include "services/error/exception.h"
#include "services/shm/namedobject.h"
#include "tests/support/testutil.h"

namespace {

// The id and text of the QSXException that `f` throws (id 0 when it throws nothing).
std::pair<unsigned long, std::string> errorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const QSXException &e) {
    return {e.errorId(), e.text(0) ? e.text(0) : ""};
  }
  return {0, ""};
}

QSXCfgEntry record(int maxTasks) {
  QSXCfgEntry r;
  r.set_commType(QSX_COMM_TCPIP);
  r.set_maxTasks(maxTasks);
  r.set_availTasks(2);
  r.set_loopTimeOut(77);
  return r;
}

// A fresh instance directory; afterwards no named object of it may remain.
class ClientTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (char c : dir_.path()) token_ += c == '/' ? 'j' : c;
    openAtStart_ = qsxNamedOpenObjectCount();
  }
  void TearDown() override {
    EXPECT_EQ(qsxNamedOpenObjectCount(), openAtStart_) << "objects left open in this process";
    std::string found;
    if (DIR *d = opendir("/dev/shm")) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name).find(token_) != std::string::npos) found += e->d_name;
      closedir(d);
    }
    EXPECT_EQ(found, "") << "objects left in /dev/shm";
  }
  QSXLocation location() const { return QSXLocation(dir_.path().c_str()); }
  QSXSharedKey key() const { return QSXShGlobalEntryList::tableKey(location()); }
  QSXSharedKey comsrv(char id) const { return QSXSharedKey((dir_.path() + "COMSRV").c_str(), id); }

  KovTempDir dir_{"kovcom"};
  std::string token_;
  size_t openAtStart_ = 0;
};

// Runs `child` in a forked process that reports one byte on a pipe when ready and ends when the
// parent writes one byte back. Returns the child's pid (the parent reaps it with finish()).
struct Child {
  pid_t pid = -1;
  int toChild = -1, fromChild = -1;
  // `body` returns the byte to report; the child then waits for the go and `_exit`s.
  explicit Child(const std::function<char()> &body) {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(a[1]);
      close(b[0]);
      char c = body();
      (void)!write(b[1], &c, 1);
      (void)!read(a[0], &c, 1);
      _exit(0);
    }
    close(a[0]);
    close(b[1]);
    toChild = a[1];
    fromChild = b[0];
  }
  char ready() {
    char c = 0;
    return read(fromChild, &c, 1) == 1 ? c : 0;
  }
  void finish() {
    char c = 'x';
    (void)!write(toChild, &c, 1);
    int st = 0;
    waitpid(pid, &st, 0);
    close(toChild);
    close(fromChild);
  }
};

TEST_F(ClientTableTest, CreationLaysOutSegmentHeaderAndEntries) {
  QSXCfgEntry rec = record(3);
  QSXShGlobalEntryList list(key(), location(), 3);
  list.init(QSX_PROXY_SERVER, &rec);
  const unsigned char *seg = static_cast<const unsigned char *>(list.get_header()) - 28;
  EXPECT_EQ(load_u32le(seg + 0), 856u);              // 12 + 16 + 648 + 3 x 60
  EXPECT_EQ(load_u32le(seg + 12), 3u);               // capacity
  EXPECT_EQ(load_u32le(seg + 20), 3u);               // slots in use
  EXPECT_EQ(load_u32le(seg + 24), 648u);             // header size
  const unsigned char *h = seg + 28;
  EXPECT_EQ(0, std::memcmp(h + 4, rec.get_block(), QSXCfgEntry::recordSize));
  EXPECT_EQ(h[31], 2);                               // commType
  EXPECT_EQ(load_u32le(h + 304), 3u);                // maxTasks
  EXPECT_EQ(load_u32le(h + 312), 77u);               // loopTimeOut
  EXPECT_EQ(load_u32le(h + 592), 0u);                // aftCount
  EXPECT_EQ(h[600], 1);                              // server status
  EXPECT_EQ(load_u32le(h + 604), 0u);                // killByte
  EXPECT_EQ(list.get_commType(), QSX_COMM_TCPIP);
  EXPECT_EQ(list.get_maxTasks(), 3);
  EXPECT_EQ(list.get_tasks(), 2);
  EXPECT_EQ(list.get_loopTimeOut(), 77);
  int n = 0;
  QSXShGlobalEntryList::Cursor c(list);
  for (bool more = list.setToFirst(c); more; more = list.setToNext(c), ++n) {
    EXPECT_EQ(c.get_position(), uint32_t(n));
    EXPECT_EQ(list.elementAt(c).get_status(), QSX_COMM_FREE);
    EXPECT_EQ(list.elementAt(c).get_taskID(), 0);
    const unsigned char *slot = seg + 676 + 60 * n;
    EXPECT_EQ(load_u32le(slot + 48), 0u);            // buffer
    EXPECT_EQ(load_u32le(slot + 56), 0u);            // in use
  }
  EXPECT_EQ(n, 3);

  // Header fields written by one process land at their offsets.
  list.set_killByte(1);
  list.set_idMainProcess(4242);
  list.update_aftCount(2);
  list.update_aftCount(-3);
  int handle = 99;
  list.set_serverHandle(&handle);
  list.set_serverStatus(QSX_SRV_RUNNING);
  EXPECT_EQ(load_u32le(h + 604), 1u);
  EXPECT_EQ(load_u32le(h + 596), 4242u);
  EXPECT_EQ(int32_t(load_u32le(h + 592)), -1);
  EXPECT_EQ(load_u32le(h + 608), 99u);
  EXPECT_EQ(h[600], 3);
  list.handleSemaphore(0, 4);
}

TEST_F(ClientTableTest, OpenTakesCapacityFromSegmentAndOtherModesDoNothing) {
  QSXCfgEntry rec = record(3);
  QSXShGlobalEntryList creator(key(), location(), 3);
  creator.init(QSX_PROXY_SERVER, &rec);
  {
    QSXShGlobalEntryList opener(key(), location(), 20);
    opener.init(QSX_PROXY_CLIENT, nullptr);
    EXPECT_EQ(opener.maxNumberOfElements(), 3u);
    EXPECT_EQ(opener.numberOfElements(), 3u);
    creator.set_killByte(1);
    EXPECT_EQ(opener.get_killByte(), 1);
    opener.handleSemaphore(1, 4);
  }
  size_t before = qsxNamedOpenObjectCount();
  QSXShGlobalEntryList idle(key(), location(), 3);
  idle.init(static_cast<QSXProxySrvAccessMode>(2), &rec);
  EXPECT_FALSE(idle.isAttached());
  EXPECT_EQ(idle.get_header(), nullptr);
  EXPECT_EQ(qsxNamedOpenObjectCount(), before);
  creator.handleSemaphore(1, 4);
}

TEST_F(ClientTableTest, CreationFailures) {
  QSXCfgEntry rec = record(3);
  QSXShGlobalEntryList empty(key(), location(), 0);
  EXPECT_EQ(errorOf([&] { empty.init(QSX_PROXY_SERVER, &rec); }).first, 1102u);
  QSXShGlobalEntryList missing(key(), location(), 20);
  EXPECT_EQ(errorOf([&] { missing.init(QSX_PROXY_CLIENT, nullptr); }).first, 1100u);
  {
    // A segment under the key whose header is not the client table's is refused.
    QSXShSeq<QSXShClientEntry, int> foreign(key(), 3);
    foreign.set_headerSize(8);
    foreign.init(QSX_PROXY_SERVER);
    QSXShGlobalEntryList opener(key(), location(), 20);
    EXPECT_EQ(errorOf([&] { opener.init(QSX_PROXY_CLIENT, nullptr); }).first, 1100u);
    EXPECT_FALSE(opener.isAttached());
  }
  // A table smaller than maxTasks takes what fits, without error.
  QSXShGlobalEntryList small(key(), location(), 2);
  small.init(QSX_PROXY_SERVER, &rec);
  EXPECT_EQ(small.numberOfElements(), 2u);
  small.handleSemaphore(1, 4);
}

TEST(ClientEntry, InitAssignmentAndEquality) {
  QSXShClientEntry a;
  a.set_srvHandle(7);
  a.set_handle(3);
  a.set_status(QSX_COMM_SERVING);
  a.set_retireMark(7);
  a.set_taskID(55);
  a.set_bufferSize(100);
  a.set_timestamp();
  QSXShClientEntry b;
  b.set_srvHandle(9);
  b.set_bufferSize(12);
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_EQ(b.get_srvHandle(), 9);   // the target keeps its own
  EXPECT_EQ(b.get_bufferSize(), 12);
  EXPECT_EQ(b.get_taskID(), 55);
  EXPECT_EQ(b.get_status(), QSX_COMM_SERVING);
  EXPECT_TRUE(a == b);  // srvHandle and buffer fields take no part
  b.set_taskID(56);
  EXPECT_FALSE(a == b);

  a.init();
  EXPECT_EQ(a.get_srvHandle(), 7);
  EXPECT_EQ(a.get_handle(), 0);
  EXPECT_EQ(a.get_status(), QSX_COMM_FREE);
  EXPECT_EQ(a.get_retireMark(), 0);
  EXPECT_EQ(a.get_taskID(), 0);
  EXPECT_EQ(a.get_bufferSize(), 0);
  EXPECT_TRUE(a.get_timestamp().isReseted());
  EXPECT_EQ(a.get_age(), 0);
}

TEST_F(ClientTableTest, HandleSemaphoreSelectsAndClosesServerSemaphores) {
  QSXCfgEntry rec = record(1);
  QSXShGlobalEntryList list(key(), location(), 1);
  list.init(QSX_PROXY_SERVER, &rec);
  QSXComSrvSemSet &s = list.get_semaphores().get_set();
  EXPECT_EQ(list.handleSemaphore(1, 5), 0);
  EXPECT_EQ(s.mutexB.get_requestCount(), 1);
  EXPECT_EQ(s.mutexA.get_requestCount(), 0);
  EXPECT_EQ(list.handleSemaphore(2, 5), 0);
  EXPECT_EQ(list.handleSemaphore(1, 6), 0);
  EXPECT_EQ(s.mutexB.get_requestCount(), 0);
  EXPECT_EQ(list.handleSemaphore(3, 5), 0);
  EXPECT_EQ(s.mutexA.get_requestCount(), 1);
  EXPECT_EQ(list.handleSemaphore(3, 6), 0);
  EXPECT_EQ(s.mutexA.get_requestCount(), 0);
  // lock(2) and unlock(2) do nothing.
  list.get_semaphores().lock(static_cast<QSX_COM_SRV_MUTEX>(2));
  list.get_semaphores().unlock(static_cast<QSX_COM_SRV_MUTEX>(2));
  // A posted event C is consumed by the next wait.
  list.get_semaphores().reset();
  list.get_semaphores().post();
  EXPECT_EQ(list.get_semaphores().wait(), 0);
  EXPECT_EQ(list.handleSemaphore(1, 4), 0);
  EXPECT_EQ(s.mutexA.get_ID(), 0u);
  EXPECT_EQ(s.mutexB.get_ID(), 0u);
  EXPECT_EQ(s.eventC.get_ID(), 0u);
}

TEST_F(ClientTableTest, ServerSetFailuresCloseAndReportTheFailingCode) {
  QSXComSrvSemSet set;
  QSXComSrvSemHandler h(set);
  size_t before = qsxNamedOpenObjectCount();
  // Event C cannot be created: A and B are closed again, 1050 carries C's code.
  const CoSysCalls saved = coSysCalls();
  coSysCalls().shm_open = [](const char *n, int f, unsigned m) {
    std::string name(n);
    if (name.size() > 7 && name.compare(name.size() - 7, 7, "COMSRVC") == 0)
      return errno = EACCES, -1;
    return coRealSysCalls().shm_open(n, f, m);
  };
  auto err = errorOf([&] { h.create(comsrv('A')); });
  coSysCalls() = saved;
  EXPECT_EQ(err.first, 1050u);
  EXPECT_NE(err.second.find(std::to_string(EACCES)), std::string::npos) << err.second;
  EXPECT_EQ(qsxNamedOpenObjectCount(), before);
  EXPECT_EQ(set.mutexA.get_ID(), 0u);
  EXPECT_EQ(set.mutexB.get_ID(), 0u);

  // Opening a set nobody created: 1068.
  EXPECT_EQ(errorOf([&] { h.open(comsrv('A')); }).first, 1068u);

  // close with A failing (closed behind the handler's back) throws 1060 with A's code; the
  // others are closed all the same.
  h.create(comsrv('A'));
  ASSERT_EQ(set.mutexA.close(), 0);
  err = errorOf([&] { h.close(); });
  EXPECT_EQ(err.first, 1060u);
  EXPECT_NE(err.second.find(std::to_string(EBADF)), std::string::npos) << err.second;
  EXPECT_EQ(qsxNamedOpenObjectCount(), before);

  // All three fail to close (A, B, C in turn: ENOMEM, EBUSY, EACCES): C's code wins, and all
  // three are closed all the same.
  h.create(comsrv('A'));
  static int failures;
  failures = 0;
  coSysCalls().munmap = [](void *a, size_t n) {
    static const int codes[] = {ENOMEM, EBUSY, EACCES};
    int rc = coRealSysCalls().munmap(a, n);
    if (rc != 0 || failures >= 3) return rc;
    errno = codes[failures++];
    return -1;
  };
  err = errorOf([&] { h.close(); });
  coSysCalls() = saved;
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(err.first, 1060u);
  EXPECT_NE(err.second.find(std::to_string(EACCES)), std::string::npos) << err.second;
  EXPECT_EQ(err.second.find(std::to_string(ENOMEM)), std::string::npos) << err.second;
  EXPECT_EQ(err.second.find(std::to_string(EBUSY)), std::string::npos) << err.second;
  EXPECT_EQ(qsxNamedOpenObjectCount(), before);
}

TEST_F(ClientTableTest, ReceiveBufferStaysInItsProcess) {
  QSXCfgEntry rec = record(3);
  QSXShGlobalEntryList list(key(), location(), 3);
  list.init(QSX_PROXY_SERVER, &rec);
  QSXShGlobalEntryList::Cursor c(list);
  ASSERT_TRUE(list.setToFirst(c));
  QSXShClientEntry &e = list.elementAt(c);
  const unsigned char *slot = reinterpret_cast<const unsigned char *>(&e);
  void *p = std::malloc(64);
  e.set_buffer(p);
  e.set_bufferSize(64);
  EXPECT_EQ(load_u32le(slot + 48), 0u);  // no address in shared memory
  EXPECT_EQ(load_u32le(slot + 52), 64u);
  EXPECT_EQ(e.get_buffer(), p);
  QSXShClientEntry copy(e);
  EXPECT_EQ(copy.get_buffer(), nullptr);  // one owner: the copy cannot free it
  copy.freeBuffer();
  EXPECT_EQ(e.get_buffer(), p);

  e.freeBuffer();  // released to the C heap (the sanitizer build catches a leak or a double free)
  EXPECT_EQ(e.get_buffer(), nullptr);
  EXPECT_EQ(e.get_bufferSize(), 0);
  e.set_bufferSize(5);
  e.freeBuffer();  // no buffer: nothing happens
  EXPECT_EQ(e.get_bufferSize(), 5);

  // init forgets a buffer without freeing it (its owner still has it).
  void *q = std::malloc(16);
  e.set_buffer(q);
  e.init();
  EXPECT_EQ(e.get_buffer(), nullptr);
  std::free(q);
  list.handleSemaphore(1, 4);
}

TEST(ComEntrySem, GenerateKeyAppendsSlotNumber) {
  struct Case {
    int i;
    const char *expected;
  } cases[] = {{12, "jinstjSEM_CL_EMTRY12"}, {0, "jinstjSEM_CL_EMTRY0"}};
  for (const Case &c : cases) {
    QSXSharedKey k("/inst/");
    QSXComEntrySem::generate_key(k, c.i);
    EXPECT_STREQ(k.get_key(), c.expected);
  }
}

TEST_F(ClientTableTest, EntryHandlerStopsAtTheTablesLastEntry) {
  QSXCfgEntry rec = record(3);
  QSXShGlobalEntryList list(key(), location(), 3);
  list.init(QSX_PROXY_SERVER, &rec);
  QSXComEntrySemHandler handler(QSXSharedKey(dir_.path().c_str()), list, 5);
  handler.init();
  EXPECT_EQ(handler.numberOfElements(), 3);
  QSXComEntrySemHandler::Cursor c;
  QSXShGlobalEntryList::Cursor lc(list);
  ASSERT_TRUE(list.setToFirst(lc));
  int n = 0;
  for (bool more = handler.setToFirst(c); more; more = handler.setToNext(c), ++n) {
    std::string expected = token_ + "SEM_CL_EMTRY" + std::to_string(n);
    EXPECT_EQ(handler.elementAt(c).get_key(), expected);
    EXPECT_EQ(&handler.elementAt(c).get_entry(), &list.elementAt(lc));
    list.setToNext(lc);
  }
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(handler.setToNext(c));
  EXPECT_EQ(c.get_position(), 2);
  list.handleSemaphore(1, 4);
}

TEST_F(ClientTableTest, EntryMutexTellsLiveWorkersFromDeadOnes) {
  QSXCfgEntry rec = record(2);
  QSXShGlobalEntryList list(key(), location(), 2);
  list.init(QSX_PROXY_SERVER, &rec);
  QSXComEntrySemHandler handler(QSXSharedKey(dir_.path().c_str()), list, 2);
  handler.init();
  QSXComEntrySemHandler::Cursor c;
  ASSERT_TRUE(handler.setToFirst(c));
  QSXComEntrySem &sem = handler.elementAt(c);
  sem.create();
  EXPECT_EQ(sem.isRunning(), 0);  // created and never locked

  const QSXSharedKey workerKey = sem;
  QSXShClientEntry dummy;
  auto worker = [&]() -> char {
    QSXComEntrySem mine(workerKey, dummy);
    mine.init();
    try {
      mine.open();
      mine.lock();
    } catch (const QSXException &) {
      return 'E';
    }
    return 'L';
  };
  {
    Child child(worker);
    ASSERT_EQ(child.ready(), 'L');
    EXPECT_EQ(sem.isRunning(), 1);
    // The mutex is held elsewhere: lock is no success.
    auto err = errorOf([&] { sem.lock(); });
    EXPECT_EQ(err.first, 1052u);
    EXPECT_NE(err.second.find("258"), std::string::npos) << err.second;
    child.finish();  // ends holding the mutex
  }
  EXPECT_EQ(sem.isRunning(), 0);
  // The abandoned mutex goes to the next locker.
  sem.lock();
  EXPECT_EQ(sem.isRunning(), 1);
  sem.unlock();
  EXPECT_EQ(errorOf([&] { sem.unlock(); }).first, 1052u);
  sem.smartClose();
  EXPECT_EQ(sem.get_handle(), 0u);
  EXPECT_EQ(errorOf([&] { sem.close(); }).first, 1060u);

  // Stop path: tryOpen opens what exists and ignores the rest; close closes it again.
  sem.create();
  QSXComEntrySemHandler stopper(QSXSharedKey(dir_.path().c_str()), list, 2);
  stopper.init();
  stopper.tryOpen();
  QSXComEntrySemHandler::Cursor sc;
  stopper.setToFirst(sc);
  EXPECT_NE(stopper.elementAt(sc).get_handle(), 0u);
  stopper.setToNext(sc);
  EXPECT_EQ(stopper.elementAt(sc).get_handle(), 0u);
  stopper.remove();
  stopper.close();
  sem.smartClose();
  list.handleSemaphore(1, 4);
}

}  // namespace
