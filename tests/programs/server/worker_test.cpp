// The worker program kovcsclt against a running instance: its client table slot, a listener of
// our socket transports passed at descriptor 3, and clients that talk to it over TCP or the
// Unix-domain socket.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/os/process.h"
#include "common/os/socket.h"
#include "engine/dispatch/clienttable.h"
#include "engine/dispatch/comsem.h"
#include "engine/server/daemon.h"
#include "platform/transports/comintf.h"
#include "platform/transports/frame.h"
#include "programs/server/commclient.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"
#include "tests/engine/dispatch/fakewire.h"
#include "tests/engine/server/startedinstance.h"

namespace {

std::string frameOf(const std::string &payload, uint32_t kind = 2, uint32_t length = 0xFFFFFFFF) {
  return frameBytes(0, 0, kind, payload, 0, length);
}

template <class F> bool waitFor(F done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A running instance with a client table of one slot, the slot's entry mutex, a listener of
// the service's transport and one worker started on it.
class WorkerTest : public DaemonInstanceTest {
protected:
  void startService(QSXCommType type) {
    startDaemon();
    type_ = type;
    QSXCfgEntry record;
    record.set_commType(type);
    record.set_maxTasks(1);
    if (type == QSX_COMM_TCPIP) {
      int probe = osSocketListenTcp("127.0.0.1", 0, 1);
      uint16_t port = 0;
      ASSERT_EQ(osSocketLocalPort(probe, &port), 0);
      (void)osSocketClose(probe);
      appId_ = std::to_string(port);
    } else {
      appId_ = "w" + std::to_string(getpid()) + "x" + std::to_string(++counter_);
    }
    record.set_applicationID(appId_.c_str());
    std::memcpy(params_.bytes + QSXCxParameters::offApplication, appId_.c_str(), appId_.size());
    location_.reset(new QSXLocation(dir().c_str()));
    table_.reset(new QSXShGlobalEntryList(QSXShGlobalEntryList::tableKey(*location_), *location_, 1));
    table_->init(QSX_PROXY_SERVER, &record);
    cursor_.reset(new QSXShGlobalEntryList::Cursor(*table_));
    ASSERT_TRUE(table_->setToFirst(*cursor_));
    QSXSharedKey key(location_->get_value());
    QSXComEntrySem::generate_key(key, 0);
    entrySem_.reset(new QSXComEntrySem(key, entry()));
    entrySem_->create();
    listener_.reset(new QSXComInterface(params_));
    listener_->load(type);
    listener_->init(0);
    listener_->create();
    int fd = 0;
    std::memcpy(&fd, listener_->get_handlePointer(), 4);
    entry().set_status(QSX_COMM_STARTED);
    OsClNewAsyncProcess worker(KOVCSCLT_PATH);
    worker.addArgument(location_->get_value());
    worker.addArgument(1);
    worker.passDescriptor(fd);
    ASSERT_TRUE(worker.launch());
    pid_ = static_cast<uint32_t>(worker.getLaunchResult());
    ASSERT_TRUE(waitFor([&] { return entry().get_status() == QSX_COMM_WAITING; }));
    EXPECT_EQ(entry().get_taskID(), static_cast<int>(pid_));
  }
  void TearDown() override {
    if (pid_ && OsClProcess(pid_).isAlive()) {
      table_->set_killByte(1);
      poke();
      if (!waitFor([&] { return !OsClProcess(pid_).isAlive(); }, 10)) (void)OsClProcess(pid_).kill();
    }
    if (listener_) listener_->close();
    listener_.reset();
    if (entrySem_) entrySem_->smartClose();
    entrySem_.reset();
    if (table_) table_->handleSemaphore(1, 4);
    cursor_.reset();
    table_.reset();
    if (type_ == QSX_COMM_PIPES) ::rmdir(("/tmp/kovcx-" + appId_).c_str());
    stopDaemon();
    InstanceTest::TearDown();
  }
  QSXShClientEntry &entry() { return table_->elementAt(*cursor_); }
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
  // Connects and leaves at once (wakes a worker waiting for a client).
  void poke() {
    try {
      client()->close();
    } catch (const QSXException &) {
    }
  }
  bool qservAnswered() {
    auto c = client();
    uint32_t code = 1;
    const std::string reply = ask(*c, QSXRequestWriter("QSXQSERV").bytes(), code);
    endConversation(*c, 5);
    return code == 0 && hexOf(reply) == "00 07 07 D2 C1 00 02 00 07 07 D3 C1 00 C8";
  }

  static int counter_;
  QSXCommType type_ = QSX_COMM_TCPIP;
  std::string appId_;
  QSXCxParameters params_{};
  std::unique_ptr<QSXLocation> location_;
  std::unique_ptr<QSXShGlobalEntryList> table_;
  std::unique_ptr<QSXShGlobalEntryList::Cursor> cursor_;
  std::unique_ptr<QSXComEntrySem> entrySem_;
  std::unique_ptr<QSXComInterface> listener_;
  uint32_t pid_ = 0;
};
int WorkerTest::counter_ = 0;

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
  EXPECT_EQ(table_->get_killByte(), 1);
  EXPECT_EQ(entry().get_status(), QSX_COMM_ENDED);
  EXPECT_EQ(entry().get_taskID(), 0);
  c->close();
}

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
