// The local transport library, loaded as a client loads it: a request runs in this process and
// its reply comes back through the in-memory pipe; the pipe functions and the error codes.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/os/signals.h"
#include "engine/dispatch/reqctl.h"
#include "engine/server/daemon.h"
#include "engine/server/semhandler.h"
#include "platform/transports/comintf.h"
#include "platform/transports/frame.h"
#include "programs/server/cxloc.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"
#include "tests/engine/server/startedinstance.h"

namespace {

// The library with its entry points, bound by name as a client binds them.
struct LocalTransport {
  LocalTransport() {
    handle = dlopen(KOVCXLOC_PATH, RTLD_NOW);
    EXPECT_NE(handle, nullptr) << dlerror();
    const char *names[11] = {"CxInit",  "CxOpen", "CxCreate", "CxConn",  "CxFlush",  "CxPeek",
                             "CxWrite", "CxRead", "CxCheck",  "CxClose", "CxDisConn"};
    void **slots = reinterpret_cast<void **>(&cx);
    for (int i = 0; i < 11; ++i) slots[i] = handle ? dlsym(handle, names[i]) : nullptr;
    serverPath = handle ? reinterpret_cast<char *(*)()>(dlsym(handle, "getServerPath")) : nullptr;
  }
  ~LocalTransport() {
    if (handle) dlclose(handle);
  }
  // CxInit and CxOpen over the instance directory `dir`.
  void *open(const std::string &dir) {
    std::strncpy(serverPath(), dir.c_str(), CXLOC_PATH_SIZE - 1);
    void *pool = nullptr;
    int32_t status = 0;
    EXPECT_EQ(cx.cxInit(&status, parameters.bytes, &pool), 0);
    EXPECT_EQ(cx.cxOpen(&status, parameters.bytes, pool), 0);
    return pool;
  }
  // One piece: CxRead of the 20-byte header, then of its payload.
  bool readPiece(void *pool, QSXFrameHeader &h, std::string &payload) {
    unsigned char raw[20];
    int32_t status = 0;
    if (cx.cxRead(&status, pool, reinterpret_cast<char *>(raw), 20) != 0) return false;
    h = QSXFrameHeader::decode(raw);
    payload.assign(h.length, '\0');
    return h.length == 0 || cx.cxRead(&status, pool, &payload[0], h.length) == 0;
  }

  void *handle = nullptr;
  QSXCxEntryPoints cx{};
  char *(*serverPath)() = nullptr;
  QSXCxParameters parameters{};
};

std::string endHeader(uint32_t kind) {
  QSXFrameHeader h;
  h.kind = kind;
  unsigned char raw[20];
  h.encode(raw);
  return std::string(reinterpret_cast<char *>(raw), 20);
}

// A command whose reply is 20 items of 3000 bytes, each bracketed, then rc 5.
class LongReplyCmd : public QSXCmd {
public:
  explicit LongReplyCmd(QSXSMEnvironment &env) : QSXCmd(env) {}
  unsigned short Execute(QSXDsBuffer &, QSXDsBuffer &out) override {
    const std::string data(2995, 'r');
    for (int i = 0; i < 20; ++i) {
      out.denySwapping();
      out.put(QSXDsCharItem(static_cast<unsigned short>(500 + i), QSX_DS_ATOMIC, data.data(),
                            2995, 0));
      out.allowSwapping();
    }
    return 5;
  }
};
QSXCmd *makeLongReply(QSXSMEnvironment &env, ComABlockS *, int) { return new LongReplyCmd(env); }

// A command that throws `g_error`.
unsigned long g_error = 0;
class ThrowingCmd : public QSXCmd {
public:
  explicit ThrowingCmd(QSXSMEnvironment &env) : QSXCmd(env) {}
  unsigned short Execute(QSXDsBuffer &, QSXDsBuffer &) override {
    QSX_THROW("test", "ThrowingCmd::Execute", g_error, "x");
  }
};
QSXCmd *makeThrowing(QSXSMEnvironment &env, ComABlockS *, int) { return new ThrowingCmd(env); }

// A command whose allocation fails: an exception that is not one of ours.
class FailedAllocationCmd : public QSXCmd {
public:
  explicit FailedAllocationCmd(QSXSMEnvironment &env) : QSXCmd(env) {}
  unsigned short Execute(QSXDsBuffer &, QSXDsBuffer &) override { throw std::bad_alloc(); }
};
QSXCmd *makeFailedAllocation(QSXSMEnvironment &env, ComABlockS *, int) {
  return new FailedAllocationCmd(env);
}

// A command that faults.
class FaultingCmd : public QSXCmd {
public:
  explicit FaultingCmd(QSXSMEnvironment &env) : QSXCmd(env) {}
  unsigned short Execute(QSXDsBuffer &, QSXDsBuffer &) override {
    std::raise(SIGSEGV);
    return 0;
  }
};
QSXCmd *makeFaulting(QSXSMEnvironment &env, ComABlockS *, int) { return new FaultingCmd(env); }

// An instance whose daemon runs; this process has no environment of its own (the transport
// builds it).
class LocalTransportTest : public DaemonInstanceTest {
protected:
  void SetUp() override {
    InstanceTest::SetUp();
    startDaemon();
  }
  void TearDown() override {
    stopDaemon();
    InstanceTest::TearDown();
  }
  LocalTransport t_;
};

TEST_F(LocalTransportTest, QueryServerRunsInTheCallersProcess) {
  void *pool = t_.open(dir());
  int32_t status = 0;
  const std::string request = QSXRequestWriter("QSXQSERV").start(2011).end(2011).bytes();
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, request.data(), request.size()), 0);
  EXPECT_EQ(status, 0);
  QSXFrameHeader h;
  std::string payload;
  ASSERT_TRUE(t_.readPiece(pool, h, payload));
  EXPECT_EQ(h.continuation, 0u);
  EXPECT_EQ(h.kind, 2u);
  EXPECT_EQ(h.code, 0u);
  EXPECT_EQ(hexOf(payload), "00 07 07 D2 C1 00 02 00 07 07 D3 C1 00 C8");
  // The conversation ends with an end header; the environment goes with it.
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, endHeader(6).data(), 20), 0);
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  EXPECT_EQ(t_.cx.cxClose(&status, pool), 0);
}

TEST_F(LocalTransportTest, ALongReplyArrivesInUncutPieces) {
  QSXCmdFactory saved = qsxSetCommandFactory(0, makeLongReply);
  void *pool = t_.open(dir());
  int32_t status = 0;
  const std::string request = QSXRequestWriter("QSXSRCHSRCH").bytes();
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, request.data(), request.size()), 0);
  EXPECT_EQ(status, 5);
  std::string all;
  QSXFrameHeader h;
  std::string payload;
  int pieces = 0;
  do {
    ASSERT_TRUE(t_.readPiece(pool, h, payload));
    ++pieces;
    all += payload;
    EXPECT_EQ(h.code, h.continuation ? 0u : 5u);
    EXPECT_EQ(h.moreFrames, 0u);
  } while (h.continuation == 1);
  EXPECT_EQ(pieces, 4);  // 18000-byte parts after 6, 12 and 18 items, then the rest
  EXPECT_EQ(all.size(), 60000u);
  char c[20];
  EXPECT_EQ(t_.cx.cxRead(&status, pool, c, 20), CXLOC_READ_LENGTH);  // nothing left
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, endHeader(5).data(), 20), 0);
  EXPECT_EQ(t_.cx.cxClose(&status, pool), 0);
  qsxSetCommandFactory(0, saved);
}

TEST_F(LocalTransportTest, ErrorPathsAndCodes) {
  void *pool = t_.open(dir());
  int32_t status = 0;
  // An end header before any request builds the environment and ends it again.
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, endHeader(5).data(), 20), 0);
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  // A 20-byte header without payload of another kind.
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, endHeader(3).data(), 20), CXLOC_BAD_HEADER);
  // An announcement queues nothing.
  QSXFrameHeader a;
  a.length = 33;
  unsigned char raw[20];
  a.encode(raw);
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, reinterpret_cast<char *>(raw), 20), 0);
  char buffer[400];
  EXPECT_EQ(t_.cx.cxRead(&status, pool, buffer, 20), CXLOC_READ_LENGTH);  // empty pipe
  // A head node of 300 bytes asked as 20: refused, and the node is gone.
  QSXPipe *pipe = static_cast<InterComPool *>(pool)->pipe;
  ASSERT_EQ(WritePipe(pipe, std::string(300, 'n').data(), 300), 300);
  EXPECT_EQ(t_.cx.cxRead(&status, pool, buffer, 20), CXLOC_READ_LENGTH);
  EXPECT_EQ(pipe->count, 0);
  // Flush answers whether it discarded anything.
  ASSERT_EQ(WritePipe(pipe, "ab", 2), 2);
  EXPECT_EQ(t_.cx.cxFlush(&status, pool), 1);
  EXPECT_EQ(t_.cx.cxFlush(&status, pool), 0);
  int32_t connection = 0;
  EXPECT_EQ(t_.cx.cxConn(&status, t_.parameters.bytes, pool, &connection), CXLOC_NO_CONNECT);
  EXPECT_EQ(t_.cx.cxCheck(&status), CXLOC_NO_CHECK);
  EXPECT_EQ(t_.cx.cxDisConn(&status, &connection), CXLOC_NO_DISCONNECT);
  EXPECT_EQ(t_.cx.cxPeek(&status, pool), 0);
  EXPECT_EQ(status, -1);
  // A recoverable command exception is answered with its return code and an empty piece.
  QSXCmdFactory saved = qsxSetCommandFactory(0, makeThrowing);
  g_error = 1048;
  const std::string request = QSXRequestWriter("QSXSRCHSRCH").bytes();
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, request.data(), request.size()), 0);
  QSXFrameHeader h;
  std::string payload;
  ASSERT_TRUE(t_.readPiece(pool, h, payload));
  EXPECT_EQ(h.length, 0u);
  EXPECT_NE(h.code, 0u);
  EXPECT_NE(QSXSMEnvironment::current(), nullptr);
  // Exception 1100: code 33, nothing queued, the environment gone; the next write builds a new
  // one.
  g_error = 1100;
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, request.data(), request.size()), CXLOC_NO_TABLES);
  EXPECT_EQ(pipe->count, 0);
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  qsxSetCommandFactory(0, saved);
  const std::string qserv = QSXRequestWriter("QSXQSERV").bytes();
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, qserv.data(), qserv.size()), 0);
  ASSERT_TRUE(t_.readPiece(pool, h, payload));
  EXPECT_EQ(payload.size(), 14u);
  EXPECT_EQ(t_.cx.cxClose(&status, pool), 0);
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
}

// An exception of another kind in a command is answered with the generic code, nothing passes
// into the caller, and the next request is served.
TEST_F(LocalTransportTest, AnUnexpectedExceptionIsAnsweredAndTheNextRequestServed) {
  void *pool = t_.open(dir());
  int32_t status = 0;
  QSXCmdFactory saved = qsxSetCommandFactory(0, makeFailedAllocation);
  const std::string request = QSXRequestWriter("QSXSRCHSRCH").bytes();
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, request.data(), request.size()), 0);
  qsxSetCommandFactory(0, saved);
  QSXFrameHeader h;
  std::string payload;
  ASSERT_TRUE(t_.readPiece(pool, h, payload));
  EXPECT_EQ(h.length, 0u);
  EXPECT_EQ(h.code, static_cast<uint32_t>(G_SEVERE_LOGIC_ERROR));
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  const std::string qserv = QSXRequestWriter("QSXQSERV").bytes();
  EXPECT_EQ(t_.cx.cxWrite(&status, pool, qserv.data(), qserv.size()), 0);
  ASSERT_TRUE(t_.readPiece(pool, h, payload));
  EXPECT_EQ(h.code, 0u);
  EXPECT_EQ(payload.size(), 14u);
  EXPECT_EQ(t_.cx.cxClose(&status, pool), 0);
}

// A fault inside a request is caught by the frame's signal wrapper and answered as exception 2,
// and the conversation goes on with no caught signal left blocked (in a child process, whose
// signal handlers the test may change).
TEST_F(LocalTransportTest, AFaultInsideTheFrameIsAnsweredAsException2) {
  const unsigned short expected = QSXException(2).getServerRC();
  const pid_t pid = fork();
  if (pid == 0) {
    int rc = 1;
    {
      LocalTransport t;
      qsxSetCommandFactory(0, makeFaulting);
      void *pool = t.open(dir());
      int32_t status = 0;
      const std::string request = QSXRequestWriter("QSXSRCHSRCH").bytes();
      QSXFrameHeader h;
      std::string payload;
      if (t.cx.cxWrite(&status, pool, request.data(), request.size()) == 0 &&
          t.readPiece(pool, h, payload) && h.length == 0 && h.code == expected)
        rc = 0;
      sigset_t blocked;
      sigprocmask(SIG_BLOCK, nullptr, &blocked);
      for (int s : coCaughtSignals)
        if (sigismember(&blocked, s)) rc = 2;
      // Faulting again: the library catches it again.
      if (rc == 0 && !(t.cx.cxWrite(&status, pool, request.data(), request.size()) == 0 &&
                       t.readPiece(pool, h, payload) && h.code == expected))
        rc = 3;
      (void)t.cx.cxWrite(&status, pool, endHeader(5).data(), 20);
      (void)t.cx.cxClose(&status, pool);
    }
    _exit(rc);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A command that sends this process `g_signal` while it runs and then answers 0.
int g_signal = 0;
class SignallingCmd : public QSXCmd {
public:
  explicit SignallingCmd(QSXSMEnvironment &env) : QSXCmd(env) {}
  unsigned short Execute(QSXDsBuffer &, QSXDsBuffer &) override {
    if (g_signal) ::kill(getpid(), g_signal);
    return 0;
  }
};
QSXCmd *makeSignalling(QSXSMEnvironment &env, ComABlockS *, int) { return new SignallingCmd(env); }

std::atomic<int> g_caught{0};
void recordCaught(int signal) { g_caught.store(signal); }
void exitOnFault(int) { _exit(0); }

// The program's signal actions are lent to the library while its conversation lasts, not saved
// and put back around each request; yet between requests a termination request, a fault and a
// broken pipe meet the program's own actions at once, one that comes during a request reaches
// them when the request has been answered, and once the conversation has ended the program's
// actions are its own again. Each case runs in a child, where the parent sends the signal, the
// command does, or the program itself faults.
TEST_F(LocalTransportTest, SignalsReachTheProgramsOwnActions) {
  enum Sender { Parent, Command, OwnFault };
  struct Case {
    const char *name;
    int signal;
    bool ownRoutine;  // the program catches the signal itself (else its action is the default)
    Sender sender;    // the parent (between requests), the command (during one), a fault between
  } cases[] = {
      {"SIGTERM between requests ends the program", SIGTERM, false, Parent},
      {"SIGINT between requests reaches the program's routine", SIGINT, true, Parent},
      {"SIGSEGV sent between requests reaches the program's routine", SIGSEGV, true, Parent},
      {"SIGPIPE between requests ends the program", SIGPIPE, false, Parent},
      {"a fault between requests meets the program's routine", SIGSEGV, true, OwnFault},
      {"SIGTERM during a request ends the program after the request", SIGTERM, false, Command},
      {"SIGINT during a request reaches the program's routine after it", SIGINT, true, Command},
  };
  const int programs[] = {SIGTERM, SIGINT, SIGQUIT, SIGSEGV, SIGPIPE};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(ready[0]);
      alarm(20);
      // The program's actions before the first request: its own routine for the signal, the
      // default for the rest.
      for (int s : programs) std::signal(s, SIG_DFL);
      void (*own)(int) = k.sender == OwnFault ? exitOnFault : recordCaught;
      if (k.ownRoutine) std::signal(k.signal, own);
      LocalTransport t;
      qsxSetCommandFactory(0, makeSignalling);
      void *pool = t.open(dir());
      int32_t status = 0;
      const std::string request = QSXRequestWriter("QSXSRCHSRCH").bytes();
      // Two requests; the command signals during the first.
      for (int i = 0; i < 2; ++i) {
        g_signal = k.sender == Command && i == 0 ? k.signal : 0;
        if (t.cx.cxWrite(&status, pool, request.data(), request.size()) != 0) _exit(3);
        QSXFrameHeader h;
        std::string payload;
        if (!t.readPiece(pool, h, payload) || h.code != 0) _exit(4);
        if (k.sender == Command && !k.ownRoutine) _exit(7);  // the default should have ended it
        if (k.sender == Command && g_caught.load() != k.signal) _exit(6);
      }
      if (k.sender == OwnFault) {
        // A real fault: a store into a page nobody may touch (a store through a null pointer
        // would be undefined, and a sanitizer would stop the program before it faulted).
        void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) _exit(10);
        *static_cast<volatile int *>(page) = 1;
      }
      if (k.sender == Parent) {
        (void)!::write(ready[1], "r", 1);
        for (int i = 0; i < 1000 && g_caught.load() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (g_caught.load() != k.signal) _exit(8);
      }
      // The conversation ends: the actions are the program's again.
      if (t.cx.cxWrite(&status, pool, endHeader(6).data(), 20) != 0) _exit(9);
      (void)t.cx.cxClose(&status, pool);
      for (int s : programs) {
        struct sigaction a {};
        sigaction(s, nullptr, &a);
        if (a.sa_handler != (k.ownRoutine && s == k.signal ? own : SIG_DFL)) _exit(5);
      }
      _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    if (k.sender == Parent && ::read(ready[0], &c, 1) == 1) ::kill(pid, k.signal);
    ::close(ready[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    if (k.ownRoutine) {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    } else {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == k.signal) << st;
    }
  }
}

// The system calls the child makes in `body` between its two calls of `mark`, counted by
// number with the child traced (the marks themselves, getppid, count too); the child's wait
// status in `status`, an exit with 90 when it could not be traced.
std::map<long, int> systemCallsOf(const std::function<void(void (*mark)())> &body, int &status) {
  std::map<long, int> calls;
  status = -1;
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(90);
    raise(SIGSTOP);
    body([] { (void)syscall(SYS_getppid); });
    _exit(0);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) {
    status = st;
    return calls;
  }
  (void)ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int marks = 0;
  int pass = 0;  // the signal to hand on
  while (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(long(pass))) == 0 &&
         waitpid(pid, &st, 0) == pid && WIFSTOPPED(st)) {
    pass = 0;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(st);
      continue;
    }
    struct __ptrace_syscall_info info {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    const long nr = static_cast<long>(info.entry.nr);
    if (nr == SYS_getppid) ++marks;
    if (nr == SYS_getppid || marks == 1) ++calls[nr];
  }
  if (!WIFEXITED(st) && !WIFSIGNALED(st)) (void)waitpid(pid, &st, 0);
  status = st;
  return calls;
}

// The requests of a going conversation change no signal action and no signal mask (the
// program's actions are lent once, not saved and put back around each of them, and the recovery
// point saves no mask: before, 31 changes and looks of actions and a look at the mask a request),
// and learn that the instance still runs with one look at its pinned daemon (before, a kill and
// two reads of the daemon's /proc entry a request). Counted over ten requests in a traced child.
TEST_F(LocalTransportTest, RequestsOfAGoingConversationLeaveSignalActionsAndProcEntriesAlone) {
  int status = 0;
  const std::map<long, int> calls = systemCallsOf(
      [this](void (*mark)()) {
        LocalTransport t;
        void *pool = t.open(dir());
        int32_t status = 0;
        const std::string request = QSXRequestWriter("QSXQSERV").bytes();
        QSXFrameHeader h;
        std::string payload;
        for (int i = 0; i < 11; ++i) {
          if (i == 1) mark();
          if (t.cx.cxWrite(&status, pool, request.data(), request.size()) != 0 ||
              !t.readPiece(pool, h, payload) || h.code != 0)
            _exit(3);
        }
        mark();
        (void)t.cx.cxWrite(&status, pool, endHeader(6).data(), 20);
        (void)t.cx.cxClose(&status, pool);
      },
      status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 90) GTEST_SKIP() << "no process may be traced";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto count = [&](long nr) { return calls.count(nr) ? calls.at(nr) : 0; };
  ASSERT_EQ(count(SYS_getppid), 2);
  EXPECT_EQ(count(SYS_rt_sigaction), 0);
  EXPECT_EQ(count(SYS_rt_sigprocmask), 0);
  EXPECT_EQ(count(SYS_kill), 0);
  EXPECT_EQ(count(SYS_openat), 0);
  EXPECT_LE(count(SYS_poll), 10);
}

// Conversations of one process over one instance: a request of one conversation goes through
// the catalog, and its reply code; 33 when nothing was queued.
class SharedEnvironmentTest : public LocalTransportTest {
protected:
  void SetUp() override {
    qsxSemTimeouts().stopPauseMs = 20;
    LocalTransportTest::SetUp();
  }
  void TearDown() override {
    LocalTransportTest::TearDown();
    qsxSemTimeouts() = QSXSemTimeouts();
  }
  // Asks for the information of an index that does not exist (the catalog looks it up in the
  // shared tables): the reply's code, or the transport's own code when nothing was queued.
  unsigned ask(void *pool) {
    const std::string request =
        QSXRequestWriter("QSXGIXIF")
            .raw(QSXRequestWriter().start(2011).item(60, "NOPE").end(2011).bytes())
            .bytes();
    int32_t status = 0;
    const int32_t rc = t_.cx.cxWrite(&status, pool, request.data(), request.size());
    if (rc != 0) {
      EXPECT_EQ(static_cast<InterComPool *>(pool)->pipe->count, 0);
      return static_cast<unsigned>(rc);
    }
    QSXFrameHeader h;
    std::string payload;
    EXPECT_TRUE(t_.readPiece(pool, h, payload));
    EXPECT_EQ(static_cast<InterComPool *>(pool)->pipe->count, 0);
    return h.code;
  }
  void end(void *pool) {
    int32_t status = 0;
    EXPECT_EQ(t_.cx.cxWrite(&status, pool, endHeader(6).data(), 20), 0);
  }
  static QSXSMEnvironment *environmentOf(void *pool) {
    return static_cast<InterComPool *>(pool)->environment;
  }
  // Stops the instance and waits until its daemon has ended; this process's environment stays.
  void stopInstance() {
    const int daemon = QSXSMEnvironment::current()->get_catalog().get_tables().mtBase.get_daemonPid();
    ASSERT_GT(daemon, 0);
    QSXDaemon d(*settings_);
    (void)d.stop();
    ASSERT_TRUE(QSXProcessServices::waitForEnd(daemon, 10000));
  }
  void startInstance() {
    QSXDaemon d(*settings_);
    int already = 0;
    d.start(already);
    EXPECT_EQ(already, 0);
  }
};

// Two conversations share the process's environment: the end of one leaves it to the other
// (before, it deleted the environment under the other conversation, whose next request used the
// freed catalog); the last end deletes it.
TEST_F(SharedEnvironmentTest, ConversationsShareOneEnvironment) {
  void *a = t_.open(dir());
  void *b = t_.open(dir());
  const unsigned unknown = ask(a);
  EXPECT_NE(unknown, 0u);
  EXPECT_EQ(ask(b), unknown);
  ASSERT_NE(environmentOf(a), nullptr);
  EXPECT_EQ(environmentOf(a), environmentOf(b));
  end(a);
  EXPECT_EQ(QSXSMEnvironment::current(), environmentOf(b));
  EXPECT_NE(QSXSMEnvironment::current(), nullptr);
  EXPECT_EQ(ask(b), unknown);
  // A conversation closed without its end header leaves the environment too.
  EXPECT_EQ(ask(a), unknown);
  int32_t status = 0;
  EXPECT_EQ(t_.cx.cxClose(&status, a), 0);
  EXPECT_EQ(ask(b), unknown);
  end(b);
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  EXPECT_EQ(t_.cx.cxClose(&status, b), 0);
}

// While the process's environment has conversations, the objects of an index element that a
// search opens and closes stay open for the next search (before, each search opened and closed
// all ten); they are closed when the last conversation ends, and when the environment is given
// up because its run is over, so no kept handle outlives the run.
TEST_F(SharedEnvironmentTest, ElementObjectsStayOpenWhileConversationsLast) {
  const std::string k = dir() + "7";
  const QSXSharedKey key(k.c_str());
  QSXAtOSSemElement held;  // the daemon's handles, held for the whole run
  QSXAtElementSemHandler daemon(held);
  daemon.create(key);
  auto search = [&] {
    QSXAtOSSemElement e;
    QSXAtElementSemHandler h(e);
    h.open(key);
    h.close();
  };
  search();
  EXPECT_EQ(qsxKeptElementSemaphores(), 0u);  // no conversation: nothing kept
  void *a = t_.open(dir());
  void *b = t_.open(dir());
  const unsigned unknown = ask(a);
  EXPECT_EQ(ask(b), unknown);
  search();
  EXPECT_EQ(qsxKeptElementSemaphores(), 1u);
  search();
  EXPECT_EQ(qsxKeptElementSemaphores(), 1u);
  end(a);
  EXPECT_EQ(qsxKeptElementSemaphores(), 1u);  // b goes on
  end(b);
  EXPECT_EQ(qsxKeptElementSemaphores(), 0u);
  // The run ends under a conversation: the kept handles go with the given-up environment.
  EXPECT_EQ(ask(a), unknown);
  search();
  EXPECT_EQ(qsxKeptElementSemaphores(), 1u);
  stopInstance();
  EXPECT_EQ(ask(a), unsigned(CXLOC_NO_TABLES));
  EXPECT_EQ(qsxKeptElementSemaphores(), 0u);
  startInstance();
  int32_t status = 0;
  for (void *pool : {a, b}) EXPECT_EQ(t_.cx.cxClose(&status, pool), 0);
  daemon.close();
}

// The instance is stopped while conversations go on (and a new one starts) over its tables:
// every conversation answers its next request with 33 and no request reaches the tables of the
// stopped run (before, they went on over the left-over tables, which this process kept alive so
// that the instance could not be started again). The process lets go of the tables at once, the
// instance starts again, and every conversation is served by it after its 33.
TEST_F(SharedEnvironmentTest, ConversationsOverAStoppedInstanceAnswer33) {
  void *a = t_.open(dir());
  void *b = t_.open(dir());
  const unsigned unknown = ask(a);
  EXPECT_EQ(ask(b), unknown);
  stopInstance();
  // A conversation that goes on: 33, and the environment is given up for every conversation.
  EXPECT_EQ(ask(a), unsigned(CXLOC_NO_TABLES));
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  EXPECT_EQ(environmentOf(b), nullptr);
  // The instance's tables are free: nothing holds them, so it starts again.
  startInstance();
  // The other conversation learns of the stop with its next request; after it, both are served.
  EXPECT_EQ(ask(b), unsigned(CXLOC_NO_TABLES));
  EXPECT_EQ(ask(b), unknown);
  EXPECT_EQ(ask(a), unknown);
  EXPECT_EQ(environmentOf(a), environmentOf(b));
  // Stopped again: a conversation that starts now over the left-over environment answers 33 with
  // its first write, also when that is its end (a client that only looks whether the service is
  // there), and the others answer 33 too.
  stopInstance();
  void *probe = t_.open(dir());
  int32_t status = 0;
  EXPECT_EQ(t_.cx.cxWrite(&status, probe, endHeader(6).data(), 20), CXLOC_NO_TABLES);
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  EXPECT_EQ(t_.cx.cxClose(&status, probe), 0);
  void *c = t_.open(dir());
  EXPECT_EQ(ask(c), unsigned(CXLOC_NO_TABLES));
  EXPECT_EQ(ask(a), unsigned(CXLOC_NO_TABLES));
  // Without an instance a new environment finds no tables: 33 again.
  EXPECT_EQ(ask(a), unsigned(CXLOC_NO_TABLES));
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  startInstance();
  EXPECT_EQ(ask(c), unknown);
  // The end header of a conversation cut off by the stop ends it without a request.
  end(b);
  EXPECT_EQ(ask(b), unknown);
  for (void *pool : {a, b, c}) EXPECT_EQ(t_.cx.cxClose(&status, pool), 0);
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
}

TEST(LocalTransportSetup, ServerPathAndMissingSettings) {
  LocalTransport t;
  KovTempDir empty("kovloc");
  std::strncpy(t.serverPath(), empty.path().c_str(), CXLOC_PATH_SIZE - 1);
  void *pool = nullptr;
  int32_t status = 0;
  ASSERT_EQ(t.cx.cxInit(&status, t.parameters.bytes, &pool), 0);
  // The word at 276 cannot carry an address here: only 0 is taken.
  QSXCxParameters withWord = t.parameters;
  withWord.bytes[276] = 1;
  EXPECT_EQ(t.cx.cxOpen(&status, withWord.bytes, pool), CXLOC_NO_BLOCK);
  // A path that fills the whole buffer has no room for its end.
  std::string saved = t.serverPath();
  std::memset(t.serverPath(), 'p', CXLOC_PATH_SIZE);
  EXPECT_EQ(t.cx.cxOpen(&status, t.parameters.bytes, pool), CXLOC_NO_BLOCK);
  std::strcpy(t.serverPath(), saved.c_str());
  ASSERT_EQ(t.cx.cxOpen(&status, t.parameters.bytes, pool), 0);
  // No settings file in the instance directory: 74, nothing queued.
  const std::string request = QSXRequestWriter("QSXQSERV").bytes();
  EXPECT_EQ(t.cx.cxWrite(&status, pool, request.data(), request.size()), CXLOC_SETTINGS);
  EXPECT_EQ(static_cast<InterComPool *>(pool)->pipe->count, 0);
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  EXPECT_EQ(t.cx.cxClose(&status, pool), 0);
}

}  // namespace
