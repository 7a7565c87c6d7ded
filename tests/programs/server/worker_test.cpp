// The worker program kovcsclt against a running instance: its client table slot, the hand-off
// channel of an admission over a listener of our socket transports passed at descriptor 3, and
// clients that talk to it over TCP or the Unix-domain socket.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/os/process.h"
#include "common/os/socket.h"
#include "engine/dispatch/clienttable.h"
#include "engine/dispatch/comsem.h"
#include "engine/dispatch/command.h"
#include "engine/dispatch/reqctl.h"
#include "engine/server/daemon.h"
#include "platform/transports/comintf.h"
#include "platform/transports/frame.h"
#include "programs/server/commclient.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "tests/engine/dispatch/fakewire.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/programs/server/workerservice.h"

namespace {

std::string frameOf(const std::string &payload, uint32_t kind = 2, uint32_t length = 0xFFFFFFFF) {
  return frameBytes(0, 0, kind, payload, 0, length);
}

// A running instance with a client table of one slot, the slot's entry mutex, a listener of
// the service's transport and one worker started on it.
class WorkerTest : public WorkerServiceTest {
protected:
  // A client connection (the caller reads and writes through it); closed when dropped.
  struct Closer {
    void operator()(QSXComInterface *c) const {
      if (c->get_handlePointer()) {
        try {
          c->close();
        } catch (const QSXException &) {
        }
      }
      delete c;
    }
  };
  std::unique_ptr<QSXComInterface, Closer> client() {
    std::unique_ptr<QSXComInterface, Closer> c(new QSXComInterface(params_));
    c->load(type_);
    c->init(1);
    c->open();
    if (type_ == QSX_COMM_TCPIP) {
      const std::string secret = instanceSecretOf(dir());
      EXPECT_EQ(proveOver(*c, &secret), 0);
    }
    return c;
  }
  // One request and its reply: the payload, and the code in `code`.
  std::string ask(QSXComInterface &c, const std::string &request, uint32_t &code) {
    const std::string f = frameOf(request);
    c.write(f.data(), f.size());
    unsigned char raw[20];
    c.read(reinterpret_cast<char *>(raw), 20);
    QSXFrameHeader h = QSXFrameHeader::decode(raw);
    code = h.code;
    std::string payload(h.length, '\0');
    if (h.length) c.read(&payload[0], h.length);
    return payload;
  }
  void endConversation(QSXComInterface &c, uint32_t kind) {
    const std::string f = frameOf("", kind);
    c.write(f.data(), f.size());
    c.close();
  }
  bool qservAnswered() {
    auto c = client();
    uint32_t code = 1;
    const std::string reply = ask(*c, QSXRequestWriter("QSXQSERV").bytes(), code);
    endConversation(*c, 5);
    return code == 0 && hexOf(reply) == "00 07 07 D2 C1 00 02 00 07 07 D3 C1 00 C8";
  }
};

TEST_F(WorkerTest, ServesClientsOneAfterAnotherOverTcp) {
  startService(QSX_COMM_TCPIP);
  EXPECT_TRUE(qservAnswered());
  EXPECT_EQ(entrySem_->isRunning(), 1);  // the worker holds its entry mutex
  // A client that announces a 40000-byte frame is dropped; the next is served.
  {
    auto c = client();
    const std::string bad = frameOf("", 2, 40000);
    c->write(bad.data(), bad.size());
    unsigned char raw[20];
    EXPECT_THROW(c->read(reinterpret_cast<char *>(raw), 20), QSXException);
  }
  EXPECT_TRUE(qservAnswered());
  // The shutdown request over TCP is refused; nothing stops.
  {
    auto c = client();
    uint32_t code = 0;
    EXPECT_EQ(ask(*c, qsxShutdownRequest(), code), "");
    EXPECT_NE(code, 0u);
    EXPECT_EQ(table_->get_killByte(), 0);
    EXPECT_EQ(hexOf(ask(*c, QSXRequestWriter("QSXQSERV").bytes(), code)).size(), 41u);
    endConversation(*c, 6);
  }
  EXPECT_TRUE(qservAnswered());
  // Marked for retirement during a conversation: the worker finishes it and ends.
  {
    auto c = client();
    uint32_t code = 1;
    ask(*c, QSXRequestWriter("QSXQSERV").bytes(), code);
    EXPECT_EQ(code, 0u);
    entry().set_retireMark(7);
    endConversation(*c, 5);
  }
  EXPECT_TRUE(waitFor([&] { return !OsClProcess(pid_).isAlive(); }));
  EXPECT_EQ(entry().get_status(), QSX_COMM_ENDED);
  EXPECT_EQ(entry().get_taskID(), 0);
}

TEST_F(WorkerTest, ShutdownFromTheOwnUserOverTheUnixSocketStopsTheService) {
  startService(QSX_COMM_PIPES);
  EXPECT_TRUE(qservAnswered());
  auto c = client();
  uint32_t code = 9;
  EXPECT_EQ(ask(*c, qsxShutdownRequest(), code), "");
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(waitFor([&] { return !OsClProcess(pid_).isAlive(); }));
  EXPECT_EQ(table_->get_killByte(), QSX_KILL_SHUTDOWN);
  EXPECT_EQ(entry().get_status(), QSX_COMM_ENDED);
  EXPECT_EQ(entry().get_taskID(), 0);
  c->close();
}

TEST_F(WorkerTest, TerminationRequestEndsAWorkerThatWaitsForAClient) {
  startService(QSX_COMM_TCPIP);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid_), SIGTERM), 0);
  // No client comes: the worker ends from its wait, through its ordinary exit.
  EXPECT_TRUE(waitFor([&] { return !OsClProcess(pid_).isAlive(); }, 10));
  EXPECT_EQ(entry().get_status(), QSX_COMM_ENDED);
}

// With a client connected the worker ends within a few seconds of SIGTERM, through its ordinary
// exit (its entry says so), both when the client is idle after a request and when the request
// in hand still waits for its second part; the client sees its connection end.
class WorkerTerminationTest : public WorkerTest {
protected:
  void expectEndsOnTermination(bool requestInProgress) {
    startService(QSX_COMM_TCPIP);
    auto c = client();
    uint32_t code = 1;
    const std::string head = QSXRequestWriter("QSXQSERV").bytes();
    ask(*c, head, code);
    ASSERT_EQ(code, 0u);
    if (requestInProgress) {
      const std::string first = transmission(head + std::string(20000, 'f'), 1);
      c->write(first.data(), first.size());
    }
    ASSERT_EQ(entry().get_status(), QSX_COMM_SERVING);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker waits now
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid_), SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return !OsClProcess(pid_).isAlive(); }, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    EXPECT_EQ(entry().get_status(), QSX_COMM_ENDED);
    EXPECT_EQ(entry().get_taskID(), 0);
    unsigned char raw[20];
    EXPECT_THROW(c->read(reinterpret_cast<char *>(raw), 20), QSXException);
  }
};

TEST_F(WorkerTerminationTest, WithAnIdleClient) { expectEndsOnTermination(false); }
TEST_F(WorkerTerminationTest, WithARequestInProgress) { expectEndsOnTermination(true); }

// A service whose requests may bring at most 64 KiB: a request past it over two parts ends
// that conversation only.
class WorkerLimitTest : public WorkerTest {
protected:
  std::string daemonSection() const override { return "[Buffer]\nMaxRequestSize=65536\n"; }
};

TEST_F(WorkerLimitTest, ARequestPastTheLimitEndsItsConversationOnly) {
  startService(QSX_COMM_TCPIP);
  const std::string head = QSXRequestWriter("QSXQSERV").bytes();
  const std::string first = head + std::string(40000 - head.size(), 'f');
  bool failed = false;
  try {
    auto c = client();
    const std::string bytes = transmission(first, 1) + transmission(std::string(40000, 's'), 0);
    c->write(bytes.data(), bytes.size());
    unsigned char raw[20];
    c->read(reinterpret_cast<char *>(raw), 20);
  } catch (const QSXException &) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(qservAnswered());
  // Within the limit the same kind of request is answered (its unread part is dropped).
  auto c = client();
  const std::string bytes = transmission(first, 1) + transmission(std::string(20000, 's'), 0);
  c->write(bytes.data(), bytes.size());
  unsigned char raw[20];
  c->read(reinterpret_cast<char *>(raw), 20);
  QSXFrameHeader h = QSXFrameHeader::decode(raw);
  EXPECT_EQ(h.code, 0u);
  std::string payload(h.length, '\0');
  c->read(&payload[0], h.length);
  EXPECT_EQ(payload.size(), 14u);
  endConversation(*c, 5);
  EXPECT_TRUE(qservAnswered());
}

// A request whose command fails while a part of it is still to come: that part is received and
// dropped with the failure's reply, so the next reply pairs with the next request (before, the
// part was read as a request of its own and every later reply answered the one before).
TEST_F(WorkerTest, TheUnreadPartOfAFailedRequestIsDropped) {
  startService(QSX_COMM_TCPIP);
  auto c = client();
  const std::string failing =
      QSXRequestWriter("QSXSRCHGIXE").start(2007).item(60, "NOIDX").end(2007).bytes();
  const std::string bytes = transmission(failing, 1) +
                            transmission(QSXRequestWriter("QSXNOCMD").bytes(), 0);
  c->write(bytes.data(), bytes.size());
  unsigned char raw[20];
  c->read(reinterpret_cast<char *>(raw), 20);
  const QSXFrameHeader h = QSXFrameHeader::decode(raw);
  EXPECT_NE(h.code, 0u);
  std::string payload(h.length, '\0');
  if (h.length) c->read(&payload[0], h.length);
  uint32_t code = 1;
  EXPECT_EQ(hexOf(ask(*c, QSXRequestWriter("QSXQSERV").bytes(), code)),
            "00 07 07 D2 C1 00 02 00 07 07 D3 C1 00 C8");
  EXPECT_EQ(code, 0u);
  endConversation(*c, 5);
}

// A peer on the Unix-domain socket that runs as another user and group is refused with 216
// (INCORRECT_AUTHENTICATION on the client side), whatever the socket directory lets through; the
// owner is served as before. The peer is a child process whose effective user and group are
// nobody's (the kernel records those at connect) while its file access stays ours, so it reaches
// the socket.
TEST_F(WorkerTest, AUnixDomainPeerOfAnotherUserAndGroupIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  startService(QSX_COMM_PIPES);
  const std::string path = "/tmp/kovcx-" + appId_ + "/socket";
  const std::string request = frameOf(QSXRequestWriter("QSXQSERV").bytes());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
    (void)::setfsuid(0);
    (void)::setfsgid(0);
    const int fd = osSocketConnectUnix(path.c_str());
    if (fd < 0) ::_exit(3);
    if (osSocketWriteExact(fd, request.data(), request.size(), 10000) != 0) ::_exit(4);
    unsigned char raw[20];
    if (osSocketReadExact(fd, raw, sizeof raw, 10000, 10000) != 0) ::_exit(5);
    ::_exit(QSXFrameHeader::decode(raw).code == 216 ? 0 : 6);
  }
  int status = -1;
  const bool ended = waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(qservAnswered());
}

// A key holder's malformed requests are each answered with their error, and what they make the
// engine log is written at a bounded rate: 600 of them over several conversations grow the
// diagnostic log by at most a burst of entries, and the number left out is recorded.
TEST_F(WorkerTest, MalformedRequestsAreLoggedAtABoundedRate) {
  startService(QSX_COMM_TCPIP);
  const std::string log = dir() + "kovdiag.log";
  const size_t before = readFileBytes(log).size();
  const std::string malformed[] = {
      "garbage!garbage!garbage!",
      std::string(30, '\xff'),
      QSXRequestWriter("QSXSRCHGIXE").start(2007).item(60, "NOIDX").end(2007).bytes(),
  };
  for (int conversation = 0; conversation < 4; ++conversation) {
    auto c = client();
    for (int i = 0; i < 50; ++i) {
      for (const std::string &request : malformed) {
        uint32_t code = 0;
        ask(*c, request, code);
        ASSERT_NE(code, 0u) << hexOf(request);
      }
    }
    endConversation(*c, 5);
  }
  EXPECT_TRUE(qservAnswered());  // served as before
  stopService();  // the worker writes the number left out as it ends
  const std::string grown = readFileBytes(log).substr(before);
  size_t entries = 0;
  for (size_t at = grown.find(") process ("); at != std::string::npos;
       at = grown.find(") process (", at + 1))
    ++entries;
  EXPECT_LE(entries, 12u) << grown;  // a burst of 10, the stop's, the number left out
  EXPECT_LT(grown.size(), 16384u);
  EXPECT_NE(grown.find("entries of client requests were not logged"), std::string::npos) << grown;
}

// A service whose admission time is 1 s.
class WorkerAdmissionTest : public WorkerTest {
protected:
  std::string daemonSection() const override { return "[Communication]\nAdmitTimeOut=1\n"; }
};

// Connections that never send cannot keep a client out: with the only worker holding an admitted
// conversation that went silent and three connections that never send their proof waiting, the
// admission closes each unproven connection after the admission time, the worker gives the silent
// conversation up for the next admitted client, and that client is served.
TEST_F(WorkerAdmissionTest, SilentConnectionsDoNotKeepClientsOut) {
  startService(QSX_COMM_TCPIP);
  auto idle = client();
  uint32_t code = 1;
  ask(*idle, QSXRequestWriter("QSXQSERV").bytes(), code);
  EXPECT_EQ(code, 0u);
  const uint16_t port = static_cast<uint16_t>(std::stoi(appId_));
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(osSocketConnectTcp("127.0.0.1", port));
  EXPECT_TRUE(qservAnswered());
  // Each silent connection got the challenge and then the refusal, and was closed.
  for (int fd : silent) {
    ASSERT_GE(fd, 0);
    char bytes[80];
    EXPECT_EQ(osSocketReadExact(fd, bytes, sizeof bytes, 10000, 10000), 0);
    EXPECT_EQ(QSXFrameHeader::decode(reinterpret_cast<unsigned char *>(bytes + 60)).code, 216u);
    char more;
    EXPECT_EQ(osSocketReadExact(fd, &more, 1, 10000, 10000), ECONNRESET);
    (void)osSocketClose(fd);
  }
  // The conversation that went silent was given back, not lost: its next request is answered.
  code = 1;
  ask(*idle, QSXRequestWriter("QSXQSERV").bytes(), code);
  EXPECT_EQ(code, 0u);
  endConversation(*idle, 5);
}

// A session may pause: two clients and one worker, each client's conversation begun. The second
// client's request is served once the worker gave the first, silent, conversation back; the first
// client then pauses past the admission time and its next request is answered all the same, by
// the worker that serves its conversation again, and so is the second client's after it.
TEST_F(WorkerTest, AConversationThatPausesIsServedAgain) {
  startService(QSX_COMM_TCPIP);
  auto first = client();
  auto second = client();
  const std::string request = QSXRequestWriter("QSXQSERV").bytes();
  uint32_t code = 1;
  ask(*first, request, code);
  EXPECT_EQ(code, 0u);
  code = 1;
  ask(*second, request, code);  // answered only once the first conversation was given back
  EXPECT_EQ(code, 0u);
  std::this_thread::sleep_for(std::chrono::seconds(6));
  for (QSXComInterface *c : {first.get(), second.get(), first.get()}) {
    code = 1;
    EXPECT_NO_THROW(ask(*c, request, code));
    EXPECT_EQ(code, 0u);
  }
  EXPECT_GE(admission_->givenBack(), 2u);
  endConversation(*first, 5);
  endConversation(*second, 5);
  EXPECT_TRUE(qservAnswered());
}

// The worker's frame in this process, serving one end of a Unix-domain socket pair whose other
// end the test holds: a test can stand in commands of its own through the command table.
class FrameInProcessTest : public WorkerServiceTest {
protected:
  void SetUp() override {
    InstanceTest::SetUp();
    startDaemon();
    const char *old = getenv("KOVCONFIGSRV");
    if (old) oldConfig_ = old;
    hadConfig_ = old != nullptr;
    setenv("KOVCONFIGSRV", dir().c_str(), 1);
    QSXCfgEntry record;
    record.set_commType(QSX_COMM_PIPES);
    record.set_maxTasks(1);
    record.set_instancePath(dir().c_str());
    record.set_instanceFN("kovsrv.ini");
    location_.reset(new QSXLocation(dir().c_str()));
    table_.reset(new QSXShGlobalEntryList(QSXShGlobalEntryList::tableKey(*location_), *location_, 1));
    table_->init(QSX_PROXY_SERVER, &record);
    cursor_.reset(new QSXShGlobalEntryList::Cursor(*table_));
    ASSERT_TRUE(table_->setToFirst(*cursor_));
    transport_.reset(new QSXComInterface(params_));
    transport_->load(QSX_COMM_PIPES);
    int fds[2];
    ASSERT_EQ(osSocketPair(fds), 0);
    served_ = fds[0];
    peer_ = fds[1];
    entry().set_handle(served_);
    entry().set_status(QSX_COMM_SERVING);
    std::memcpy(cb_.name, "DUMMY", 6);
    cb_.cursor = cursor_.get();
    cb_.clientTable = table_.get();
    cb_.entryPoints = transport_->get_entryPoints();
    frame_ = std::thread([this] { result_ = QsxFrame(&cb_); });
  }
  void TearDown() override {
    if (frame_.joinable()) {
      (void)osSocketClose(peer_);  // the frame sees the end of the conversation
      frame_.join();
    }
    (void)osSocketClose(served_);
    transport_.reset();
    if (hadConfig_)
      setenv("KOVCONFIGSRV", oldConfig_.c_str(), 1);
    else
      unsetenv("KOVCONFIGSRV");
    WorkerServiceTest::TearDown();
  }
  // Sends one request; answers its reply's payload and code (code 0xFFFFFFFF: no reply came
  // within 10 s).
  std::string ask(const std::string &request, uint32_t &code) {
    code = 0xFFFFFFFFu;
    const std::string bytes = transmission(request);
    if (osSocketWriteExact(peer_, bytes.data(), bytes.size(), 10000) != 0) return "";
    unsigned char raw[QSXFrameHeader::kSize];
    if (osSocketReadExact(peer_, raw, sizeof raw, 10000, 10000) != 0) return "";
    const QSXFrameHeader h = QSXFrameHeader::decode(raw);
    std::string payload(h.length, '\0');
    if (h.length && osSocketReadExact(peer_, &payload[0], h.length, 10000, 10000) != 0) return "";
    code = h.code;
    return payload;
  }
  // Ends the conversation (kind 5) and answers the frame's result.
  int endConversation() {
    const std::string bytes = transmission("", 0, 0, 5);
    EXPECT_EQ(osSocketWriteExact(peer_, bytes.data(), bytes.size(), 10000), 0);
    frame_.join();
    return result_;
  }

  std::unique_ptr<QSXComInterface> transport_;
  ComABlockS cb_{};
  int served_ = -1, peer_ = -1;
  std::thread frame_;
  int result_ = -1;
  bool hadConfig_ = false;
  std::string oldConfig_;
};

// What the stand-in command throws: an exception that is not one of ours.
int g_foreign = 0;
class ForeignThrowingCmd : public QSXCmd {
public:
  explicit ForeignThrowingCmd(QSXSMEnvironment &env) : QSXCmd(env) {}
  unsigned short Execute(QSXDsBuffer &, QSXDsBuffer &) override {
    if (g_foreign == 0) throw std::bad_alloc();
    if (g_foreign == 1) throw std::runtime_error("stand-in failure");
    throw 7;
  }
};
QSXCmd *makeForeignThrowing(QSXSMEnvironment &env, ComABlockS *, int) {
  return new ForeignThrowingCmd(env);
}

// An exception of another kind than ours in a command (a failed allocation, a library error, a
// thrown number) is answered with the generic code and logged in the instance's diagnostic log,
// and the worker serves the next request of the same conversation (before, it ended the
// conversation).
TEST_F(FrameInProcessTest, AForeignExceptionIsAnsweredLoggedAndTheNextRequestServed) {
  const struct {
    int kind;
    const char *logged;
  } cases[] = {{0, "std::bad_alloc"}, {1, "stand-in failure"}, {2, "unknown exception"}};
  const QSXCmdFactory saved = qsxSetCommandFactory(0, makeForeignThrowing);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.logged);
    g_foreign = c.kind;
    uint32_t code = 0;
    EXPECT_EQ(ask(QSXRequestWriter("QSXSRCHSRCH").bytes(), code), "");
    EXPECT_EQ(code, static_cast<uint32_t>(G_SEVERE_LOGIC_ERROR));
    const std::string log = readFileBytes(dir() + "kovdiag.log");  // the instance's diagnostic log
    EXPECT_NE(log.find(std::string("request failed pid")), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(hexOf(ask(QSXRequestWriter("QSXQSERV").bytes(), code)),
              "00 07 07 D2 C1 00 02 00 07 07 D3 C1 00 C8");
    EXPECT_EQ(code, 0u);
  }
  qsxSetCommandFactory(0, saved);
  EXPECT_EQ(endConversation(), 0);
}

TEST(WorkerArguments, OneOrThreeArgumentsEndAtOnce) {
  for (int n : {1, 3}) {
    OsClNewSyncProcess p(KOVCSCLT_PATH);
    p.addArgument("/nonexistent/");
    if (n == 3) {
      p.addArgument(1);
      p.addArgument("extra");
    }
    ASSERT_TRUE(p.launch());
    EXPECT_EQ(p.getLaunchResult(), 255u) << n;
  }
}

}  // namespace
